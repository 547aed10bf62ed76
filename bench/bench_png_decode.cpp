// PNG decoding through the image reader (vlio::decodeImage: lodepng with the
// image data through libdeflate where that decodes the same) beside
// lodepng's own inflate with the reader's settings, on the generated
// benchmark images (RGBA as bench/speed writes them, and 256-colour versions
// from the default options).
#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image_reader.h"
#include "image_writer.h"
#include "images.h"
#include "options.h"
#include "quantize.h"
#include "synth.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

synth::Rgba generated(int kind) {
    if (kind == 0) return synth::uiRender(1920, 1080);
    if (kind == 1) return synth::spriteSheet(2048, 2048);
    return synth::photo(2304, 1728);
}

// The PNG file of image `kind` (0 UI, 1 sprites, 2 photo), RGBA or reduced
// to 256 colours, made once.
const Bytes& png(int kind, bool indexed) {
    static std::map<std::pair<int, bool>, Bytes> files;
    auto it = files.find({kind, indexed});
    if (it != files.end()) return it->second;
    const synth::Rgba img = generated(kind);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vl-bench-decode-" + std::to_string(::getpid()) + ".png");
    std::string error;
    bool ok;
    if (indexed) {
        vl::Options o;
        vl::IndexedImage out;
        ok = vl::quantize(fixture::viewOf(img), o, out, {}) &&
             vlio::writeIndexed(path, out, vlio::OutputSettings{}, error);
    } else {
        ok = vlio::writeRgbaPng(path, img.width, img.height, img.pixels.data(), error);
    }
    Bytes bytes = ok ? readAll(path) : Bytes{};
    std::filesystem::remove(path);
    return files.emplace(std::make_pair(kind, indexed), std::move(bytes)).first->second;
}

void BM_DecodeImage(benchmark::State& state) {
    const Bytes& file = png(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        vlio::Image image;
        std::string error;
        bool ok = vlio::decodeImage(file.data(), file.size(), "in.png", image, error);
        if (!ok) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.rgba8.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// The reader's former road: lodepng alone, to RGBA.
void BM_LodepngOnly(benchmark::State& state) {
    const Bytes& file = png(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        unsigned w = 0, h = 0;
        lodepng::State probe;
        unsigned code = lodepng_inspect(&w, &h, &probe, file.data(), file.size());
        lodepng::State s;
        s.info_raw.colortype = LCT_RGBA;
        s.info_raw.bitdepth = 8;
        std::vector<unsigned char> out;
        if (code == 0) code = lodepng::decode(out, w, h, s, file.data(), file.size());
        if (code != 0) state.SkipWithError(lodepng_error_text(code));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// Arguments: image (0 UI 1920 x 1080, 1 sprites 2048 x 2048, 2 photo
// 2304 x 1728), 256-colour (1) or RGBA (0).
void images(benchmark::internal::Benchmark* b) {
    b->ArgNames({"image", "indexed"});
    for (int kind : {0, 1, 2}) {
        for (int indexed : {0, 1})
            b->Args({kind, indexed});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecodeImage)->Apply(images);
BENCHMARK(BM_LodepngOnly)->Apply(images);

}  // namespace

BENCHMARK_MAIN();
