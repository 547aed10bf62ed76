/*
 * Builds palettes from small images with known colours and from generated pictures, and checks
 * entries, shares, slots and progress reports. The helper build runs the whole path: options make
 * a histogram, one image is added, and buildPalette turns it into colours with one share each and
 * the index of the transparent entry. Images with few colours take a shortcut that keeps them as
 * they are, the others are clustered, and the list of progress values tells which path ran. Fixed
 * colours are checked against a plain reference that applies the alpha rule, the bit format,
 * duplicate removal and the budget in that order.
 */
#include "palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "images.h"
#include "synth.h"

namespace {

using vl::packRgba;

// ok is what buildPalette returned, and progress holds the reported values in call order, so its
// size is the number of calls made before the build ended.
struct Built {
    vl::Palette palette;
    bool ok = false;
    std::vector<float> progress;
};

// cancelAtCall counts progress calls from 0. The default of -1 matches no call, so the build runs
// through.
Built build(const std::vector<uint32_t>& px, int w, int h, const vl::Options& o,
            int cancelAtCall = -1) {
    const vl::ImageView v = fixture::viewOf(px, w, h);
    auto hist = vl::makeHistogram(o);
    vl::addImage(hist, v, nullptr, 0);
    Built b;
    vl::ProgressFn progress = [&](float f) {
        b.progress.push_back(f);
        // The value is stored before the test, so the current call has index size - 1. With
        // cancelAtCall 2 the third call returns false and three values have been kept.
        return int(b.progress.size()) - 1 != cancelAtCall;
    };
    // The old contents make sure that buildPalette replaces what it is given, also when it is
    // cancelled and has to leave the palette empty.
    b.palette.colors = {1, 2, 3};  // overwritten
    b.ok = vl::buildPalette(hist, o, b.palette, progress);
    return b;
}

Built build(const synth::Rgba& img, const vl::Options& o, int cancelAtCall = -1) {
    return build(img.pixels, img.width, img.height, o, cancelAtCall);
}

// 12 opaque colours, colour i on i + 1 pixels, 78 pixels in all.
std::vector<uint32_t> twelveColours() {
    std::vector<uint32_t> px;
    // The red byte 20 * i differs for each colour, so none of them merge. The last one is (220,
    // 35, 79), as 847 % 256 is 79.
    for (uint32_t i = 0; i < 12; ++i)
        for (uint32_t r = 0; r <= i; ++r)
            px.push_back(packRgba(20 * i, 255 - 20 * i, (i * 77) % 256, 255));
    return px;
}

void expectLumaOrder(const vl::Palette& p) {
    for (size_t i = 1; i < p.colors.size(); ++i) {
        // The transparent entry is placed by option or by pin, not by lightness, so both pairs
        // that touch it are skipped. An index of -1 matches no pair, since i starts at 1.
        if (int(i) == p.transparentIndex || int(i) - 1 == p.transparentIndex) continue;
        EXPECT_LE(vl::rgbToOklab(p.colors[i - 1])[0], vl::rgbToOklab(p.colors[i])[0]) << i;
    }
}

TEST(Palette, FewColoursAreTakenAsTheyAre) {
    std::vector<uint32_t> px = twelveColours();
    Built b = build(px, int(px.size()), 1, {});
    ASSERT_TRUE(b.ok);
    const vl::Palette& p = b.palette;
    ASSERT_EQ(p.colors.size(), 12u);
    EXPECT_EQ(p.transparentIndex, -1);
    expectLumaOrder(p);
    for (uint32_t i = 0; i < 12; ++i) {
        uint32_t c = packRgba(20 * i, 255 - 20 * i, (i * 77) % 256, 255);
        // The entries are sorted by lightness, so the slot has to be looked up. Shares run
        // parallel to colors, and colour 3, for example, must have 4 / 78.
        auto it = std::find(p.colors.begin(), p.colors.end(), c);
        ASSERT_NE(it, p.colors.end()) << i;
        EXPECT_FLOAT_EQ(p.shares[size_t(it - p.colors.begin())], float(i + 1) / 78.0f);
    }
    // The exact path reports no clustering step.
    EXPECT_EQ(b.progress, (std::vector<float>{0.0f, 0.1f, 1.0f}));
}

TEST(Palette, TransparentEntryPlacement) {
    std::vector<uint32_t> px = twelveColours();
    px.push_back(0);
    const float T = 1.0f / 79.0f;
    // colors is the budget given to the build, while size and index describe the expected palette.
    // An index of -1 means that there is no transparent entry.
    struct Case {
        const char* name;
        bool first;
        bool reserve;
        int colors;
        uint8_t mode;
        bool transparentPixel;
        int size;
        int index;
    } cases[] = {
        {"first", true, false, 256, 0, true, 13, 0},
        {"last", false, false, 256, 0, true, 13, 12},
        {"reserved", true, true, 256, 0, false, 13, 0},
        {"ignore", true, true, 256, 2, true, 13, -1},  // the pixel reads as black
        {"one colour", true, false, 1, 0, true, 1, 0},
    };
    for (const Case& c : cases) {
        vl::Options o;
        o.transparentFirst = c.first;
        o.reserveTransparent = c.reserve;
        o.colors = c.colors;
        o.alphaMode = c.mode;
        std::vector<uint32_t> img = px;
        // Without its last pixel the image has no transparency, so the entry exists only because
        // it is reserved, and its share is 0.
        if (!c.transparentPixel) img.pop_back();
        Built b = build(img, int(img.size()), 1, o);
        const vl::Palette& p = b.palette;
        ASSERT_EQ(int(p.colors.size()), c.size) << c.name;
        EXPECT_EQ(p.transparentIndex, c.index) << c.name;
        if (c.index >= 0) {
            EXPECT_EQ(p.colors[size_t(c.index)], 0u) << c.name;
            EXPECT_FLOAT_EQ(p.shares[size_t(c.index)], c.transparentPixel ? T : 0.0f) << c.name;
        }
        for (size_t i = 0; i < p.colors.size(); ++i)
            if (int(i) != c.index) {
                EXPECT_EQ(vl::chanA(p.colors[i]), 255u) << c.name;
            }
        double sum = std::accumulate(p.shares.begin(), p.shares.end(), 0.0);
        // With a budget of one, the transparent entry takes the only slot and reports its own 1 /
        // 79, so the shares cannot add up to 1 there.
        if (c.size > 1) {
            EXPECT_NEAR(sum, 1.0, 1e-6) << c.name;
        }
    }
}

TEST(Palette, FixedColours) {
    std::vector<uint32_t> px = twelveColours();
    const uint32_t red = packRgba(255, 0, 0, 255);
    vl::Options o;
    o.colors = 16;
    // The list mixes the ways an index can be given: 5 pins red, the second red is dropped and its
    // 9 with it, 40 lies beyond the finished palette and so pins nothing, and -1 leaves the slot
    // open.
    o.fixedColors = {
        {red, 5}, {red, 9}, {packRgba(1, 2, 3, 255), 40}, {packRgba(9, 9, 9, 100), -1}};
    Built b = build(px, int(px.size()), 1, o);
    const vl::Palette& p = b.palette;
    // 12 image colours and three fixed ones (the duplicate dropped).
    ASSERT_EQ(p.colors.size(), 15u);
    EXPECT_EQ(p.colors[5], red);
    EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), red), 1);
    EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), packRgba(1, 2, 3, 255)), 1);
    EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), packRgba(9, 9, 9, 100)), 1);
    EXPECT_EQ(p.transparentIndex, -1);
    // Fixed colours no pixel uses stay, with no share.
    EXPECT_EQ(p.shares[5], 0.0f);

    // Pinned slots hold under every order.
    for (uint8_t order : {0, 1, 2, 3, 9}) {
        o.order = order;
        Built r = build(px, int(px.size()), 1, o);
        EXPECT_EQ(r.palette.colors[5], red) << int(order);
    }
}

