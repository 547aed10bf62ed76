// Remapping onto a palette: kernels, threshold matrices, the three roads,
// the adaptive mask and the search sets of the context.
#include "remap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "images.h"
#include "oklab.h"
#include "plain.h"
#include "synth.h"

namespace {

using fixture::viewOf;
using vl::packRgba;

// transparentIndex defaults to -1, which names no entry and leaves the choice to RemapContext.
vl::Palette paletteOf(std::vector<uint32_t> colors, int transparentIndex = -1) {
    vl::Palette p;
    p.colors = std::move(colors);
    p.transparentIndex = transparentIndex;
    return p;
}

std::vector<uint8_t> run(const std::vector<uint32_t>& px, int w, int h, const vl::Palette& pal,
                         const vl::Options& o) {
    // The 0xEE filler makes a byte that remap skips stand out, since 238 is no valid index for the
    // small palettes.
    std::vector<uint8_t> out(size_t(w) * size_t(h), 0xEE);
    EXPECT_TRUE(vl::remap(viewOf(px, w, h), pal, o, out.data(), 0, {}));
    return out;
}

// 0..255 random colours, a few of them translucent or transparent.
std::vector<uint32_t> randomColors(size_t n, uint32_t seed, bool withAlpha) {
    synth::Rng rng(seed);
    std::vector<uint32_t> c(n);
    for (uint32_t& v : c) {
        v = rng.next() | 0xFF000000u;
        // Without withAlpha the second draw is skipped, so the same seed yields different colours
        // for the two settings.
        if (withAlpha && rng.next() % 4 == 0) v = (v & 0x00FFFFFFu) | (rng.next() % 256) << 24;
        // A fully transparent colour is reduced to plain 0, so that hidden colour bits cannot tell
        // two such entries apart.
        if ((v >> 24) == 0) v = 0;
    }
    return c;
}

TEST(DiffusionKernel, WeightsAreThePublishedFractions) {
    struct Case {
        uint8_t code;
        size_t taps;
        float divisor;
        float passed;  // fraction of the error handed on
    };
    // Code 8 passes on 6 of 8 parts, hence 0.75; the other kernels hand on the whole error.
    const Case cases[] = {{1, 4, 16, 1},  {2, 12, 48, 1}, {3, 12, 42, 1}, {4, 7, 32, 1},
                          {5, 10, 32, 1}, {6, 7, 16, 1},  {7, 3, 4, 1},   {8, 6, 8, 0.75f}};
    for (const Case& c : cases) {
        std::vector<vl::KernelTap> taps = vl::diffusionKernel(c.code);
        ASSERT_EQ(taps.size(), c.taps) << int(c.code);
        float sum = 0;
        for (const vl::KernelTap& t : taps) {
            float n = t.weight * c.divisor;
            EXPECT_EQ(n, std::round(n)) << int(c.code);  // whole numerators over the divisor
            EXPECT_TRUE(t.dy >= 0 && t.dy <= 2 && std::abs(t.dx) <= 2);
            // In a left-to-right pass a tap on the same row must point right; one at dx <= 0 would
            // add error to the current pixel or to one already decided.
            EXPECT_TRUE(t.dy > 0 || t.dx > 0) << "error may only go forward";
            sum += n;
        }
        EXPECT_EQ(sum, c.passed * c.divisor) << int(c.code);
    }
    std::vector<vl::KernelTap> fs = vl::diffusionKernel(1);
    // The order of the taps is part of the check: right, then the three below from left to right,
    // 7 + 3 + 5 + 1 = 16.
    const int expected[4][3] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fs[i].dx, expected[i][0]);
        EXPECT_EQ(fs[i].dy, expected[i][1]);
        EXPECT_EQ(fs[i].weight, expected[i][2] / 16.0f);
    }
    EXPECT_EQ(vl::diffusionKernel(8)[5].dy, 2);  // Atkinson reaches two rows down
    // Codes outside 1 to 8, ordered ones included, fall back to the four taps of code 1.
    for (uint8_t other : {0, 9, 12, 13, 255}) {
        std::vector<vl::KernelTap> k = vl::diffusionKernel(other);
        ASSERT_EQ(k.size(), 4u);
        EXPECT_EQ(k[0].weight, 7 / 16.0f);
    }
}

