// vl::reduceBitDepth of a generated photograph to RGB565 with the default
// dithering.
#include <benchmark/benchmark.h>

#include <vector>

#include "bitdepth.h"
#include "methods.h"
#include "remap_fixtures.h"

namespace {

// Times the RGB565 reduction alone: the photograph is fetched and the output buffer sized for it
// before the loop, so neither adds to an iteration.
void BM_ReduceBitDepthRgb565(benchmark::State& state) {
    const synth::Rgba& img = bench::photo(int(state.range(0)));
    std::vector<uint32_t> out(img.pixels.size());
    vl::Options o;
    for (auto _ : state) {
        bool ok =
            vl::reduceBitDepth(bench::viewOf(img), vl::bitFormat(5, 6, 5, 8), o, out.data(), 0, {});
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the writes to out as observed, so the stores stay.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

BENCHMARK(BM_ReduceBitDepthRgb565)->Apply(bench::sizes);

}  // namespace

BENCHMARK_MAIN();
