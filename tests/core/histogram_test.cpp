/*
 * Builds histograms from small hand-made images and checks the weights, counts and samples that
 * come out, then does the same for the local contrast maps. Pixels enter through addImage or
 * directly through add. They are held as exact colours at level 0 until there are too many, and
 * from then on as coarser bins. Samples are taken from either form, and the bins store weighted
 * Oklab sums, so the tests compare both forms with values worked out from rgbaToOklab. Where sums
 * or slots must match to the bit, the tests use plain equality and depend on the order of the
 * additions.
 */
#include "histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "contrast.h"
#include "images.h"
#include "synth.h"

namespace {

using fixture::viewOf;
using vl::packRgba;

// The importance stride is passed as 0, so the tests that give weights through this helper use
// images of one row. Weights over several rows need a direct addImage call, as in
// ImportanceRowsFollowTheStride.
std::unique_ptr<vl::Histogram> histogramOf(const std::vector<uint32_t>& px, int w, int h,
                                           const vl::Options& o = {},
                                           const float* importance = nullptr) {
    auto hist = vl::makeHistogram(o);
    vl::addImage(hist, viewOf(px, w, h), importance, 0);
    return hist;
}

// A colour that was never added and one stored with weight 0 both give 0.0 here. Tests that must
// tell them apart check exact.count as well. Once the histogram has switched to bins the exact map
// is empty, so this is of use at level 0 only.
double exactWeight(const vl::Histogram& h, uint32_t c) {
    const double* w = h.exact.find(c);
    return w ? *w : 0.0;
}

TEST(Histogram, MakeHistogramClampsItsOptions) {
    vl::Options o;
    o.alphaThreshold = 0;
    // The limit of 127 keeps the two snap ranges apart: 0 to 127 can go to transparent and 128 to
    // 255 to opaque without any alpha belonging to both.
    o.alphaSnap = 400;
    // Comparisons with NaN are false, so a clamp written only as comparisons could let it through.
    // The expected result is 0, which means no smoothing.
    o.smooth = std::numeric_limits<float>::quiet_NaN();
    auto h = vl::makeHistogram(o);
    EXPECT_EQ(h->alpha.threshold, 1);
    EXPECT_EQ(h->alpha.snap, 127);
    EXPECT_EQ(h->smooth, 0.0f);
    o.alphaThreshold = 999;
    o.smooth = 3;
    h = vl::makeHistogram(o);
    EXPECT_EQ(h->alpha.threshold, 255);
    EXPECT_EQ(h->smooth, 1.0f);
    EXPECT_EQ(h->level, 0);
    EXPECT_EQ(h->exact.bits, 12);
}

TEST(Histogram, EmptyViewsAddNothing) {
    std::vector<uint32_t> px(4, 0xFF0000FFu);
    auto h = vl::makeHistogram({});
    // Each of the three views below is broken in one respect only, a null pointer, a zero width or
    // a negative height, so each check has to work without the others.
    vl::ImageView v = viewOf(px, 2, 2);
    v.pixels = nullptr;
    vl::addImage(h, v, nullptr, 0);
    v = viewOf(px, 0, 2);
    vl::addImage(h, v, nullptr, 0);
    v = viewOf(px, 2, -1);
    vl::addImage(h, v, nullptr, 0);
    EXPECT_EQ(h->pixelCount, 0u);
    EXPECT_EQ(h->exact.count, 0u);
}

// Alpha 0 decides alone, whatever the colour bits hold. Such pixels raise pixelCount and
// transparentCount but get no entry in the exact map, so the samples are empty and the transparent
// share has to be read from the counter.
TEST(Histogram, TransparentPixelsAreCountedApart) {
    std::vector<uint32_t> px = {0, packRgba(1, 2, 3, 0), 0x00FFFFFFu, 0};
    auto h = histogramOf(px, 2, 2);
    EXPECT_EQ(h->transparentCount, 4.0);
    EXPECT_EQ(h->pixelCount, 4u);
    bool exact = false;
    EXPECT_TRUE(h->extractSamples(65536, &exact).empty());
}

TEST(Histogram, RunsContinueAcrossTransparentPixels) {
    const uint32_t A = packRgba(10, 20, 30, 255), B = packRgba(200, 0, 0, 255);
    std::vector<uint32_t> px = {A, 0, A, B};
    // The same row with weights (importance) takes the per-pixel path.
    std::vector<float> ones(4, 1.0f);
    // The casts give both list elements the type const float*. A bare nullptr beside a float
    // pointer would leave the loop's list without a common element type.
    for (const float* imp :
         {static_cast<const float*>(nullptr), static_cast<const float*>(ones.data())}) {
        auto h = histogramOf(px, 4, 1, {}, imp);
        EXPECT_EQ(h->exact.count, 2u);
        // The transparent pixel in the gap must not be added to the run around it: A has to weigh
        // 2, where counting the whole stretch would give 3.
        EXPECT_EQ(exactWeight(*h, A), 2.0);
        EXPECT_EQ(exactWeight(*h, B), 1.0);
        EXPECT_EQ(h->transparentCount, 1.0);
    }
}

TEST(Histogram, ImportanceScalesOrDropsPixels) {
    const uint32_t A = packRgba(10, 20, 30, 255);
    struct Case {
        float importance;
        double weight;
    } cases[] = {{2.5f, 2.5},
                 {1.0f, 1.0},
                 {-3.0f, 0.0},
                 {0.0f, 0.0},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0},
                 {-std::numeric_limits<float>::infinity(), 0.0}};
    for (const Case& c : cases) {
        std::vector<uint32_t> px = {A};
        float imp = c.importance;
        auto h = histogramOf(px, 1, 1, {}, &imp);
        EXPECT_EQ(exactWeight(*h, A), c.weight) << c.importance;
        // The weight alone reads 0 for a missing colour too, so the count shows that zero,
        // negative and NaN importance creates no entry at all. The pixel still counts in
        // pixelCount.
        EXPECT_EQ(h->exact.count, c.weight > 0 ? 1u : 0u);
        EXPECT_EQ(h->pixelCount, 1u);
    }
}

