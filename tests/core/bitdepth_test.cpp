// Direct bit-depth reduction: level tables, the grid of each bit count, the
// alpha rules per mode and the three roads.
#include "bitdepth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "images.h"
#include "methods.h"
#include "plain.h"
#include "remap.h"
#include "synth.h"

namespace {

using fixture::viewOf;
using vl::bitFormat;
using vl::packRgba;

// Fills the output with a marker first, so a pixel the reduction never wrote shows up in the
// caller's comparison. Stride 0 means rows packed at the image width, which is why the tests index
// the result as y * w + x. An empty progress callback is accepted.
std::vector<uint32_t> reduce(const std::vector<uint32_t>& px, int w, int h, uint32_t format,
                             const vl::Options& o) {
    std::vector<uint32_t> out(px.size(), 0xDEADBEEFu);
    EXPECT_TRUE(vl::reduceBitDepth(viewOf(px, w, h), format, o, out.data(), 0, {}));
    return out;
}

// Every channel value 0..255 in R, reversed in G and a mix in B, opaque.
std::vector<uint32_t> ramp() {
    std::vector<uint32_t> px(256 * 4);
    // Each row alone holds all 256 values in every channel: 7 is odd, so x * 7 modulo 256 repeats
    // no value, and y * 50 only rotates the order.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            px[size_t(y * 256 + x)] = packRgba(x, 255 - x, (x * 7 + y * 50) & 255, 255);
    return px;
}

// Shift 0 picks red, 8 green and 16 blue. The result is sorted and free of duplicates, which the
// std::includes call and the level counts below depend on.
std::set<uint32_t> channelValues(const std::vector<uint32_t>& px, int shift) {
    std::set<uint32_t> s;
    for (uint32_t c : px)
        s.insert((c >> shift) & 0xFF);
    return s;
}

TEST(LevelTables, LevelsMidpointsAndLookup) {
    const vl::LevelTables& t = vl::levelTables();
    // Slot 0 stays empty because no channel has zero bits; the lookups clamp a count of 0 to 1
    // instead.
    EXPECT_TRUE(t.levels[0].empty() && t.midpoints[0].empty());
    const float* lin = vl::srgbToLinearTable();
    for (int n = 1; n <= 8; ++n) {
        // N is the top level index: 3 bits give N = 7, so 8 levels with 7 midpoints between them.
        const size_t N = (size_t(1) << n) - 1;
        ASSERT_EQ(t.levels[n].size(), N + 1);
        ASSERT_EQ(t.midpoints[n].size(), N);
        EXPECT_EQ(t.levels[n].front(), 0.0f);
        EXPECT_EQ(t.levels[n].back(), 1.0f);
        for (size_t i = 0; i < N; ++i) {
            EXPECT_LT(t.levels[n][i], t.midpoints[n][i]);
            EXPECT_LT(t.midpoints[n][i], t.levels[n][i + 1]);
            // A value on a midpoint goes to the upper level, just below stays.
            EXPECT_EQ(vl::linearToLevel(t.midpoints[n][i], n), int(i + 1));
            // nextafter gives the largest float below the midpoint, so the boundary is pinned to a
            // single float step.
            EXPECT_EQ(vl::linearToLevel(std::nextafter(t.midpoints[n][i], 0.0f), n), int(i));
        }
        // Light outside 0..1 is clamped to the end levels, so a value pushed out of range by
        // dithering can't index past the table.
        EXPECT_EQ(vl::linearToLevel(-1.0f, n), 0);
        EXPECT_EQ(vl::linearToLevel(2.0f, n), int(N));
        EXPECT_EQ(vl::levelToLinear(int(N), n), 1.0f);
    }
    // At 8 bits the tables are those of the sRGB bytes.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(t.levels[8][size_t(i)], lin[i]);
    EXPECT_EQ(vl::linearToLevel(0.5f, 0), vl::linearToLevel(0.5f, 1));  // counts clamped
    EXPECT_EQ(vl::linearToLevel(0.5f, 12), vl::linearToLevel(0.5f, 8));
}

// Whatever the road, each channel ends on the expanded levels of its count.
TEST(ReduceBitDepth, OutputLiesOnTheGridOfEachCount) {
    struct Case {
        int bits;
        std::vector<uint32_t> values;  // empty: computed below as k x 255 / N rounded
    };
    const Case cases[] = {
        {2, {0, 85, 170, 255}}, {3, {0, 36, 73, 109, 146, 182, 219, 255}}, {5, {}}, {6, {}},
        {0, {0, 255}},  // a count of 0 acts as 1 bit
    };
    synth::Rgba photo = synth::photo(64, 48, 6);
    for (const Case& c : cases) {
        std::set<uint32_t> grid(c.values.begin(), c.values.end());
        if (grid.empty()) {
            // For 5 bits N is 31, and k = 3 gives (765 + 15) / 31 = 25. The count of 0 brings its
            // own values, so N is never 0 in the division.
            const int N = (1 << c.bits) - 1;
            for (int k = 0; k <= N; ++k)
                grid.insert(uint32_t((k * 255 + N / 2) / N));
        }
        // Code 0 is plain rounding, 1, 2 and 8 diffuse error, and 9 and 12 use threshold matrices.
        for (uint8_t dither : {0, 1, 2, 8, 9, 11, 12}) {
            vl::Options o;
            o.dither = dither;
            const uint32_t format = bitFormat(c.bits, c.bits, c.bits, 8);
            std::vector<uint32_t> out = reduce(photo.pixels, 64, 48, format, o);
            for (int shift : {0, 8, 16}) {
                std::set<uint32_t> seen = channelValues(out, shift);
                // A subset check, since a small photo need not reach every level.
                EXPECT_TRUE(std::includes(grid.begin(), grid.end(), seen.begin(), seen.end()))
                    << c.bits << " bits, dither " << int(dither);
            }
            // The format has 8 alpha bits and the photo is opaque, so no dither may touch alpha.
            for (uint32_t px : out)
                EXPECT_EQ(px >> 24, 255u);
        }
        // Plain rounding of a full ramp reaches every level.
        vl::Options plain;
        plain.dither = 0;
        std::vector<uint32_t> out =
            reduce(ramp(), 256, 4, bitFormat(c.bits, c.bits, c.bits, 8), plain);
        EXPECT_EQ(channelValues(out, 0), grid) << c.bits;
    }
    // RGB565: red and blue on 32 levels, green on 64.
    vl::Options plain;
    plain.dither = 0;
    std::vector<uint32_t> out = reduce(ramp(), 256, 4, bitFormat(5, 6, 5, 8), plain);
    EXPECT_EQ(channelValues(out, 0).size(), 32u);
    EXPECT_EQ(channelValues(out, 8).size(), 64u);
    // The fourth level tells the two grids apart: 3 x 255 / 31 = 24.7 rounds to 25, while 3 x 255
    // / 63 = 12.1 rounds to 12.
    EXPECT_EQ(*std::next(channelValues(out, 0).begin(), 3), 25u);
    EXPECT_EQ(*std::next(channelValues(out, 8).begin(), 3), 12u);
}

TEST(ReduceBitDepth, FullDepthKeepsTheImage) {
    std::vector<uint32_t> px = synth::spriteSheet(128, 64, 7).pixels;
    vl::Options o;
    // The default snap of 8 would move alphas near 0 and 255 to the ends, and the result would no
    // longer equal the plain read.
    o.alphaSnap = 0;
    // The reference is the image as read, not the raw input, because reading turns a pixel with
    // alpha 0 into 0 whatever its colour.
    std::vector<uint32_t> asRead = vl::toRgba8(viewOf(px, 128, 64));
    for (uint8_t dither : {0, 1, 5, 10, 12}) {
        // Counts above 8, such as 9, 200 and 255, must act as 8.
        for (uint32_t format : {bitFormat(8, 8, 8, 8), bitFormat(9, 200, 8, 255)}) {
            o.dither = dither;
            // Even with alpha dithering on, 8 bits leave no rounding error to spread, so alpha
            // must come out unchanged.
            o.ditherAlpha = true;
            EXPECT_EQ(reduce(px, 128, 64, format, o), asRead) << int(dither);
        }
    }
}

TEST(ReduceBitDepth, AlphaRulesPerMode) {
    // Alpha 0..255 along the row, mid grey.
    std::vector<uint32_t> px(256);
    for (int a = 0; a < 256; ++a)
        px[size_t(a)] = a ? packRgba(120, 130, 140, a) : 0;
    const uint32_t rgba5551 = bitFormat(5, 5, 5, 1);
    struct Case {
        uint8_t mode;
        uint8_t dither;
        bool ditherAlpha;
    };
    for (Case c : {Case{0, 0, false}, Case{0, 1, false}, Case{0, 1, true}, Case{0, 10, true},
                   Case{1, 1, true}, Case{2, 12, true}, Case{2, 0, false}}) {
        vl::Options o;
        o.alphaMode = c.mode;
        // With snapping off, each alpha reaches the rule under test unaltered; 5 would otherwise
        // be cleared and 250 made opaque.
        o.alphaSnap = 0;
        o.dither = c.dither;
        o.ditherAlpha = c.ditherAlpha;
        o.adaptive = false;
        std::vector<uint32_t> out = reduce(px, 256, 1, rgba5551, o);
        EXPECT_EQ(out[0], c.mode == 2 ? 0xFF000000u : 0u);  // Ignore makes it opaque black
        for (int a = 1; a < 256; ++a) {
            uint32_t r = out[size_t(a)];
            uint32_t alpha = r >> 24;
            // Full mode: one alpha bit, and a pixel that lost its alpha is 0.
            // Binary and Ignore: alpha stays 8 bits after the row rule.
            if (c.mode == 0) {
                EXPECT_TRUE(r == 0 || alpha == 255) << a;
            } else if (c.mode == 1) {
                // The threshold keeps its default of 128, so 127 is cut and 128 becomes opaque.
                EXPECT_EQ(r == 0, a < 128) << a;
                if (r) {
                    EXPECT_EQ(alpha, 255u);
                }
            } else {
                EXPECT_EQ(alpha, 255u);
            }
            // Without alpha dither the one-bit rounding depends on the pixel alone: 127 / 255 is
            // below one half and 128 / 255 above it. With dither the outcome varies by position,
            // so only the zero-or-opaque check holds.
            if (c.mode == 0 && !c.ditherAlpha) {
                EXPECT_EQ(r == 0, a < 128) << a;
            }
        }
    }
}

TEST(ReduceBitDepth, DitheredAlphaMixesLevels) {
    const int w = 64, h = 64;
    std::vector<uint32_t> px(size_t(w) * h, packRgba(200, 100, 50, 128));
    for (uint8_t dither : {1, 11}) {
        vl::Options o;
        o.dither = dither;
        o.adaptive = false;
        o.ditherAlpha = true;
        std::vector<uint32_t> out = reduce(px, w, h, bitFormat(5, 5, 5, 1), o);
        // A pixel whose alpha falls to 0 becomes 0 as a whole, so counting zeros counts the
        // transparent pixels.
        long clear = std::count(out.begin(), out.end(), 0u);
        // Alpha 128 is about 0.502, so roughly half of the 4096 pixels should clear. The bounds
        // allow 40 to 60 percent.
        EXPECT_GT(clear, w * h * 4 / 10) << int(dither);
        EXPECT_LT(clear, w * h * 6 / 10) << int(dither);
        o.ditherAlpha = false;
        out = reduce(px, w, h, bitFormat(5, 5, 5, 1), o);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0u), 0) << int(dither);  // 128 rounds up
    }
}

