// Local contrast: per pixel, how much its premultiplied neighbourhood
// differs from it. The histogram weights noisy pixels down by it and the
// adaptive dither masks weaken dithering near edges by it.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"

namespace vl {

// Per-pixel neighbourhood contrast of an image, width x height bytes each,
// row-major; a map not requested is empty.
struct ContrastMaps {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> maxDiff;   // largest difference to any of the 8 neighbours
    std::vector<uint8_t> pairDiff;  // calmest of the 4 opposite-neighbour pairs
};

// The maps asked for, of the view read with the alpha rule `alpha`.
ContrastMaps localContrast(const ImageView& view, const AlphaSettings& alpha, bool wantMaxDiff,
                           bool wantPairDiff);

// The same maps a band of rows at a time, top to bottom, for a reader that
// needs only the rows it is at: start, then ask for the next rows in turn.
struct ContrastBands {
    ImageView view;
    AlphaSettings alpha;
    int y = 0;  // the next row
    std::vector<uint32_t> rowBuffer;
    std::vector<uint32_t> store;  // three premultiplied rows with their borders
};
ContrastBands startContrastBands(const ImageView& view, const AlphaSettings& alpha);
// The maps of the next `rows` rows into maxOut and pairOut (width x rows
// bytes each; either may be null). The view must have pixels.
void nextContrastRows(ContrastBands& bands, int rows, uint8_t* maxOut, uint8_t* pairOut);

// Row clamp(y, 0, height - 1) with premultiplied colour channels and one
// pixel of clamped border at each end. rowBuffer holds width colours,
// out width + 2.
void premultipliedRow(const ImageView& view, int y, const AlphaSettings& alpha, uint32_t* rowBuffer,
                      uint32_t* out);

}  // namespace vl
