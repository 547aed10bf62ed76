// Background removal: chroma key or flood fill against a key colour, with a
// band of soft, un-mixed edge pixels, key-colour despill and the removal of
// thin grey lines left on the background.
#pragma once

#include <cstdint>

#include "color.h"
#include "prep_options.h"

namespace vl {

// Makes the background of `source` transparent as `options` ask (bgMode,
// autoKey, keyColor, tolerance, softness, edge, despill, seeds, bgLines).
// `out` receives an image of the source's size. When `appliedMode` is given
// it receives the mode used: the requested code, or for Auto the resolved
// 0, 2 or 3. Returns false, writing nothing, for an empty view.
bool removeBackground(const ImageView& source, const PrepOptions& options, Image8& out,
                      uint8_t* appliedMode = nullptr);

// Border colour of `source`: for each channel separately the upper median
// over the border pixels. Returns 0 for an empty view.
uint32_t detectKeyColor(const ImageView& source);

// Clears (to 0) grey strokes of `image` up to `maxWidth` pixels thick:
// vertical runs across a column, and small or flat grey components.
void removeThinLines(Image8& image, int32_t maxWidth);

}  // namespace vl