// Diffusion works in linear light: a flat mid grey at one bit becomes white
// pixels in the proportion of its light, and transparent pixels stop it.
TEST(ReduceBitDepth, DiffusionKeepsLinearLight) {
    const float* lin = vl::srgbToLinearTable();
    const int w = 96, h = 96;
    for (uint8_t dither : {1, 3, 6}) {
        for (bool serpentine : {false, true}) {
            std::vector<uint32_t> px(size_t(w) * h, packRgba(188, 188, 188, 255));
            vl::Options o;
            o.dither = dither;
            o.serpentine = serpentine;
            std::vector<uint32_t> out = reduce(px, w, h, bitFormat(1, 1, 1, 8), o);
            double white = double(std::count(out.begin(), out.end(), 0xFFFFFFFFu)) / double(w * h);
            // Byte 188 is about 0.50 in linear light, so about half the pixels turn white.
            // Diffusing the sRGB bytes directly would give 188 / 255, about 74 percent, far
            // outside the tolerance.
            EXPECT_NEAR(white, lin[188], 0.02) << int(dither);
        }
    }
    // A transparent column passes no error: the columns right of it are
    // dithered as if the image started there.
    std::vector<uint32_t> px(size_t(w) * 4, packRgba(100, 100, 100, 255));
    // The reference image holds the 55 columns from 41 to 95, which lie right of the transparent
    // column 40.
    std::vector<uint32_t> right(size_t(w - 41) * 4, packRgba(100, 100, 100, 255));
    for (int y = 0; y < 4; ++y)
        px[size_t(y * w + 40)] = 0;
    vl::Options o;
    o.serpentine = false;
    o.adaptive = false;
    std::vector<uint32_t> out = reduce(px, w, 4, bitFormat(1, 1, 1, 8), o);
    std::vector<uint32_t> alone = reduce(right, w - 41, 4, bitFormat(1, 1, 1, 8), o);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(out[size_t(y * w + 40)], 0u);
        // Only row 0 is free of error from the rows above.
        if (y == 0) {
            EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + (w - 41), out.begin() + 41));
        }
    }
}

