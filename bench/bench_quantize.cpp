// The whole vl::quantize of a generated photograph: histogram, palette and
// remap, at the default options and without dithering.
#include <benchmark/benchmark.h>

#include "quantize.h"
#include "remap_fixtures.h"

namespace {

void run(benchmark::State& state, uint8_t dither) {
    const synth::Rgba& img = bench::photo(int(state.range(0)));
    vl::Options o;
    o.colors = int(state.range(1));
    o.dither = dither;
    for (auto _ : state) {
        vl::IndexedImage out;
        bool ok = vl::quantize(bench::viewOf(img), o, out, {});
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.pixels.size()));
}

void BM_QuantizeDefaults(benchmark::State& state) {
    run(state, 1);
}
void BM_QuantizeNoDither(benchmark::State& state) {
    run(state, 0);
}

BENCHMARK(BM_QuantizeDefaults)->Apply(bench::sizes);
BENCHMARK(BM_QuantizeNoDither)->Apply(bench::sizes);

}  // namespace

BENCHMARK_MAIN();