TEST(Palette, FixedTransparentSlots) {
    std::vector<uint32_t> px = twelveColours();
    const uint32_t red = packRgba(255, 0, 0, 255);
    // The image always has twelve opaque colours and one transparent pixel, which makes 13
    // entries. A case with red in it expects 14.
    struct Case {
        const char* name;
        std::vector<vl::FixedColor> fixed;
        bool first;
        int transparentIndex;
        int redIndex;  // -1: anywhere but the transparent slot
        size_t size;
    } cases[] = {
        {"alpha 0 pins it", {{packRgba(5, 5, 5, 0), 3}}, true, 3, -1, 13},
        {"alpha 0 anywhere", {{packRgba(5, 5, 5, 0), -1}, {red, -1}}, false, 13, -1, 14},
        {"second alpha 0 ignored", {{packRgba(5, 5, 5, 0), 4}, {0, 2}}, true, 4, -1, 13},
        {"snapped to 0", {{packRgba(5, 5, 5, 6), 7}}, true, 7, -1, 13},
        // The transparent entry takes slot 0; the red one joins the others.
        {"pinned slot taken", {{red, 0}}, true, 0, -1, 14},
        {"pinned slot free", {{red, 0}}, false, 13, 0, 14},
    };
    for (const Case& c : cases) {
        vl::Options o;
        o.fixedColors = c.fixed;
        o.transparentFirst = c.first;
        std::vector<uint32_t> img = px;
        img.push_back(0);
        Built b = build(img, int(img.size()), 1, o);
        const vl::Palette& p = b.palette;
        ASSERT_EQ(p.colors.size(), c.size) << c.name;
        EXPECT_EQ(p.transparentIndex, c.transparentIndex) << c.name;
        // The colour bits of a fixed transparent colour are discarded, so (5, 5, 5, 0) is stored
        // as plain 0, and the count below shows that two requests still give one entry.
        EXPECT_EQ(p.colors[size_t(c.transparentIndex)], 0u) << c.name;
        EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), 0u), 1) << c.name;
        if (c.redIndex >= 0) {
            EXPECT_EQ(p.colors[size_t(c.redIndex)], red) << c.name;
        }
        // Only the two pinned cases have red in front. Whether or not it got its slot, it must be
        // in the palette exactly once.
        if (c.fixed[0].rgba == red) {
            EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), red), 1) << c.name;
        }
    }
}

