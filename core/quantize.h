// The one-call quantiser (histogram, palette, remap) and the rule by which
// an operation hands a sub-range of its progress to a step it calls.
#pragma once

#include <cstdint>

#include "color.h"
#include "options.h"

namespace vl {

// Body of the sub-range (a, b) of a progress callback: passes (b - a) x t + a
// to `outer` and returns its answer; true without calling anything when
// `outer` is empty.
bool subProgress(const ProgressFn& outer, float a, float b, float t);

// The palette `quantize` would choose for `image` (histogram and palette
// building), with the histogram's memory handed back before it returns.
// False for an empty view or when `progress` cancels.
bool paletteOf(const ImageView& image, const Options& options, Palette& out,
               const ProgressFn& progress, const float* importance = nullptr,
               int64_t importanceStride = 0);

// Reduces `image` to an indexed image in `out` (histogram, palette, remap),
// with an optional importance map (one float per pixel, rows
// `importanceStride` floats apart; 0 = width). False for an empty view (out
// stays empty) or when `progress` cancels (out keeps what was done).
bool quantize(const ImageView& image, const Options& options, IndexedImage& out,
              const ProgressFn& progress, const float* importance = nullptr,
              int64_t importanceStride = 0);

}  // namespace vl
