// vl::computeMetrics of a generated photograph against its default
// reduction: the two-argument form on one thread, the overload on several,
// and the same pixels in rows of other widths.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "metrics.h"
#include "remap.h"
#include "remap_fixtures.h"

namespace {

// Built on the first request for a size and colour count, then kept. The benchmarks call this
// before their timing loops, so the reduction is never part of the measured time. References
// handed out earlier stay valid, because std::map does not move its elements when another pair is
// added.
const synth::Rgba& reducedPhoto(int mp, int colors) {
    static std::map<std::pair<int, int>, synth::Rgba> images;
    auto key = std::make_pair(mp, colors);
    auto it = images.find(key);
    if (it == images.end()) {
        const synth::Rgba& img = bench::photo(mp);
        const vl::Palette& pal = bench::palette(mp, colors);
        // One byte per pixel, so a palette index must fit in 0 to 255.
        std::vector<uint8_t> indices(img.pixels.size());
        vl::remap(bench::viewOf(img), pal, vl::Options{}, indices.data(), 0, {});
        // The copy supplies the dimensions and a pixel buffer of the right size for expandIndices
        // to write into.
        synth::Rgba reduced = img;
        vl::expandIndices(indices.data(), 0, img.width, img.height, pal, reduced.pixels.data(), 0);
        it = images.emplace(key, std::move(reduced)).first;
    }
    return it->second;
}

void BM_ComputeMetrics(benchmark::State& state) {
    const int mp = int(state.range(0)), colors = int(state.range(1));
    const synth::Rgba& img = bench::photo(mp);
    const synth::Rgba& reduced = reducedPhoto(mp, colors);
    for (auto _ : state) {
        vl::Metrics m = vl::computeMetrics(bench::viewOf(img), bench::viewOf(reduced));
        benchmark::DoNotOptimize(m);
    }
    // Items are pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

BENCHMARK(BM_ComputeMetrics)->Apply(bench::sizes);

// Arguments {megapixels, colours, threads}.
void BM_ComputeMetricsThreads(benchmark::State& state) {
    const int mp = int(state.range(0)), colors = int(state.range(1));
    const int threads = int(state.range(2));
    const synth::Rgba& img = bench::photo(mp);
    const synth::Rgba& reduced = reducedPhoto(mp, colors);
    for (auto _ : state) {
        vl::Metrics m = vl::computeMetrics(bench::viewOf(img), bench::viewOf(reduced), threads);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

// Real time is needed here: the default CPU time covers the main thread alone and would miss work
// done on others.
BENCHMARK(BM_ComputeMetricsThreads)
    ->ArgsProduct({{1, 4}, {256}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 4 MP pair read as rows of another width. Arguments {width, threads}.
void BM_ComputeMetricsShape(benchmark::State& state) {
    const synth::Rgba& img = bench::photo(4);
    const synth::Rgba& reduced = reducedPhoto(4, 256);
    vl::ImageView a = bench::viewOf(img), b = bench::viewOf(reduced);
    // Both views get the same shape, so each pixel still meets its counterpart.
    a.width = b.width = int(state.range(0));
    // Rounding down keeps the view inside the buffer. With 4194304 pixels, width 16384 gives 256
    // rows and width 4194304 a single row.
    a.height = b.height = int(img.pixels.size() / size_t(a.width));
    for (auto _ : state) {
        vl::Metrics m = vl::computeMetrics(a, b, int(state.range(1)));
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

BENCHMARK(BM_ComputeMetricsShape)
    ->ArgNames({"width", "threads"})
    ->ArgsProduct({{2048, 16384, 65536, 262144, 4194304}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