TEST(Palette, FixedColoursBeyondTheBudgetAreCut) {
    std::vector<uint32_t> px = twelveColours();
    px.push_back(0);
    vl::Options o;
    o.colors = 3;
    o.fixedColors = {
        {packRgba(1, 1, 1, 255), -1}, {packRgba(2, 2, 2, 255), -1}, {packRgba(3, 3, 3, 255), -1}};
    Built b = build(px, int(px.size()), 1, o);
    const vl::Palette& p = b.palette;
    // Budget 2 after the transparent entry: the last fixed colour goes.
    ASSERT_EQ(p.colors.size(), 3u);
    EXPECT_EQ(p.transparentIndex, 0);
    EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), packRgba(3, 3, 3, 255)), 0);
    EXPECT_EQ(std::count(p.colors.begin(), p.colors.end(), packRgba(1, 1, 1, 255)), 1);
}

// The fixed colours that become entries, by their definition: in list
// order, each under the alpha rule and the bit format; one that is now
// transparent is no entry but asks for the transparent one; a colour already
// listed is dropped, its index with it; the list is cut to the budget.
struct ListedFixed {
    std::vector<vl::FixedColor> colors;
    // Kept apart from colors because the transparent entry uses up budget but has no place in the
    // list order.
    bool transparent = false;
};

