// Pre-processing costs on one core: chroma-key removal with the default
// edge band, flood fill, and Lanczos3 reductions of 4 megapixels in sRGB
// values and in linear light.
#include <benchmark/benchmark.h>

#include "background.h"
#include "color.h"
#include "resize.h"
#include "synth.h"

namespace {

constexpr int kSide = 2048;  // 4 megapixels

// Photo-like subject in a centred ellipse on a flat background.
synth::Rgba subjectOn(uint32_t background) {
    synth::Rgba img = synth::photo(kSide, kSide);
    const float c = kSide / 2.0f, r = kSide * 0.35f;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            float dx = (x - c) / r, dy = (y - c) / (r * 0.8f);
            if (dx * dx + dy * dy > 1.0f) img.pixels[size_t(y) * kSide + x] = background;
        }
    }
    return img;
}

void removal(benchmark::State& state, uint32_t background, uint8_t mode) {
    synth::Rgba img = subjectOn(background);
    vl::ImageView view{img.pixels.data(), img.width, img.height};
    vl::PrepOptions opt;
    opt.bgMode = mode;
    vl::Image8 out;
    for (auto _ : state) {
        vl::removeBackground(view, opt, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_ChromaKeyDefaultEdge(benchmark::State& state) {
    removal(state, 0xFF00FF00u, 2);
}
void BM_FloodFill(benchmark::State& state) {
    removal(state, 0xFFFFFFFFu, 3);
}

// Arguments: linear light (0 or 1), and the divisor of each side (2 gives
// a quarter of the area, 4 a quarter of each side).
void BM_Lanczos3Reduce(benchmark::State& state) {
    synth::Rgba img = synth::photo(kSide, kSide);
    vl::ImageView view{img.pixels.data(), img.width, img.height};
    vl::ResizeOptions opt;
    opt.width = kSide / int(state.range(1));
    opt.height = kSide / int(state.range(1));
    opt.linear = state.range(0) != 0;
    vl::Image8 out;
    for (auto _ : state) {
        vl::resize(view, opt, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

}  // namespace

BENCHMARK(BM_ChromaKeyDefaultEdge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloodFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3Reduce)
    ->ArgNames({"linear", "divisor"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
