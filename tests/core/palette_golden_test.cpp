// Recorded palettes of a varied set of images and settings: every entry,
// the bits of every share, the transparent slot, the result and the
// progress calls of each build are hashed and compared with the values the
// builder gave when they were recorded, so that any change of the counting,
// sampling, partition or refinement code that alters a single bit of a
// palette is caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "histogram.h"
#include "images.h"
#include "palette.h"
#include "synth.h"

namespace {

using vl::packRgba;

// Each byte is mixed in by an xor and then a multiplication, so the order of the values counts as
// well as the values themselves. The start value and the multiplier are part of every recorded
// hash: altering either means recording the whole table again.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    // Hashes the object's bytes as they lie in memory, so 0.0f and -0.0f differ and the width of
    // the type counts: a bool adds one byte, a uint64_t eight. Pass only types without padding,
    // whose bytes would be indeterminate.
    template <typename T>
    void add(const T& v) {
        add(&v, sizeof v);
    }
};

// Uniform noise over all four channels (alpha optional): more distinct
// colours than the exact table holds, so counting switches to bins and
// coarsens.
synth::Rgba noise(int w, int h, bool alpha, uint32_t seed) {
    synth::Rgba img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * size_t(h));
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint32_t& p : img.pixels) {
        // The unsigned state wraps modulo 2^64, and the pixel comes from its upper half because
        // the low bits of such a generator repeat after short periods.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t v = uint32_t(s >> 32);
        p = alpha ? v : (v | 0xFF000000u);
    }
    return img;
}

// A photograph with a soft transparent vignette: translucent classes and
// fully transparent pixels next to opaque ones.
synth::Rgba translucentPhoto(int w, int h) {
    synth::Rgba img = synth::photo(w, h, 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int d = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
            // Alpha climbs by 6 per pixel from the border: 0 at the rim, 252 at distance 42, and
            // from distance 43 on (258) the cap holds it at 255.
            int a = std::min(255, d * 6);
            uint32_t& p = img.pixels[size_t(y) * size_t(w) + size_t(x)];
            // The colour bits stay under alpha 0, so a rim pixel can be transparent without being
            // plain 0.
            p = (p & 0x00FFFFFFu) | uint32_t(a) << 24;
        }
    return img;
}

// The pictures are made together on the first call and live until the program ends, so the
// returned reference stays valid. The id is an unchecked index that the rows of kCases and the
// special case in buildHash rely on: append new pictures, don't insert them.
const synth::Rgba& image(int id) {
    static const synth::Rgba images[] = {
        synth::photo(640, 480, 1),        // 0
        synth::uiRender(400, 300, 2),     // 1
        synth::spriteSheet(512, 256, 3),  // 2
        noise(1100, 1000, false, 4),      // 3: bins, coarsened
        noise(700, 700, true, 5),         // 4: translucent bins
        translucentPhoto(320, 240),       // 5
        synth::photo(96, 64, 9),          // 6: few colours
    };
    return images[id];
}

struct Case {
    const char* name;
    int image;
    // Receives default options and changes only what its row is about, so a different default in
    // vl::Options can alter hashes too. Being a plain function pointer, it takes only lambdas
    // without captures.
    void (*setup)(vl::Options&);
    uint64_t expected;
    int importance = 0;  // 1: a deterministic importance map
};

// Runs one row from image to palette and returns the hash. The order of the add calls is part of
// the recorded value, so a new field or a reordering invalidates every row.
uint64_t buildHash(const Case& c) {
    const synth::Rgba& img = image(c.image);
    vl::Options o;
    c.setup(o);
    const vl::ImageView v = fixture::viewOf(img);
    std::vector<float> importance;
    if (c.importance) {
        importance.resize(img.pixels.size());
        // The remainder 0 to 999 maps to weights from -0.2 to about 1.8, so some are negative and
        // some above 1. Pixel 0 gets -0.2; pixel 1 has remainder 761 and gets 1.522 - 0.2 = 1.322.
        for (size_t i = 0; i < importance.size(); ++i)
            importance[i] = float((i * 2654435761u) % 1000) / 500.0f - 0.2f;
    }
    auto hist = vl::makeHistogram(o);
    vl::addImage(hist, v, c.importance ? importance.data() : nullptr, 0);
    if (c.image == 2) {
        // A second image into the same histogram.
        const synth::Rgba& more = image(6);
        vl::addImage(hist, fixture::viewOf(more), nullptr, 0);
    }
    Fnv f;
    // Runs during the build, so the progress values enter the hash before the result does, and an
    // extra, lost or reordered call changes it. It returns true each time, so no row cancels.
    vl::ProgressFn progress = [&](float p) {
        f.add(p);
        return true;
    };
    vl::Palette pal;
    bool ok = vl::buildPalette(hist, o, pal, progress);
    f.add(ok);
    f.add(pal.transparentIndex);
    // The counts go in ahead of the elements to mark where colours end and shares begin; the cast
    // fixes their width at eight bytes whatever size_t is.
    f.add(uint64_t(pal.colors.size()));
    for (uint32_t col : pal.colors)
        f.add(col);
    f.add(uint64_t(pal.shares.size()));
    for (float s : pal.shares)
        f.add(s);
    return f.h;
}