ListedFixed listedFixedColours(const vl::Options& o) {
    ListedFixed out;
    uint32_t format = o.paletteBits;
    // The top byte of the format is the number of alpha bits, and it counts only in full alpha
    // mode. In the other modes it becomes 8, which leaves alpha unchanged: 0x01080808 turns into
    // 0x08080808.
    if (o.alphaMode != uint8_t(vl::AlphaMode::Full)) format = (format & 0x00FFFFFFu) | 8u << 24;
    for (const vl::FixedColor& f : o.fixedColors) {
        int a = int(vl::chanA(f.rgba));
        // Binary mode compares with the threshold and knows only 0 and 255. The other modes snap
        // the two ends: with a width of 8, alpha 247 and above becomes 255, 8 and below becomes 0,
        // and the rest stays.
        if (o.alphaMode == uint8_t(vl::AlphaMode::Binary))
            a = a >= o.alphaThreshold ? 255 : 0;
        else
            a = a >= 255 - o.alphaSnap ? 255 : a <= o.alphaSnap ? 0 : a;
        const uint32_t c = vl::roundToBitFormat((f.rgba & 0x00FFFFFFu) | uint32_t(a) << 24, format);
        // The test comes after the rounding, because few alpha bits can turn a translucent colour
        // transparent. A test on the original alpha would miss those.
        if (vl::chanA(c) == 0) {
            out.transparent = true;
            continue;
        }
        bool duplicate = false;
        for (const vl::FixedColor& e : out.colors)
            duplicate = duplicate || e.rgba == c;
        // The first of several equal colours is kept with its own index, so a pin on a later
        // duplicate has no effect.
        if (!duplicate) out.colors.push_back({c, f.index});
    }
    // The budget is known only after the whole list is read, since a transparent colour at the
    // very end still costs one slot. With 256 colours and a transparent one, 255 listed colours
    // remain.
    const size_t budget = size_t(o.colors - (out.transparent ? 1 : 0));
    if (out.colors.size() > budget) out.colors.resize(budget);
    return out;
}

// With no pixels, no pinned slot and no order, the palette is the listed
// fixed colours in list order (then the transparent entry when asked for).
TEST(Palette, FixedColoursListedOnceInTheirOrder) {
    const uint32_t red = packRgba(255, 0, 0, 255);
    struct Case {
        const char* name;
        uint8_t alphaMode;
        uint32_t paletteBits;
        int colors;
        std::vector<vl::FixedColor> fixed;
        size_t size;  // of the palette
    };
    // In the binary case, alpha 200 and 255 both become 255 and so give one colour, alpha 40 asks
    // for the transparent entry and (1, 2, 3) stays: three entries in all. In the rgb565 case, the
    // colours pair up, first with third and second with fourth.
    std::vector<Case> cases = {
        {"the later duplicate and its index go", 0, 0x08080808u, 16, {{red, -1}, {red, 5}}, 1},
        {"equal once rounded to rgb565",
         0,
         0x08050605u,
         16,
         {{packRgba(200, 100, 50, 255), -1},
          {packRgba(17, 17, 17, 255), -1},
          {packRgba(201, 101, 49, 255), -1},
          {packRgba(16, 18, 16, 255), -1}},
         2},
        {"equal under the binary alpha rule",
         uint8_t(vl::AlphaMode::Binary),
         0x08080808u,
         16,
         {{packRgba(10, 20, 30, 200), -1},
          {packRgba(10, 20, 30, 40), -1},
          {packRgba(10, 20, 30, 255), -1},
          {packRgba(1, 2, 3, 128), -1}},
         3},
    };
    {
        // Thousands of colours from a few hundred values, rounded to 4 bits
        // a channel and snapped: many duplicates, some transparent, and more
        // listed colours than the budget.
        Case c{"many repeats", 0, 0x04040404u, 256, {}, 256};
        synth::Rng rng(11);
        std::vector<uint32_t> values(700);
        for (uint32_t& v : values)
            v = rng.next();
        // Picking 5000 times from 700 values makes repeats certain, and it leaves equal colours
        // far apart in the list, where comparing neighbours would not find them.
        for (int i = 0; i < 5000; ++i)
            c.fixed.push_back({values[rng.next() % values.size()], -1});
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::Options o;
        o.alphaMode = c.alphaMode;
        o.paletteBits = c.paletteBits;
        o.colors = c.colors;
        o.order = uint8_t(vl::PaletteOrder::None);
        o.transparentFirst = false;
        o.fixedColors = c.fixed;
        const ListedFixed listed = listedFixedColours(o);
        std::vector<uint32_t> expected;
        for (const vl::FixedColor& f : listed.colors)
            expected.push_back(f.rgba);
        if (listed.transparent) expected.push_back(0u);
        // An empty image adds nothing to the histogram, so the palette shows the fixed colours
        // alone.
        Built b = build({}, 0, 0, o);
        EXPECT_EQ(b.palette.colors, expected);
        // The size written in the case does not come from the reference, so a slip that the
        // reference shares with the build would still show up here.
        EXPECT_EQ(b.palette.colors.size(), c.size);
    }
}