TEST(Histogram, ImportanceRowsFollowTheStride) {
    const uint32_t A = packRgba(10, 20, 30, 255), B = packRgba(40, 50, 60, 255);
    std::vector<uint32_t> px = {A, A, B, B};
    // Rows of 3 floats; the third of each row is padding.
    std::vector<float> imp = {1, 2, 99, 3, 4, 99};
    auto h = vl::makeHistogram({});
    // The stride is counted in floats, not bytes. With stride 3 the second row starts at the
    // weight 3, so B gets 3 + 4 = 7. Reading the weights as packed rows of two would give B 99 + 3
    // = 102.
    vl::addImage(h, viewOf(px, 2, 2), imp.data(), 3);
    EXPECT_EQ(exactWeight(*h, A), 3.0);
    EXPECT_EQ(exactWeight(*h, B), 7.0);
}

TEST(Histogram, SmoothingWeighsBusyPixelsDown) {
    // Centre differs by 24 from all eight neighbours: every opposite pair
    // sums to 48, so its pairDiff is 24.
    const uint32_t edge = packRgba(124, 124, 124, 255), centre = packRgba(100, 100, 100, 255);
    std::vector<uint32_t> px(9, edge);
    px[4] = centre;
    vl::Options o;
    o.smooth = 1;
    auto h = histogramOf(px, 3, 3, o);
    // The centre is the only pixel of its colour, so the weight stored for that colour is the
    // smoothed weight of this single pixel.
    EXPECT_FLOAT_EQ(float(exactWeight(*h, centre)), 0.2f);
    // Corners see the centre only diagonally; their calm pairs weigh 1.
    std::vector<uint32_t> flat(9, edge);
    // With no contrast anywhere each pixel keeps its full weight, border pixels included, and the
    // sum of nine ones is exact.
    h = histogramOf(flat, 3, 3, o);
    EXPECT_EQ(exactWeight(*h, edge), 9.0);
}

