// Resampling: target sizes, filter taps, premultiplied passes in sRGB and
// linear light, sharpening, outline preservation and size limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "color.h"
#include "images.h"
#include "resize.h"
#include "synth.h"

namespace {

using fixture::at;
using fixture::filled;
using fixture::view;
using vl::Image8;
using vl::ResizeOptions;

// Follows resampling from the target size, through the weight tables, to finished pixels.
// vl::filterContributions gives each output position a first source sample and the weights from
// there on; the pixel tests then check what vl::resize does to colour and alpha, in sRGB bytes or
// in linear light. Many expectations are worked out by hand, so they need no stored image. Filters
// are passed as plain numbers: 0 is nearest, 1 box and 3 Mitchell.
Image8 fromSynth(const synth::Rgba& s) {
    Image8 img;
    img.width = s.width;
    img.height = s.height;
    img.pixels = s.pixels;
    return img;
}

// A side of 0 or less is left for vl::resize to derive: from the aspect ratio if the other side is
// given, otherwise from the source's own size.
ResizeOptions sized(int w, int h, uint8_t filter = 4) {
    ResizeOptions o;
    o.width = w;
    o.height = h;
    o.filter = filter;
    return o;
}

TEST(PrepResize, TargetSizeRules) {
    struct Case {
        int srcW, srcH, width, height, wantW, wantH;
    } cases[] = {
        {100, 50, 50, 0, 50, 25},   // width only: height from the aspect ratio
        {100, 50, 0, 7, 14, 7},     // height only: lround(14.0)
        {128, 32, 64, 64, 64, 64},  // both: exactly that, no aspect kept
        {100, 50, 0, 0, 100, 50},   // neither: unchanged
        {100, 50, -5, -1, 100, 50}, {101, 40, 51, 0, 51, 20},  // 40 x 51 / 101 = 20.198
        {300, 2, 10, 0, 10, 1},                                // never below one pixel
        {3, 2, 0, 3, 5, 3},                                    // 4.5 rounds away from zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.srcW << "x" << c.srcH << " -> " << c.width << "," << c.height);
        Image8 src = filled(c.srcW, c.srcH, 0xFF336699u);
        Image8 out;
        ASSERT_TRUE(vl::resize(view(src), sized(c.width, c.height), out));
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(out.pixels.size(), size_t(c.wantW) * size_t(c.wantH));
    }
}

TEST(PrepResize, TapsSumToOneAndStayInside) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {10, 3}, {3, 10}, {100, 37}, {37, 100}, {5, 5}};
    for (uint8_t filter = 0; filter <= 5; ++filter) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << int(filter) << ": " << s[0] << " -> " << s[1]);
            std::vector<vl::FilterTaps> taps = vl::filterContributions(s[0], s[1], filter);
            ASSERT_EQ(taps.size(), size_t(s[1]));
            for (const vl::FilterTaps& t : taps) {
                ASSERT_FALSE(t.weights.empty());
                // The run of taps must lie wholly within the source, so that reading from first
                // onwards cannot leave the row.
                EXPECT_GE(t.first, 0);
                EXPECT_LE(t.first + int(t.weights.size()), s[0]);
                double sum = 0;
                for (float w : t.weights)
                    sum += w;
                // A sum other than 1 would brighten or darken flat areas, and shift their alpha
                // too.
                EXPECT_NEAR(sum, 1.0, 1e-5);
            }
        }
    }
}

