// Local contrast against its plain definition: premultiplied rows with
// repeated edges, the largest channel difference per neighbour, the largest
// neighbour and the calmest opposite pair. The fast rows work on several
// pixels at once, so widths around those groups and every alpha matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "contrast.h"
#include "images.h"
#include "synth.h"

namespace {

using fixture::viewOf;

struct PlainMaps {
    std::vector<uint8_t> maxDiff, pairDiff;
};

PlainMaps plainContrast(const vl::ImageView& view, const vl::AlphaSettings& alpha) {
    const int w = view.width, h = view.height;
    std::vector<uint32_t> pre(size_t(w) * size_t(h));
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        vl::readRowRgba8(view, y, alpha, row.data());
        for (int x = 0; x < w; ++x) {
            uint32_t c = row[size_t(x)], a = c >> 24, out = a << 24;
            for (int s = 0; s < 24; s += 8)
                out |= ((c >> s & 0xFF) * a + 127) / 255 << s;
            pre[size_t(y) * size_t(w) + size_t(x)] = out;
        }
    }
    auto at = [&](int x, int y) {
        return pre[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))];
    };
    auto diff = [](uint32_t p, uint32_t q) {
        int d = 0;
        for (int s = 0; s < 32; s += 8)
            d = std::max(d, std::abs(int(p >> s & 0xFF) - int(q >> s & 0xFF)));
        return d;
    };
    PlainMaps m;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = at(x, y);
            const int dl = diff(c, at(x - 1, y)), dr = diff(c, at(x + 1, y));
            const int du = diff(c, at(x, y - 1)), dd = diff(c, at(x, y + 1));
            const int dul = diff(c, at(x - 1, y - 1)), ddr = diff(c, at(x + 1, y + 1));
            const int dur = diff(c, at(x + 1, y - 1)), ddl = diff(c, at(x - 1, y + 1));
            m.maxDiff.push_back(uint8_t(std::max({dl, dr, du, dd, dul, ddr, dur, ddl})));
            const int pair = std::min({dl + dr, du + dd, dul + ddr, dur + ddl});
            m.pairDiff.push_back(uint8_t(std::min(255, (pair + 1) / 2)));
        }
    }
    return m;
}

TEST(LocalContrastExact, MatchesThePlainDefinition) {
    // Random colours with every alpha stress the premultiplication; the
    // generated pictures give realistic edges and transparent areas.
    synth::Rng rng(7);
    std::vector<synth::Rgba> images;
    for (int w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33}) {
        synth::Rgba img;
        img.width = w;
        img.height = 5;
        for (int i = 0; i < w * 5; ++i)
            img.pixels.push_back(rng.next());
        images.push_back(img);
    }
    images.push_back(synth::photo(67, 29));
    images.push_back(synth::spriteSheet(90, 41));
    images.push_back(synth::uiRender(45, 20));
    const vl::AlphaSettings alphas[] = {{}, {1, 128, 0}, {2, 100, 20}};
    for (const synth::Rgba& img : images) {
        for (const vl::AlphaSettings& alpha : alphas) {
            SCOPED_TRACE(testing::Message()
                         << img.width << " x " << img.height << ", alpha mode " << int(alpha.mode));
            const PlainMaps want = plainContrast(viewOf(img), alpha);
            const vl::ContrastMaps both = vl::localContrast(viewOf(img), alpha, true, true);
            EXPECT_EQ(both.maxDiff, want.maxDiff);
            EXPECT_EQ(both.pairDiff, want.pairDiff);
            EXPECT_EQ(vl::localContrast(viewOf(img), alpha, true, false).maxDiff, want.maxDiff);
            EXPECT_EQ(vl::localContrast(viewOf(img), alpha, false, true).pairDiff, want.pairDiff);
        }
    }
}

TEST(LocalContrastExact, PremultipliedRowMatchesRounding) {
    // Every colour byte against every alpha, four pixels at a time and a tail.
    synth::Rgba img;
    img.width = 257;
    img.height = 256;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 257; ++c)
            img.pixels.push_back(synth::pack(c % 256, 255 - c % 256, (c * 7) % 256, a));
    std::vector<uint32_t> buffer(257), out(259);
    for (int y = 0; y < 256; ++y) {
        vl::premultipliedRow(viewOf(img), y, {}, buffer.data(), out.data());
        for (int x = 0; x < 257; ++x) {
            const uint32_t c = img.pixels[size_t(y) * 257 + size_t(x)], a = c >> 24;
            uint32_t want = a << 24;
            for (int s = 0; s < 24; s += 8)
                want |= ((c >> s & 0xFF) * a + 127) / 255 << s;
            ASSERT_EQ(out[size_t(x) + 1], want) << "x " << x << ", alpha " << a;
        }
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(out[258], out[257]);
    }
}

}  // namespace