// Each row pairs a picture and a setup with its hash. Editing a picture's generator or its
// arguments invalidates the rows that use it, even if the palette code is untouched.
const Case kCases[] = {
    {"photo defaults", 0, [](vl::Options&) {}, 0x7d33974db6acd031ull},
    {"photo q1", 0, [](vl::Options& o) { o.quality = 1; }, 0xef2e1c2a1b956ee0ull},
    {"photo q30", 0, [](vl::Options& o) { o.quality = 30; }, 0x9ca076caab862d30ull},
    {"photo q100", 0, [](vl::Options& o) { o.quality = 100; }, 0xb80134fbbdc47a29ull},
    {"photo 16", 0, [](vl::Options& o) { o.colors = 16; }, 0xe97c58438da46c4bull},
    {"photo 2", 0, [](vl::Options& o) { o.colors = 2; }, 0x057530c2c893e19cull},
    {"photo 64 hue", 0,
     [](vl::Options& o) {
         o.colors = 64;
         o.order = 2;
     },
     0x04100be3e13463e7ull},
    {"photo freq", 0, [](vl::Options& o) { o.order = 1; }, 0x63243ba869417b69ull},
    {"photo none", 0, [](vl::Options& o) { o.order = 3; }, 0xf20841d3b2576d3dull},
    {"photo detail 0 balance -1", 0,
     [](vl::Options& o) {
         o.detail = 0;
         o.balance = -1;
     },
     0x6c7a41f9a1696462ull},
    {"photo detail 1 balance 1", 0,
     [](vl::Options& o) {
         o.detail = 1;
         o.balance = 1;
     },
     0x242ec6a08eafcd5aull},
    {"photo smooth", 0, [](vl::Options& o) { o.smooth = 0.7f; }, 0x12dd6c3d6b90c1a3ull},
    {"photo importance", 0, [](vl::Options&) {}, 0x2393f65911c8402eull, 1},
    {"photo min distance", 0, [](vl::Options& o) { o.minDistance = 0.04f; }, 0x137887a20c3f1c22ull},
    {"photo min distance 48", 0,
     [](vl::Options& o) {
         o.colors = 48;
         o.minDistance = 0.06f;
     },
     0xe961c1b34a57a95bull},
    {"photo rgb565", 0, [](vl::Options& o) { o.paletteBits = 0x00050605u; }, 0x7685fbd2985e40c2ull},
    {"photo fixed", 0,
     [](vl::Options& o) {
         o.colors = 32;
         // Pins the first colour to slot 3 and the last to slot 31, the final one of 32, while -1
         // leaves the place of black open.
         o.fixedColors = {{packRgba(255, 0, 0, 255), 3},
                          {packRgba(0, 0, 0, 255), -1},
                          {packRgba(250, 250, 250, 255), 31}};
     },
     0x6583c0c4a96bd686ull},
    {"ui defaults", 1, [](vl::Options&) {}, 0xdbbf9d0aee5adfd0ull},
    {"ui 16 q100", 1,
     [](vl::Options& o) {
         o.colors = 16;
         o.quality = 100;
     },
     0x1a495bd52ba0e31dull},
    {"sprites defaults", 2, [](vl::Options&) {}, 0x0d20fef695f47e2cull},
    {"sprites binary last", 2,
     [](vl::Options& o) {
         o.alphaMode = 1;
         o.transparentFirst = false;
     },
     0x7dda04004cb1cabfull},
    {"sprites ignore", 2, [](vl::Options& o) { o.alphaMode = 2; }, 0x43641fe374d5ca38ull},
    {"sprites rgba5551 reserve", 2,
     [](vl::Options& o) {
         o.paletteBits = 0x01050505u;
         o.reserveTransparent = true;
     },
     0x5c8eaf12d8616a44ull},
    {"noise defaults", 3, [](vl::Options&) {}, 0x2d089c8b4e9d1353ull},
    {"noise q100 hue", 3,
     [](vl::Options& o) {
         o.quality = 100;
         o.order = 2;
     },
     0x939243160a6e2cf1ull},
    {"noise smooth 32", 3,
     [](vl::Options& o) {
         o.smooth = 1;
         o.colors = 32;
     },
     0x61c96df810ac9246ull},
    {"translucent noise", 4, [](vl::Options&) {}, 0x035f3668b2c4b1d4ull},
    {"translucent noise rgba4444", 4,
     [](vl::Options& o) {
         o.paletteBits = 0x04040404u;
         o.alphaPriority = 1;
     },
     0xa64ccbe40e6c4326ull},
    {"vignette defaults", 5, [](vl::Options&) {}, 0x141226d9d1ae0345ull},
    {"vignette 24 snap 0 fixed", 5,
     [](vl::Options& o) {
         o.colors = 24;
         o.alphaSnap = 0;
         o.alphaPriority = 0;
         o.fixedColors = {{packRgba(10, 20, 30, 90), 0}, {packRgba(1, 2, 3, 0), -1}};
     },
     0x679659afbaf75c8eull},
    {"vignette min distance", 5,
     [](vl::Options& o) {
         o.colors = 40;
         o.minDistance = 0.05f;
         o.quality = 100;
     },
     0x1f564f9c64d7c21full},
    {"few colours", 6, [](vl::Options& o) { o.colors = 256; }, 0xd5874afb391cbfc2ull},
    {"few colours 8 q100", 6,
     [](vl::Options& o) {
         o.colors = 8;
         o.quality = 100;
     },
     0x7054624317e7e9d5ull},
};

TEST(PaletteGolden, RecordedPalettesAreUnchanged) {
    std::string table;
    for (const Case& c : kCases) {
        uint64_t h = buildHash(c);
        char line[128];
        // The cast matches %llx on platforms where uint64_t is unsigned long. Each line repeats
        // the name and the literal in the form kCases uses.
        std::snprintf(line, sizeof line, "%-28s 0x%016llxull\n", c.name, (unsigned long long)h);
        table += line;
        EXPECT_EQ(h, c.expected) << c.name;
    }
    // The loop checks with EXPECT, so it runs to the end and the printed table has every row,
    // ready to be copied after an intended change.
    if (HasFailure()) std::printf("%s", table.c_str());
}

}  // namespace