TEST(ReduceBitDepth, OrderedPatternAndStrength) {
    const uint32_t colour = packRgba(100, 150, 30, 255);
    const int w = 20, h = 12;
    std::vector<uint32_t> px(size_t(w) * h, colour);
    const uint32_t rgb222 = bitFormat(2, 2, 2, 8);
    vl::Options plain;
    plain.dither = 0;
    // Plain rounding is the reference for strength 0 further down.
    const std::vector<uint32_t> rounded = reduce(px, w, h, rgb222, plain);
    for (uint8_t code : {9, 10, 12}) {
        const int n = vl::thresholdMatrix(code).size;
        vl::Options o;
        o.dither = code;
        o.adaptive = false;
        std::vector<uint32_t> base = reduce(px, w, h, rgb222, o);
        // A flat colour must come out in more than one value; otherwise the shift comparison below
        // would pass without testing the pattern.
        EXPECT_GT(std::set<uint32_t>(base.begin(), base.end()).size(), 1u) << int(code);
        o.patternOffsetX = -5;
        // The lowest int checks that a huge negative offset still wraps into the matrix.
        o.patternOffsetY = INT_MIN;
        std::vector<uint32_t> shifted = reduce(px, w, h, rgb222, o);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The % operator keeps the sign of its left side, hence the added n. With a size
                // of 8, x = 0 gives -5 % 8 = -5, then 3. The sums are done in 64 bits.
                int64_t mx = ((int64_t(-5) + x) % n + n) % n;
                int64_t my = ((int64_t(INT_MIN) + y) % n + n) % n;
                // A matrix larger than the image wraps to cells that have no pixel in the
                // unshifted result, so those positions are skipped.
                if (mx < w && my < h) {
                    EXPECT_EQ(shifted[size_t(y * w + x)], base[size_t(my * w + mx)]);
                }
            }
        }
        // Strength 0 must cancel the pattern completely, even with the offsets still set.
        o.ditherStrength = 0.0f;
        EXPECT_EQ(reduce(px, w, h, rgb222, o), rounded) << int(code);
    }
}