TEST(ThresholdMatrix, BayerRowsAndScaling) {
    EXPECT_EQ(vl::bayerMatrix(1), std::vector<int32_t>({0}));
    EXPECT_EQ(vl::bayerMatrix(2), std::vector<int32_t>({0, 2, 3, 1}));
    // The next size nests the 2 x 2 matrix in itself: four times the value at (x % 2, y % 2) plus
    // the value at (x / 2, y / 2). For x = 3, y = 0 that is 4 * 2 + 2 = 10.
    EXPECT_EQ(vl::bayerMatrix(4),
              std::vector<int32_t>({0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}));
    std::vector<int32_t> b8 = vl::bayerMatrix(8);
    EXPECT_EQ(std::set<int32_t>(b8.begin(), b8.end()).size(), 64u);
    EXPECT_EQ(*std::max_element(b8.begin(), b8.end()), 63);

    struct Case {
        uint8_t code;
        int size;
    };
    // Codes 0 and 200 are not patterns and fall back to the 8 x 8 matrix.
    for (Case c : {Case{9, 2}, Case{10, 4}, Case{11, 8}, Case{12, 64}, Case{0, 8}, Case{200, 8}}) {
        vl::ThresholdMatrix m = vl::thresholdMatrix(c.code);
        ASSERT_EQ(m.size, c.size);
        ASSERT_EQ(m.values.size(), size_t(c.size * c.size));
        for (float v : m.values)
            EXPECT_TRUE(v > 0.0f && v < 1.0f);
    }
    // A rank becomes (rank + 0.5) / cells: 2 gives 2.5 / 4 = 0.625. The half step keeps rank 0
    // above 0 and the top rank below 1.
    EXPECT_EQ(vl::thresholdMatrix(9).values, std::vector<float>({0.125f, 0.625f, 0.875f, 0.375f}));
    EXPECT_EQ(vl::thresholdMatrix(12).values[0], (vl::kBlueNoise64[0] + 0.5f) / 4096.0f);
}

TEST(BlueNoise, PermutationSpreadEvenlyOnTheTorus) {
    // Inverse of the table: cellOf[v] is the cell holding value v, and -1 marks a value not met
    // yet.
    std::vector<int> cellOf(4096, -1);
    for (int i = 0; i < 4096; ++i) {
        // The range check has to come first and be fatal, because the value indexes cellOf on the
        // next line.
        ASSERT_LT(vl::kBlueNoise64[i], 4096);
        ASSERT_EQ(cellOf[vl::kBlueNoise64[i]], -1) << "value repeated: " << vl::kBlueNoise64[i];
        cellOf[vl::kBlueNoise64[i]] = i;
    }
    // An even square grid of n points on a side of 64 has a spacing of 64 / sqrt(n): 16, 8 and 4
    // for these counts. The floors ask for about 0.7 of that.
    struct Case {
        int count;
        double minDistance;
    };
    for (Case c : {Case{16, 11.0}, Case{64, 5.6}, Case{256, 2.8}}) {
        double nearest = 1e9;
        for (int i = 0; i < c.count; ++i) {
            for (int j = i + 1; j < c.count; ++j) {
                int dx = std::abs(cellOf[i] % 64 - cellOf[j] % 64);
                int dy = std::abs(cellOf[i] / 64 - cellOf[j] / 64);
                // The matrix tiles, so distance wraps: columns 1 and 63 are 62 apart directly but
                // 2 across the seam.
                dx = std::min(dx, 64 - dx);
                dy = std::min(dy, 64 - dy);
                nearest = std::min(nearest, std::sqrt(double(dx * dx + dy * dy)));
            }
        }
        EXPECT_GE(nearest, c.minDistance) << c.count << " smallest values";
    }
}

TEST(IsOrderedDither, OnlyPatternCodes) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(vl::isOrderedDither(uint8_t(code)), code >= 9 && code <= 12) << code;
}

TEST(LinearRgbToOklab, MatchesTheByteConversion) {
    const float* lin = vl::srgbToLinearTable();
    for (uint32_t c : randomColors(2000, 7, false)) {
        float lab[3];
        vl::linearRgbToOklab(lin[vl::chanR(c)], lin[vl::chanG(c)], lin[vl::chanB(c)], lab);
        std::array<float, 4> ref = vl::rgbaToOklab(c);
        // Exact equality, not a tolerance: diffusion works in linear light while the palette
        // points come from the byte conversion, and a rounding difference could turn an exact hit
        // into a small error.
        EXPECT_EQ(lab[0], ref[0]);
        EXPECT_EQ(lab[1], ref[1]);
        EXPECT_EQ(lab[2], ref[2]);
    }
}

