/*
 * Checks colour conversion from raw pixel memory to packed RGBA and linear floats, and on to
 * Oklab, reduced bit counts and palette lookup. Most reader tests wrap a small local array in a
 * one-row view and compare the result with values worked out by hand. The packed and linear
 * readers get the same alpha settings, and the last test holds both against a plain reference of
 * the alpha rule. Out-of-range and NaN inputs recur throughout, since the conversions must map
 * them to fixed results.
 */
#include "color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "options.h"
#include "plain.h"
#include "synth.h"

namespace {

using vl::AlphaSettings;
using vl::chanA;
using vl::chanB;
using vl::chanR;
using vl::ImageView;
using vl::packRgba;

// The view only points at the caller's array, which must stay alive while the view is read. The
// stride is left at its default, so it follows from the width and format.
ImageView view1(const void* px, uint8_t format, int width = 1, bool premul = false,
                bool linear = false) {
    ImageView v;
    v.pixels = px;
    v.width = width;
    v.height = 1;
    v.format = format;
    v.premultiplied = premul;
    v.linear = linear;
    return v;
}

// Has room for one pixel, so the view must be 1 wide. The default settings are mode 0, threshold
// 128 and snap 0, under which only alpha 0 changes a pixel.
uint32_t read8(const ImageView& v, AlphaSettings s = {0, 128, 0}) {
    uint32_t out = 0xDEADBEEF;
    vl::readRowRgba8(v, 0, s, &out);
    return out;
}

TEST(RowReaders, LayoutsOfEightBitFormats) {
    const uint8_t px[4] = {10, 20, 30, 200};
    // The same four bytes are read as R, G, B, A by format 0, as B, G, R, A by format 1 and as A,
    // R, G, B by format 2.
    EXPECT_EQ(read8(view1(px, 0)), packRgba(10, 20, 30, 200));
    EXPECT_EQ(read8(view1(px, 1)), packRgba(30, 20, 10, 200));
    EXPECT_EQ(read8(view1(px, 2)), packRgba(20, 30, 200, 10));
}

TEST(RowReaders, UnknownFormatReadsOpaqueBlack) {
    const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageView v = view1(px, 9, 2);
    // An unknown format counts as 4 bytes a pixel, so two pixels give 8.
    EXPECT_EQ(vl::rowStride(v), 8);
    uint32_t out[2];
    vl::readRowRgba8(v, 0, {0, 128, 0}, out);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], 0xFF000000u);
    float lin[8];
    vl::readRowLinear(v, 0, {0, 128, 0}, lin);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lin[i * 4 + 0], 0.0f);
        EXPECT_EQ(lin[i * 4 + 3], 1.0f);
    }
}

TEST(RowReaders, PremultipliedEightBit) {
    const uint8_t px[4] = {100, 50, 200, 128};
    // Colour is divided by alpha with rounding: 100 x 255 / 128 = 199.2 gives 199, 50 gives 99.6
    // and so 100, and 200 would give 398, which is capped at 255.
    EXPECT_EQ(read8(view1(px, 0, 1, true)), packRgba(199, 100, 255, 128));
}

TEST(RowReaders, AlphaRules) {
    struct Case {
        // The fields are mode, threshold and snap. A snap of 8 clears alphas up to 8 and makes
        // those from 247 (255 - 8) opaque.
        AlphaSettings s;
        uint8_t alpha;
        uint32_t expect;
    };
    const Case cases[] = {
        {{1, 128, 0}, 127, 0},
        {{1, 128, 0}, 128, packRgba(10, 20, 30, 255)},
        {{2, 128, 0}, 0, packRgba(10, 20, 30, 255)},
        {{0, 128, 8}, 247, packRgba(10, 20, 30, 255)},
        {{0, 128, 8}, 8, 0},
        {{0, 128, 8}, 9, packRgba(10, 20, 30, 9)},
        {{0, 128, 0}, 0, 0},
        {{0, 128, 0}, 1, packRgba(10, 20, 30, 1)},
        {{0, 128, 0}, 254, packRgba(10, 20, 30, 254)},
        {{7, 128, 8}, 8, 0},  // unknown mode acts as Full
    };
    for (const Case& c : cases) {
        const uint8_t px[4] = {10, 20, 30, c.alpha};
        EXPECT_EQ(read8(view1(px, 0), c.s), c.expect)
            << "mode " << int(c.s.mode) << " alpha " << int(c.alpha);
    }
}

