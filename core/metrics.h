// How far a reduced image is from its source: PSNR, mean and largest Oklab
// difference, and the mean difference after a small blur that lets
// dithering average out.
#pragma once

#include <array>
#include <vector>

#include "color.h"

namespace vl {

struct Metrics {
    double psnr = 0.0;        // dB over premultiplied 8-bit R, G, B; 99 when equal
    double meanDeltaE = 0.0;  // mean premultiplied-Oklab distance x 100
    double maxDeltaE = 0.0;   // largest premultiplied-Oklab distance x 100
    double blurDeltaE = 0.0;  // mean distance x 100 after a 5-tap blur in linear light
};

// Compares two views of the same size; all zeros when either has no pixel
// memory or a size below 1, or when their sizes differ. Runs on the calling
// thread alone.
Metrics computeMetrics(const ImageView& a, const ImageView& b);
// The same on up to `threads` threads, the calling one included (values
// below 1 count as 1; small images use one). The figures are the same bits
// for any count.
Metrics computeMetrics(const ImageView& a, const ImageView& b, int threads);

// Blurs width x height RGBA float quadruples in place with [1 4 6 4 1] / 16
// along both axes, clamping at the edges. The buffer must hold exactly that.
void blur5(std::vector<float>& buffer, int width, int height);

// Premultiplied Oklab of premultiplied linear RGBA; (0, 0, 0, 0) for alpha at
// or below 1e-6.
std::array<float, 4> linearToOklab(float r, float g, float b, float alpha);

}  // namespace vl
