// The one-call quantiser and the progress sub-range rule.
#include "quantize.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "images.h"
#include "metrics.h"
#include "remap.h"
#include "synth.h"

namespace {

using fixture::viewOf;
using vl::packRgba;

TEST(SubProgress, MapsIntoTheRange) {
    std::vector<float> seen;
    vl::ProgressFn outer = [&](float f) {
        seen.push_back(f);
        return f < 0.4f;
    };
    // The inner 0, 0.5 and 1 become 0.1 + 0.4 * inner, that is 0.1, 0.3 and 0.5.
    EXPECT_TRUE(vl::subProgress(outer, 0.1f, 0.5f, 0.0f));
    EXPECT_TRUE(vl::subProgress(outer, 0.1f, 0.5f, 0.5f));
    EXPECT_FALSE(vl::subProgress(outer, 0.1f, 0.5f, 1.0f));  // the outer answer
    EXPECT_EQ(seen, std::vector<float>({0.1f, 0.3f, 0.5f}));
    // An empty function counts as consent, so callers may pass {} when they want no reports.
    EXPECT_TRUE(vl::subProgress(vl::ProgressFn{}, 0.1f, 0.5f, 1.0f));
}

TEST(Quantize, EmptyViewLeavesAnEmptyResult) {
    std::vector<uint32_t> px(4, packRgba(1, 2, 3, 255));
    // Stale values go in first so that the reset is visible; the later views meet a result already
    // emptied and must leave it so.
    vl::IndexedImage out;
    out.width = 3;
    out.indices.assign(3, 1);
    out.palette.colors = {1, 2};
    out.palette.transparentIndex = 1;
    // v has no width; none has a valid size but gets a null pixel pointer.
    vl::ImageView v = viewOf(px, 0, 2), none = viewOf(px, 2, 2);
    none.pixels = nullptr;
    for (const vl::ImageView& bad : {v, none, viewOf(px, 2, -1)}) {
        EXPECT_FALSE(vl::quantize(bad, vl::Options{}, out, {}));
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 0);
        EXPECT_TRUE(out.indices.empty());
        EXPECT_TRUE(out.palette.colors.empty());
        EXPECT_EQ(out.palette.transparentIndex, -1);
    }
}

TEST(Quantize, SinglePixel) {
    std::vector<uint32_t> px{packRgba(12, 200, 99, 255)};
    vl::IndexedImage out;
    ASSERT_TRUE(vl::quantize(viewOf(px, 1, 1), vl::Options{}, out, {}));
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 1);
    ASSERT_EQ(out.palette.colors.size(), 1u);
    EXPECT_EQ(out.indices, std::vector<uint8_t>({0}));
}

TEST(Quantize, ProgressAndCancellation) {
    synth::Rgba img = synth::photo(64, 48, 2);
    vl::ImageView v = viewOf(img.pixels, 64, 48);
    std::vector<float> seen;
    vl::IndexedImage out;
    ASSERT_TRUE(vl::quantize(v, vl::Options{}, out, [&](float f) {
        seen.push_back(f);
        return true;
    }));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.1f);
    EXPECT_EQ(seen.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // 0.5 is where palette building ends and the remap's own 0 to 1 starts to be mapped onto the
    // rest.
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), 0.5f) != seen.end());

    // Cancelled at 0.1: before any palette.
    EXPECT_FALSE(vl::quantize(v, vl::Options{}, out, [](float) { return false; }));
    // out still held the palette and indices of the finished run above, so a cancelled call has to
    // clear them first.
    EXPECT_TRUE(out.palette.colors.empty());
    EXPECT_EQ(out.palette.transparentIndex, -1);
    EXPECT_TRUE(out.indices.empty());

    // Cancelled in the remap: the palette and the size stay.
    EXPECT_FALSE(vl::quantize(v, vl::Options{}, out, [](float f) { return f <= 0.5f; }));
    EXPECT_FALSE(out.palette.colors.empty());
    EXPECT_EQ(out.width, 64);
    // The buffer is sized for the whole image before the rows are filled, so its length does not
    // tell how many rows were done.
    EXPECT_EQ(out.indices.size(), size_t(64 * 48));
}

