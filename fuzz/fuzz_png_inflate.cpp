// Differential target for the PNG reader's inflate hook, run by hand (not
// part of scripts/fuzz): the hooked and the plain lodepng decode of the same
// data must agree exactly. The first byte picks what the rest is:
//   0: a raw deflate stream, through the hook and through lodepng's inflate;
//   1: four header bytes (width, height, colour type and depth, interlace)
//      and zlib data, wrapped as a PNG;
//   2: a PNG whose chunk CRCs are fixed up first.
#include <lodepng.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_reader.h"
#include "png_inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void compareInflate(const uint8_t* data, size_t size) {
    Bytes outs[2];
    unsigned errors[2];
    for (int hooked = 0; hooked < 2; ++hooked) {
        LodePNGDecompressSettings settings;
        lodepng_decompress_settings_init(&settings);
        vlio::detail::InflateContext context;
        context.imageData = &settings;
        context.expectedSize = 1u << 16;
        settings.custom_context = &context;
        unsigned char* out = nullptr;
        size_t n = 0;
        errors[hooked] = hooked ? vlio::detail::fastInflate(&out, &n, data, size, &settings)
                                : lodepng_inflate(&out, &n, data, size, &settings);
        outs[hooked].assign(out, out + n);
        std::free(out);
    }
    // After a failure lodepng's output may end in bytes it never wrote.
    check(errors[0] == errors[1] && (errors[0] != 0 || outs[0] == outs[1]));
}

void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const uint8_t* body, size_t n) {
    put32(png, static_cast<uint32_t>(n));
    const size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body, body + n);
    put32(png, lodepng_crc32(png.data() + at, n + 4));
}

void compareDecode(const Bytes& png) {
    // Without the signature the reader hands the data to stb_image.
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return;
    unsigned w = 0, h = 0;
    lodepng::State probe;
    unsigned code = lodepng_inspect(&w, &h, &probe, png.data(), png.size());
    std::vector<unsigned char> plain;
    if (code == 0 && (w > 1024 || h > 1024)) return;  // the reader refuses these itself
    if (code == 0) {
        lodepng::State state;
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = probe.info_png.color.bitdepth == 16 ? 16 : 8;
        code = lodepng::decode(plain, w, h, state, png.data(), png.size());
    }
    vlio::Image image;
    std::string error;
    const bool ok = vlio::decodeImage(png.data(), png.size(), "in.png", image, error);
    check(ok == (code == 0));
    if (!ok) {
        check(error == std::string("PNG: ") + lodepng_error_text(code));
        return;
    }
    if (image.is16) {
        check(image.rgba16.size() * 2 == plain.size());
        for (size_t i = 0; i < image.rgba16.size(); ++i) {
            check(image.rgba16[i] == (plain[2 * i] << 8 | plain[2 * i + 1]));
        }
    } else {
        check(image.rgba8 == plain);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        compareInflate(data, size);
    } else if (mode == 1) {
        if (size < 4) return 0;
        static const uint8_t kinds[][2] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                           {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                           {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
        const uint8_t* kind = kinds[data[2] % 15];
        Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
        Bytes ihdr;
        put32(ihdr, 1 + data[0] % 64);
        put32(ihdr, 1 + data[1] % 64);
        ihdr.insert(ihdr.end(), {kind[1], kind[0], 0, 0, static_cast<uint8_t>(data[3] & 1)});
        chunk(png, "IHDR", ihdr.data(), ihdr.size());
        if (kind[0] == 3) {
            uint8_t plte[768];
            for (int i = 0; i < 768; ++i)
                plte[i] = static_cast<uint8_t>(i * 7);
            chunk(png, "PLTE", plte, 768);
        }
        chunk(png, "IDAT", data + 4, size - 4);
        chunk(png, "IEND", nullptr, 0);
        compareDecode(png);
    } else {
        Bytes png(data, data + size);
        for (size_t p = 8; p + 12 <= png.size();) {
            const uint32_t n =
                uint32_t(png[p]) << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
            if (n > png.size() - p - 12) break;
            const uint32_t crc = lodepng_crc32(png.data() + p + 4, n + 4);
            for (int k = 0; k < 4; ++k)
                png[p + 8 + n + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
            p += 12 + n;
        }
        compareDecode(png);
    }
    return 0;
}
