// Colour-reduction settings shared by every stage of the core, and the
// metric space in which the core compares colours.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "color.h"

namespace vl {

// Progress callback: called with a fraction 0..1; answering false cancels.
// An empty callback never cancels.
using ProgressFn = std::function<bool(float)>;

// Clamp that sends NaN to the lower bound, so no NaN ever reaches a
// float-to-int conversion or a distance comparison.
inline float clampf(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;  // also NaN
    if (v > hi) return hi;
    return v;
}
inline double clampd(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}
inline int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

enum class AlphaMode : uint8_t { Full = 0, Binary = 1, Ignore = 2 };
enum class PaletteOrder : uint8_t { Luma = 0, Freq = 1, Hue = 2, None = 3 };

struct FixedColor {
    uint32_t rgba = 0xFF000000u;  // packed colour
    int32_t index = -1;           // palette slot it must occupy; -1 = any
};

struct Options {
    int32_t colors = 256;   // palette size including the transparent entry
    uint8_t alphaMode = 0;  // AlphaMode code
    int32_t alphaThreshold = 128;
    int32_t alphaSnap = 8;
    bool transparentFirst = true;
    bool reserveTransparent = false;
    int32_t quality = 80;
    float detail = 0.5f;
    float balance = 0.0f;
    float alphaPriority = 0.5f;
    float smooth = 0.0f;
    float minDistance = 0.0f;
    uint32_t paletteBits = 0x08080808u;  // bit format: R, G, B, A counts
    std::vector<FixedColor> fixedColors;
    uint8_t order = 0;   // PaletteOrder code
    uint8_t dither = 1;  // dither method code, 0..12
    float ditherStrength = 1.0f;
    bool serpentine = true;
    bool adaptive = true;
    bool ditherAlpha = false;
    int32_t patternOffsetX = 0;
    int32_t patternOffsetY = 0;
};

// Alpha mode code as the readers interpret it: anything but 1 and 2 is Full.
inline AlphaMode alphaModeOf(uint8_t code) {
    return code == 1 ? AlphaMode::Binary : code == 2 ? AlphaMode::Ignore : AlphaMode::Full;
}

// The row readers' alpha rule of these options, with the readers' clamps.
inline AlphaSettings alphaSettingsOf(const Options& o) {
    return {o.alphaMode, clampi(o.alphaThreshold, 1, 255), clampi(o.alphaSnap, 0, 127)};
}

// Chroma weight 2^balance (balance clamped to -1..1), single precision.
inline float chromaWeight(float balance) {
    return std::exp2(clampf(balance, -1.0f, 1.0f));
}

// Alpha weight 4^(2 x alphaPriority - 1) (priority clamped to 0..1).
inline float alphaWeight(float alphaPriority) {
    float p = clampf(alphaPriority, 0.0f, 1.0f);
    return std::pow(4.0f, 2.0f * p - 1.0f);
}

}  // namespace vl