// Rounding an entry a second time must change nothing, which is true just when the entry already
// lies on the grid of the format.
TEST(Palette, EntriesFitTheBitFormat) {
    synth::Rgba img = synth::photo(64, 64, 11);
    vl::Options o;
    o.colors = 32;
    o.paletteBits = 0x08050605u;
    Built b = build(img, o);
    ASSERT_EQ(b.palette.colors.size(), 32u);
    for (uint32_t c : b.palette.colors)
        EXPECT_EQ(vl::roundToBitFormat(c, 0x08050605u), c) << std::hex << c;

    // Few colours: the exact path rounds them; equal roundings merge.
    std::vector<uint32_t> px = {packRgba(10, 10, 10, 255), packRgba(12, 10, 12, 255),
                                packRgba(200, 100, 50, 255)};
    b = build(px, 3, 1, o);
    // On the 31 steps of a 5-bit channel, 10 and 12 lie at about 1.2 and 1.5, both nearest to step
    // 1, so the first two colours become one.
    ASSERT_EQ(b.palette.colors.size(), 2u);
    for (uint32_t c : b.palette.colors)
        EXPECT_EQ(vl::roundToBitFormat(c, 0x08050605u), c);
}

// Binary alpha is 0 or 255 already, so a format with one alpha bit must give the same palette as
// the default format.
TEST(Palette, AlphaBitsCountOnlyWithFullAlpha) {
    synth::Rgba img = synth::spriteSheet(128, 64);
    vl::Options o;
    o.colors = 24;
    o.alphaMode = 1;
    Built plain = build(img, o);
    o.paletteBits = 0x01080808u;
    Built oneBit = build(img, o);
    EXPECT_EQ(plain.palette.colors, oneBit.palette.colors);
    EXPECT_EQ(plain.palette.transparentIndex, 0);
}

TEST(Palette, TranslucentColoursThatRoundToTransparent) {
    // Four opaque colours and one at alpha 60, which a 1-bit alpha turns
    // transparent: the transparent entry is needed and the four colours no
    // longer fit beside it, so they are clustered (the translucent cluster
    // rounds to transparent as well).
    std::vector<uint32_t> px = {packRgba(255, 0, 0, 255), packRgba(0, 255, 0, 255),
                                packRgba(0, 0, 255, 255), packRgba(255, 255, 255, 255),
                                packRgba(90, 90, 90, 60)};
    vl::Options o;
    o.colors = 4;
    o.paletteBits = 0x01050505u;
    Built b = build(px, 5, 1, o);
    const vl::Palette& p = b.palette;
    // The clusters are rounded after they are formed. The translucent one becomes transparent and
    // falls together with the entry already there, so the palette may end up with one colour less
    // than the budget.
    ASSERT_GE(p.colors.size(), 3u);
    ASSERT_LE(p.colors.size(), 4u);
    EXPECT_EQ(p.transparentIndex, 0);
    EXPECT_EQ(p.colors[0], 0u);
    // The shortcut reports just 0, 0.1 and 1. More than three calls with 0.2 in third place
    // therefore prove that the colours were clustered.
    ASSERT_GT(b.progress.size(), 3u);
    EXPECT_EQ(b.progress[2], 0.2f);
    for (size_t i = 1; i < p.colors.size(); ++i)
        EXPECT_EQ(vl::chanA(p.colors[i]), 255u);

    // With room for all, the shortcut still holds and adds the transparent entry.
    o.colors = 5;
    b = build(px, 5, 1, o);
    ASSERT_EQ(b.palette.colors.size(), 5u);
    EXPECT_EQ(b.palette.transparentIndex, 0);
    EXPECT_EQ(b.progress, (std::vector<float>{0.0f, 0.1f, 1.0f}));
}

TEST(Palette, QualityIsClamped) {
    synth::Rgba img = synth::photo(48, 48, 12);
    auto at = [&](int q) {
        vl::Options o;
        o.colors = 24;
        o.quality = q;
        return build(img, o).palette.colors;
    };
    EXPECT_EQ(at(150), at(100));
    EXPECT_EQ(at(-5), at(0));
    // Without this check the two above would also pass if quality had no effect whatever.
    EXPECT_NE(at(0), at(100));
}

