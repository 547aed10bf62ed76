// The canvas's fixed tables (stages, views, backgrounds, zoom steps, tools)
// and the small layout rules it draws by. The App keeps view, background and
// tool as plain int32 members; the names below are their values.
#pragma once

#include <cstdint>
#include <string>

// The four images a panel can show; indexes kStageNames.
namespace ImageStage {
enum : int32_t { Original = 0, Prepped = 1, Reduced = 2, AfterBackground = 3 };
}

// App::view; indexes kViewNames.
namespace ViewMode {
enum : int32_t {
    Compare = 0,            // slider between prepared (left) and result (right)
    SideBySide = 1,         // prepared, result
    ResultOnly = 2,         // result
    PreppedOnly = 3,        // prepared
    BackgroundRemoved = 4,  // after background removal at source size (else prepared)
    CompareOriginal = 5,    // slider between the original (left) and result (right)
    SideBySideAll = 6,      // original, prepared, result
};
}

// App::tool; indexes kToolHints.
namespace CanvasTool {
enum : int32_t {
    None = 0,
    BackgroundSeed = 1,
    ImportancePaint = 2,
    ImportanceErase = 3,
    Eyedropper = 4,
};
}

constexpr int32_t kStageCount = 4;
constexpr int32_t kViewCount = 7;
constexpr int32_t kBackgroundCount = 6;
constexpr int32_t kZoomStepCount = 27;
constexpr int32_t kToolCount = 5;

extern const char* const kStageNames[kStageCount];
extern const char* const kViewNames[kViewCount];
// The order the view combo and the view menu list the views in.
extern const int32_t kViewMenuOrder[kViewCount];
extern const char* const kBackgroundNames[kBackgroundCount];
// Packed fills of backgrounds 1..5; entry 0 (the checkerboard) is unused.
extern const uint32_t kBackgroundColors[kBackgroundCount];
extern const float kZoomSteps[kZoomStepCount];
// The toolbar hint of each tool; empty for None.
extern const char* const kToolHints[kToolCount];

// The zoom that fits an image of totalWidth x height (image pixels, all
// panels with their gaps) into a canvas of canvasWidth x canvasHeight with
// 12 pixels to spare on each side: whole numbers from 1 up, clamped to
// 0.02 .. 64.
float fitZoom(float canvasWidth, float canvasHeight, int32_t totalWidth, int32_t height);
// The zoom one wheel notch up or down from `zoom`: the next step of
// kZoomSteps, or the nearest step when `zoom` lies between two.
float zoomStep(float zoom, bool up);
// Image pixels between side-by-side panels of `width` pixels each.
int32_t panelGap(int32_t width, int32_t panels);
struct Result;
// A panel's label: the stage name and its colour count, "減色後（1,234色）".
std::string stageLabel(int32_t stage, const Result& result);

class App;
// Shown on a panel, and in the status line, when the driver refused a
// preview's texture.
extern const char* const kTextureFailedText;
// Whether the view "background removed at source size" can be chosen: a
// result with an after-background image, or any result of a video.
bool backgroundViewAvailable(const App& app);

// Decimal with a comma between groups of three digits ("1,234").
std::string groupThousands(uint64_t n);
