// Mapping an image onto a palette: nearest colour, error diffusion with
// eight kernels, and pattern dithering with Bayer and blue-noise matrices,
// each optionally weakened near edges by an adaptive strength mask.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"
#include "colormap.h"
#include "kernels.h"
#include "options.h"

namespace vl {

// The palette prepared for one remap call, in the metric space of the
// options (premultiplied Oklab, a and b times the chroma weight, alpha times
// the alpha weight).
struct RemapContext {
    int32_t count = 0;  // entries used: the palette size, at most 256
    float chromaWeight = 1.0f;
    float alphaWeight = 1.0f;
    std::vector<Point4> oklab;     // metric-space point per entry
    std::vector<Point4> linear;    // straight linear R, G, B and alpha / 255 per entry
    int32_t transparentIndex = 0;  // written for transparent pixels
    ColorSearch opaqueSet;         // alpha-255 entries (or alpha > 0, or all)
    ColorSearch allSet;            // every entry, for translucent pixels

    // Builds the context from the palette's first 256 entries.
    RemapContext(const Palette& palette, const Options& options);
};

// Maps `image` onto `palette` by the dither method of the options and writes
// one index per pixel into `out` (height rows, `outStride` bytes apart; 0 =
// width). False, writing nothing, for an empty view, an empty palette, a
// null output or a stride below the width; false when `progress` cancels
// (rows done stay written). The rows are visited from the top, each read
// before its indices are written and never read again once passed: the
// console program relies on it to write the indices over the pixels of a
// four-byte image (its test compares that road with the separate one).
bool remap(const ImageView& image, const Palette& palette, const Options& options, uint8_t* out,
           int64_t outStride, const ProgressFn& progress);
// The same onto a palette prepared once, for many images mapped onto one
// palette with the options the context was built with.
bool remap(const ImageView& image, const RemapContext& context, const Options& options,
           uint8_t* out, int64_t outStride, const ProgressFn& progress);

// The three remap roads. `outStride` is already resolved (not 0). Each
// reports y / height before every 16th row (every 32nd for nearest) and 1.0 at the
// end; the result is the callback's answer for 1.0.
bool remapNearest(const ImageView& image, const RemapContext& ctx, const Options& options,
                  uint8_t* out, int64_t outStride, const ProgressFn& progress);
bool remapDiffusion(const ImageView& image, const RemapContext& ctx, const Options& options,
                    uint8_t* out, int64_t outStride, const ProgressFn& progress);
bool remapOrdered(const ImageView& image, const RemapContext& ctx, const Options& options,
                  uint8_t* out, int64_t outStride, const ProgressFn& progress);

// Per-pixel dither strength 0..255 (width x height, row-major): full on flat
// surroundings, 20 % on strong edges, 0 for transparent pixels and for
// colours already on the palette in perfectly flat areas.
std::vector<uint8_t> adaptiveMask(const ImageView& image, const AlphaSettings& alpha,
                                  const RemapContext& ctx);
// The same for direct bit-depth reduction: flat pixels that the bit format
// reproduces exactly get 0.
std::vector<uint8_t> adaptiveMaskBits(const ImageView& image, const AlphaSettings& alpha,
                                      uint32_t bitFormat);

// Appends the 16 pattern candidates of `color` at mask level 1..7 to
// `store` (sorted by Oklab L, then index) and returns their offset.
uint32_t patternCandidates(uint32_t color, int level, float strength, bool ditherAlpha,
                           const RemapContext& ctx, std::vector<uint8_t>& store);

}  // namespace vl
