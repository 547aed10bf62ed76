// Direct reduction of every pixel to a smaller bit format (RGB565,
// RGBA5551, RGB333, ...) without a palette, by rounding, pattern dithering on
// the sRGB codes or error diffusion in linear light.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"
#include "options.h"

namespace vl {

// Linear-light values of the levels of each bit count n = 1..8 and of the
// midpoints between neighbouring levels; index 0 stays empty.
struct LevelTables {
    std::vector<float> midpoints[9];  // 2^n - 1 values per count
    std::vector<float> levels[9];     // 2^n values per count
};

// The shared tables, built on first use (thread-safe) and read-only after.
const LevelTables& levelTables();
// Fills `tables` for the counts 1..8.
void buildLevelTables(LevelTables& tables);
// Level 0..2^bits - 1 whose interval holds the linear value (a value on a
// midpoint goes up); bits clamped to 1..8.
int linearToLevel(float linear, int bits);
// Linear value of a level at a bit count (clamped to 1..8).
float levelToLinear(int level, int bits);

// Reduces `image` to `bitFormat` (four counts, red in the low byte) with the
// dither settings of the options and writes packed RGBA8 pixels to `out`
// (height rows, `outStride` pixels apart; 0 = width). False, writing
// nothing, for an empty view, a null output or a stride below the width;
// false when `progress`
// cancels (rows done stay written); otherwise the callback's answer for 1.0.
bool reduceBitDepth(const ImageView& image, uint32_t bitFormat, const Options& options,
                    uint32_t* out, int64_t outStride, const ProgressFn& progress);

}  // namespace vl