TEST(RemapContext, SearchSetsAndTransparentIndex) {
    const uint32_t red = packRgba(255, 0, 0, 255), halfRed = packRgba(255, 0, 0, 128);
    const uint32_t clearBlue = packRgba(0, 0, 255, 0), faint = packRgba(9, 9, 9, 10);
    struct Case {
        std::vector<uint32_t> colors;
        int32_t transparentIndex;
        std::vector<int32_t> opaqueIds;  // sorted
        int32_t expectedTransparent;
    };
    const Case cases[] = {
        // Only the opaque entries are searched for opaque pixels.
        {{halfRed, red, 0}, 2, {1}, 2},
        // No opaque entry: those with alpha above 0.
        {{halfRed, faint, 0}, -1, {0, 1}, 2},
        // Every entry transparent: all of them.
        {{clearBlue, 0}, 1, {0, 1}, 1},
        // A transparent index naming a visible entry is not trusted.
        {{red, faint, halfRed}, 0, {0}, 1},
        // Out of range: the entry nearest to transparent black (first of equals).
        {{red, 0, 0}, 7, {0}, 1},
    };
    for (const Case& c : cases) {
        vl::RemapContext ctx(paletteOf(c.colors, c.transparentIndex), vl::Options{});
        std::vector<int32_t> ids = ctx.opaqueSet.ids;
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.opaqueIds);
        EXPECT_EQ(ctx.allSet.ids.size(), c.colors.size());
        EXPECT_EQ(ctx.transparentIndex, c.expectedTransparent);
    }
    // Entries past 256 are ignored; the weights scale the points.
    vl::Options o;
    o.balance = 1.0f;
    o.alphaPriority = 1.0f;
    // Indices are single bytes, so 256 entries are all that can be addressed.
    vl::RemapContext big(paletteOf(std::vector<uint32_t>(300, red)), o);
    EXPECT_EQ(big.count, 256);
    EXPECT_EQ(big.oklab.size(), 256u);
    std::array<float, 4> ok = vl::rgbaToOklab(red);
    // A balance of 1 doubles the chroma axes, and an alphaPriority of 1 stretches alpha 1 to 4.
    EXPECT_EQ(big.oklab[0][1], ok[1] * 2.0f);
    EXPECT_EQ(big.oklab[0][3], 4.0f);
    EXPECT_EQ(big.linear[0][0], 1.0f);
}

// The nearest-colour road must agree with the context's reference search on
// every colour, ties included (duplicate entries: the lower index wins).
TEST(RemapNearest, AgreesWithTheReferenceSearch) {
    for (int palSize : {1, 2, 5, 16, 255, 256}) {
        std::vector<uint32_t> colors = randomColors(size_t(palSize), 100 + palSize, true);
        // Larger palettes get twins at slots 3 and 7 and at 5 and the last slot, so the lower
        // index has to win; in the small ones slot 7 does not exist.
        if (palSize > 8) {
            colors[7] = colors[3];
            colors[palSize - 1] = colors[5];
        }
        vl::Palette pal = paletteOf(colors);
        vl::Options o;
        o.dither = 0;
        // The expected index is worked out from the raw pixel, so no snapping of alpha may come
        // between.
        o.alphaSnap = 0;
        o.balance = 0.5f;
        o.alphaPriority = 0.8f;
        vl::RemapContext ctx(pal, o);
        std::vector<uint32_t> px = randomColors(64 * 64, 5, true);
        // Plants palette colours among the random pixels so that exact hits, the twins among them,
        // do occur; the last lands at 63 * 37 = 2331 of 4096.
        for (int i = 0; i < 64; ++i)
            px[size_t(i) * 37] = colors[size_t(i) % colors.size()];
        std::vector<uint8_t> out = run(px, 64, 64, pal, o);
        for (size_t i = 0; i < px.size(); ++i) {
            uint32_t c = px[i];
            int expected;
            if ((c >> 24) == 0) {
                expected = ctx.transparentIndex;
            } else {
                std::array<float, 4> q = vl::rgbaToOklab(c);
                // The stored points are already scaled, so the query needs the same weights or the
                // distances would be meaningless.
                q[1] *= ctx.chromaWeight;
                q[2] *= ctx.chromaWeight;
                q[3] *= ctx.alphaWeight;
                expected = ((c >> 24) == 255 ? ctx.opaqueSet : ctx.allSet).nearest(q.data());
            }
            ASSERT_EQ(out[i], expected) << "palette " << palSize << " pixel " << i;
        }
    }
}

TEST(Remap, RejectsMissingInputWritingNothing) {
    std::vector<uint32_t> px(4, packRgba(1, 2, 3, 255));
    vl::Palette pal = paletteOf({packRgba(0, 0, 0, 255)});
    std::vector<uint8_t> out(4, 0xEE);
    vl::Options o;
    vl::ImageView v = viewOf(px, 2, 2);
    // Each copy breaks one field, so a refusal can be put down to that field alone.
    vl::ImageView noPixels = v, noWidth = v, negative = v;
    noPixels.pixels = nullptr;
    noWidth.width = 0;
    negative.height = -3;
    for (const vl::ImageView& bad : {noPixels, noWidth, negative})
        EXPECT_FALSE(vl::remap(bad, pal, o, out.data(), 0, {}));
    EXPECT_FALSE(vl::remap(v, vl::Palette{}, o, out.data(), 0, {}));
    EXPECT_FALSE(vl::remap(v, pal, o, nullptr, 0, {}));
    EXPECT_FALSE(vl::remap(v, pal, o, out.data(), 1, {}));   // rows would overlap
    EXPECT_FALSE(vl::remap(v, pal, o, out.data(), -2, {}));  // or run backwards
    // One buffer serves all the calls, so a stray write by any of them survives to this check.
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0xEE));
}