TEST(RowReaders, SixteenBitAlphaKeepsExactValueInLinearReader) {
    const uint16_t px[4] = {65535, 0, 32768, 65000};
    ImageView v = view1(px, 3);
    // 65000 / 257 is about 253 as a byte, within 8 of 255, so the packed reader snaps it to
    // opaque. The linear reader below gets the same settings but keeps the 16-bit fraction.
    EXPECT_EQ(chanA(read8(v, {0, 128, 8})), 255u);
    float lin[4];
    vl::readRowLinear(v, 0, {0, 128, 8}, lin);
    EXPECT_FLOAT_EQ(lin[3], 65000.0f / 65535.0f);
    EXPECT_FLOAT_EQ(lin[0], 1.0f);
    EXPECT_FLOAT_EQ(lin[1], 0.0f);
}

TEST(RowReaders, Argb16ScalesBy32768AndCaps) {
    // Alpha comes first, and 32768 stands for 1.0. So 65535 is capped at 255, and 16384 is one
    // half: 127.5, which rounds to 128.
    const uint16_t px[4] = {32768, 65535, 16384, 0};
    uint32_t c = read8(view1(px, 4));
    EXPECT_EQ(c, packRgba(255, 128, 0, 255));
}

TEST(RowReaders, FloatFormatsClampAndTreatNaNAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first pixel tests too large, negative and NaN colour; the second has good colour but a
    // NaN alpha.
    const float px[8] = {2.0f, -1.0f, nan, 1.0f, 0.5f, 0.5f, 0.5f, nan};
    ImageView v = view1(px, 5, 2);
    uint32_t out[2];
    vl::readRowRgba8(v, 0, {0, 128, 0}, out);
    EXPECT_EQ(out[0], packRgba(255, 0, 0, 255));
    EXPECT_EQ(out[1], 0u);  // NaN alpha reads as 0: transparent
    float lin[8];
    vl::readRowLinear(v, 0, {0, 128, 0}, lin);
    // NaN must not get through to the floats, where it would spread through any later sum.
    for (float f : lin)
        EXPECT_FALSE(std::isnan(f));
}

TEST(RowReaders, LinearFlagEncodesToSrgb) {
    // With the linear flag set the values are taken as light and encoded: 0.5 becomes 188, not
    // 128.
    const float px[4] = {0.5f, 0.0031308f, 1.0f, 1.0f};
    uint32_t c = read8(view1(px, 5, 1, false, true));
    EXPECT_EQ(chanR(c), 188u);
    EXPECT_EQ(chanB(c), 255u);
    // ArgbF32, premultiplied by 0.5.
    const float pm[4] = {0.5f, 0.25f, 0.5f, 0.0f};
    // Alpha 0.5 comes first. Dividing by it gives red 0.25 / 0.5 = 0.5, so 128, and green 0.5 /
    // 0.5 = 1, so 255. The linear flag is off, so nothing is encoded.
    uint32_t d = read8(view1(pm, 6, 1, true, false));
    EXPECT_EQ(d, packRgba(128, 255, 0, 128));
}

TEST(RowReaders, EightBitLinearUsesTable) {
    const uint8_t px[8] = {255, 0, 128, 255, 1, 2, 3, 0};
    float lin[8];
    vl::readRowLinear(view1(px, 0, 2), 0, {0, 128, 0}, lin);
    const float* t = vl::srgbTables();
    EXPECT_EQ(lin[0], 1.0f);
    EXPECT_EQ(lin[2], t[128]);
    EXPECT_EQ(lin[3], 1.0f);
    // The second pixel has alpha 0, so its colour 1, 2, 3 is dropped as well.
    for (int k = 4; k < 8; ++k)
        EXPECT_EQ(lin[k], 0.0f);
}

TEST(RowReaders, StrideAndRows) {
    // Two rows with padding between them.
    uint8_t px[2 * 12] = {};
    // Row 1 starts at byte 12. A reader that assumed packed rows would start at byte 8 and find
    // only zeros.
    px[12 + 0] = 7;
    px[12 + 3] = 255;
    ImageView v;
    v.pixels = px;
    v.width = 2;
    v.height = 2;
    v.stride = 12;
    uint32_t out[2];
    vl::readRowRgba8(v, 1, {0, 128, 0}, out);
    EXPECT_EQ(out[0], packRgba(7, 0, 0, 255));
}

