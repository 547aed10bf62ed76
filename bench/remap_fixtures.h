// Shared fixtures of the core benchmarks: generated photograph-like images
// of 1 and 4 megapixels and palettes built from them, made once per size.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "color.h"
#include "histogram.h"
#include "images.h"
#include "options.h"
#include "palette.h"
#include "synth.h"

namespace bench {

using fixture::viewOf;

// Side of the square test image for a size argument in megapixels.
inline int sideOf(int megapixels) {
    return megapixels == 4 ? 2048 : 1024;
}

inline const synth::Rgba& photo(int megapixels) {
    static std::map<int, synth::Rgba> images;
    auto it = images.find(megapixels);
    if (it == images.end())
        it = images.emplace(megapixels, synth::photo(sideOf(megapixels), sideOf(megapixels), 1))
                 .first;
    return it->second;
}

// The palette of the default options with `colors` entries.
inline const vl::Palette& palette(int megapixels, int colors) {
    static std::map<std::pair<int, int>, vl::Palette> palettes;
    auto key = std::make_pair(megapixels, colors);
    auto it = palettes.find(key);
    if (it == palettes.end()) {
        vl::Options o;
        o.colors = colors;
        std::unique_ptr<vl::Histogram> h = vl::makeHistogram(o);
        vl::addImage(h, viewOf(photo(megapixels)), nullptr, 0);
        vl::Palette p;
        vl::buildPalette(h, o, p, {});
        it = palettes.emplace(key, std::move(p)).first;
    }
    return it->second;
}

// Arguments of every benchmark: {megapixels, colours}.
inline void sizes(benchmark::internal::Benchmark* b) {
    for (int mp : {1, 4})
        for (int colors : {16, 256})
            b->Args({mp, colors});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace bench