// The indices are those of the remap of the image onto the built palette,
// whichever road the dither settings choose.
TEST(Quantize, ReducesThroughTheRemap) {
    synth::Rgba img = synth::photo(80, 60, 5);
    vl::ImageView v = viewOf(img.pixels, 80, 60);
    struct Case {
        uint8_t dither;
        float strength;
    };
    // Code 0 and a strength of 0 take the nearest road, 1 and 5 with some strength diffuse the
    // error, 9 and 12 are ordered patterns.
    for (Case c : {Case{0, 1}, Case{1, 0}, Case{1, 1}, Case{5, 0.5f}, Case{9, 1}, Case{12, 1}}) {
        vl::Options o;
        o.colors = 16;
        o.dither = c.dither;
        o.ditherStrength = c.strength;
        vl::IndexedImage out;
        ASSERT_TRUE(vl::quantize(v, o, out, {}));
        std::vector<uint8_t> expected(out.indices.size());
        // The same options and the palette just built go to remap directly, so both sides must
        // match index for index.
        ASSERT_TRUE(vl::remap(v, out.palette, o, expected.data(), 0, {}));
        EXPECT_EQ(out.indices, expected) << int(c.dither);
        EXPECT_LE(out.palette.colors.size(), 16u);
        for (uint8_t i : out.indices)
            ASSERT_LT(i, out.palette.colors.size());
    }
}

}  // namespace

// End to end on a photograph-like image: every stage (histogram, palette,
// refinement, remap) shows in these figures, so a regression anywhere trips
// one of the floors. Dithering costs per-pixel accuracy but must win once
// the eye (the blur) averages it.
TEST(Quantize, QualityFloorsOnAPhotograph) {
    synth::Rgba img = synth::photo(320, 240, 11);
    vl::ImageView v = viewOf(img.pixels, img.width, img.height);
    struct Case {
        int colors;
        uint8_t dither;
        double minPsnr, maxMean, maxBlur;
    };
    // Order matters: for a colour count the plain row has to precede the dithered one, which is
    // compared with the blur figure it leaves in blurPlain.
    const Case cases[] = {
        {16, 0, 23.0, 4.2, 3.6},
        {16, 1, 20.0, 6.0, 2.45},
        {256, 0, 35.0, 1.10, 0.56},
        {256, 1, 30.5, 1.50, 0.33},
    };
    double blurPlain = 0.0;
    for (const Case& c : cases) {
        vl::Options o;
        o.colors = c.colors;
        o.dither = c.dither;
        vl::IndexedImage out;
        ASSERT_TRUE(vl::quantize(v, o, out, {}));
        EXPECT_EQ(out.palette.colors.size(), size_t(c.colors));
        std::vector<uint32_t> px(img.pixels.size());
        // The metrics compare RGBA images, so the indices are first turned back into colours; the
        // strides of 0 mean tightly packed rows.
        vl::expandIndices(out.indices.data(), 0, out.width, out.height, out.palette, px.data(), 0);
        vl::Metrics m = vl::computeMetrics(v, viewOf(px, img.width, img.height));
        EXPECT_GE(m.psnr, c.minPsnr) << c.colors << " colours, dither " << int(c.dither);
        EXPECT_LE(m.meanDeltaE, c.maxMean) << c.colors << " colours, dither " << int(c.dither);
        EXPECT_LE(m.blurDeltaE, c.maxBlur) << c.colors << " colours, dither " << int(c.dither);
        // A dithered run has to cut the blurred error by more than a fifth: with 0.50 for the
        // plain run it must stay below 0.40.
        if (c.dither == 0)
            blurPlain = m.blurDeltaE;
        else
            EXPECT_LT(m.blurDeltaE, 0.8 * blurPlain) << c.colors;
    }
}
