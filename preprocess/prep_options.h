// Settings of one pre-processing run, the resampling block inside them, and
// the report of what a run did with the rule that maps source coordinates
// into the prepared image.
#pragma once

#include <cstdint>
#include <vector>

namespace vl {

// Codes of PrepOptions::bgMode.
enum class BackgroundMode : uint8_t {
    None = 0,    // no background removal
    Auto = 1,    // choose Chroma, Flood or nothing from the image border
    Chroma = 2,  // remove every pixel close to the key colour
    Flood = 3,   // remove the key-coloured region joined to the border or a seed
};

// Codes of ResizeOptions::filter.
enum class ResizeFilter : uint8_t {
    Nearest = 0,
    Box = 1,       // area average, support 0.5
    Bilinear = 2,  // triangle, support 1
    Mitchell = 3,  // Mitchell-Netravali cubic, B = C = 1/3, support 2
    Lanczos3 = 4,  // three-lobed windowed sinc, support 3
};

// Fixed limit of what the pre-processing steps make: each side at most
// kMaxPrepSide pixels and at most kMaxPrepPixels pixels in all. A step may
// go beyond it only as far as its own input already does (see
// prepSizeAllowed), so absurd targets are refused instead of exhausting
// memory while any image the reader accepted can still be trimmed or kept
// at its size.
constexpr int64_t kMaxPrepSide = 65535;
constexpr int64_t kMaxPrepPixels = int64_t(1) << 28;

// True when a width x height image is within the fixed limit (both at least 1).
constexpr bool prepSizeFits(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxPrepSide && height <= kMaxPrepSide &&
           width * height <= kMaxPrepPixels;
}

// True when a step whose input is inWidth x inHeight may make a width x height
// image: within the fixed limit, or no larger than the input grown by
// `margin` pixels on every side, the pixels that growth adds staying within
// the fixed pixel count. A margin of 0 allows at most the input's own size.
constexpr bool prepSizeAllowed(int64_t width, int64_t height, int64_t inWidth, int64_t inHeight,
                               int64_t margin = 0) {
    if (prepSizeFits(width, height)) return true;
    if (width < 1 || height < 1 || margin < 0) return false;
    // Sides that large would add more than the fixed pixel count anyway;
    // below them the products fit.
    constexpr int64_t kHuge = int64_t(1) << 31;
    if (width >= kHuge || height >= kHuge || inWidth >= kHuge || inHeight >= kHuge) return false;
    if (width > inWidth + 2 * margin || height > inHeight + 2 * margin) return false;
    return width * height - inWidth * inHeight <= kMaxPrepPixels;
}

struct ResizeOptions {
    int32_t width = 0;           // target width; 0 or less = derive from the aspect ratio
    int32_t height = 0;          // target height; 0 or less = derive
    uint8_t filter = 4;          // ResizeFilter code
    bool linear = false;         // resample in linear light instead of sRGB values
    float sharpen = 0.0f;        // unsharp amount after resampling, used as 0..1
    float lines = 0.0f;          // outline preservation strength, used as 0..1; 0 = off
    float lineContrast = 0.12f;  // how much darker than its surroundings an outline is (luma)
};

struct PrepOptions {
    uint8_t bgMode = 0;               // BackgroundMode code
    bool autoKey = true;              // key colour from the image border
    uint32_t keyColor = 0xFF00FF00u;  // packed colour, used when autoKey is false
    float tolerance = 0.12f;          // Oklab distance under which a pixel is background
    float softness = 0.10f;           // width of the soft alpha ramp beyond tolerance
    int32_t edge = 3;                 // width of the band that may turn translucent
    float despill = 1.0f;             // key-colour spill removal, used as 0..1
    std::vector<int32_t> seeds;       // extra flood starts x0, y0, x1, y1, ...
    int32_t bgLines = 0;              // thickest grey background line to remove; 0 = off
    bool trim = false;                // crop to the non-transparent content
    int32_t margin = 0;               // transparent border added after resizing (with trim)
    int32_t width = 0;                // target width after cropping; 0 or less = none
    int32_t height = 0;               // target height after cropping; 0 or less = none
    int32_t scale = 0;                // percent of the cropped size; 0 or less, 100 = none
    ResizeOptions resize;             // its width and height are set by preprocess
};

// What a pre-processing run did. A source position (x, y) lies in the
// prepared image at ((x - cropX) / scaleX - marginX, (y - cropY) / scaleY -
// marginY); a source length becomes length / scaleX.
struct PrepInfo {
    uint8_t backgroundMode = 0;  // mode applied; Auto is reported as 0, 2 or 3
    uint32_t keyColor = 0;       // key in force; 0 when no removal was asked for
    int32_t cropX = 0;           // origin of the content box, source coordinates
    int32_t cropY = 0;
    double scaleX = 1.0;  // width before resizing / width after
    double scaleY = 1.0;
    int32_t marginX = 0;  // origin of the margin box relative to the resized image
    int32_t marginY = 0;
};

}  // namespace vl
