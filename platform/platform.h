// What the window needs from the platform: preview textures, the screenshot,
// file dialogs and questions, the window title, quitting, and the program's
// folder. The window code calls only this header; the implementation behind
// it (GLFW, OpenGL and our own Dear ImGui dialogs) stays in platform/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One GPU preview image. The owner calls release(); there is no destructor.
// Without a graphics device (headless tests) every upload fails and the
// record stays empty.
struct Texture {
    unsigned texture = 0;  // graphics-API name; 0 when empty
    void* view = nullptr;  // what Dear ImGui draws (ImTextureID); null when empty
    int32_t width = 0;
    int32_t height = 0;
    int32_t levels = 0;  // mip levels held

    // Packed RGBA8, tight rows. Same size and one level: updated in place.
    bool upload(const uint32_t* pixels, int32_t width, int32_t height);
    // With a full alpha-weighted mip chain, drawn filtered.
    bool uploadMipmapped(const uint32_t* pixels, int32_t width, int32_t height);
    void release();
};

// Spreads colour two pixels into fully transparent areas, in place.
void bleedAlpha(uint32_t* pixels, int32_t width, int32_t height);

// One level of a mip chain, packed RGBA8.
struct MipLevel {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};
// The chain uploadMipmapped stores: level 0 is the pixels with bleedAlpha,
// each further level halves the last (alpha-weighted 2 x 2 averages, edges
// clamped) and is bled too, down to 1 x 1. Empty for no pixels.
std::vector<MipLevel> buildMipChain(const uint32_t* pixels, int32_t width, int32_t height);

// Counts texture creations and in-place updates (for tests and benchmarks).
struct TextureStats {
    uint64_t creates = 0;
    uint64_t updates = 0;
};
TextureStats textureStats();

// Writes the frame just rendered as a PNG (before it is presented).
bool saveScreenshot(const std::filesystem::path& path);

// A dialog's file-type rows: label and patterns ("*.png;*.jpg").
struct FileFilter {
    std::string label;
    std::string pattern;
};
using FileFilters = std::vector<FileFilter>;

extern const FileFilters kOpenFileFilters;
extern const FileFilters kPaletteFileFilters;

// The dialogs and questions are modal windows of our own. They answer
// asynchronously: `done` runs once, in a later frame, on the UI thread;
// with an empty answer when cancelled. While one is up, dialogActive() is
// true and the window ignores shortcuts and drops.
void openFilesDialog(const FileFilters& filters, bool multiSelect,
                     std::function<void(std::vector<std::filesystem::path>)> done);
// typeIndex: the 1-based row preselected (0 = the first); `done` receives the
// path and the 1-based row chosen.
void saveFileDialog(const FileFilters& filters, const std::string& initialName,
                    const std::string& defaultExtension, int typeIndex,
                    std::function<void(std::filesystem::path, int)> done);
void pickFolderDialog(std::function<void(std::filesystem::path)> done);

enum class MessageIcon { Question, Warning, Error };
// OK / Cancel question with the caption "Vellomar"; `done` gets true for OK.
// In screenshot mode it is answered OK unseen.
void askOkCancel(const std::string& text, MessageIcon icon, std::function<void(bool)> done);

bool dialogActive();
// Draws whichever dialog is up; called by the main loop after App::frame.
void drawDialogs();

void setWindowTitle(const std::string& title);
void requestQuit();
// Folder of the running executable.
std::filesystem::path executableFolder();
// The monitor scale the layout multiplies by (1 in screenshot mode).
float uiScale();
