// Palette building: from the samples of a histogram to a palette with fixed
// colours, the transparent entry, the bit format, an order and per-entry
// shares of the image.
#pragma once

#include <cstdint>
#include <memory>

#include "color.h"
#include "histogram.h"
#include "options.h"

namespace vl {

// Builds a palette of at most options.colors entries into out. The
// histogram is only read. progress may be empty. Returns false when the
// callback cancelled: before the end out is left empty (transparentIndex
// -1); at the final call (1.0) out is complete.
bool buildPalette(std::unique_ptr<Histogram>& histogram, const Options& options, Palette& out,
                  const ProgressFn& progress);

// What the palette orders compare of one entry: Oklab of its R, G, B
// (alpha ignored, not premultiplied), its alpha byte and its build position.
struct EntryKey {
    float L = 0;
    float a = 0;
    float b = 0;
    int32_t alpha = 255;
    int32_t position = 0;
};

EntryKey entryKey(uint32_t color, int32_t position);

// Ascending L, then alpha byte, then position.
bool lumaLess(const EntryKey& i, const EntryKey& j);
// Near-grey entries (chroma below 0.03) first in luma order, then by hue
// angle, equal angles in luma order.
bool hueLess(const EntryKey& i, const EntryKey& j);

}  // namespace vl
