// Writes indexed PNG, BMP and TGA files and RGBA PNGs with the file library
// and, beside them, manifest.json with what each file must decode to. The
// Pillow cross-check (io_pillow_crosscheck.py) reads both.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vlio.h"

namespace {

// What one written file must decode to. The indices and rgba lists run row by row with width *
// height values; an RGBA file leaves palette and indices empty, so they appear as [] in the
// manifest.
struct Entry {
    std::string file;
    int width, height;
    std::vector<uint32_t> palette;  // empty for RGBA files
    std::vector<uint8_t> indices;
    std::vector<uint32_t> rgba;  // expected pixels
    int depth;                   // bits per index; 0 for RGBA files
};

// Text goes in unescaped, so a file name must not hold quotes or backslashes. std::to_string
// widens a uint8_t to int, so index 65 is written as 65 and not as a letter.
std::string json(const Entry& e) {
    auto list = [](const auto& v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) s += ',';
            s += std::to_string(v[i]);
        }
        return s + "]";
    };
    return "{\"file\":\"" + e.file + "\",\"width\":" + std::to_string(e.width) +
           ",\"height\":" + std::to_string(e.height) + ",\"depth\":" + std::to_string(e.depth) +
           ",\"palette\":" + list(e.palette) + ",\"indices\":" + list(e.indices) +
           ",\"rgba\":" + list(e.rgba) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<Entry> entries;
    std::string error;

    // Odd sizes so that row padding and bit packing across rows matter.
    const int w = 13, h = 7;
    // The format picks the extension from ext below. The depth is not passed to the writer: it is
    // what the manifest reports, 2 bits for the 4-colour PNG and 4 bits for the 12-colour BMP.
    struct Case {
        int colors;
        int format;
        bool transparent;
        int depth;
    } cases[] = {
        {2, 0, false, 1},   {4, 0, true, 2},   {16, 0, false, 4},
        {200, 0, true, 8},  {2, 1, false, 1},  {12, 1, false, 4},
        {256, 1, false, 8}, {40, 2, false, 8}, {40, 2, true, 8},
    };
    const char* ext[] = {".png", ".bmp", ".tga"};
    for (const Case& c : cases) {
        vl::IndexedImage img;
        img.width = w;
        img.height = h;
        for (int i = 0; i < c.colors; ++i) {
            // 53 is odd, so i * 53 modulo 256 differs for every i up to 255. No two entries built
            // here share a colour, and a wrong index cannot hide behind a duplicate.
            img.palette.colors.push_back(
                vl::packRgba((i * 53) & 255, (i * 101 + 7) & 255, (255 - i * 3) & 255, 255));
        }
        if (c.transparent) img.palette.transparentIndex = 1;
        // The modulo keeps indices inside the palette. The last pixel, i = 90, gives 630 + 6 =
        // 636, which is index 124 with 256 colours.
        for (int i = 0; i < w * h; ++i)
            img.indices.push_back(static_cast<uint8_t>((i * 7 + i / w) % c.colors));
        vlio::OutputSettings s;
        s.format = c.format;
        s.key = vl::packRgba(255, 0, 255, 255);
        Entry e{std::to_string(c.colors) + (c.transparent ? "t" : "") + ext[c.format],
                w,
                h,
                {},
                {},
                {},
                c.depth};
        if (!vlio::writeIndexed(dir / e.file, img, s, error)) {
            std::fprintf(stderr, "%s: %s\n", e.file.c_str(), error.c_str());
            return 1;
        }
        // Expected pixels are looked up in the palette that outputPalette gives for the same
        // settings, not in img.palette.
        e.palette = vlio::outputPalette(img, s, c.colors);
        e.indices = img.indices;
        for (uint8_t i : img.indices)
            e.rgba.push_back(e.palette[i]);
        entries.push_back(e);
    }

    // RGBA PNGs: many colours with partial alpha, and few grey ones.
    for (int kind = 0; kind < 2; ++kind) {
        Entry e{kind ? "grey-rgba.png" : "rich-rgba.png", w, h, {}, {}, {}, 0};
        for (int i = 0; i < w * h; ++i) {
            // In the rich image the final | 1 keeps alpha at 1 or more, even for i = 0.
            int v = (i * 37) & 255;
            e.rgba.push_back(kind ? vl::packRgba(v, v, v, 255)
                                  : vl::packRgba(v, (i * 11) & 255, i & 255, ((i * 5) & 255) | 1));
        }
        if (!vlio::writeRgbaPng(dir / e.file, w, h, e.rgba.data(), error)) {
            std::fprintf(stderr, "%s: %s\n", e.file.c_str(), error.c_str());
            return 1;
        }
        entries.push_back(e);
    }

    std::FILE* f = std::fopen((dir / "manifest.json").c_str(), "w");
    if (!f) return 1;
    std::fputs("[\n", f);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::fprintf(f, "%s%s\n", json(entries[i]).c_str(), i + 1 < entries.size() ? "," : "");
    }
    std::fputs("]\n", f);
    // Buffered text may reach the disk only at fclose, so its result decides the exit code.
    return std::fclose(f) == 0 ? 0 : 1;
}