TEST(Histogram, ExactSamplesAreSortedColours) {
    std::vector<uint32_t> px;
    for (int i = 0; i < 300; ++i) {
        // The green and blue bytes hold i % 3 and i / 3, which together identify i, so the 300
        // colours are distinct. Each is added one to four times to give uneven weights.
        uint32_t c = packRgba(uint32_t(i * 7 % 256), uint32_t(i % 3), uint32_t(i / 3), 255);
        for (int r = 0; r <= i % 4; ++r)
            px.push_back(c);
    }
    // One translucent colour makes the number of entries 301 and gives the check of the opaque
    // flag a case where it must be false.
    px.push_back(packRgba(9, 9, 9, 128));
    auto h = histogramOf(px, int(px.size()), 1);
    bool exact = false;
    std::vector<vl::Sample> s = h->extractSamples(65536, &exact);
    ASSERT_TRUE(exact);
    ASSERT_EQ(s.size(), 301u);
    for (size_t i = 1; i < s.size(); ++i)
        EXPECT_LT(s[i - 1].color, s[i].color);
    for (const vl::Sample& smp : s) {
        auto o = vl::rgbaToOklab(smp.color);
        EXPECT_EQ(smp.L, o[0]);
        EXPECT_EQ(smp.alpha, o[3]);
        EXPECT_EQ(smp.opaque, vl::chanA(smp.color) == 255);
        EXPECT_EQ(double(smp.weight), exactWeight(*h, smp.color));
    }

    // 301 colours do not fit a limit of 200, so this call has to answer from bins made for the
    // occasion.
    std::vector<vl::Sample> binned = h->extractSamples(200, &exact);
    EXPECT_FALSE(exact);
    EXPECT_LE(binned.size(), 200u);
    EXPECT_GT(binned.size(), 1u);
    double total = 0;
    for (const vl::Sample& smp : binned) {
        // A bin stands for several colours, so its sample carries 0 in place of a packed colour.
        // Opaque pixels never share a bin with translucent ones, which is why the mean alpha of an
        // opaque bin is exactly 1.
        EXPECT_EQ(smp.color, 0u);
        if (smp.opaque) {
            EXPECT_EQ(smp.alpha, 1.0f);
        }
        total += smp.weight;
    }
    // Whole-number weights add without rounding, so the total must be exactly 751: 75 rounds of 1
    // + 2 + 3 + 4 copies and the single translucent pixel.
    EXPECT_EQ(total, double(px.size()));
    // Extraction leaves the histogram as it was.
    EXPECT_EQ(h->level, 0);
    EXPECT_EQ(h->exact.count, 301u);
}

TEST(Histogram, BinSamplesAverageTheirColours) {
    // Two colours of one level-1 bin, weights 1 and 3.
    const uint32_t c1 = packRgba(100, 50, 20, 255), c2 = packRgba(101, 51, 21, 255);
    const uint32_t other = packRgba(0, 0, 0, 255);
    std::vector<uint32_t> px = {c1, c2, c2, c2, other};
    auto h = histogramOf(px, 5, 1);
    bool exact = true;
    // Three colours against a limit of 2 force one binning step. At level 1 the channels are
    // halved, so (100, 50, 20) and (101, 51, 21) both land on (50, 25, 10) while black stays
    // alone.
    std::vector<vl::Sample> s = h->extractSamples(2, &exact);
    ASSERT_FALSE(exact);
    ASSERT_EQ(s.size(), 2u);
    // Sorted by bin key: black first.
    EXPECT_EQ(s[0].weight, 1.0f);
    EXPECT_EQ(s[1].weight, 4.0f);
    auto o1 = vl::rgbaToOklab(c1), o2 = vl::rgbaToOklab(c2);
    // The mean is formed in double and rounded to float once at the end. Doing the sums in float
    // could change the last bit and break the equality.
    EXPECT_EQ(s[1].L, float((1.0 * o1[0] + 3.0 * o2[0]) / 4.0));
    EXPECT_EQ(s[1].b, float((1.0 * o1[2] + 3.0 * o2[2]) / 4.0));
    EXPECT_EQ(s[1].alpha, 1.0f);
    EXPECT_TRUE(s[1].opaque);
}

