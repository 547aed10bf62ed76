// The one-call quantiser: histogram, palette and remap in sequence, each on
// its own part of the progress range.
#include "quantize.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "histogram.h"
#include "palette.h"
#include "remap.h"

namespace vl {

bool subProgress(const ProgressFn& outer, float a, float b, float t) {
    if (!outer) return true;
    // Halfway through the palette step (a = 0.1, b = 0.5, t = 0.5) the caller sees 0.4 x 0.5 + 0.1
    // = 0.3.
    return outer((b - a) * t + a);
}

namespace {

// Histogram and palette, the histogram taking progress up to `mid` and the
// palette from there to `end`.
bool histogramAndPalette(const ImageView& image, const Options& options, Palette& out,
                         const ProgressFn& progress, float mid, float end, const float* importance,
                         int64_t importanceStride) {
    std::unique_ptr<Histogram> histogram = makeHistogram(options);
    addImage(histogram, image, importance, importanceStride);
    if (progress && !progress(mid)) return false;
    const ProgressFn paletteProgress = [&progress, mid, end](float t) {
        return subProgress(progress, mid, end, t);
    };
    if (!buildPalette(histogram, options, out, paletteProgress)) return false;
    histogram.reset();
#if defined(__GLIBC__)
    // The histogram's tables are freed into the heap, which keeps their
    // pages; the index image is mapped on its own and would not reuse them.
    ::malloc_trim(0);
#endif
    return true;
}

}  // namespace

bool paletteOf(const ImageView& image, const Options& options, Palette& out,
               const ProgressFn& progress, const float* importance, int64_t importanceStride) {
    out = Palette{};
    if (isEmptyView(image)) return false;
    return histogramAndPalette(image, options, out, progress, 0.2f, 1.0f, importance,
                               importanceStride);
}

bool quantize(const ImageView& image, const Options& options, IndexedImage& out,
              const ProgressFn& progress, const float* importance, int64_t importanceStride) {
    out = IndexedImage{};
    if (isEmptyView(image)) return false;
    if (!histogramAndPalette(image, options, out.palette, progress, 0.1f, 0.5f, importance,
                             importanceStride))
        return false;

    out.width = image.width;
    out.height = image.height;
    out.indices.assign(size_t(image.width) * size_t(image.height), 0);
    const ProgressFn remapProgress = [&progress](float t) {
        return subProgress(progress, 0.5f, 1.0f, t);
    };
    return remap(image, out.palette, options, out.indices.data(), image.width, remapProgress);
}

}  // namespace vl
