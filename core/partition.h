// Starting centroids for palette refinement: a principal-axis split of the
// samples into boxes, per sample class and within a box quota per class.
// Samples hold metric-space points; all errors are weighted squared errors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "colormap.h"
#include "histogram.h"

namespace vl {

// A contiguous range of the sample permutation with its statistics.
struct Box {
    int32_t begin = 0;
    int32_t end = 0;
    double weight = 0;
    double sum[4] = {0, 0, 0, 0};  // weighted sums of L, a, b, alpha
    double sumSq = 0;              // weighted sum of squared point lengths
    double error = 0;
    bool splittable = true;
};

// Weighted squared error about the mean from the sums: 0 when the weight is
// not positive, never negative.
double boxError(double weight, const double sum[4], double sumSq);

// Fills weight, sum, sumSq and error of `box` from samples[perm[begin..end)].
void boxStats(const std::vector<Sample>& samples, const std::vector<int32_t>& perm, Box& box);

// Splits `box` across the principal axis of its samples at the cut with the
// smallest summed error. Reorders perm[begin..end); projection has one
// entry per sample. Returns false (outputs meaningless) when the box cannot
// be split.
bool splitBox(const std::vector<Sample>& samples, std::vector<int32_t>& perm,
              std::vector<float>& projection, const Box& box, Box& left, Box& right);

// Up to `target` box means. classes gives 0 (opaque) or 1 (translucent) per
// sample; quota caps the boxes of each class. outClasses receives the class
// of each returned point.
std::vector<Point4> initialPartition(const std::vector<Sample>& samples,
                                     const std::vector<int32_t>& classes, int32_t target,
                                     const std::array<int32_t, 2>& quota,
                                     std::vector<int32_t>& outClasses);

}  // namespace vl