TEST(Histogram, TinyLimitsStopAtTheCoarsestLevel) {
    synth::Rgba img = synth::photo(64, 64);
    // Alpha 100 is far from both ends, so snapping leaves it translucent and it needs a bin apart
    // from the opaque pixels.
    img.pixels[0] = packRgba(10, 10, 10, 100);
    auto h = histogramOf(img.pixels, img.width, img.height);
    // Neither limit can be met, because opaque and translucent colours stay apart at every level.
    // The limit is therefore a target, and a caller that passes less than 2 must be ready for more
    // samples than it asked for.
    for (size_t limit : {0u, 1u}) {
        bool exact = true;
        std::vector<vl::Sample> s = h->extractSamples(limit, &exact);
        EXPECT_FALSE(exact);
        // One opaque and one translucent bin remain at the coarsest level.
        EXPECT_EQ(s.size(), 2u);
    }
}

// Translucent alpha is divided by two per level and rounded up, so 127 and 128 both give 64 and
// alpha 1 never falls to 0, which would read as transparent. Alpha 255 keeps its own key at every
// level. Colour channels round down instead, as the last check shows: 255, 128 and 7 at level 2
// give 63, 32 and 1.
TEST(Histogram, BinKeysOfAlpha) {
    auto key = [](uint32_t a, int level) {
        return vl::chanA(vl::binKey(packRgba(0, 0, 0, a), level));
    };
    EXPECT_EQ(key(127, 1), 64u);
    EXPECT_EQ(key(128, 1), 64u);
    EXPECT_EQ(key(129, 1), 65u);
    EXPECT_EQ(key(254, 1), 127u);
    EXPECT_EQ(key(255, 1), 255u);
    EXPECT_EQ(key(255, 7), 255u);
    EXPECT_EQ(key(1, 3), 1u);
    EXPECT_EQ(vl::binKey(packRgba(255, 128, 7, 255), 2), packRgba(63, 32, 1, 255));
}

TEST(Histogram, CoarseningMatchesTheDirectKeys) {
    synth::Rng rng(7);
    for (int i = 0; i < 400; ++i) {
        uint32_t c = rng.next();
        // Transparent colours are counted apart and have no bin key to compare.
        if (vl::chanA(c) == 0) continue;
        uint32_t k = vl::binKey(c, 1);
        // k carries the result of one level into the next, so each round tests a single coarsening
        // step on the real output of the step before. Alpha 129 goes to 65 and then 33, the same
        // as 129 / 4 rounded up directly.
        for (int level = 2; level <= 8; ++level) {
            vl::ColorMap<vl::BinSums> m;
            m.reset(4);
            m.findOrInsert(k).weight = 1;
            vl::ColorMap<vl::BinSums> coarse = vl::coarserBins(m);
            ASSERT_EQ(coarse.count, 1u);
            // The map holds one entry in an unknown slot, so the scan looks for the only key that
            // is not the empty marker.
            for (size_t s = 0; s < coarse.keys.size(); ++s)
                if (coarse.keys[s] != vl::kEmptyColorKey) k = coarse.keys[s];
            ASSERT_EQ(k, vl::binKey(c, level)) << std::hex << c << " level " << level;
        }
    }
}

TEST(Histogram, BinnedSumsUseTheExactOklab) {
    // Even R, G, B and odd alpha give every colour a level-1 bin of its own,
    // so each bin's sums are its colour's Oklab exactly.
    auto h = vl::makeHistogram({});
    synth::Rng rng(11);
    std::vector<uint32_t> colors;
    for (int i = 0; i < 60000; ++i) {
        uint32_t c = rng.next() & 0xFEFEFEFEu;
        // One colour in three is opaque. The others get an odd alpha, and since the key rounds up,
        // 1, 3 and 5 go to 1, 2 and 3 without sharing.
        c |= (i % 3 == 0 ? 0xFFu : ((c >> 24) | 1u)) << 24;
        // A repeated colour would get weight 2 and sums of twice its Oklab, so repeats are left
        // out.
        if (h->exact.find(c)) continue;
        colors.push_back(c);
        h->add(c, 1.0);
    }
    vl::ColorMap<vl::BinSums> bins;
    bins.reset(12);
    h->binExactColors(bins);
    // Equal counts prove that no two colours fell into one bin, which the comparison of sums below
    // relies on.
    ASSERT_EQ(bins.count, h->exact.count);
    for (uint32_t c : colors) {
        const vl::BinSums* b = bins.find(vl::binKey(c, 1));
        ASSERT_NE(b, nullptr);
        auto o = vl::rgbaToOklab(c);
        ASSERT_EQ(b->sumL, double(o[0])) << std::hex << c;
        ASSERT_EQ(b->sumA, double(o[1])) << std::hex << c;
        ASSERT_EQ(b->sumB, double(o[2])) << std::hex << c;
        ASSERT_EQ(b->sumAlpha, double(o[3])) << std::hex << c;
    }
}

