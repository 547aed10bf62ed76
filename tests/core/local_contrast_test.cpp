// Local contrast against its plain definition: premultiplied rows with
// repeated edges, the largest channel difference per neighbour, the largest
// neighbour and the calmest opposite pair. The fast rows work on several
// pixels at once, so widths around those groups and every alpha matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "contrast.h"
#include "images.h"
#include "plain.h"
#include "synth.h"

namespace {

using fixture::viewOf;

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
            const plain::ContrastMaps want = plain::contrastMaps(viewOf(img), alpha);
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