TEST(Remap, ProgressRowsAndCancellation) {
    const int w = 5, h = 70;
    std::vector<uint32_t> px = randomColors(size_t(w) * h, 9, false);
    vl::Palette pal = paletteOf(randomColors(16, 10, false));
    struct Case {
        uint8_t dither;
        float strength;
        int every;
    };
    // Strength 0 sends diffusion code 1 down the nearest road, which reports half as often.
    for (Case c : {Case{0, 1, 32}, Case{1, 0, 32}, Case{1, 1, 16}, Case{5, 1, 16}, Case{9, 1, 16},
                   Case{12, 1, 16}}) {
        vl::Options o;
        o.dither = c.dither;
        o.ditherStrength = c.strength;
        std::vector<float> seen;
        std::vector<uint8_t> out(px.size());
        EXPECT_TRUE(vl::remap(viewOf(px, w, h), pal, o, out.data(), 0, [&](float f) {
            seen.push_back(f);
            return true;
        }));
        std::vector<float> expected;
        // With a step of 32 the reports are 0, 32 / 70, 64 / 70 and then 1; with 16 there are five
        // before the final 1.
        for (int y = 0; y < h; y += c.every)
            expected.push_back(float(y) / float(h));
        expected.push_back(1.0f);
        EXPECT_EQ(seen, expected) << int(c.dither);

        // Refused at once: nothing written.
        std::vector<uint8_t> untouched(px.size(), 0xEE);
        EXPECT_FALSE(
            vl::remap(viewOf(px, w, h), pal, o, untouched.data(), 0, [](float) { return false; }));
        EXPECT_EQ(untouched, std::vector<uint8_t>(px.size(), 0xEE)) << int(c.dither);

        // Refused only at the end: every row written, the answer is false.
        std::vector<uint8_t> late(px.size(), 0xEE);
        EXPECT_FALSE(
            vl::remap(viewOf(px, w, h), pal, o, late.data(), 0, [](float f) { return f < 1.0f; }));
        EXPECT_EQ(late, out);
    }
}

TEST(Remap, OutputStrideLeavesGapsAlone) {
    std::vector<uint32_t> px = randomColors(3 * 4, 11, false);
    vl::Palette pal = paletteOf(randomColors(8, 12, false));
    for (uint8_t dither : {0, 1, 10}) {
        vl::Options o;
        o.dither = dither;
        std::vector<uint8_t> tight(12), wide(4 * 7, 0xEE);
        ASSERT_TRUE(vl::remap(viewOf(px, 3, 4), pal, o, tight.data(), 0, {}));
        // Rows are 3 indices wide but start 7 apart, so bytes 3 to 6 of a row must keep the
        // filler.
        ASSERT_TRUE(vl::remap(viewOf(px, 3, 4), pal, o, wide.data(), 7, {}));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(wide[size_t(y * 7 + x)], x < 3 ? tight[size_t(y * 3 + x)] : 0xEE);
    }
}

// Without dithering the choice is the nearest entry: one entry, code 0 and a
// strength of 0 or below all give it for every code.
TEST(Remap, NoDitheringCases) {
    std::vector<uint32_t> px = randomColors(32 * 8, 13, true);
    vl::Palette pal = paletteOf(randomColors(12, 14, false));
    vl::Options nearest;
    nearest.dither = 0;
    const std::vector<uint8_t> ref = run(px, 32, 8, pal, nearest);
    for (uint8_t code : {1, 8, 9, 12}) {
        // NaN is neither above 0 nor at or below it, so remap has to ask whether the strength is
        // above 0 and treat all else as no dithering; a test for <= 0 would let it through.
        for (float strength : {0.0f, -1.0f, NAN}) {
            vl::Options o;
            o.dither = code;
            o.ditherStrength = strength;
            EXPECT_EQ(run(px, 32, 8, pal, o), ref) << int(code) << " " << strength;
        }
        vl::Options single;
        single.dither = code;
        std::vector<uint8_t> one = run(px, 32, 8, paletteOf({packRgba(9, 8, 7, 255)}), single);
        for (uint8_t i : one)
            EXPECT_EQ(i, 0);
    }
}