TEST(ReduceBitDepth, RejectsAndCancels) {
    std::vector<uint32_t> px(8 * 40, packRgba(10, 20, 30, 255));
    vl::Options o;
    std::vector<uint32_t> out(px.size(), 7u);
    // The buffer is valid but the width is 0, which must be refused.
    vl::ImageView empty = viewOf(px, 0, 40);
    EXPECT_FALSE(vl::reduceBitDepth(empty, bitFormat(5, 6, 5, 8), o, out.data(), 0, {}));
    EXPECT_FALSE(vl::reduceBitDepth(viewOf(px, 8, 40), bitFormat(5, 6, 5, 8), o, nullptr, 0, {}));
    // A stride shorter than the width would make rows overlap, and a negative one is refused too.
    // Only 0 stands for the width.
    for (int64_t badStride : {int64_t(7), int64_t(-8)})
        EXPECT_FALSE(vl::reduceBitDepth(viewOf(px, 8, 40), bitFormat(5, 6, 5, 8), o, out.data(),
                                        badStride, {}));
    for (uint8_t dither : {0, 1, 9}) {
        o.dither = dither;
        // The callback says stop at its first call.
        EXPECT_FALSE(vl::reduceBitDepth(viewOf(px, 8, 40), bitFormat(5, 6, 5, 8), o, out.data(), 0,
                                        [](float) { return false; }));
        // The first progress call comes before any pixel is written, so cancelling there leaves
        // the output as it was.
        EXPECT_EQ(out, std::vector<uint32_t>(px.size(), 7u));
        std::vector<float> seen;
        EXPECT_TRUE(vl::reduceBitDepth(viewOf(px, 8, 40), bitFormat(5, 6, 5, 8), o, out.data(), 0,
                                       [&](float f) {
                                           seen.push_back(f);
                                           return true;
                                       }));
        // Diffusion reports every 16 rows and the other roads every 32. For 40 rows that gives 0,
        // 0.4, 0.8, 1 and 0, 0.8, 1.
        const int every = dither == 1 ? 16 : 32;
        std::vector<float> expected;
        for (int y = 0; y < 40; y += every)
            expected.push_back(float(y) / 40.0f);
        expected.push_back(1.0f);
        EXPECT_EQ(seen, expected);
        // The completed run has overwritten the buffer, so the fill is restored before the next
        // dither code checks for untouched output.
        out.assign(px.size(), 7u);
    }
    // A wider output stride leaves the gap alone.
    std::vector<uint32_t> wide(12 * 40, 7u);
    o.dither = 1;
    ASSERT_TRUE(
        vl::reduceBitDepth(viewOf(px, 8, 40), bitFormat(5, 6, 5, 8), o, wide.data(), 12, {}));
    for (int y = 0; y < 40; ++y)
        for (int x = 8; x < 12; ++x)
            EXPECT_EQ(wide[size_t(y * 12 + x)], 7u);
}

}  // namespace