TEST(ToRgba8, KeepsAlphaAndCutsOnlyZero) {
    const uint8_t px[8] = {10, 20, 30, 0, 10, 20, 30, 1};
    // Alpha 1 survives here, although the default snap of the options would clear it.
    auto out = vl::toRgba8(view1(px, 0, 2));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], packRgba(10, 20, 30, 1));
    // A default view has no pixels and gives an empty result.
    EXPECT_TRUE(vl::toRgba8(ImageView{}).empty());
}

TEST(SrgbTables, ValuesAndEncoding) {
    const float* t = vl::srgbTables();
    // Both functions must return the same table, not just equal values.
    EXPECT_EQ(t, vl::srgbToLinearTable());
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[255], 1.0f);
    // Encoding must undo the table exactly for each byte; an error of one would alter pixels that
    // are only read and written back.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(vl::linearToSrgb8(t[i]), i) << i;
    struct Case {
        float v;
        int expect;
    };
    const Case cases[] = {{-0.5f, 0},
                          {0.0f, 0},
                          {1.0f, 255},
                          {2.0f, 255},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(vl::linearToSrgb8(c.v), c.expect) << c.v;
}

TEST(FastCbrt, EdgesAndAccuracy) {
    EXPECT_EQ(vl::fastCbrt(0.0f), 0.0f);
    // Negative input gives 0 rather than the real root -2.
    EXPECT_EQ(vl::fastCbrt(-8.0f), 0.0f);
    // The true root is 1e-4, but input this small is cut to 0. The cut lies below 1e-6, which the
    // loop further down expects to be accurate.
    EXPECT_EQ(vl::fastCbrt(1e-12f), 0.0f);
    EXPECT_NEAR(vl::fastCbrt(8.0f), 2.0f, 2e-7f);
    // The tolerance scales with the root, so small inputs are held to the same relative accuracy
    // as large ones.
    for (float x : {1e-6f, 0.001f, 0.2f, 0.9f, 1.0f, 27.0f})
        EXPECT_NEAR(vl::fastCbrt(x), std::cbrt(x), 1e-6f * std::cbrt(x)) << x;
}

TEST(Oklab, KnownValuesAndRoundTrip) {
    auto w = vl::rgbaToOklab(0xFFFFFFFFu);
    EXPECT_NEAR(w[0], 1.0f, 1e-4f);
    EXPECT_NEAR(w[1], 0.0f, 1e-4f);
    EXPECT_NEAR(w[2], 0.0f, 1e-4f);
    EXPECT_EQ(w[3], 1.0f);
    // Alpha 0 clears all four components, so hidden colour can't affect later sums.
    auto z = vl::rgbaToOklab(packRgba(200, 10, 10, 0));
    for (float f : z)
        EXPECT_EQ(f, 0.0f);
    // Premultiplied: half alpha halves L, a and b.
    auto full = vl::rgbaToOklab(packRgba(200, 100, 50, 255));
    // Alpha 51 is 51 / 255 = 0.2, the factor expected on L below.
    auto half = vl::rgbaToOklab(packRgba(200, 100, 50, 51));
    EXPECT_NEAR(half[0], full[0] * 0.2f, 1e-6f);
    // This variant ignores alpha, so the translucent colour gives the L of the opaque one.
    auto lab = vl::rgbToOklab(packRgba(200, 100, 50, 51));
    EXPECT_NEAR(lab[0], full[0], 1e-7f);
    // Round trip of opaque and translucent colours.
    const uint32_t colours[] = {packRgba(0, 0, 0, 255), packRgba(255, 0, 0, 255),
                                packRgba(12, 200, 99, 255), packRgba(200, 100, 50, 128),
                                packRgba(1, 2, 3, 4)};
    for (uint32_t c : colours) {
        auto v = vl::rgbaToOklab(c);
        // Eight bits in each channel, so the inverse rounds to whole bytes and to no coarser grid.
        uint32_t back = vl::oklabToRgba(v, 0x08080808u);
        for (int k = 0; k < 4; ++k) {
            int a = int((c >> (8 * k)) & 255), b = int((back >> (8 * k)) & 255);
            // One step of error is allowed. With alpha 4 the colour is stored at under 2 percent
            // of its size and must be divided back up.
            EXPECT_LE(std::abs(a - b), 1) << std::hex << c << " -> " << back;
        }
    }
}

