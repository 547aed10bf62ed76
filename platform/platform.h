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

// One GPU texture of a preview. It draws the part of the image at (x, y)
// of width x height pixels; its texture holds the part at (texX, texY) of
// texWidth x texHeight, which adds a border of the neighbouring tiles'
// pixels where filtering reads across the edge (mip-mapped tiles only).
struct TextureTile {
    unsigned texture = 0;
    void* view = nullptr;  // ImTextureID
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t texX = 0, texY = 0, texWidth = 0, texHeight = 0;
    int32_t levels = 0;
};

struct Texture {
    unsigned texture = 0;  // the first tile's graphics-API name; 0 when empty
    void* view = nullptr;  // the first tile's ImTextureID; null when empty
    int32_t width = 0;     // the whole image
    int32_t height = 0;
    int32_t levels = 0;  // mip levels of the first tile
    std::vector<TextureTile> tiles;
    // The last upload had a device but the driver refused a texture (out of
    // memory, say): the record is empty and the preview cannot be shown.
    bool failed = false;

    // Packed RGBA8, tight rows. Same size and one level: updated in place.
    bool upload(const uint32_t* pixels, int32_t width, int32_t height);
    // With a full alpha-weighted mip chain, drawn filtered.
    bool uploadMipmapped(const uint32_t* pixels, int32_t width, int32_t height);
    void release();
};

// Where the tiles of a width x height image lie when no texture may exceed
// maxSize in either direction: one tile when the image fits, else a grid.
// Plain tiles (mipLevels 0) are maxSize apart and hold what they draw.
// Mip-mapped ones (mipLevels: the whole image's chain length) hold a border
// of up to 128 pixels, start on multiples of it and keep at most 8 levels,
// so that every level they keep is a slice of the whole chain (tileMipRect)
// with at least one texel of border: sampled across a seam, a tile reads
// what the single texture would. 8 levels reach a zoom of 1/128, below the
// canvas's smallest.
std::vector<TextureTile> tileLayout(int32_t width, int32_t height, int32_t maxSize,
                                    int32_t mipLevels);
struct TileRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// The rectangle of the whole image's mip level `level` that is the tile
// texture's own level `level`.
TileRect tileMipRect(const TextureTile& tile, int32_t level);
// The largest texture uploads make: the driver's (GL_MAX_TEXTURE_SIZE)
// unless setTextureSizeLimit says otherwise; 0 without a device.
int32_t maxTextureSize();
// For tests: a smaller limit tiles small images, a larger one than the
// driver's makes tiles it refuses; 0 restores the driver's.
void setTextureSizeLimit(int32_t limit);

struct ImDrawList;
// Adds a texture to a Dear ImGui draw list over the screen rectangle
// (x0, y0) to (x1, y1), tile by tile.
void drawTexture(ImDrawList* draw, const Texture& texture, float x0, float y0, float x1, float y1);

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
    uint64_t creates = 0;  // tiles created
    uint64_t updates = 0;  // tiles updated in place
    // Calls of upload and uploadMipmapped, counted with or without a device.
    uint64_t plainUploads = 0;
    uint64_t mipmappedUploads = 0;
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
// true and the window ignores shortcuts and drops. A dialog starts in
// `startIn` when that folder exists, otherwise where the last dialog ended.
void openFilesDialog(const FileFilters& filters, bool multiSelect,
                     std::function<void(std::vector<std::filesystem::path>)> done,
                     const std::filesystem::path& startIn = {});
// typeIndex: the 1-based row preselected (0 = the first); `done` receives the
// path and the 1-based row chosen. An initial name with a folder part starts
// the dialog in that folder.
void saveFileDialog(const FileFilters& filters, const std::string& initialName,
                    const std::string& defaultExtension, int typeIndex,
                    std::function<void(std::filesystem::path, int)> done);
void pickFolderDialog(std::function<void(std::filesystem::path)> done,
                      const std::filesystem::path& startIn = {});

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