TEST(PrepResize, MitchellTapsAndEdgeFolding) {
    // Equal sizes put each output centre exactly on a source sample, so the weights are the
    // Mitchell kernel at distances 0, 1 and 2, and 8/9 + 2 x 1/18 = 1.
    std::vector<vl::FilterTaps> taps = vl::filterContributions(5, 5, 3);
    // Inside: centre 8/9, neighbours 1/18, the outer taps weigh nothing.
    const vl::FilterTaps& mid = taps[2];
    EXPECT_EQ(mid.first, 0);
    ASSERT_EQ(mid.weights.size(), 5u);
    EXPECT_NEAR(mid.weights[1], 1.0 / 18, 1e-6);
    EXPECT_NEAR(mid.weights[2], 8.0 / 9, 1e-6);
    EXPECT_NEAR(mid.weights[3], 1.0 / 18, 1e-6);
    EXPECT_NEAR(mid.weights[0], 0.0, 1e-6);
    // At the edge the tap beyond the image folds onto sample 0.
    const vl::FilterTaps& edge = taps[0];
    EXPECT_EQ(edge.first, 0);
    // Samples 0 to 2 remain. The tap at -1 has been added to sample 0, which gives 17/18, so the
    // weights still sum to 1.
    ASSERT_EQ(edge.weights.size(), 3u);
    EXPECT_NEAR(edge.weights[0], 8.0 / 9 + 1.0 / 18, 1e-6);
    EXPECT_NEAR(edge.weights[1], 1.0 / 18, 1e-6);

    // Box halving: two taps of one half each.
    for (const vl::FilterTaps& t : vl::filterContributions(8, 4, 1)) {
        ASSERT_EQ(t.weights.size(), 2u);
        EXPECT_FLOAT_EQ(t.weights[0], 0.5f);
        EXPECT_FLOAT_EQ(t.weights[1], 0.5f);
    }
    // Nearest: the sample under the centre.
    std::vector<vl::FilterTaps> near = vl::filterContributions(10, 3, 0);
    // Output pixel i is centred at (i + 0.5) x 10 / 3 - 0.5 in source samples, so the three
    // centres are 1.1667, 4.5 and 7.8333.
    EXPECT_EQ(near[0].first, 1);  // centre 1.1667
    EXPECT_EQ(near[1].first, 5);  // 4.5 rounds up
    EXPECT_EQ(near[2].first, 8);
}

TEST(PrepResize, SameSizeReproducesThePixels) {
    Image8 src = fromSynth(synth::photo(23, 17));
    src.pixels[5] = 0x00123456u;  // alpha 0 becomes transparent black
    src.pixels[6] = 0x80FF8040u;  // translucent passes premultiplication
    std::vector<uint32_t> want = src.pixels;
    want[5] = 0;
    for (bool linear : {false, true}) {
        // Filter 3 is left out because it blurs even at equal size, as the lone dot below shows.
        for (uint8_t filter : {0, 1, 2, 4, 9}) {
            SCOPED_TRACE(testing::Message() << "filter " << int(filter) << " linear " << linear);
            ResizeOptions o = sized(23, 17, filter);
            o.linear = linear;
            Image8 out;
            ASSERT_TRUE(vl::resize(view(src), o, out));
            EXPECT_EQ(out.pixels, want);
        }
    }
    // Mitchell softens: a lone white pixel on black keeps 8/9 x 8/9 of itself.
    Image8 dot = filled(5, 5, 0xFF000000u);
    dot.pixels[12] = 0xFFFFFFFFu;
    Image8 out;
    ASSERT_TRUE(vl::resize(view(dot), sized(5, 5, 3), out));
    // The centre weight applies once along each axis: 64 / 81 x 255 = 201.48, which rounds to 201.
    EXPECT_EQ(vl::chanR(at(out, 2, 2)), uint32_t(int(64.0 / 81 * 255 + 0.5)));
    EXPECT_GT(vl::chanR(at(out, 1, 2)), 0u);
}

TEST(PrepResize, UnknownFilterActsAsNearest) {
    Image8 src = fromSynth(synth::photo(31, 19));
    // One target reduces and the other enlarges, so the fallback is checked in both directions.
    for (auto size : {std::pair{12, 7}, std::pair{50, 40}}) {
        Image8 a, b;
        ASSERT_TRUE(vl::resize(view(src), sized(size.first, size.second, 0), a));
        ASSERT_TRUE(vl::resize(view(src), sized(size.first, size.second, 200), b));
        EXPECT_EQ(a.pixels, b.pixels);
    }
}