// A colour that is a palette entry leaves no error, so no method dithers it.
TEST(Remap, EntryColoursAreNeverDithered) {
    std::vector<uint32_t> colors = randomColors(32, 15, false);
    // A translucent entry joins the opaque ones at index 32 to cover the alpha channel too;
    // ditherAlpha is on below for that reason.
    colors.push_back(packRgba(200, 40, 90, 160));
    vl::Palette pal = paletteOf(colors);
    for (uint8_t code = 1; code <= 12; ++code) {
        for (bool adaptive : {false, true}) {
            vl::Options o;
            o.dither = code;
            o.adaptive = adaptive;
            o.ditherAlpha = true;
            for (size_t k : {size_t(3), size_t(20), colors.size() - 1}) {
                std::vector<uint32_t> px(16 * 16, colors[k]);
                std::vector<uint8_t> out = run(px, 16, 16, pal, o);
                for (uint8_t i : out)
                    ASSERT_EQ(i, k) << int(code);
            }
        }
    }
    // The store starts with five bytes: candidates are appended behind them, and the return value
    // 5 is the offset of the new block of 16, not a count.
    std::vector<uint8_t> store(5, 0);
    vl::RemapContext ctx(pal, vl::Options{});
    EXPECT_EQ(vl::patternCandidates(colors[20], 7, 1.0f, false, ctx, store), 5u);
    ASSERT_EQ(store.size(), 21u);
    for (size_t i = 5; i < 21; ++i)
        EXPECT_EQ(store[i], 20);
}

// Pattern candidates come sorted by lightness, and a grey between black and
// white gets both in proportion.
TEST(PatternCandidates, MixSortedByLightness) {
    // White is index 0 and black index 1, the reverse of lightness order.
    vl::Palette pal = paletteOf({packRgba(255, 255, 255, 255), packRgba(0, 0, 0, 255)});
    vl::RemapContext ctx(pal, vl::Options{});
    std::vector<uint8_t> store;
    uint32_t off = vl::patternCandidates(packRgba(188, 188, 188, 255), 7, 1.0f, false, ctx, store);
    ASSERT_EQ(store.size(), 16u);
    // Dark comes first, so the indices must fall from 1 to 0, which is why the order is checked
    // with greater.
    EXPECT_TRUE(std::is_sorted(store.begin() + off, store.end(), std::greater<uint8_t>()));
    int white = int(std::count(store.begin(), store.end(), 0));
    EXPECT_GE(white, 7);  // sRGB 188 is about half the light of white
    EXPECT_LE(white, 9);
}

TEST(RemapOrdered, DependsOnlyOnColourLevelAndPosition) {
    const uint32_t grey = packRgba(120, 130, 140, 255);
    vl::Palette pal = paletteOf(randomColors(24, 16, false));
    synth::Rgba noise = synth::photo(48, 40, 3);
    for (uint8_t code : {9, 10, 11, 12}) {
        const int n = vl::thresholdMatrix(code).size;
        vl::Options o;
        o.dither = code;
        // The adaptive mask depends on neighbouring pixels, which would spoil a test for pure
        // position.
        o.adaptive = false;
        // Two whole tiles and a partial one, so the repeat is tested past a cut-off edge as well.
        const int w = 2 * n + 3, h = 2 * n + 1;
        std::vector<uint32_t> flat(size_t(w) * h, grey);
        const std::vector<uint8_t> base = run(flat, w, h, pal, o);
        // The pattern tiles with the matrix.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(base[size_t(y * w + x)], base[size_t((y % n) * w + x % n)]);
        // Other colours around the grey pixels change nothing; offsets shift
        // the pattern, negative ones wrapping.
        std::vector<uint32_t> mixed(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mixed[size_t(y * w + x)] =
                    (x + y) % 3 == 0 ? grey : noise.pixels[size_t((y % 40) * 48 + x % 48)];
        struct Offset {
            int32_t x, y;
        };
        // INT_MAX plus a pixel position overflows 32 bits, so the remap must reduce or widen the
        // offset before adding.
        for (Offset off : {Offset{0, 0}, Offset{-3, 5}, Offset{7, -1}, Offset{INT_MIN, INT_MAX},
                           Offset{INT_MAX, INT_MIN}}) {
            o.patternOffsetX = off.x;
            o.patternOffsetY = off.y;
            std::vector<uint8_t> out = run(mixed, w, h, pal, o);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if ((x + y) % 3 != 0) continue;
                    // C++ remainders take the sign of the dividend, so n is added before the
                    // second one: offset -3 at x = 0 with n = 4 gives -3, then 1. The 64-bit sum
                    // holds even the extreme offsets.
                    int64_t mx = ((int64_t(off.x) + x) % n + n) % n;
                    int64_t my = ((int64_t(off.y) + y) % n + n) % n;
                    ASSERT_EQ(out[size_t(y * w + x)], base[size_t(my * w + mx)])
                        << int(code) << " at " << x << "," << y;
                }
            }
        }
    }
}