// The switch to bins against binning and coarsening done by hand on a copy
// taken just before it: the same level, slots and sums to the bit, so that
// everything read from the bins later is unchanged. Fractional weights make
// the sums depend on the order in which they are added.
TEST(Histogram, SwitchGivesTheMapsOfBinningAndCoarsening) {
    struct Case {
        const char* name;
        bool random;  // random colours give more level-1 bins than the limit
    };
    for (const Case& t : {Case{"few level-1 bins", false}, Case{"coarsened at once", true}}) {
        SCOPED_TRACE(t.name);
        synth::Rng rng(5);
        // Without random colours, blocks of 2 x 2 x 2 neighbouring opaque colours share a bin,
        // which keeps the bins within the limit. In the random case each call draws from the
        // generator whatever i is, and every fourth colour keeps its random alpha with the lowest
        // bit set so that it cannot be 0.
        auto colorOf = [&](uint32_t i) {
            if (!t.random) return 0xFF000000u | i;
            uint32_t c = rng.next();
            return i % 4 == 0 ? c | 0x01000000u : c | 0xFF000000u;
        };
        auto h = vl::makeHistogram({});
        uint32_t i = 0;
        // The loop runs on the number of stored colours, not on i, because random colours can
        // repeat.
        while (h->exact.count < vl::kMaxExactColors) {
            h->add(colorOf(i), 0.1 + double(i % 7) * 0.37);
            ++i;
        }
        uint32_t next = colorOf(i);
        // Only a new colour makes the full map overflow. A known one would just gain weight and
        // leave the histogram at level 0.
        while (h->exact.find(next))
            next = colorOf(++i);

        vl::Histogram ref = *h;
        // The overflowing colour goes into the exact map before the binning, since its place in
        // that map decides when its share is added to the sums.
        ref.exact.findOrInsert(next) += 0.75;
        ref.level = 1;
        ref.bins.reset(12);
        ref.binExactColors(ref.bins);
        // This must be noted before the loop below, which brings the count under the limit and so
        // removes the evidence.
        const bool coarsened = ref.bins.count > vl::kMaxBins;
        ASSERT_EQ(coarsened, t.random);
        while (ref.bins.count > vl::kMaxBins)
            ref.coarsen();

        h->add(next, 0.75);
        ASSERT_EQ(h->level, ref.level);
        EXPECT_EQ(h->exact.count, 0u);
        ASSERT_EQ(h->bins.bits, ref.bins.bits);
        ASSERT_EQ(h->bins.count, ref.bins.count);
        // The whole key arrays are compared, empty slots included, so the entries must sit in the
        // same slots and not merely be the same set.
        ASSERT_EQ(h->bins.keys, ref.bins.keys);
        for (size_t s = 0; s < ref.bins.keys.size(); ++s) {
            const vl::BinSums &a = h->bins.values[s], &b = ref.bins.values[s];
            ASSERT_EQ(a.weight, b.weight) << s;
            ASSERT_EQ(a.sumL, b.sumL) << s;
            ASSERT_EQ(a.sumA, b.sumA) << s;
            ASSERT_EQ(a.sumB, b.sumB) << s;
            ASSERT_EQ(a.sumAlpha, b.sumAlpha) << s;
        }
    }
}