namespace {

TEST(ReduceBitDepth, DiffusionMatchesThePlainDefinition) {
    synth::Rgba photo = synth::photo(150, 100, 41);
    synth::Rgba sprites = synth::spriteSheet(128, 128, 42);
    struct Case {
        // Points at an image declared above, which must outlive the table.
        const synth::Rgba* image;
        uint32_t format;
        uint8_t dither;
        bool serpentine, adaptive, ditherAlpha;
        float strength;
    };
    // The cases mix uneven channel counts, both scan orders, partial strength, and alpha dithered
    // to 4 bits and to 1.
    const Case cases[] = {
        {&photo, bitFormat(5, 6, 5, 8), 1, true, true, false, 1.0f},
        {&photo, bitFormat(3, 3, 2, 8), 2, false, false, false, 0.7f},
        {&photo, bitFormat(1, 8, 4, 8), 8, true, true, false, 1.0f},
        {&sprites, bitFormat(4, 4, 4, 4), 1, true, true, true, 1.0f},
        {&sprites, bitFormat(5, 5, 5, 1), 6, true, false, true, 0.9f},
    };
    for (const Case& c : cases) {
        vl::Options o;
        o.dither = c.dither;
        o.serpentine = c.serpentine;
        o.adaptive = c.adaptive;
        o.ditherAlpha = c.ditherAlpha;
        o.ditherStrength = c.strength;
        const int w = c.image->width, h = c.image->height;
        // The match must be exact for each pixel: one differing rounding early in the scan would
        // carry its error into later pixels.
        EXPECT_EQ(reduce(c.image->pixels, w, h, c.format, o),
                  plain::bitDepthDiffusion(c.image->pixels, w, h, c.format, o))
            << std::hex << c.format << std::dec << " dither " << int(c.dither);
    }
}

}  // namespace