// Linear-light error diffusion keeps the average light of a flat mid grey
// with a black and white palette; Atkinson hands on only 6/8 of the error,
// so a dark grey that the full kernels still dot with white sinks to black.
TEST(RemapDiffusion, ErrorBudgetOfTheKernels) {
    vl::Palette pal = paletteOf({packRgba(0, 0, 0, 255), packRgba(255, 255, 255, 255)});
    const float* lin = vl::srgbToLinearTable();
    const int w = 96, h = 96;
    // Index 1 is white, so its share is the average linear light of the result and can be compared
    // with lin directly.
    auto whiteShare = [&](uint8_t code, int grey, bool serpentine) {
        vl::Options o;
        o.dither = code;
        o.adaptive = false;
        o.serpentine = serpentine;
        std::vector<uint32_t> px(size_t(w) * h, packRgba(grey, grey, grey, 255));
        std::vector<uint8_t> out = run(px, w, h, pal, o);
        return double(std::count(out.begin(), out.end(), 1)) / double(out.size());
    };
    for (bool serpentine : {false, true}) {
        for (uint8_t code = 1; code <= 7; ++code) {
            EXPECT_NEAR(whiteShare(code, 188, serpentine), lin[188], 0.02) << int(code);
            // lin[40] is about 0.021, the same size as the tolerance above, which would say little
            // here. The bound instead asks for more than some 98 white pixels out of 9216.
            EXPECT_GT(whiteShare(code, 40, serpentine), 0.5 * lin[40]) << int(code);
        }
        EXPECT_EQ(whiteShare(8, 40, serpentine), 0.0);
        // ...and a mid grey drifts towards white, its nearer entry in Oklab.
        EXPECT_GT(whiteShare(8, 188, serpentine), lin[188] + 0.05);
    }
}

// On odd rows a serpentine pass runs right to left with the kernel
// mirrored: row 1 behind a transparent row 0 (which passes no error) is
// the mirror image of its mirrored row dithered alone.
TEST(RemapDiffusion, SerpentineMirrorsOddRows) {
    const int w = 61;
    vl::Palette pal = paletteOf(randomColors(6, 17, false));
    synth::Rgba photo = synth::photo(w, 1, 4);
    // Zeros make row 0 transparent; the photo row goes into row 1.
    std::vector<uint32_t> twoRows(size_t(w) * 2, 0);
    std::copy(photo.pixels.begin(), photo.pixels.end(), twoRows.begin() + w);
    std::vector<uint32_t> mirrored(photo.pixels.rbegin(), photo.pixels.rend());
    for (uint8_t code : {1, 2, 7, 8}) {
        vl::Options o;
        o.dither = code;
        // The mask is off because it would see different neighbours in the one-row and two-row
        // images.
        o.adaptive = false;
        std::vector<uint8_t> serp = run(twoRows, w, 2, pal, o);
        std::vector<uint8_t> alone = run(mirrored, w, 1, pal, o);
        std::vector<uint8_t> row1(serp.begin() + w, serp.end());
        // Undoes the mirroring, so that position 0 is the pixel the right-to-left pass met first.
        std::reverse(row1.begin(), row1.end());
        EXPECT_EQ(row1, alone) << int(code);
        o.serpentine = false;
        std::vector<uint8_t> plain = run(twoRows, w, 2, pal, o);
        std::vector<uint8_t> forward = run(photo.pixels, w, 1, pal, o);
        EXPECT_EQ(std::vector<uint8_t>(plain.begin() + w, plain.end()), forward) << int(code);
        EXPECT_NE(row1, std::vector<uint8_t>(plain.begin() + w, plain.end()));
    }
}

// Translucent pixels take translucent entries; the alpha error moves only
// with ditherAlpha in the Full mode.
TEST(RemapDiffusion, AlphaHandling) {
    vl::Palette pal = paletteOf({packRgba(255, 255, 255, 255), packRgba(255, 255, 255, 64),
                                 packRgba(255, 255, 255, 192), 0},
                                3);
    const int w = 64, h = 64;
    std::vector<uint32_t> px(size_t(w) * h, packRgba(255, 255, 255, 128));
    px[0] = 0;
    auto counts = [&](const vl::Options& o) {
        std::vector<uint8_t> out = run(px, w, h, pal, o);
        EXPECT_EQ(out[0], 3);
        std::array<int, 4> n{};
        for (uint8_t i : out)
            ++n[i];
        return n;
    };
    vl::Options o;
    o.adaptive = false;
    std::array<int, 4> plain = counts(o);
    EXPECT_EQ(plain[0], 0);  // the opaque entry is never taken for translucent pixels
    o.ditherAlpha = true;
    std::array<int, 4> mixed = counts(o);
    // Alpha 128 is midway between 64 and 192, so passing the alpha error on should mix the two
    // about evenly; a quarter of the pixels each is a loose lower bound.
    EXPECT_GT(mixed[1], w * h / 4);
    EXPECT_GT(mixed[2], w * h / 4);
    o.alphaMode = 1;  // Binary: every pixel opaque, nothing to diffuse
    std::array<int, 4> binary = counts(o);
    // Alpha 128 is turned opaque and hits the opaque white exactly; the 1 taken off is the
    // transparent px[0].
    EXPECT_EQ(binary[0], w * h - 1);
}

