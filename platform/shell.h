// The program's shell on Linux: one GLFW window with an OpenGL 3.3 core
// context, Dear ImGui on its GLFW and OpenGL 3 backends, and the Japanese UI
// font. main.cpp drives it; the texture, screenshot and dialog code reads
// its state. Nothing in gui/ includes this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

struct ShellConfig {
    // Screenshot mode: the window is never shown, presentation does not wait
    // for the display, the scale is 1 and questions are answered OK unseen.
    bool screenshotMode = false;
    // Client size in screenshot mode; otherwise 1480 x 920 times the scale.
    int32_t width = 1600;
    int32_t height = 1000;
};

// Creates the window, the context, the GUI library and its font. False when
// GLFW cannot start (no display) or the window or a 3.3 core context cannot
// be made; then everything made so far is undone.
bool startShell(const ShellConfig& config);
// Undoes startShell: the backends, the GUI context, the window, GLFW.
void stopShell();

// Handles window events; false once the window has been asked to close
// (close button or requestQuit).
bool shellPollEvents();
// The same, but first waits up to `timeoutSeconds` for an event (or a
// shellWake) when none is queued.
bool shellWaitEvents(double timeoutSeconds);
// Whether any input or window event arrived, or shellWake was called, since
// the last call.
bool shellTakeActivity();
// Ends a shellWaitEvents at once and counts as activity. Any thread may call
// it until stopShell begins; before startShell it only counts.
void shellWake();
// True while the window is iconified or has no drawable area.
bool shellOccluded();
// Starts a GUI frame: the backends' new frame, then ImGui::NewFrame.
// `mouseX` >= 0 puts the mouse there for the frame.
void shellBeginFrame(int32_t mouseX = -1, int32_t mouseY = -1);
// ImGui::Render, clear to the background colour and draw the GUI into the
// back buffer (which saveScreenshot then reads).
void shellRender();
// Shows the back buffer. Outside screenshot mode with vertical sync, and
// where the display does not wait for it, frames are still held at least
// about one display period apart (60 Hz where the display names no rate).
void shellPresent();

// SIGTERM, SIGHUP and SIGINT (a logout, a service manager, Ctrl+C in the
// terminal) ask the program to quit as File > Quit does, so that the App's
// shutdown writes the settings file. installQuitSignals takes over those of
// the three that are not ignored (nohup keeps SIGHUP ignored) and whose
// action is the default; call it once, before any other thread starts. A
// second signal while the first is being answered ends the program at once,
// removing the temporary file of any write under way first.
void installQuitSignals();
// The first quit signal that arrived, or 0.
int quitSignal();
// A thread that calls `wake` each time a quit signal arrives (a signal
// handler may not call the window library), so that a loop waiting for
// events sees it at once. Stopped and joined by stopQuitWatcher.
void startQuitWatcher(void (*wake)());
void stopQuitWatcher();
// After an orderly shutdown that a quit signal asked for: ends the process
// of that signal, so that its parent sees how it ended. Returns otherwise.
void endOfQuitSignal();

// Files dropped on the window go here (empty names are skipped).
void setDropHandler(std::function<void(const std::vector<std::filesystem::path>&)> handler);

// The window the shell made; null before startShell and after stopShell
// (then no texture can be made).
GLFWwindow* shellWindow();
bool shellScreenshotMode();
// For tests that run the dialogs without a shell.
void setShellScreenshotMode(bool on);

// The background the GUI is drawn over: (0.10, 0.10, 0.12).
constexpr float kClearColor[3] = {0.10f, 0.10f, 0.12f};

// Adds the UI font to the GUI library's atlas at `pixelSize`: the first of
// kFontCandidates that exists and loads, with the glyphs of japaneseGlyphRanges
// baked. False when none loads (the built-in font stays).
bool loadJapaneseFont(float pixelSize);

struct FontCandidate {
    const char* path;
    int faceIndex;
};
extern const FontCandidate kFontCandidates[3];

// The glyph ranges baked into the font: Dear ImGui's Japanese set plus every
// character of kExtraGlyphs. Zero-terminated pairs, first..last inclusive.
const std::vector<uint16_t>& japaneseGlyphRanges();
// Characters the program's texts use beyond Dear ImGui's Japanese set
// (symbols, less common kanji). A text that uses a character of neither
// shows the missing-glyph mark; the glyph test names it and its file.
extern const char* const kExtraGlyphs;