TEST(PrepResize, CheckerHalvedWithBoxInSrgbAndLinearLight) {
    Image8 checker = filled(8, 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            checker.pixels[size_t(y) * 8 + x] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    for (bool linear : {false, true}) {
        ResizeOptions o = sized(4, 4, 1);
        o.linear = linear;
        Image8 out;
        ASSERT_TRUE(vl::resize(view(checker), o, out));
        // Each 2 x 2 block holds two white and two black pixels. The mean of the bytes is 127.5,
        // rounded to 128, while half of full linear light encodes to 188 in sRGB.
        const uint32_t v = linear ? 188 : 128;
        for (uint32_t px : out.pixels)
            EXPECT_EQ(px, vl::packRgba(v, v, v, 255)) << linear;
    }
}

TEST(PrepResize, LinearLightAveragesEncodeLikeTheCore) {
    // Every pair of bytes (a, b) side by side, halved with the box filter:
    // the byte is the core's encoding of the mean of their linear values.
    Image8 pairs = filled(512, 256, 0);
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Output pixel (b, a) averages bytes a and b. The height stays 256, so rows do not mix
            // and the 65536 pairs stay independent.
            pairs.pixels[size_t(a) * 512 + 2 * b] = vl::packRgba(a, a, a, 255);
            pairs.pixels[size_t(a) * 512 + 2 * b + 1] = vl::packRgba(b, b, b, 255);
        }
    }
    ResizeOptions o = sized(256, 256, 1);
    o.linear = true;
    Image8 out;
    ASSERT_TRUE(vl::resize(view(pairs), o, out));
    const float* lin = vl::srgbToLinearTable();
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            float mean = 0.5f * lin[a] + 0.5f * lin[b];
            // Counting gives one failure with a total instead of one for each wrong pair.
            mismatches += int(vl::chanR(at(out, b, a))) != vl::linearToSrgb8(mean);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PrepResize, NoDarkFringeBesideTransparency) {
    // Left half transparent black, right half red: premultiplied filtering
    // keeps every visible pixel pure red whatever its alpha.
    Image8 src = filled(40, 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            src.pixels[size_t(y) * 40 + x] = 0xFF0000FFu;
    // Filter 0 is left out: nearest never mixes the two halves, so it would make no translucent
    // pixel and the count below would stay 0.
    for (uint8_t filter : {1, 2, 3, 4}) {
        for (bool linear : {false, true}) {
            for (int w : {13, 57}) {
                SCOPED_TRACE(testing::Message() << int(filter) << " " << linear << " " << w);
                ResizeOptions o = sized(w, 0, filter);
                o.linear = linear;
                Image8 out;
                ASSERT_TRUE(vl::resize(view(src), o, out));
                int translucent = 0;
                for (uint32_t px : out.pixels) {
                    if (px == 0) continue;
                    // Colour is summed already multiplied by alpha, then divided by the summed
                    // alpha: a quarter cover gives red 0.25 / 0.25 = 1, while plain averaging
                    // would give about 64 and a dark rim.
                    EXPECT_EQ(px & 0xFFFFFF, 0x0000FFu);
                    translucent += vl::chanA(px) < 255;
                }
                // Proves that the edge was really blended; otherwise the colour check could pass
                // on copied pixels alone.
                EXPECT_GT(translucent, 0);
            }
        }
    }
}

TEST(PrepResize, FullyTransparentGivesZeros) {
    Image8 src = filled(30, 30, 0);
    Image8 out;
    ASSERT_TRUE(vl::resize(view(src), sized(7, 11), out));
    // The summed alpha is 0 throughout, so there is nothing to divide the colour by and the 7 x 11
    // = 77 pixels must be plain 0.
    EXPECT_EQ(out.pixels, std::vector<uint32_t>(77, 0));
}

// An opaque black vertical line on white, reduced by 4.
Image8 lineArt() {
    Image8 img = filled(40, 40, 0xFFFFFFFFu);
    // Reduced by 4, column 17 falls in output column 4, which covers source columns 16 to 19.
    // Plain averaging would make that three quarters white, so solid black there has to come from
    // outline preservation.
    for (int y = 0; y < 40; ++y)
        img.pixels[size_t(y) * 40 + 17] = 0xFF000000u;
    return img;
}

// Counts the columns that are opaque black in all rows; a single grey or translucent pixel rules
// its column out.
int solidBlackColumns(const Image8& img) {
    int cols = 0;
    for (int x = 0; x < img.width; ++x) {
        bool all = true;
        for (int y = 0; y < img.height; ++y)
            all = all && at(img, x, y) == 0xFF000000u;
        cols += all;
    }
    return cols;
}

TEST(PrepResize, OutlinesSurviveAStrongReduction) {
    // Of these cases only full strength, on an opaque line and with a strong reduction, keeps the
    // line solid. Width 28 reduces by 40 / 28 = 1.43, just short of 1.5, and a black line with
    // alpha 127 is not taken as an outline.
    struct Case {
        const char* name;
        int width;
        float lines;
        uint8_t alpha;
        bool kept;
    } cases[] = {
        {"lines 1", 10, 1.0f, 255, true},
        {"lines 0.5 only filters", 10, 0.5f, 255, false},
        {"off", 10, 0.0f, 255, false},
        {"reduction below 1.5", 28, 1.0f, 255, false},
        {"translucent line", 10, 1.0f, 127, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 src = lineArt();
        for (int y = 0; y < 40; ++y)
            src.pixels[size_t(y) * 40 + 17] = uint32_t(c.alpha) << 24;
        ResizeOptions o = sized(c.width, 0);
        o.lines = c.lines;
        Image8 out;
        ASSERT_TRUE(vl::resize(view(src), o, out));
        EXPECT_EQ(solidBlackColumns(out) > 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(at(out, 4, 5), 0xFF000000u);  // column 17 / 4
        }
    }
    // Linear light takes the same outline colour.
    ResizeOptions o = sized(10, 0);
    o.lines = 1.0f;
    o.linear = true;
    Image8 out;
    ASSERT_TRUE(vl::resize(view(lineArt()), o, out));
    EXPECT_EQ(at(out, 4, 5), 0xFF000000u);
}

TEST(PrepResize, SharpeningRaisesContrastOfColourAndAlpha) {
    // Columns 0-9: grey 100, columns 10-19: grey 150 with alpha 128 | 255.
    Image8 src = filled(20, 6, 0);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 20; ++x) {
            src.pixels[size_t(y) * 20 + x] =
                x < 10 ? vl::packRgba(100, 100, 100, 255) : vl::packRgba(150, 150, 150, 255);
        }
    }
    // The grey is 200 on both sides, so this step exists in alpha alone.
    Image8 alphaStep = filled(20, 6, vl::packRgba(200, 200, 200, 128));
    for (int y = 0; y < 6; ++y)
        for (int x = 10; x < 20; ++x)
            alphaStep.pixels[size_t(y) * 20 + x] = 0xFFC8C8C8u;

    // Nearest at the source's own size copies the pixels, so what changes below comes from
    // sharpening alone.
    ResizeOptions o = sized(20, 6, 0);
    o.sharpen = 1.0f;
    Image8 out;
    ASSERT_TRUE(vl::resize(view(src), o, out));
    // Sharpening pushes the two sides of the step apart: the last dark column falls below 100 and
    // the first bright one rises above 150.
    EXPECT_LT(vl::chanR(at(out, 9, 3)), 100u);
    EXPECT_GT(vl::chanR(at(out, 10, 3)), 150u);
    EXPECT_EQ(at(out, 2, 3), vl::packRgba(100, 100, 100, 255));  // flat areas stay
    ASSERT_TRUE(vl::resize(view(alphaStep), o, out));
    EXPECT_LT(vl::chanA(at(out, 9, 3)), 128u);
    EXPECT_EQ(vl::chanA(at(out, 10, 3)), 255u);  // overshoot clamped

    o.sharpen = 0.0f;
    ASSERT_TRUE(vl::resize(view(src), o, out));
    EXPECT_EQ(out.pixels, src.pixels);
}