TEST(Palette, ClusteringGivesDistinctUsedEntries) {
    synth::Rgba img = synth::photo(96, 96, 13);
    for (int colors : {2, 16, 256}) {
        vl::Options o;
        o.colors = colors;
        Built b = build(img, o);
        ASSERT_TRUE(b.ok);
        const vl::Palette& p = b.palette;
        EXPECT_EQ(int(p.colors.size()), colors);
        // Sorting a copy brings equal colours next to each other. The palette itself must keep its
        // order, because the shares go by position.
        std::vector<uint32_t> sorted = p.colors;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        // An entry without pixels would waste a slot that clustering could have used. Only fixed
        // or reserved entries may have a share of 0.
        for (float s : p.shares)
            EXPECT_GT(s, 0.0f);
        EXPECT_NEAR(std::accumulate(p.shares.begin(), p.shares.end(), 0.0), 1.0, 1e-5);
        expectLumaOrder(p);
        // Progress: the three set-up steps, then rising through the
        // refinement to 1.
        ASSERT_GE(b.progress.size(), 4u);
        EXPECT_EQ(b.progress[0], 0.0f);
        EXPECT_EQ(b.progress[1], 0.1f);
        EXPECT_EQ(b.progress[2], 0.2f);
        EXPECT_EQ(b.progress.back(), 1.0f);
        EXPECT_TRUE(std::is_sorted(b.progress.begin(), b.progress.end()));
    }
}

TEST(Palette, TranslucentClassesAndShares) {
    synth::Rgba img = synth::spriteSheet(256, 128);
    vl::Options o;
    o.colors = 64;
    Built b = build(img, o);
    const vl::Palette& p = b.palette;
    ASSERT_EQ(p.colors.size(), 64u);
    ASSERT_EQ(p.transparentIndex, 0);
    // Alpha up to the snap width (8) reads as transparent.
    size_t transparentPixels = size_t(std::count_if(img.pixels.begin(), img.pixels.end(),
                                                    [](uint32_t c) { return vl::chanA(c) <= 8; }));
    // The division is done in double and narrowed at the end. Pixels snapped to transparent count
    // in this share along with those at alpha 0.
    EXPECT_FLOAT_EQ(p.shares[0], float(double(transparentPixels) / double(img.pixels.size())));
    int translucent = 0;
    for (size_t i = 1; i < p.colors.size(); ++i) {
        EXPECT_NE(vl::chanA(p.colors[i]), 0u);
        // The comparison adds 1 for each translucent entry, as true converts to 1.
        translucent += vl::chanA(p.colors[i]) < 255;
    }
    EXPECT_GT(translucent, 0);
    // The upper bound makes sure that the translucent pixels do not crowd the opaque colours out
    // of the 63 slots they share.
    EXPECT_LT(translucent, 40);
}

TEST(Palette, Orders) {
    std::vector<uint32_t> px = twelveColours();
    vl::Options o;
    o.order = 1;  // Freq: colour 11 has the most pixels
    Built b = build(px, int(px.size()), 1, o);
    // Equal shares are allowed, so only a rise from one entry to the next is an error.
    for (size_t i = 1; i < b.palette.shares.size(); ++i)
        EXPECT_GE(b.palette.shares[i - 1], b.palette.shares[i]);
    EXPECT_EQ(b.palette.colors[0], packRgba(220, 35, (11 * 77) % 256, 255));

    o.order = 3;  // None: build order, the ascending packed values of the shortcut
    b = build(px, int(px.size()), 1, o);
    EXPECT_TRUE(std::is_sorted(b.palette.colors.begin(), b.palette.colors.end()));

    o.order = 2;  // Hue: near-greys first, then by hue angle
    std::vector<uint32_t> hues = {packRgba(0, 0, 255, 255), packRgba(128, 128, 128, 255),
                                  packRgba(255, 0, 0, 255), packRgba(0, 255, 0, 255),
                                  packRgba(20, 20, 20, 255)};
    b = build(hues, 5, 1, o);
    // The greys have no useful hue, so they come first and are ordered by lightness, 20 before
    // 128.
    std::vector<uint32_t> expect = {packRgba(20, 20, 20, 255), packRgba(128, 128, 128, 255)};
    std::vector<std::pair<float, uint32_t>> coloured;
    for (uint32_t c : {hues[0], hues[2], hues[3]}) {
        auto lab = vl::rgbToOklab(c);
        // The angle is atan2 of b over a in Oklab and runs from -pi to pi, so the order starts at
        // the negative angles: blue at about -1.7, then red at 0.5 and green at 2.5.
        coloured.push_back({std::atan2(lab[2], lab[1]), c});
    }
    std::sort(coloured.begin(), coloured.end());
    for (auto& [angle, c] : coloured)
        expect.push_back(c);
    EXPECT_EQ(b.palette.colors, expect);
}

