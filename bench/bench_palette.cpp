// Palette build of photograph-like images: histogram, samples and palette
// at the default settings and at quality 100, on 1 and 4 megapixels, and
// with a preset of many distinct fixed colours.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "histogram.h"
#include "images.h"
#include "palette.h"
#include "synth.h"

namespace {

using fixture::viewOf;

// Times palette building from a photograph, whole and for the histogram stages alone. Pictures
// come from a static cache filled before the timed loops. Each iteration makes a histogram, adds
// the image and then either builds the palette or extracts samples, so the two benchmarks share
// their first steps and their difference shows what follows.
const synth::Rgba& photo(int megapixels) {
    static std::map<int, synth::Rgba> cache;
    auto it = cache.find(megapixels);
    if (it == cache.end()) {
        // Only 1 selects the 1024 side; any other argument gives 2048 x 2048, so a new size needs
        // its own case here.
        int w = megapixels == 1 ? 1024 : 2048;
        it = cache.emplace(megapixels, synth::photo(w, w)).first;
    }
    return it->second;
}

void buildOnce(const vl::ImageView& view, const vl::Options& options, vl::Palette& palette) {
    // A fresh histogram per call keeps counts from piling up over iterations.
    auto h = vl::makeHistogram(options);
    vl::addImage(h, view, nullptr, 0);
    vl::buildPalette(h, options, palette, {});
}

void timeBuilds(benchmark::State& state, const synth::Rgba& img, const vl::Options& options) {
    vl::ImageView view = viewOf(img);
    vl::Palette palette;
    for (auto _ : state) {
        buildOnce(view, options, palette);
        benchmark::DoNotOptimize(palette.colors.data());
    }
    state.counters["colors"] = double(palette.colors.size());
}

void BM_Palette(benchmark::State& state) {
    vl::Options options;
    if (state.range(1) != 0) options.quality = int(state.range(1));
    timeBuilds(state, photo(int(state.range(0))), options);
}

// A preset's distinct fixed colours, beyond what any palette holds: each is
// checked against those listed before it, then all but the first 256 go.
void BM_PaletteManyFixed(benchmark::State& state) {
    vl::Options options;
    for (uint32_t i = 0; i < uint32_t(state.range(0)); ++i)
        options.fixedColors.push_back({0xFF000000u | ((i * 40503u) & 0xFFFFFFu), -1});
    timeBuilds(state, photo(1), options);
}

// The histogram stages alone, to show where the time goes.
void BM_Histogram(benchmark::State& state) {
    const synth::Rgba& img = photo(int(state.range(0)));
    vl::Options options;
    vl::ImageView view = viewOf(img);
    size_t samples = 0;
    for (auto _ : state) {
        auto h = vl::makeHistogram(options);
        vl::addImage(h, view, nullptr, 0);
        bool exact = false;
        samples = h->extractSamples(131072, &exact).size();
        benchmark::DoNotOptimize(samples);
    }
    state.counters["samples"] = double(samples);
}

}  // namespace

// Arguments: megapixels, quality (0 = the default).
BENCHMARK(BM_Palette)
    ->ArgNames({"mpix", "quality"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 100})
    ->Args({4, 100})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PaletteManyFixed)
    ->ArgNames({"fixed"})
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Histogram)->ArgNames({"mpix"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
