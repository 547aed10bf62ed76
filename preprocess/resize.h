// Resampling with five separable filters in sRGB values or linear light,
// unsharp masking and the preservation of dark outlines in strong reductions.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"
#include "prep_options.h"

namespace vl {

// Contributions of the source samples to one destination sample.
struct FilterTaps {
    int32_t first = 0;           // first contributing source sample
    std::vector<float> weights;  // weights of samples first, first + 1, ...; sum 1
};

// Resizes `source` to the size in `options` (width and height both > 0:
// exactly that; one of them: the other from the aspect ratio; neither: the
// source size), with its filter, sharpening and outline preservation.
// Returns false, writing nothing, for an empty view or a target larger than
// prepSizeAllowed allows with `source` as the input.
bool resize(const ImageView& source, const ResizeOptions& options, Image8& out);

// One FilterTaps per destination sample for resampling `src` samples to
// `dst` along one axis (both at least 1) with a ResizeFilter code. Taps past
// the image edge are folded onto the edge sample; unknown codes act as
// Nearest.
std::vector<FilterTaps> filterContributions(int32_t src, int32_t dst, uint8_t filter);

// Separable Gaussian blur in place of `values` (width x height pixels of four
// interleaved floats), edges clamped.
void gaussianBlur(std::vector<float>& values, int32_t width, int32_t height, float sigma);

// sin(pi x) / (pi x), 1 near 0.
double sinc(double x);

}  // namespace vl