TEST(Palette, EntryComparators) {
    // The second argument is the position in the palette, the last tie-breaker. It makes two
    // entries with the same colour compare unequal, so a sort gives the same result on each run.
    vl::EntryKey a = vl::entryKey(packRgba(50, 50, 50, 255), 0);
    vl::EntryKey b = vl::entryKey(packRgba(50, 50, 50, 128), 1);
    vl::EntryKey c = vl::entryKey(packRgba(50, 50, 50, 128), 2);
    // b goes before a although its position is later, which shows that alpha is compared before
    // position.
    EXPECT_TRUE(vl::lumaLess(b, a));  // equal L: lower alpha first
    EXPECT_TRUE(vl::lumaLess(b, c));  // then position
    EXPECT_FALSE(vl::lumaLess(c, b));
    vl::EntryKey red = vl::entryKey(packRgba(255, 0, 0, 255), 3);
    // A grey goes before any colour with a hue, and the reverse call must be false for the
    // comparator to be usable in a sort.
    EXPECT_TRUE(vl::hueLess(a, red));
    EXPECT_FALSE(vl::hueLess(red, a));
    const bool darker =
        vl::rgbToOklab(packRgba(50, 50, 50, 255))[0] < vl::rgbToOklab(packRgba(255, 0, 0, 255))[0];
    EXPECT_EQ(vl::lumaLess(a, red), darker);
}

TEST(Palette, Cancellation) {
    synth::Rgba img = synth::photo(48, 48, 14);
    vl::Options o;
    o.colors = 16;
    Built full = build(img, o);
    // The full run tells how many progress calls there are, so that the cases below can reach the
    // last call but one without a fixed number.
    const size_t calls = full.progress.size();
    for (int at : {0, 1, 2, 3, int(calls) - 2}) {
        Built b = build(img, o, at);
        EXPECT_FALSE(b.ok) << at;
        EXPECT_TRUE(b.palette.colors.empty()) << at;
        EXPECT_TRUE(b.palette.shares.empty()) << at;
        EXPECT_EQ(b.palette.transparentIndex, -1) << at;
        // The build must stop at the first false: cancelled at call 3, it has made four calls and
        // no more.
        EXPECT_EQ(b.progress.size(), size_t(at + 1)) << at;
    }
    // Cancelled at the last call: the palette is complete all the same.
    Built last = build(img, o, int(calls) - 1);
    // ok is false although the palette is filled, so the return value reports the cancellation and
    // says nothing about whether there are entries.
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.palette.colors, full.palette.colors);
}

TEST(Palette, EmptyHistogramGivesOneBlackEntry) {
    std::vector<uint32_t> none;
    Built b = build(none, 0, 0, {});
    EXPECT_TRUE(b.ok);
    // A palette is never left empty after a finished build. With nothing to show it gets one
    // opaque black entry, whose share is 0 as no pixel uses it.
    EXPECT_EQ(b.palette.colors, (std::vector<uint32_t>{0xFF000000u}));
    EXPECT_EQ(b.palette.shares, (std::vector<float>{0.0f}));
    EXPECT_EQ(b.palette.transparentIndex, -1);
    // A null histogram reads as an empty one.
    std::unique_ptr<vl::Histogram> null;
    vl::Palette p;
    // The empty progress function is accepted too, so a caller without interest in progress passes
    // {}.
    EXPECT_TRUE(vl::buildPalette(null, {}, p, {}));
    EXPECT_EQ(p.colors.size(), 1u);
    // Only transparent pixels: the transparent entry alone.
    std::vector<uint32_t> clear(4, 0);
    b = build(clear, 2, 2, {});
    EXPECT_EQ(b.palette.colors, (std::vector<uint32_t>{0u}));
    EXPECT_EQ(b.palette.transparentIndex, 0);
    // Transparent pixels count towards the total that shares are measured against, so here the
    // single entry holds all of it.
    EXPECT_EQ(b.palette.shares[0], 1.0f);
}

