// The weighted colour collection that palette building reads: exact colour
// counts that switch to ever coarser Oklab bins when the image has too many
// colours, and the clustering samples drawn from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "color.h"
#include "colormap.h"
#include "oklab.h"
#include "options.h"

namespace vl {

// Weighted sums of one histogram bin: premultiplied Oklab and alpha 0..1.
struct BinSums {
    double weight = 0;
    double sumL = 0;
    double sumA = 0;
    double sumB = 0;
    double sumAlpha = 0;
};

// A weighted clustering sample. Palette building reuses the record with
// L, a, b, alpha holding a point of its metric space.
struct Sample {
    float L = 0;
    float a = 0;
    float b = 0;
    float alpha = 0;
    float weight = 0;
    uint32_t color = 0;  // exact packed colour, 0 for a bin
    bool opaque = false;
};

// Above this many exact colours the histogram switches to bins.
inline constexpr uint64_t kMaxExactColors = 0x100000;
// Above this many bins the histogram coarsens one level.
inline constexpr uint64_t kMaxBins = 0x80000;

struct Histogram {
    AlphaSettings alpha;
    float smooth = 0;   // 0..1, strength of the local-contrast weighting
    int32_t level = 0;  // 0: exact colours; n >= 1: bins of level n
    ColorMap<double> exact;
    ColorMap<BinSums> bins;
    double transparentCount = 0;
    uint64_t pixelCount = 0;                  // every pixel added, transparent ones included
    std::vector<OklabCacheEntry> oklabCache;  // kOklabCacheSize slots from the first binned add

    // Adds one colour with weight x; switches to bins or coarsens as needed.
    void add(uint32_t color, double x);
    // Replaces `bins` by the next coarser level.
    void coarsen();
    // Adds every exact colour to `target` as level-1 bins, in slot order.
    void binExactColors(ColorMap<BinSums>& target) const;
    // At most `limit` samples (a limit below 2 may give up to 2 bins when no
    // coarser level exists); *exact tells whether they are the exact
    // colours. Exact samples are sorted by packed value, bins by bin key.
    std::vector<Sample> extractSamples(size_t limit, bool* exact) const;
};

// Bin key of a packed colour at level n >= 1.
uint32_t binKey(uint32_t color, int level);

// Empty histogram with the alpha rule and smoothing of the options.
std::unique_ptr<Histogram> makeHistogram(const Options& options);

// Adds every pixel of the view. importance is null or one float per pixel,
// rows importanceStride floats apart (0 = width); pixels whose weight is
// not positive (NaN included) are dropped. A null or empty view adds nothing.
void addImage(std::unique_ptr<Histogram>& histogram, const ImageView& view, const float* importance,
              int64_t importanceStride);

// The same sums one level coarser.
ColorMap<BinSums> coarserBins(const ColorMap<BinSums>& bins);

}  // namespace vl