TEST(AdaptiveMask, StrengthFromContrast) {
    const uint32_t entry = packRgba(10, 120, 200, 255), other = packRgba(100, 100, 100, 255);
    vl::RemapContext ctx(paletteOf({entry, packRgba(250, 250, 250, 255)}), vl::Options{});
    const vl::AlphaSettings alpha{0, 128, 0};
    struct Case {
        uint32_t left, right;
        uint8_t flatLeft, edge;
    };
    // 8 x 4 images: left half one colour, right half another.
    const Case cases[] = {
        {entry, entry, 0, 0},      // on the palette and perfectly flat
        {other, other, 255, 255},  // flat but not on the palette
        {0, 0, 0, 0},              // transparent
        {packRgba(0, 0, 0, 255), packRgba(255, 255, 255, 255), 255, 51},  // hard edge: 20 %
        {packRgba(100, 100, 100, 255), packRgba(148, 148, 148, 255), 255, 153},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> px(32);
        for (int i = 0; i < 32; ++i)
            px[size_t(i)] = i % 8 < 4 ? c.left : c.right;
        std::vector<uint8_t> m = vl::adaptiveMask(viewOf(px, 8, 4), alpha, ctx);
        ASSERT_EQ(m.size(), 32u);
        // Index 8 is the start of row 1; columns 3 and 4 lie on either side of the colour change.
        EXPECT_EQ(m[8], c.flatLeft);
        // A result of 51 is 0.2 * 255 and 153 is 0.6 * 255, so a weaker contrast keeps more of the
        // dithering.
        EXPECT_EQ(m[8 + 3], c.edge);
        EXPECT_EQ(m[8 + 4], c.edge);
    }
    // The bit-format mask zeroes flat colours the format reproduces exactly.
    const uint32_t onGrid = packRgba(255, 0, 0, 255), offGrid = packRgba(3, 0, 0, 255);
    // Five bits of red step by 255 / 31, about 8.2, so 3 falls between two levels while 255 and 0
    // are exact.
    const uint32_t rgb565 = 0x08050605u;
    for (auto [colour, expected] : {std::pair{onGrid, 0}, std::pair{offGrid, 255}}) {
        std::vector<uint32_t> px(16, colour);
        std::vector<uint8_t> m = vl::adaptiveMaskBits(viewOf(px, 4, 4), alpha, rgb565);
        for (uint8_t v : m)
            EXPECT_EQ(v, expected);
    }
}

}  // namespace