TEST(Palette, MinimumDistanceSeparatesEntries) {
    synth::Rgba img = synth::photo(64, 64, 15);
    vl::Options o;
    o.colors = 32;
    o.minDistance = 0.1f;
    Built b = build(img, o);
    const vl::Palette& p = b.palette;
    // Entries that would come too close are given up and not replaced, so the palette stays below
    // its budget.
    EXPECT_LT(p.colors.size(), 32u);
    for (size_t i = 0; i < p.colors.size(); ++i)
        for (size_t j = i + 1; j < p.colors.size(); ++j) {
            auto x = vl::rgbaToOklab(p.colors[i]), y = vl::rgbaToOklab(p.colors[j]);
            float d = 0;
            for (int k = 0; k < 4; ++k)
                d += (x[size_t(k)] - y[size_t(k)]) * (x[size_t(k)] - y[size_t(k)]);
            // The distance covers L, a, b and alpha. The bound is a little under the 0.1 asked
            // for, because the entries are rounded to bytes and may move slightly closer.
            EXPECT_GT(std::sqrt(d), 0.09f) << i << " " << j;
        }
}

TEST(Palette, RerunsAreBitIdentical) {
    synth::Rgba img = synth::photo(80, 80, 16);
    // The top 20 rows become a translucent ramp with alpha from 5 to 233 in steps of 12. The first
    // row falls under the snap width and reads as transparent, so all three kinds of pixel take
    // part.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            img.pixels[size_t(y * 80 + x)] =
                packRgba(uint32_t(x * 3), 40, 200, uint32_t(y * 12 + 5));
    vl::Options o;
    o.colors = 48;
    o.quality = 90;
    // Several weighting options are on together with fixed colours and a reduced bit format, so
    // that a difference between runs in any of these steps would reach the result.
    o.detail = 1;
    o.smooth = 0.5f;
    o.balance = 0.5f;
    o.alphaPriority = 0.8f;
    o.fixedColors = {{packRgba(255, 255, 0, 255), 7}, {packRgba(10, 20, 30, 90), -1}};
    o.paletteBits = 0x04050605u;
    Built a = build(img, o), b = build(img, o);
    EXPECT_EQ(a.palette.colors, b.palette.colors);
    EXPECT_EQ(a.palette.shares, b.palette.shares);
    EXPECT_EQ(a.progress, b.progress);
    // The pinned yellow survives the rounding unchanged, because 0 and 255 exist at every bit
    // depth.
    EXPECT_EQ(a.palette.colors[7], packRgba(255, 255, 0, 255));
}

TEST(Palette, OneHistogramServesManyBuilds) {
    // Building reads the histogram only: builds from one histogram match
    // builds from fresh ones.
    synth::Rgba img = synth::photo(64, 64, 17);
    const vl::ImageView v = fixture::viewOf(img);
    // The shared histogram has default options. This can match the fresh ones because the loop
    // changes only the palette size, whereas alpha and smoothing settings are fixed when the
    // histogram is made.
    auto shared = vl::makeHistogram({});
    vl::addImage(shared, v, nullptr, 0);
    // The size 8 comes back after 64, so anything the larger build left behind in the histogram
    // would show in the third round.
    for (int colors : {8, 64, 8}) {
        vl::Options o;
        o.colors = colors;
        vl::Palette p;
        ASSERT_TRUE(vl::buildPalette(shared, o, p, {}));
        EXPECT_EQ(p.colors, build(img, o).palette.colors) << colors;
    }
}

}  // namespace
