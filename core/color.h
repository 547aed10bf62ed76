// Packed colours, pixel formats and image views, the owned image records,
// and the conversions between sRGB bytes, linear light and Oklab.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vl {

// Packed colour: R in bits 0-7, G 8-15, B 16-23, A 24-31. A fully
// transparent pixel is always 0.
constexpr uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
constexpr uint32_t chanR(uint32_t c) {
    return c & 0xFF;
}
constexpr uint32_t chanG(uint32_t c) {
    return (c >> 8) & 0xFF;
}
constexpr uint32_t chanB(uint32_t c) {
    return (c >> 16) & 0xFF;
}
constexpr uint32_t chanA(uint32_t c) {
    return c >> 24;
}

enum class PixelFormat : uint8_t {
    Rgba8 = 0,
    Bgra8 = 1,
    Argb8 = 2,
    Rgba16 = 3,
    Argb16 = 4,
    RgbaF32 = 5,
    ArgbF32 = 6,
};

// Borrowed pixel memory; the caller keeps `pixels` alive while in use.
struct ImageView {
    const void* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;  // bytes between row starts; 0 = tight rows
    uint8_t format = 0;  // PixelFormat code
    bool premultiplied = false;
    bool linear = false;  // 16-bit and float formats only
};

// Alpha rule of the row readers. Builders clamp threshold to 1..255 and
// snap to 0..127.
struct AlphaSettings {
    uint8_t mode = 0;  // AlphaMode code
    int32_t threshold = 128;
    int32_t snap = 0;
};

struct Image8 {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // width x height packed colours
};

struct Palette {
    std::vector<uint32_t> colors;  // at most 256 packed entries
    int32_t transparentIndex = -1;
    std::vector<float> shares;  // fraction of the image per entry, may be empty
};

struct IndexedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> indices;  // width x height, tight rows
    Palette palette;
};

// Linear-light value of each sRGB byte, followed by the linear value of the
// codes j + 0.5 (j = 0..254) used to encode back to bytes.
struct SrgbTables {
    float values[511];
    const float* toLinear() const { return values; }
    const float* midpoints() const { return values + 256; }
};

// True when the view has no pixel memory or a size below 1.
inline bool isEmptyView(const ImageView& v) {
    return v.pixels == nullptr || v.width <= 0 || v.height <= 0;
}

// Tight Rgba8 view over an owned image.
inline ImageView viewOf(const Image8& image) {
    ImageView v;
    v.pixels = image.pixels.data();
    v.width = image.width;
    v.height = image.height;
    return v;
}

// Bytes per pixel of a format code (4 for unknown codes).
int bytesPerPixel(uint8_t format);
// stride when set, else width x bytes per pixel.
int64_t rowStride(const ImageView& view);

// Row y (0 <= y < height) as `width` packed colours, with the alpha rule.
void readRowRgba8(const ImageView& view, int y, const AlphaSettings& alpha, uint32_t* out);
// Row y as width x 4 straight linear floats (R, G, B, A in 0..1).
void readRowLinear(const ImageView& view, int y, const AlphaSettings& alpha, float* out);
// Whole view as packed colours with {Full, 128, 0}.
std::vector<uint32_t> toRgba8(const ImageView& view);

// The sRGB transfer curve in double precision: code value 0..1 to linear
// light, and back. constexpr, so that GCC builds the sRGB tables while
// compiling and the readers find them without a first-use check.
constexpr double decodeSrgb(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
constexpr double encodeSrgb(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The toLinear table (the midpoints follow it); srgbToLinearTable returns
// the same pointer.
const float* srgbTables();
const float* srgbToLinearTable();
// The midpoints table.
const float* srgbMidpoints();
// 8-bit sRGB code of a linear value; no clamping needed.
int linearToSrgb8(float linear);

float fastCbrt(float x);

// Premultiplied Oklab (L, a, b, alpha) of a packed colour.
std::array<float, 4> rgbaToOklab(uint32_t c);
// Oklab L, a, b of the colour's R, G, B; alpha ignored.
std::array<float, 3> rgbToOklab(uint32_t c);
// Premultiplied Oklab back to a packed colour rounded to the bit format.
uint32_t oklabToRgba(const float v[4], uint32_t bitFormat);
inline uint32_t oklabToRgba(const std::array<float, 4>& v, uint32_t bitFormat) {
    return oklabToRgba(v.data(), bitFormat);
}
uint32_t roundToBitFormat(uint32_t c, uint32_t bitFormat);

// Index image to packed colours; indexStride in bytes, outStride in pixels,
// 0 meaning the width for either. Indices past the palette give 0.
void expandIndices(const uint8_t* indices, int64_t indexStride, int width, int height,
                   const Palette& palette, uint32_t* out, int64_t outStride);

}  // namespace vl
