// vl::computeMetrics of a generated photograph against its default
// reduction.
#include <benchmark/benchmark.h>

#include <vector>

#include "metrics.h"
#include "remap.h"
#include "remap_fixtures.h"

namespace {

void BM_ComputeMetrics(benchmark::State& state) {
    const int mp = int(state.range(0)), colors = int(state.range(1));
    const synth::Rgba& img = bench::photo(mp);
    const vl::Palette& pal = bench::palette(mp, colors);
    std::vector<uint8_t> indices(img.pixels.size());
    vl::remap(bench::viewOf(img), pal, vl::Options{}, indices.data(), 0, {});
    synth::Rgba reduced = img;
    vl::expandIndices(indices.data(), 0, img.width, img.height, pal, reduced.pixels.data(), 0);
    for (auto _ : state) {
        vl::Metrics m = vl::computeMetrics(bench::viewOf(img), bench::viewOf(reduced));
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

BENCHMARK(BM_ComputeMetrics)->Apply(bench::sizes);

}  // namespace

BENCHMARK_MAIN();