TEST(PrepResize, GaussianBlurAndSinc) {
    // The buffer holds four floats per pixel, row after row, and is blurred in place. A flat image
    // must stay flat up to its borders, so the weights have to sum to 1 there too.
    std::vector<float> flat(5 * 4 * 4, 0.25f);
    vl::gaussianBlur(flat, 5, 4, 0.8f);
    for (float v : flat)
        EXPECT_NEAR(v, 0.25f, 1e-6f);

    // A single spike spreads symmetrically and keeps its total.
    std::vector<float> spike(9 * 9 * 4, 0.0f);
    spike[(4 * 9 + 4) * 4] = 1.0f;
    vl::gaussianBlur(spike, 9, 9, 0.8f);
    double total = 0;
    for (size_t i = 0; i < spike.size(); i += 4)
        total += spike[i];
    EXPECT_NEAR(total, 1.0, 1e-5);
    EXPECT_FLOAT_EQ(spike[(4 * 9 + 3) * 4], spike[(4 * 9 + 5) * 4]);
    // The pixel above and the pixel to the left get the same share, so both axes must blur alike.
    EXPECT_FLOAT_EQ(spike[(3 * 9 + 4) * 4], spike[(4 * 9 + 3) * 4]);
    EXPECT_EQ(spike[1], 0.0f);

    // sinc(x) is sin(pi x) / (pi x), which is 0 / 0 at zero, so the limit 1 is expected at zero
    // and very near it. At 0.5 it is 1 / (pi / 2) = 2 / pi.
    EXPECT_EQ(vl::sinc(0.0), 1.0);
    EXPECT_EQ(vl::sinc(1e-9), 1.0);
    EXPECT_NEAR(vl::sinc(1.0), 0.0, 1e-15);
    EXPECT_NEAR(vl::sinc(0.5), 2.0 / std::numbers::pi, 1e-15);
    EXPECT_NEAR(vl::sinc(-0.5), 2.0 / std::numbers::pi, 1e-15);
}