TEST(Histogram, SwitchesToBinsPastAMillionColours) {
    auto h = vl::makeHistogram({});
    // Opaque colours numbered by their R, G, B bytes.
    for (uint32_t i = 0; i < 0x100000; ++i)
        h->add(0xFF000000u | i, 1.0);
    EXPECT_EQ(h->level, 0);
    EXPECT_EQ(h->exact.count, 0x100000u);
    // The map holds 0x100000 colours without switching, and the next new one moves everything into
    // bins and clears it.
    h->add(0xFF000000u | 0x100000u, 1.0);
    EXPECT_EQ(h->level, 1);
    EXPECT_EQ(h->exact.count, 0u);
    EXPECT_LE(h->bins.count, vl::kMaxBins);
    // A colour seen before goes to its bin now.
    h->add(0xFF000000u, 5.0);
    EXPECT_EQ(h->exact.count, 0u);
    double total = 0;
    for (size_t s = 0; s < h->bins.keys.size(); ++s)
        if (h->bins.keys[s] != vl::kEmptyColorKey) total += h->bins.values[s].weight;
    // No weight may get lost in the switch: 1048577 colours of weight 1 and the later 5 make
    // 1048582.
    EXPECT_EQ(total, double(0x100001 + 5));
    bool exact = true;
    // Even with a generous limit the answer is not exact, because the single colours are gone
    // after the switch.
    EXPECT_FALSE(h->extractSamples(1u << 20, &exact).empty());
    EXPECT_FALSE(exact);
}

TEST(LocalContrast, SinglePixelAndThinLine) {
    std::vector<uint32_t> one = {packRgba(200, 10, 10, 255)};
    // Edges are repeated, so a lone pixel is compared only with itself and both maps hold 0.
    vl::ContrastMaps m = vl::localContrast(viewOf(one, 1, 1), {}, true, true);
    ASSERT_EQ(m.maxDiff.size(), 1u);
    EXPECT_EQ(m.maxDiff[0], 0);
    EXPECT_EQ(m.pairDiff[0], 0);

    // A white column on black, 5 x 4.
    const uint32_t black = packRgba(0, 0, 0, 255), white = packRgba(255, 255, 255, 255);
    std::vector<uint32_t> px(20, black);
    for (int y = 0; y < 4; ++y)
        px[size_t(y * 5 + 2)] = white;
    m = vl::localContrast(viewOf(px, 5, 4), {}, true, true);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(m.maxDiff[size_t(y * 5 + 2)], 255);
        // The neighbours above and below a line pixel are white too, so that opposite pair is calm
        // and pairDiff is 0, although black on either side makes maxDiff 255. Column 1 touches the
        // line and column 0 does not.
        EXPECT_EQ(m.pairDiff[size_t(y * 5 + 2)], 0);
        EXPECT_EQ(m.maxDiff[size_t(y * 5 + 0)], 0);
        EXPECT_EQ(m.maxDiff[size_t(y * 5 + 1)], 255);
    }
}

TEST(LocalContrast, MapsAreOnlyMadeWhenAsked) {
    std::vector<uint32_t> px(6, packRgba(1, 2, 3, 255));
    vl::ContrastMaps m = vl::localContrast(viewOf(px, 3, 2), {}, false, false);
    // The size is filled in even when neither map is asked for, so an empty vector does not mean
    // an empty image.
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(m.height, 2);
    EXPECT_TRUE(m.maxDiff.empty());
    EXPECT_TRUE(m.pairDiff.empty());
    m = vl::localContrast(viewOf(px, 3, 2), {}, true, false);
    EXPECT_EQ(m.maxDiff.size(), 6u);
    EXPECT_TRUE(m.pairDiff.empty());
}

TEST(LocalContrast, ComparesPremultipliedColours) {
    // Red and blue at alpha 1 differ by 255 straight but by 1 premultiplied;
    // the transparent pixel reads as 0.
    std::vector<uint32_t> px = {packRgba(255, 0, 0, 1), packRgba(0, 0, 255, 1), 0};
    // Default AlphaSettings leave alpha 1 as it is. Snapping it to 0 would make all three pixels
    // equal and both expected values 0.
    vl::ContrastMaps m = vl::localContrast(viewOf(px, 3, 1), {}, true, true);
    EXPECT_EQ(m.maxDiff[0], 1);  // alpha 1 against alpha 1, colour 1 against 0
    EXPECT_EQ(m.maxDiff[2], 1);
}

}  // namespace
