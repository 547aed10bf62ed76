// vl::remap of a generated photograph onto a built palette: the default
// road (Floyd-Steinberg, serpentine, adaptive), no dithering and blue noise.
#include <benchmark/benchmark.h>

#include <vector>

#include "remap.h"
#include "remap_fixtures.h"

namespace {

// Times mapping a photograph onto a ready palette for three dither settings that share one body.
// The palette and the output buffer are prepared before the loop, so an iteration covers the remap
// call and not the palette build.
void run(benchmark::State& state, uint8_t dither) {
    const int mp = int(state.range(0)), colors = int(state.range(1));
    const synth::Rgba& img = bench::photo(mp);
    const vl::Palette& pal = bench::palette(mp, colors);
    vl::Options o;
    o.colors = colors;
    o.dither = dither;
    std::vector<uint8_t> out(img.pixels.size());
    for (auto _ : state) {
        bool ok = vl::remap(bench::viewOf(img), pal, o, out.data(), 0, {});
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    // Reports the palette's real size, since the colour count in the arguments is only what was
    // asked for.
    state.counters["entries"] = double(pal.colors.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

void BM_RemapFloydSteinberg(benchmark::State& state) {
    run(state, 1);
}
void BM_RemapNone(benchmark::State& state) {
    run(state, 0);
}
void BM_RemapBlueNoise(benchmark::State& state) {
    // Options take the dither method as a number; 12 selects blue noise.
    run(state, 12);
}

BENCHMARK(BM_RemapFloydSteinberg)->Apply(bench::sizes);
BENCHMARK(BM_RemapNone)->Apply(bench::sizes);
BENCHMARK(BM_RemapBlueNoise)->Apply(bench::sizes);

}  // namespace

BENCHMARK_MAIN();