TEST(PrepResize, RefusesEmptyViewsAndOversizedTargets) {
    Image8 src = filled(100, 10, 0xFF336699u);
    Image8 tiny = filled(1, 100, 0xFF336699u);
    // For sources this small a side may be at most 65535, and derived sides count too: 100 x 1000
    // / 1 = 100000 high, 100 x 7000 / 10 = 70000 wide. 65535 x 65535 keeps to the side limit but
    // has too many pixels.
    struct Case {
        const char* name;
        const Image8* image;
        ResizeOptions options;
    } cases[] = {
        {"too wide", &src, sized(65536, 0)},
        {"too tall", &src, sized(0, 70000)},
        {"too many pixels", &src, sized(65535, 65535)},
        {"derived height too tall", &tiny, sized(1000, 0)},
        {"derived width too wide", &src, sized(0, 7000)},
        {"height beyond int", &tiny, sized(0, 2147483647)},
        {"width beyond int", &src, sized(2147483647, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 out = filled(2, 3, 0xFF0000FFu);
        EXPECT_FALSE(vl::resize(view(*c.image), c.options, out));
        EXPECT_EQ(out.width, 2);
        EXPECT_EQ(out.pixels, filled(2, 3, 0xFF0000FFu).pixels);
    }
    Image8 out = filled(2, 3, 0xFF0000FFu);
    vl::ImageView empty = view(src);
    empty.pixels = nullptr;
    EXPECT_FALSE(vl::resize(empty, sized(5, 5), out));
    empty = view(src);
    empty.height = 0;
    EXPECT_FALSE(vl::resize(empty, sized(5, 5), out));
    EXPECT_EQ(out.width, 2);
    // The largest side that fits is made.
    ASSERT_TRUE(vl::resize(view(tiny), sized(1, 65535, 0), out));
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 65535);
}

TEST(PrepResize, ReadsOtherPixelFormats) {
    // A BGRA view resizes like its RGBA twin.
    Image8 src = fromSynth(synth::photo(16, 12));
    std::vector<uint32_t> bgra(src.pixels.size());
    for (size_t i = 0; i < bgra.size(); ++i) {
        uint32_t c = src.pixels[i];
        bgra[i] = vl::packRgba(vl::chanB(c), vl::chanG(c), vl::chanR(c), vl::chanA(c));
    }
    vl::ImageView v = view(src);
    v.pixels = bgra.data();
    // The swapped words mean the right colours only together with this format, so both must change
    // at once.
    v.format = uint8_t(vl::PixelFormat::Bgra8);
    Image8 a, b;
    ASSERT_TRUE(vl::resize(view(src), sized(7, 5), a));
    ASSERT_TRUE(vl::resize(v, sized(7, 5), b));
    EXPECT_EQ(a.pixels, b.pixels);
}

}  // namespace