TEST(Oklab, InverseEdges) {
    // 0.001 x 255 = 0.255 rounds to alpha 0, and the whole pixel then becomes 0.
    const float tiny[4] = {0, 0, 0, 0.001f};
    EXPECT_EQ(vl::oklabToRgba(tiny, 0x08080808u), 0u);
    const float over[4] = {1.5f, 0, 0, 1.5f};
    EXPECT_EQ(chanA(vl::oklabToRgba(over, 0x08080808u)), 255u);
    // NaN alpha acts as 0, so the result is transparent although L is 0.5.
    const float nanAlpha[4] = {0.5f, 0, 0, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(vl::oklabToRgba(nanAlpha, 0x08080808u), 0u);
}

TEST(BitFormat, RoundsChannelsToLevels) {
    struct Case {
        uint32_t bits;
        uint32_t in[7];
        uint32_t out[7];
    };
    // At 5 bits, 100 x 31 / 255 = 12.2 picks level 12, which expands to 12 x 255 / 31 = 98.7, so
    // 99. At 1 bit, 128 lies just above half and becomes 255.
    const Case cases[] = {
        {5, {0, 1, 100, 128, 200, 254, 255}, {0, 0, 99, 132, 197, 255, 255}},
        {1, {0, 1, 100, 128, 200, 254, 255}, {0, 0, 0, 255, 255, 255, 255}},
        {8, {0, 1, 100, 128, 200, 254, 255}, {0, 1, 100, 128, 200, 254, 255}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 7; ++i) {
            // One byte for each count, with red lowest and alpha on top.
            uint32_t fmt = c.bits | c.bits << 8 | c.bits << 16 | 8u << 24;
            uint32_t got = vl::roundToBitFormat(packRgba(c.in[i], c.in[i], c.in[i], 255), fmt);
            EXPECT_EQ(got, packRgba(c.out[i], c.out[i], c.out[i], 255))
                << c.bits << " bits, value " << c.in[i];
        }
    }
    // Alpha count 0: opaque; colour channel count 0: 255.
    EXPECT_EQ(vl::roundToBitFormat(packRgba(1, 2, 3, 40), 0x00080808u), packRgba(1, 2, 3, 255));
    EXPECT_EQ(vl::roundToBitFormat(packRgba(1, 2, 3, 40), 0x08080800u), packRgba(255, 2, 3, 40));
    // Alpha that rounds to 0 makes the colour 0.
    EXPECT_EQ(vl::roundToBitFormat(packRgba(50, 60, 70, 100), 0x01050505u), 0u);
    // At one bit 128 / 255 = 0.502 rounds up, so alpha becomes 255 and the colour is kept.
    EXPECT_EQ(vl::roundToBitFormat(packRgba(50, 60, 70, 128), 0x01080808u),
              packRgba(50, 60, 70, 255));
}

TEST(ExpandIndices, TableAndStrides) {
    vl::Palette pal;
    for (uint32_t i = 0; i < 16; ++i)
        pal.colors.push_back(packRgba(i, i, i, 255));
    const uint8_t idx[2 * 3] = {0, 15, 200, 1, 2, 3};  // stride 3, width 2
    uint32_t out[2 * 4];
    std::memset(out, 0xAB, sizeof out);
    // Index rows are 3 bytes apart and output rows 4 pixels, so the second row reads from idx[3]
    // and writes from out[4]. The 200 in idx[2] is padding and is not looked up.
    vl::expandIndices(idx, 3, 2, 2, pal, out, 4);
    EXPECT_EQ(out[0], pal.colors[0]);
    EXPECT_EQ(out[1], pal.colors[15]);
    EXPECT_EQ(out[2], 0xABABABABu);  // padding untouched
    EXPECT_EQ(out[4], pal.colors[1]);
    EXPECT_EQ(out[5], pal.colors[2]);
    const uint8_t big = 200;
    uint32_t one = 1;
    // Index 200 lies past the 16 colours and gives 0 instead of reading beyond the palette. Stride
    // 0 stands for the width on both sides.
    vl::expandIndices(&big, 0, 1, 1, pal, &one, 0);
    EXPECT_EQ(one, 0u);
}

TEST(Options, DefaultsAndMetricWeights) {
    vl::Options o;
    EXPECT_EQ(o.colors, 256);
    EXPECT_EQ(o.alphaMode, 0);
    EXPECT_EQ(o.alphaThreshold, 128);
    EXPECT_EQ(o.alphaSnap, 8);
    EXPECT_TRUE(o.transparentFirst);
    EXPECT_FALSE(o.reserveTransparent);
    EXPECT_EQ(o.quality, 80);
    EXPECT_EQ(o.detail, 0.5f);
    EXPECT_EQ(o.balance, 0.0f);
    EXPECT_EQ(o.alphaPriority, 0.5f);
    EXPECT_EQ(o.smooth, 0.0f);
    EXPECT_EQ(o.minDistance, 0.0f);
    EXPECT_EQ(o.paletteBits, 0x08080808u);
    EXPECT_TRUE(o.fixedColors.empty());
    EXPECT_EQ(o.order, 0);
    EXPECT_EQ(o.dither, 1);
    EXPECT_EQ(o.ditherStrength, 1.0f);
    EXPECT_TRUE(o.serpentine);
    EXPECT_TRUE(o.adaptive);
    EXPECT_FALSE(o.ditherAlpha);
    EXPECT_EQ(o.patternOffsetX, 0);
    EXPECT_EQ(o.patternOffsetY, 0);
    vl::FixedColor f;
    EXPECT_EQ(f.rgba, 0xFF000000u);
    EXPECT_EQ(f.index, -1);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, expect;
    };
    // The weight is 2 to the power of the input, clamped to -1..1, so 5 acts as 1 and gives 2. NaN
    // falls to the lower end, 0.5.
    for (Case c :
         {Case{1, 2}, Case{0, 1}, Case{-1, 0.5f}, Case{5, 2}, Case{-9, 0.5f}, Case{nan, 0.5f}})
        EXPECT_EQ(vl::chromaWeight(c.in), c.expect) << c.in;
    // The input is clamped to 0..1, and each half step multiplies the weight by 4: 0.25, 1, 4. NaN
    // again takes the lower end.
    for (Case c :
         {Case{1, 4}, Case{0, 0.25f}, Case{0.5f, 1}, Case{3, 4}, Case{-2, 0.25f}, Case{nan, 0.25f}})
        EXPECT_EQ(vl::alphaWeight(c.in), c.expect) << c.in;
    EXPECT_EQ(vl::alphaModeOf(7), vl::AlphaMode::Full);
    EXPECT_EQ(vl::clampf(nan, 0, 1), 0.0f);
}

}  // namespace