namespace {

// Runs remap against plain::remapDiffusion, which is handed the same pixels, palette and options.
// The results must be equal index for index, so a shortcut in the road may save time but not alter
// a choice.
TEST(RemapDiffusion, MatchesThePlainDefinition) {
    synth::Rgba photo = synth::photo(160, 120, 21);
    synth::Rgba sprites = synth::spriteSheet(128, 128, 22);
    // Flat areas let the road reuse the previous pixel's entry; the palette
    // taken from them holds twins, which must never be reused that way.
    synth::Rgba ui = synth::uiRender(160, 90, 23);
    struct Case {
        const synth::Rgba* image;
        size_t colors;
        uint8_t dither;
        bool serpentine, adaptive, ditherAlpha;
        float strength, balance;
    };
    const Case cases[] = {
        {&photo, 256, 1, true, true, false, 1.0f, 0.0f},
        {&photo, 16, 1, true, true, false, 1.0f, 0.0f},
        {&photo, 64, 2, false, false, false, 0.6f, 0.7f},
        {&photo, 3, 8, true, true, false, 1.0f, -1.0f},
        {&sprites, 40, 1, true, true, true, 1.0f, 0.0f},
        {&sprites, 200, 5, true, false, true, 0.8f, 0.3f},
        {&ui, 256, 1, true, true, false, 1.0f, 0.0f},
        {&ui, 24, 1, false, false, false, 0.5f, 0.4f},
        // Palettes around the size where every other opaque entry is among
        // an entry's closest few, with both kernels that send error only to
        // the next pixel of the row.
        {&photo, 2, 1, true, true, false, 1.0f, 0.0f},
        {&photo, 11, 1, true, false, false, 1.0f, 0.0f},
        {&photo, 12, 7, true, true, false, 1.0f, 0.0f},
        {&ui, 13, 7, false, true, false, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const int w = c.image->width, h = c.image->height;
        // Palette: image colours spread over the picture, some translucent.
        vl::Palette pal;
        pal.colors.push_back(0);
        pal.transparentIndex = 0;
        // The step of 7919 scatters the picks over the image. Alpha is forced to opaque except at
        // multiples of 5, which keep what the image has.
        for (size_t i = 1; i < c.colors; ++i)
            pal.colors.push_back(c.image->pixels[(i * 7919) % c.image->pixels.size()] |
                                 (i % 5 ? 0xFF000000u : 0u));
        for (uint32_t& col : pal.colors)
            if ((col >> 24) == 0) col = 0;
        vl::Options o;
        o.dither = c.dither;
        o.serpentine = c.serpentine;
        o.adaptive = c.adaptive;
        o.ditherAlpha = c.ditherAlpha;
        o.ditherStrength = c.strength;
        o.balance = c.balance;
        EXPECT_EQ(run(c.image->pixels, w, h, pal, o),
                  plain::remapDiffusion(c.image->pixels, w, h, pal, o))
            << c.colors << " colours, dither " << int(c.dither);
    }
}

}  // namespace

namespace {

// Pattern dithering pixel by pixel from its definition: the mask level, a
// fresh candidate set of the colour and the threshold slot.
TEST(RemapOrdered, MatchesThePlainDefinition) {
    synth::Rgba photo = synth::photo(96, 64, 31);
    synth::Rgba sprites = synth::spriteSheet(128, 64, 32);
    for (const synth::Rgba* img : {&photo, &sprites}) {
        const int w = img->width, h = img->height;
        vl::Palette pal;
        for (size_t i = 0; i < 48; ++i)
            pal.colors.push_back(img->pixels[(i * 4099) % img->pixels.size()]);
        // Guarantees one opaque entry, since the picks above keep the image's own alpha.
        pal.colors.push_back(packRgba(250, 250, 250, 255));
        for (uint8_t code : {10, 12}) {
            vl::Options o;
            o.dither = code;
            o.ditherAlpha = img == &sprites;
            o.ditherStrength = 0.8f;
            // Matched by the x - 7 below; the vertical offset stays at its default and the row is
            // used as it is.
            o.patternOffsetX = -7;
            const vl::RemapContext ctx(pal, o);
            // remap receives only o, so these values have to agree with the alpha settings o holds
            // by default, or the mask and the rows would differ.
            const vl::AlphaSettings alpha{0, 128, 8};
            const std::vector<uint8_t> mask =
                vl::adaptiveMask(viewOf(img->pixels, w, h), alpha, ctx);
            const vl::ThresholdMatrix m = vl::thresholdMatrix(code);
            std::vector<uint32_t> row(static_cast<size_t>(w));
            std::vector<uint8_t> expected(size_t(w) * h);
            for (int y = 0; y < h; ++y) {
                // The alpha settings are applied before a pixel is classed as transparent, opaque
                // or translucent, so the converted row is used and not the raw image.
                vl::readRowRgba8(viewOf(img->pixels, w, h), y, alpha, row.data());
                for (int x = 0; x < w; ++x) {
                    const uint32_t c = row[size_t(x)];
                    // Rounds the mask byte to a level from 0 to 7: 255 gives 1912 / 255 = 7, 51
                    // gives 484 / 255 = 1, and 18 gives 253 / 255 = 0, which means no dithering.
                    const int level = (mask[size_t(y * w + x)] * 7 + 127) / 255;
                    uint8_t idx;
                    if ((c >> 24) == 0) {
                        idx = uint8_t(ctx.transparentIndex);
                    } else if (level == 0) {
                        std::array<float, 4> q = vl::rgbaToOklab(c);
                        q[1] *= ctx.chromaWeight;
                        q[2] *= ctx.chromaWeight;
                        q[3] *= ctx.alphaWeight;
                        idx = uint8_t(
                            ((c >> 24) == 255 ? ctx.opaqueSet : ctx.allSet).nearest(q.data()));
                    } else {
                        // A new store per pixel puts the candidates at offset 0, so a slot number
                        // can index it directly.
                        std::vector<uint8_t> store;
                        vl::patternCandidates(c, level, 0.8f, o.ditherAlpha, ctx, store);
                        // For x = 0 and a size of 4, -7 % 4 is -3, and adding 4 gives column 1.
                        const int mx = ((x - 7) % m.size + m.size) % m.size;
                        const float t = m.values[size_t(mx + m.size * (y % m.size))];
                        // Picks one of 16 slots: t = 0.625 gives slot 10. The candidates run from
                        // dark to light, so a higher threshold takes an entry at least as light.
                        idx = store[size_t(std::min(int(t * 16.0f), 15))];
                    }
                    expected[size_t(y * w + x)] = idx;
                }
            }
            EXPECT_EQ(run(img->pixels, w, h, pal, o), expected) << int(code);
        }
    }
}

}  // namespace
