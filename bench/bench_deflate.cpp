// PNG deflate, lodepng's own against ours, on the data lodepng hands to
// deflate for the indexed PNG of a generated image quantised to 256 colours
// with the default options (photograph 2304 x 1728, UI render 1920 x 1080,
// sprite sheet 2048 x 2048), and on that of the sprite sheet as RGBA.
#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "deflate.h"
#include "images.h"
#include "quantize.h"
#include "synth.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes captured;

// The filtered scanlines lodepng would deflate for this PNG encoding.
Bytes deflateInput(const unsigned char* pixels, unsigned w, unsigned h, lodepng::State& state) {
    state.encoder.zlibsettings.custom_deflate = [](unsigned char**, size_t*,
                                                   const unsigned char* in, size_t size,
                                                   const LodePNGCompressSettings*) -> unsigned {
        captured.assign(in, in + size);
        return 1;  // stop here: only the input is wanted
    };
    std::vector<unsigned char> png;
    lodepng::encode(png, pixels, w, h, state);
    return captured;
}

synth::Rgba image(int kind) {
    switch (kind) {
        case 0:
            return synth::photo(2304, 1728);
        case 1:
            return synth::uiRender(1920, 1080);
        default:
            return synth::spriteSheet(2048, 2048);
    }
}

// kind 0..2: indexed PNG of photo, ui, sprites; 3: RGBA PNG of the sprites.
const Bytes& input(int kind) {
    static std::map<int, Bytes> inputs;
    auto it = inputs.find(kind);
    if (it != inputs.end()) return it->second;
    const synth::Rgba img = image(kind == 3 ? 2 : kind);
    const unsigned w = unsigned(img.width), h = unsigned(img.height);
    lodepng::State state;
    Bytes data;
    if (kind == 3) {
        data = deflateInput(reinterpret_cast<const unsigned char*>(img.pixels.data()), w, h, state);
    } else {
        vl::Options o;
        o.colors = 256;
        vl::IndexedImage q;
        vl::quantize(fixture::viewOf(img), o, q, {});
        for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color}) {
            mode->colortype = LCT_PALETTE;
            mode->bitdepth = 8;
            for (int i = 0; i < 256; ++i)
                lodepng_palette_add(mode, uint8_t(i), uint8_t(i), uint8_t(i), 255);
        }
        state.encoder.auto_convert = 0;
        data = deflateInput(q.indices.data(), w, h, state);
    }
    return inputs.emplace(kind, std::move(data)).first->second;
}

// Argument 0: 0 lodepng's deflate, 1 ours; argument 1: the input (0 photo,
// 1 ui, 2 sprites, 3 sprites as RGBA). Both run on one input before the next
// input, so each pair sits close together in time.
void BM_Deflate(benchmark::State& state) {
    const bool ours = state.range(0) == 1;
    const Bytes& in = input(int(state.range(1)));
    for (auto _ : state) {
        if (ours) {
            Bytes out;
            vlio::deflateDefault(in.data(), in.size(), out);
            benchmark::DoNotOptimize(out.data());
        } else {
            unsigned char* out = nullptr;
            size_t size = 0;
            lodepng_deflate(&out, &size, in.data(), in.size(), &lodepng_default_compress_settings);
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetLabel(ours ? "ours" : "lodepng");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

BENCHMARK(BM_Deflate)
    ->ArgNames({"ours", "input"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
