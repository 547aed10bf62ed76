// Background removal: the automatic mode's choices, chroma key and flood
// fill, seeds, the edge band with un-mixing and despill, and thin lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "background.h"
#include "color.h"
#include "images.h"
#include "synth.h"

namespace {

using fixture::at;
using fixture::filled;
using fixture::fillRect;
using fixture::view;
using vl::Image8;
using vl::PrepOptions;

// Packed colours hold red in the low byte, then green, blue and alpha, so 0xFF0000FF is opaque
// red.
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kMagenta = 0xFFFF00FFu;

// A red ring on a flat background with a hole of background colour inside:
// chroma key clears the hole, flood fill keeps it.
Image8 ringOn(uint32_t background) {
    Image8 img = filled(24, 24, background);
    // Right and bottom edges are exclusive: the square covers 6 to 17 and the hole 10 to 13, which
    // leaves a ring 4 pixels thick that shuts the hole off from the border.
    fillRect(img, 6, 6, 18, 18, kRed);
    fillRect(img, 10, 10, 14, 14, background);
    return img;
}

// Mode 1 asks for the automatic choice, and the call reports what it chose: 2 for chroma key, 3
// for flood fill, 0 for leaving the image alone. The hole in the ring tells the two removing modes
// apart.
TEST(PrepBackground, AutomaticModeChoices) {
    Image8 mixed = ringOn(kWhite);
    fillRect(mixed, 0, 12, 24, 24, kBlack);  // border half white, half black
    Image8 translucent = ringOn(kGreen);
    // The translucent strip lies on the ring and not on the border, so the border is still plain
    // green and the strip alone turns the choice to 0.
    fillRect(translucent, 6, 6, 18, 8, 0x8000FFFFu);  // 24 of 576 pixels translucent
    Image8 seeThroughBorder = filled(24, 24, 0xC000FF00u);
    fillRect(seeThroughBorder, 6, 6, 18, 18, kRed);
    struct Case {
        const char* name;
        Image8 image;
        uint8_t mode;
        bool holeRemoved;
    } cases[] = {
        {"green border", ringOn(kGreen), 2, true},
        {"white border", ringOn(kWhite), 3, false},
        {"black border", ringOn(kBlack), 3, false},
        {"mid grey border", ringOn(0xFF808080u), 0, false},
        {"mixed border", mixed, 0, false},
        {"translucent pixels", translucent, 0, false},
        {"translucent key", seeThroughBorder, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.bgMode = 1;
        Image8 out;
        // No case expects 99, so a mode that was not written would show up.
        uint8_t mode = 99;
        ASSERT_TRUE(vl::removeBackground(view(c.image), opt, out, &mode));
        EXPECT_EQ(mode, c.mode);
        ASSERT_EQ(out.width, 24);
        ASSERT_EQ(out.height, 24);
        if (c.mode == 0) {
            // Mode 0 still fills the output, with an exact copy of the input.
            EXPECT_EQ(out.pixels, c.image.pixels);
            continue;
        }
        EXPECT_EQ(at(out, 0, 0), 0u);
        EXPECT_EQ(at(out, 12, 7), kRed);
        EXPECT_EQ(at(out, 12, 12) == 0, c.holeRemoved);
    }
}

TEST(PrepBackground, AutomaticModeNeedsNineTenthsOfTheBorder) {
    // 25 x 27 has 2 x 25 + 2 x 25 = 100 border samples; 90 must match.
    for (int off : {10, 11}) {
        SCOPED_TRACE(off);
        Image8 img = filled(25, 27, kGreen);
        fillRect(img, 8, 8, 16, 16, kRed);
        // Each step spoils one border sample: 10 red pixels leave 90 of 100 green, which is just
        // enough, and 11 leave 89, which is not.
        for (int x = 0; x < off; ++x)
            img.pixels[size_t(x)] = kRed;  // top row
        PrepOptions opt;
        opt.bgMode = 1;
        Image8 out;
        uint8_t mode = 99;
        ASSERT_TRUE(vl::removeBackground(view(img), opt, out, &mode));
        EXPECT_EQ(mode, off == 10 ? 2 : 0);
    }
}

// The unknown code 7 is reported back as 7 and not as the flood mode 3, although it removes the
// outside and keeps the hole as flood fill does.
TEST(PrepBackground, ReportsRequestedModesAndTreatsUnknownCodesAsFlood) {
    Image8 img = ringOn(kWhite);
    for (uint8_t requested : {uint8_t(0), uint8_t(2), uint8_t(3), uint8_t(7)}) {
        SCOPED_TRACE(int(requested));
        PrepOptions opt;
        opt.bgMode = requested;
        // With the automatic key off, the colour set below is the key.
        opt.autoKey = false;
        opt.keyColor = kWhite;
        Image8 out;
        uint8_t mode = 99;
        ASSERT_TRUE(vl::removeBackground(view(img), opt, out, &mode));
        EXPECT_EQ(mode, requested);
        EXPECT_EQ(at(out, 0, 0) == 0, requested != 0);
        // Only the chroma key reaches the enclosed hole.
        EXPECT_EQ(at(out, 12, 12) == 0, requested == 2);
    }
}

// Seeds are a flat list of x, y pairs that give the flood fill further starting points. In the
// third case the first pair lies on the outer background and the second in the hole, so later
// pairs must be read too. Pairs with a coordinate outside 0..23, and a last value without a
// partner, are passed over without failing the call.
TEST(PrepBackground, FloodSeeds) {
    struct Case {
        const char* name;
        std::vector<int32_t> seeds;
        bool gapRemoved;
    } cases[] = {
        {"no seeds", {}, false},
        {"seed in the gap", {12, 12}, true},
        {"second seed in the gap", {0, 0, 11, 13}, true},
        {"outside the image", {-1, 12, 12, 24, 24, 12}, false},
        {"odd trailing value", {5, 5, 12}, false},
        {"seed on the subject", {7, 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.bgMode = 3;
        opt.seeds = c.seeds;
        Image8 out;
        // The temporary image lives until the end of this full expression, so the view into it is
        // valid for the call but could not be kept for later.
        ASSERT_TRUE(vl::removeBackground(view(ringOn(kWhite)), opt, out));
        EXPECT_EQ(at(out, 12, 12) == 0, c.gapRemoved);
        // The hole's corner is no seed in any case; it clears when the fill has spread there from
        // one.
        EXPECT_EQ(at(out, 10, 10) == 0, c.gapRemoved);
        EXPECT_EQ(at(out, 7, 7), kRed);
    }
}

TEST(PrepBackground, SeedMayLieWithinTwiceTheTolerance) {
    Image8 img = ringOn(kWhite);
    fillRect(img, 10, 10, 14, 14, 0xFFE4E4E4u);  // off-white gap
    img.pixels[size_t(12) * 24 + 12] = 0xFFF0F0F0u;
    vl::ImageView v = view(img);
    // White has an Oklab lightness of 1 and greys have next to no chroma, so the difference in
    // lightness serves as the distance to the key.
    const float seedDist = 1.0f - vl::rgbToOklab(0xFFF0F0F0u)[0];
    PrepOptions opt;
    opt.bgMode = 3;
    // The seed's distance is then 1 / 0.75, or about 1.33 times the tolerance: too far for the
    // fill to enter, near enough for a seed.
    opt.tolerance = seedDist * 0.75f;  // seed between tol and 2 x tol
    opt.seeds = {12, 12};
    Image8 out;
    ASSERT_TRUE(vl::removeBackground(v, opt, out));
    EXPECT_EQ(at(out, 12, 12), 0u);
    EXPECT_EQ(at(out, 10, 10), 0xFFE4E4E4u);  // the fill itself still needs tol
}

// Band width: left 10 columns are the key; the rest a colour the huge
// softness ramp maps to near-zero alpha, so every band pixel vanishes and
// the count of cleared subject columns is the band width.
TEST(PrepBackground, EdgeBandWidthPerMode) {
    // The expected counts show the limits on the band: flood fill uses at most 1 pixel whatever
    // larger edge is asked for, chroma key takes the edge as given up to 32, and a negative edge
    // counts as 0.
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t key;
        int edge;
        int cleared;
    } cases[] = {
        {"flood edge 3", 3, kWhite, 3, 1},       {"flood edge 1", 3, kWhite, 1, 1},
        {"flood edge 0", 3, kWhite, 0, 0},       {"flood edge -4", 3, kWhite, -4, 0},
        {"chroma edge 3", 2, kMagenta, 3, 3},    {"chroma edge 0", 2, kMagenta, 0, 0},
        {"chroma edge 50", 2, kMagenta, 50, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 img = filled(60, 5, 0xFF808080u);
        fillRect(img, 0, 0, 10, 5, c.key);
        PrepOptions opt;
        opt.bgMode = c.mode;
        // The key is given outright because grey holds most of this border, so a median of the
        // border would be grey.
        opt.autoKey = false;
        opt.keyColor = c.key;
        opt.tolerance = 0.05f;
        opt.softness = 100.0f;
        opt.edge = c.edge;
        Image8 out;
        ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
        for (int y = 0; y < 5; ++y) {
            for (int x = 10; x < 60; ++x) {
                // The band starts at column 10, next to the key. With an edge of 50, columns 10 to
                // 41 are cleared and 42 to 59 must keep their exact grey.
                uint32_t want = x < 10 + c.cleared ? 0u : 0xFF808080u;
                ASSERT_EQ(at(out, x, y), want) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(PrepBackground, UnmixesAnExactMixAgainstAWhiteKey) {
    // q = (1, 21, 41); the 50 % mix with white is (128, 138, 148).
    const uint32_t q = vl::packRgba(1, 21, 41, 255);
    struct Case {
        uint32_t alpha;
        uint32_t wantAlpha;
    } cases[] = {{255, 128}, {200, 100}};
    // The mix holds half of q, so the opaque pixel gets 0.5 x 255 = 127.5, rounded to 128, and the
    // pixel with alpha 200 gets 100: the pixel's own alpha multiplies the share found by
    // un-mixing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        Image8 img = filled(12, 3, q);
        fillRect(img, 0, 0, 4, 3, kWhite);
        fillRect(img, 4, 0, 5, 3, vl::packRgba(128, 138, 148, c.alpha));
        PrepOptions opt;
        opt.bgMode = 3;
        opt.autoKey = false;
        opt.keyColor = kWhite;
        opt.tolerance = 0.1f;
        opt.softness = 0.5f;  // the mix is no sure foreground, q is
        Image8 out;
        ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
        const uint32_t px = at(out, 4, 1);
        EXPECT_EQ(vl::chanA(px), c.wantAlpha);
        if (c.alpha == 255) {
            // At a share of one half, un-mixing gives back q: for red, 2 x 128 - 255 = 1.
            EXPECT_EQ(px & 0xFFFFFF, q & 0xFFFFFF);
        } else {
            // Un-mixed with the combined alpha 0.5 x 200 / 255.
            const double a = 0.5 * 200.0 / 255.0;
            const int want[3] = {1, 21, 41};
            const uint32_t got[3] = {vl::chanR(px), vl::chanG(px), vl::chanB(px)};
            for (int ch = 0; ch < 3; ++ch) {
                double mix = (255.0 + want[ch]) / 2.0;
                // Solves mix = a x v + (1 - a) x white for v. Here a is about 0.392, and even
                // blue, the largest channel, gives (0.580 - 0.608) / 0.392, which is below 0, so
                // all three channels end at 0.
                double v = (mix / 255.0 - (1.0 - a)) / a;
                v = v < 0 ? 0 : v;
                EXPECT_EQ(int(got[ch]), int(255.0 * v + 0.5)) << ch;
            }
        }
        // One pixel further in lies outside the flood band of 1, so q keeps its bytes and alpha.
        EXPECT_EQ(at(out, 6, 1), q);
        EXPECT_EQ(at(out, 0, 1), 0u);
    }
}

TEST(PrepBackground, UnexplainedBandPixelTakesTheNearestPartnersColour) {
    // (200, 120, 120) is no mix of white and q: its alpha comes from the
    // softness ramp and its colour from the best partner, q itself.
    const uint32_t q = vl::packRgba(1, 21, 41, 255);
    Image8 img = filled(12, 3, q);
    fillRect(img, 0, 0, 4, 3, kWhite);
    // Per channel, the share of q needed would be about 0.22 for red, 0.58 for green and 0.63 for
    // blue, so no single alpha explains the pixel.
    fillRect(img, 4, 0, 5, 3, vl::packRgba(200, 120, 120, 255));
    PrepOptions opt;
    opt.bgMode = 3;
    opt.autoKey = false;
    opt.keyColor = kWhite;
    opt.tolerance = 0.1f;
    opt.softness = 0.5f;
    Image8 out;
    ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
    const uint32_t px = at(out, 4, 1);
    EXPECT_EQ(px & 0xFFFFFF, q & 0xFFFFFF);
    // The ramp's exact value is left open; the alpha has to be partial, neither nearly gone nor
    // fully opaque.
    EXPECT_GT(vl::chanA(px), 5u);
    EXPECT_LT(vl::chanA(px), 255u);
}

TEST(PrepBackground, SpillLeadSetsAlphaAndDespillPullsGreenDown) {
    // Green key; the subject's green leads red and blue by 77 / 255.
    const uint32_t rim = vl::packRgba(100, 177, 100, 255);
    for (float despill : {1.0f, 0.0f}) {
        SCOPED_TRACE(despill);
        Image8 img = filled(20, 3, rim);
        fillRect(img, 0, 0, 5, 3, kGreen);
        PrepOptions opt;
        opt.bgMode = 2;
        // The key colour is not set here, so the expected numbers depend on the option's default
        // being green.
        opt.autoKey = false;
        opt.despill = despill;
        Image8 out;
        ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
        const double a = 1.0 - 77.0 / 255.0;
        const uint32_t band = at(out, 5, 1);
        // The lead of 77 gives a = 0.698 and an alpha of 178.
        EXPECT_EQ(vl::chanA(band), uint32_t(int(255.0 * a + 0.5)));
        // Taking out the key's share lowers green from 177 to 100, level with red and blue, before
        // all three are divided by a. The band therefore turns grey even with despill at 0.
        EXPECT_EQ(vl::chanG(band), vl::chanR(band));
        EXPECT_EQ(vl::chanB(band), vl::chanR(band));
        // Beyond the band, within its reach: bytes despilled, alpha kept.
        EXPECT_EQ(at(out, 9, 1), despill > 0 ? vl::packRgba(100, 100, 100, 255) : rim);
        EXPECT_EQ(at(out, 12, 1), rim);  // farther than band + reach
    }
}

TEST(PrepBackground, NothingMatchingLeavesTheCopy) {
    synth::Rgba photo = synth::photo(40, 30);
    vl::ImageView v{photo.pixels.data(), 40, 30};
    PrepOptions opt;
    opt.bgMode = 2;
    opt.autoKey = false;
    opt.keyColor = kMagenta;
    opt.tolerance = 0.01f;
    Image8 out;
    uint8_t mode = 0;
    ASSERT_TRUE(vl::removeBackground(v, opt, out, &mode));
    // The requested mode is reported even though no pixel was removed.
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(out.pixels, photo.pixels);
}

TEST(PrepBackground, EmptyViewWritesNothing) {
    Image8 out = filled(2, 2, kRed);
    uint8_t mode = 42;
    uint32_t px = 0;
    // Each view breaks one condition: a null pointer with a good size, a width of 0, and a
    // negative height. The last two have a real pointer, so the size alone must stop them.
    vl::ImageView views[] = {{nullptr, 4, 4}, {&px, 0, 1}, {&px, 1, -1}};
    for (const vl::ImageView& v : views) {
        PrepOptions opt;
        opt.bgMode = 2;
        EXPECT_FALSE(vl::removeBackground(v, opt, out, &mode));
        EXPECT_EQ(vl::detectKeyColor(v), 0u);
    }
    // Checked after all the calls, so none of them may have touched the caller's image or mode.
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.pixels, filled(2, 2, kRed).pixels);
    EXPECT_EQ(mode, 42);
}

TEST(PrepBackground, KeyIsThePerChannelUpperMedianOfTheBorder) {
    // 3 x 3: eight border samples; channel by channel the fifth smallest.
    Image8 img = filled(3, 3, vl::packRgba(9, 9, 9, 9));
    // Red and green run in opposite directions, so both have 50 as their fifth smallest value
    // although no pixel holds (50, 50). The single blue of 200 and the single alpha of 200 are
    // outvoted by seven equal values. If the centre pixel were counted as well, the fifth smallest
    // red would be 40.
    const uint32_t border[8] = {
        vl::packRgba(10, 80, 0, 255), vl::packRgba(20, 70, 0, 255),   vl::packRgba(30, 60, 0, 255),
        vl::packRgba(40, 50, 0, 255), vl::packRgba(50, 40, 0, 255),   vl::packRgba(60, 30, 0, 255),
        vl::packRgba(70, 20, 0, 255), vl::packRgba(80, 10, 200, 200),
    };
    const int pos[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    for (int i = 0; i < 8; ++i)
        img.pixels[size_t(pos[i][1]) * 3 + pos[i][0]] = border[i];
    EXPECT_EQ(vl::detectKeyColor(view(img)), vl::packRgba(50, 50, 0, 255));

    // One row: each pixel counts twice, so the median stays a real value.
    Image8 row = filled(3, 1, kWhite);
    // Counted twice each, the samples are two black and four white, and the upper median of six,
    // the fourth smallest, is white.
    row.pixels[0] = kBlack;
    EXPECT_EQ(vl::detectKeyColor(view(row)), kWhite);
}

// The filter works in place on an image whose background is already 0, so a removed shape reads as
// 0. Colour and direction both count: red shapes of the same size as the grey ones stay, and so
// does a grey bar that is thin from side to side but 30 pixels tall.
TEST(PrepBackground, ThinGreyLines) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        uint32_t color;
        bool removed;
    } cases[] = {
        {"2-pixel horizontal grey line", 0, 10, 60, 12, 0xFF808080u, true},
        {"30 x 3 grey dash", 10, 20, 40, 23, 0xFF808080u, true},
        {"2 x 30 grey bar", 50, 5, 52, 35, 0xFF808080u, false},
        {"2-pixel horizontal red line", 0, 10, 60, 12, kRed, false},
        {"30 x 3 red dash", 10, 20, 40, 23, kRed, false},
        {"small grey speck", 30, 30, 32, 32, 0xFF404040u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 img = filled(60, 40, 0);
        fillRect(img, c.x0, c.y0, c.x1, c.y1, c.color);
        vl::removeThinLines(img, 2);
        EXPECT_EQ(at(img, c.x0, c.y0) == 0, c.removed);
        // The opposite corner is checked as well, so a shape cannot pass when just a part of it
        // was removed.
        EXPECT_EQ(at(img, c.x1 - 1, c.y1 - 1) == 0, c.removed);
    }
}

TEST(PrepBackground, ThinLinesOnTheRemovedBackground) {
    // A grey 2-pixel line across a white background, removed with it; the
    // red subject and a long vertical grey bar stay.
    Image8 img = filled(60, 40, kWhite);
    fillRect(img, 0, 10, 60, 12, 0xFF808080u);
    fillRect(img, 20, 20, 30, 30, kRed);
    // The bar starts at row 14, two rows below the line, so the two grey shapes do not touch and
    // are judged apart.
    fillRect(img, 50, 14, 52, 38, 0xFF808080u);
    PrepOptions opt;
    opt.bgMode = 3;
    opt.bgLines = 2;
    Image8 out;
    ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
    EXPECT_EQ(at(out, 30, 10), 0u);
    EXPECT_EQ(at(out, 30, 11), 0u);
    EXPECT_EQ(at(out, 25, 25), kRed);
    EXPECT_EQ(at(out, 50, 25), 0xFF808080u);
    // With the line filter off the same flood fill leaves the line, which shows that the filter
    // and not the fill removed it above.
    opt.bgLines = 0;
    ASSERT_TRUE(vl::removeBackground(view(img), opt, out));
    EXPECT_EQ(at(out, 30, 10), 0xFF808080u);
}

TEST(PrepBackground, ThinLinesWithHugeWidthStayWellDefined) {
    Image8 img = filled(40, 40, 0);
    fillRect(img, 0, 0, 40, 40, 0xFF808080u);  // one grey block
    fillRect(img, 5, 5, 25, 25, kRed);
    Image8 copy = img;
    // The largest int makes plain arithmetic on the width, such as adding to it or doubling it,
    // overflow, which is undefined for signed values.
    vl::removeThinLines(copy, INT32_MAX);  // every grey run and component counts as thin
    EXPECT_EQ(at(copy, 30, 20), 0u);
    EXPECT_EQ(at(copy, 6, 6), kRed);
    // The filter changed the copy in place, so it is restored before the next call.
    copy = img;
    vl::removeThinLines(copy, 0);  // off
    EXPECT_EQ(copy.pixels, img.pixels);
}

}  // namespace