namespace {

TEST(RowReaders, WholeRowsMatchThePlainAlphaRule) {
    // Every alpha value, odd widths (vector blocks plus a tail, and rows
    // longer than the linear reader's blocks), and settings inside and
    // outside their clamped ranges. The linear reader gives the table values
    // of the packed reader's colour, or zeros for a cut pixel.
    synth::Rng rng(7);
    const float* table = vl::srgbToLinearTable();
    std::vector<uint32_t> px(2 * 256 + 7);
    // Random colour with alpha counting 0..255; the 519 pixels pass through each alpha at least
    // twice, at different places in the row.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (rng.next() & 0x00FFFFFFu) | uint32_t(i % 256) << 24;
    // Snaps of 200 and -3 and thresholds of 0 and 300 lie outside the clamped ranges, and mode 7
    // must act as Full.
    const AlphaSettings settings[] = {
        {0, 128, 0}, {0, 128, 8}, {0, 128, 127}, {0, 128, 200}, {0, 128, -3}, {1, 1, 0},
        {1, 128, 0}, {1, 255, 0}, {1, 0, 0},     {1, 300, 0},   {2, 128, 8},  {7, 128, 8},
    };
    for (const AlphaSettings& s : settings) {
        for (int w : {1, 3, 4, 5, 37, 256, 257, int(px.size())}) {
            ImageView v = view1(px.data(), 0, w);
            std::vector<uint32_t> out(size_t(w), 0xDEADBEEFu);
            // The fill of -1 can't occur in a valid result, so a float left unwritten at the end
            // of a row is caught.
            std::vector<float> lin(size_t(w) * 4, -1.0f);
            vl::readRowRgba8(v, 0, s, out.data());
            vl::readRowLinear(v, 0, s, lin.data());
            for (int x = 0; x < w; ++x) {
                const uint32_t e = plain::alphaRule(px[size_t(x)], s);
                ASSERT_EQ(out[size_t(x)], e)
                    << "mode " << int(s.mode) << " threshold " << s.threshold << " snap " << s.snap
                    << " width " << w << " x " << x;
                // A packed result of 0 marks a cut pixel; opaque black is 0xFF000000 and so still
                // counts as kept. Alpha is divided by 255 and does not go through the table.
                const float expected[4] = {
                    e ? table[vl::chanR(e)] : 0.0f, e ? table[vl::chanG(e)] : 0.0f,
                    e ? table[vl::chanB(e)] : 0.0f, e ? float(vl::chanA(e)) / 255.0f : 0.0f};
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(lin[size_t(x) * 4 + size_t(k)], expected[k])
                        << "x " << x << " k " << k;
            }
        }
    }
}

}  // namespace
