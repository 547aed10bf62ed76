// The windowed program's command line, the unattended screenshot mode's
// settle rule and the interactive loop's rule for when it may wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct LaunchOptions {
    std::filesystem::path shotPath;      // "--shot"; non-empty = screenshot mode
    std::filesystem::path inputPath;     // the last argument that is no option
    std::filesystem::path exportFolder;  // "--export"
    std::string savePresetName;          // "--save-preset"
    std::string loadPresetName;          // "--load-preset"
    std::string onList;                  // "--on", appended
    int32_t shotWidth = 1600;            // "--size"
    int32_t shotHeight = 1000;
    int32_t view = -1;
    int32_t preset = 0;
    bool pick = false;
    int32_t editPalette = -1;
    int32_t step = 0;
    int32_t minDistance = -1;  // hundredths
    int32_t colors = 0;
    int32_t stabilize = -1;  // hundredths
    int32_t frame = -1;      // 1-based
    int32_t mouseX = -1;
    int32_t mouseY = -1;

    bool screenshotMode() const { return !shotPath.empty(); }
};

// Parses the arguments after the program name (UTF-8). Options match exactly
// and case-sensitively; an option that takes a value takes the next argument
// whatever it is, and one standing last without its value is no option. Any
// other argument becomes the input path (the last one wins). Never throws:
// numbers are read like atoi (leading digits, garbage = 0, clamped to int32).
LaunchOptions parseLaunchOptions(const std::vector<std::string>& args);

// atoi-style integer: optional blanks and sign, then the leading digits;
// no digits = 0; saturates at the int32 limits.
int32_t parseLaunchInt(const std::string& text);

class App;
// Applies the options to a freshly built App in the fixed order: built-in
// preset, stabilise, colours, minimum distance, load preset, save preset,
// video frame options, input file, view, eyedropper (screenshot mode only),
// palette entry to edit. A view outside 0..6 is ignored.
void applyLaunchOptions(App& app, const LaunchOptions& options);

// Files dropped on the window go to App::onDrop, unless a dialog is up:
// then they are ignored, like the shortcuts.
void dropFiles(App& app, const std::vector<std::filesystem::path>& paths);

// The settle rule of screenshot mode: the run finishes on the 7th idle frame
// in a row, or on the first frame after frame 12000 whatever the state.
constexpr int32_t kSettleIdleFrames = 7;
constexpr int32_t kSettleFrameCap = 12000;

struct ShotSettle {
    int32_t frames = 0;      // frames rendered so far
    int32_t idleFrames = 0;  // consecutive idle frames
};

// Counts one rendered frame. Without an input every frame is idle. Returns
// true when the run is to finish with this frame.
bool settleFrame(ShotSettle& settle, bool inputGiven, bool idle);

// Whether this frame counts as idle for the settle rule: App::isIdle, or no
// work pending (no settings change waiting, no job, no video work) while an
// error is shown, so a failed open, job or decode settles too.
bool screenshotIdle(const App& app);

// The interactive loop draws while something on screen may change and a few
// frames more after the last input or change (popups, hover states and
// windows that size themselves settle over two or three frames); then it
// waits for the next event, drawing one frame each time the wait ends.
constexpr int32_t kActiveFramesAfterChange = 3;

struct LoopIdle {
    int32_t framesLeft = kActiveFramesAfterChange;  // frames still to draw before waiting
};

// Counts one drawn frame: `activity` (input, a window event or a wake since
// the last frame) or `changing` (screenChanging) starts the count again.
// Returns true when the loop is to wait for events before the next frame.
bool idleAfterFrame(LoopIdle& idle, bool activity, bool changing);

// Longest wait for an event before one frame is drawn anyway: short while
// a text field has the keyboard (its cursor blinks), otherwise only a
// safety net for a change that forgot to wake the loop.
double idleWaitSeconds();

// Whether the screen may change without input: a settings change waiting
// for its debounce, a job or video work running, a video still decoding,
// playback, a batch, or a mouse button held (a drag or a scrub). What ends
// without input (a job, a pass, a decode, a batch) wakes the loop itself.
bool screenChanging(const App& app);
