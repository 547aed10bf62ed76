// The pre-processing pipeline: background removal, cropping to the content,
// resizing and margin, always in that order.
#pragma once

#include <cstdint>

#include "color.h"
#include "prep_options.h"

namespace vl {

// Prepares `source` for colour reduction as `options` ask. On success `out`
// holds the prepared image, `info` (when given) what was done, and
// `afterBackground` (when given) the image as it stood after background
// removal, before cropping and resizing. Returns false for an empty view or
// a target larger than prepSizeAllowed allows; `out` and `info` are then left
// untouched.
bool preprocess(const ImageView& source, const PrepOptions& options, Image8& out,
                PrepInfo* info = nullptr, Image8* afterBackground = nullptr);

// Crops `source` to the bounding box of its pixels with alpha other than 0
// (the pixel (0, 0) when there are none), grown by `margin` transparent
// pixels on every side. `offsetX`/`offsetY` (when given) receive the source
// position of the output's top-left pixel. Returns false, touching nothing,
// for an empty view or an output larger than prepSizeAllowed allows (with
// `source` as the input and `margin` as the growth).
bool trimToContent(const ImageView& source, int32_t margin, Image8& out, int32_t* offsetX = nullptr,
                   int32_t* offsetY = nullptr);

}  // namespace vl
