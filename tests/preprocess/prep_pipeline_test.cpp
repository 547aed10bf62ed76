// The pre-processing pipeline: settings defaults, the fixed order of its
// steps, trimming with a margin, the report and its coordinate rule, and
// refusals that leave the outputs untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "background.h"
#include "color.h"
#include "images.h"
#include "preprocess.h"
#include "synth.h"

namespace {

using fixture::at;
using fixture::filled;
using fixture::fillRect;
using fixture::view;
using vl::Image8;
using vl::PrepInfo;
using vl::PrepOptions;

// Builds small images whose right answer is known, runs them through vl::preprocess or
// vl::trimToContent, and compares pixels, sizes and the report. The report ties output to source:
// a source coordinate maps to (source - crop) / scale - margin, so these fields only make sense
// together with the image size. Packed pixels hold red in the lowest byte and alpha in the
// highest, and 0 is the transparent black expected in removed or added areas. Outputs that must be
// overwritten, or must survive a refusal, get odd values before the call.
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kRed = 0xFF0000FFu;

void expectDefaultInfo(const PrepInfo& info) {
    EXPECT_EQ(info.backgroundMode, 0);
    EXPECT_EQ(info.keyColor, 0u);
    EXPECT_EQ(info.cropX, 0);
    EXPECT_EQ(info.cropY, 0);
    EXPECT_EQ(info.scaleX, 1.0);
    EXPECT_EQ(info.scaleY, 1.0);
    EXPECT_EQ(info.marginX, 0);
    EXPECT_EQ(info.marginY, 0);
}

TEST(PrepPipeline, DefaultsAskForNothing) {
    const PrepOptions opt;
    EXPECT_EQ(opt.bgMode, 0);
    EXPECT_TRUE(opt.autoKey);
    EXPECT_EQ(opt.keyColor, kGreen);
    EXPECT_FLOAT_EQ(opt.tolerance, 0.12f);
    EXPECT_FLOAT_EQ(opt.softness, 0.10f);
    EXPECT_EQ(opt.edge, 3);
    EXPECT_FLOAT_EQ(opt.despill, 1.0f);
    EXPECT_TRUE(opt.seeds.empty());
    EXPECT_EQ(opt.bgLines, 0);
    EXPECT_FALSE(opt.trim);
    EXPECT_EQ(opt.margin, 0);
    EXPECT_EQ(opt.width, 0);
    EXPECT_EQ(opt.height, 0);
    EXPECT_EQ(opt.scale, 0);
    EXPECT_EQ(opt.resize.filter, uint8_t(vl::ResizeFilter::Lanczos3));
    EXPECT_FALSE(opt.resize.linear);
    EXPECT_EQ(opt.resize.sharpen, 0.0f);
    EXPECT_EQ(opt.resize.lines, 0.0f);
    EXPECT_FLOAT_EQ(opt.resize.lineContrast, 0.12f);

    synth::Rgba sheet = synth::spriteSheet(128, 64);
    vl::ImageView v{sheet.pixels.data(), sheet.width, sheet.height};
    Image8 out, after;
    PrepInfo info;
    // A stale value the run must clear: expectDefaultInfo wants 0 here although no step changes
    // the image.
    info.cropX = 77;
    ASSERT_TRUE(vl::preprocess(v, opt, out, &info, &after));
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 64);
    EXPECT_EQ(out.pixels, vl::toRgba8(v));
    EXPECT_EQ(after.pixels, out.pixels);
    expectDefaultInfo(info);
    // Null report pointers are fine.
    ASSERT_TRUE(vl::preprocess(v, opt, out));
}

TEST(PrepPipeline, CoordinateRuleExample) {
    PrepInfo info;
    info.cropX = 10;
    info.scaleX = 2.0;
    info.marginX = -3;
    // Source x 30 lies 20 pixels into the crop, which is 10 output pixels at 2 source pixels each;
    // subtracting the margin of -3 adds the 3-pixel band, giving 13.
    EXPECT_EQ((30 - info.cropX) / info.scaleX - info.marginX, 13.0);
    EXPECT_EQ(8 / info.scaleX, 4.0);
}

TEST(PrepPipeline, TargetSizes) {
    // A width or height of 0 means not given. One given side derives the other, 50 x 30 / 100 =
    // 15, and switches the percentage off. A scale of 0 or less keeps the size, and 1 percent of
    // 40 x 30 is 0.4 x 0.3, which is lifted to 1 x 1.
    struct Case {
        const char* name;
        int srcW, srcH, width, height, scale, wantW, wantH;
    } cases[] = {
        {"scale 100", 40, 30, 0, 0, 100, 40, 30},
        {"scale 0", 40, 30, 0, 0, 0, 40, 30},
        {"negative scale", 40, 30, 0, 0, -50, 40, 30},
        {"scale 50 rounds 50.5 up", 101, 40, 0, 0, 50, 51, 20},
        {"width and height both given", 128, 32, 64, 64, 0, 64, 64},
        {"scale ignored with a width", 100, 50, 30, 0, 300, 30, 15},
        {"scale ignored with a height", 100, 50, 0, 10, 300, 20, 10},
        {"tiny scale keeps one pixel", 40, 30, 0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 src = filled(c.srcW, c.srcH, 0xFF336699u);
        PrepOptions opt;
        opt.width = c.width;
        opt.height = c.height;
        opt.scale = c.scale;
        opt.resize.width = 999;  // ignored on input
        opt.resize.height = 999;
        Image8 out;
        PrepInfo info;
        ASSERT_TRUE(vl::preprocess(view(src), opt, out, &info));
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        // The report holds source pixels per output pixel, taken from the size really made: for
        // 101 at 50 percent it is 101 / 51 = 1.98, not 2.
        EXPECT_EQ(info.scaleX, double(c.srcW) / c.wantW);
        EXPECT_EQ(info.scaleY, double(c.srcH) / c.wantH);
    }
}

TEST(PrepPipeline, TrimAndMargin) {
    // A 6 x 4 opaque block at (30, 40) on a transparent 100 x 80 canvas.
    Image8 src = filled(100, 80, 0);
    fillRect(src, 30, 40, 36, 44, kRed);
    // The margin adds a band on each side of the trimmed block, 6 + 2 x 3 = 12 by 4 + 2 x 3 = 10,
    // and is reported as a negative offset. A negative margin counts as 0, and without trimming
    // the margin has no effect.
    struct Case {
        const char* name;
        bool trim;
        int margin;
        int wantW, wantH, cropX, marginX;
    } cases[] = {
        {"trim", true, 0, 6, 4, 30, 0},
        {"trim and margin 3", true, 3, 12, 10, 30, -3},
        {"negative margin", true, -2, 6, 4, 30, 0},
        {"margin without trim", false, 5, 100, 80, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.trim = c.trim;
        opt.margin = c.margin;
        Image8 out;
        PrepInfo info;
        ASSERT_TRUE(vl::preprocess(view(src), opt, out, &info));
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(info.cropX, c.cropX);
        EXPECT_EQ(info.cropY, c.trim ? 40 : 0);
        EXPECT_EQ(info.marginX, c.marginX);
        EXPECT_EQ(info.marginY, c.marginX);
        // The content corner maps through the coordinate rule onto itself.
        int px = int((30 - info.cropX) / info.scaleX - info.marginX);
        int py = int((40 - info.cropY) / info.scaleY - info.marginY);
        EXPECT_EQ(at(out, px, py), kRed);
        // With margin 3 the content starts at (3, 3), so (2, 2) and the far corner (11, 9) both
        // lie in the band.
        if (c.margin > 0 && c.trim) {
            EXPECT_EQ(at(out, px - 1, py - 1), 0u);
            EXPECT_EQ(at(out, out.width - 1, out.height - 1), 0u);
        }
    }
}

// With no visible pixel there is no content box, so the result falls back to one transparent pixel
// at the source origin. The margin still grows it: margin 2 gives 1 + 2 x 2 = 5 on each side.
TEST(PrepPipeline, AllTransparentTrimsToOnePixel) {
    Image8 src = filled(9, 7, 0);
    for (int margin : {0, 2}) {
        SCOPED_TRACE(margin);
        PrepOptions opt;
        opt.trim = true;
        opt.margin = margin;
        Image8 out;
        PrepInfo info;
        ASSERT_TRUE(vl::preprocess(view(src), opt, out, &info));
        EXPECT_EQ(out.width, 1 + 2 * margin);
        EXPECT_EQ(out.height, 1 + 2 * margin);
        EXPECT_EQ(out.pixels, std::vector<uint32_t>(out.pixels.size(), 0));
        EXPECT_EQ(info.cropX, 0);
        EXPECT_EQ(info.cropY, 0);
        EXPECT_EQ(info.marginX, -margin);
        EXPECT_EQ(info.marginY, -margin);
    }
}

TEST(PrepPipeline, StepsRunInTheirFixedOrder) {
    // Green screen with a red 20 x 10 subject at (30, 40): the key goes
    // first, the crop finds the subject, the size applies to the subject and
    // the margin is counted from the resized subject.
    Image8 src = filled(100, 100, kGreen);
    fillRect(src, 30, 40, 50, 50, kRed);
    PrepOptions opt;
    opt.bgMode = 2;
    opt.trim = true;
    opt.margin = 2;
    // Applied after the crop, this enlarges the 20 x 10 subject to 40 x 20. Applied before it, the
    // subject would come out as only 8 x 4.
    opt.width = 40;
    // Nearest copies source pixels without mixing, so the corner checks below can ask for exact
    // colours.
    opt.resize.filter = uint8_t(vl::ResizeFilter::Nearest);
    Image8 out, after;
    PrepInfo info;
    ASSERT_TRUE(vl::preprocess(view(src), opt, out, &info, &after));
    EXPECT_EQ(info.backgroundMode, 2);
    EXPECT_EQ(info.keyColor, kGreen);
    EXPECT_EQ(info.cropX, 30);
    EXPECT_EQ(info.cropY, 40);
    EXPECT_EQ(info.scaleX, 0.5);
    EXPECT_EQ(info.scaleY, 0.5);
    EXPECT_EQ(info.marginX, -2);
    EXPECT_EQ(info.marginY, -2);
    // 40 + 2 x 2 by 20 + 2 x 2: the margin is not scaled with the subject.
    EXPECT_EQ(out.width, 44);
    EXPECT_EQ(out.height, 24);
    EXPECT_EQ(at(out, 2, 2), kRed);
    EXPECT_EQ(at(out, 41, 21), kRed);
    EXPECT_EQ(at(out, 1, 1), 0u);
    // The copy after background removal has the source's size.
    ASSERT_EQ(after.width, 100);
    ASSERT_EQ(after.height, 100);
    // This copy is taken before the crop, so it is addressed with source coordinates.
    EXPECT_EQ(at(after, 0, 0), 0u);
    EXPECT_EQ(at(after, 35, 45), kRed);

    // With the given key instead of the detected one.
    opt.autoKey = false;
    // Close to the screen's green but not equal to it, so finding it in the report proves that it
    // came from the options and not from detection.
    opt.keyColor = 0xFF10F010u;
    ASSERT_TRUE(vl::preprocess(view(src), opt, out, &info));
    EXPECT_EQ(info.keyColor, 0xFF10F010u);
}

TEST(PrepPipeline, AutoOnAMixedBorderAppliesNothing) {
    synth::Rgba photo = synth::photo(64, 48);
    vl::ImageView v{photo.pixels.data(), photo.width, photo.height};
    PrepOptions opt;
    opt.bgMode = 1;
    Image8 out;
    PrepInfo info;
    ASSERT_TRUE(vl::preprocess(v, opt, out, &info));
    // Mode 1 decides by itself; here it settles on no removal and reports 0, yet the detected key
    // colour is still reported.
    EXPECT_EQ(info.backgroundMode, 0);
    EXPECT_EQ(info.keyColor, vl::detectKeyColor(v));
    EXPECT_NE(info.keyColor, 0u);
    EXPECT_EQ(out.pixels, photo.pixels);
}

TEST(PrepPipeline, RefusalsLeaveTheOutputsUntouched) {
    Image8 src = filled(100, 10, 0xFF336699u);
    struct Case {
        const char* name;
        PrepOptions options;
        bool emptyView;
    };
    std::vector<Case> cases;
    cases.push_back({"empty view", PrepOptions{}, true});
    PrepOptions wide;
    wide.width = 70000;
    cases.push_back({"target too wide", wide, false});
    PrepOptions scaled;
    scaled.scale = INT_MAX;  // 100 x 2^31 / 100 overflows 32 bits
    cases.push_back({"huge scale", scaled, false});
    PrepOptions area;
    // Each side is below 65535, but together they make 3.6 billion pixels, so the product needs a
    // limit of its own.
    area.width = 60000;
    area.height = 60000;
    cases.push_back({"too many pixels", area, false});
    PrepOptions margin;
    margin.trim = true;
    // The band is added on both sides, and 2 x INT_MAX does not fit 32 bits, so the size must not
    // be worked out in a plain int.
    margin.margin = INT_MAX;
    cases.push_back({"huge margin", margin, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 out = filled(3, 2, kRed);
        PrepInfo info;
        info.cropX = 5;
        vl::ImageView v = view(src);
        if (c.emptyView) v.width = 0;
        EXPECT_FALSE(vl::preprocess(v, c.options, out, &info));
        EXPECT_EQ(out.width, 3);
        EXPECT_EQ(out.pixels, filled(3, 2, kRed).pixels);
        EXPECT_EQ(info.cropX, 5);
    }
}

TEST(PrepPipeline, TrimToContent) {
    Image8 src = filled(10, 8, 0);
    fillRect(src, 4, 3, 6, 5, kRed);
    // This faint pixel stretches the content box from 2 x 2 to 6 x 5, covering x 4 to 9 and y 3 to
    // 7.
    src.pixels[size_t(7) * 10 + 9] = 0x01000000u;  // alpha 1 still counts
    // offX and offY are the source position of output pixel (0, 0), the box corner less the
    // margin: margin 6 gives 4 - 6 = -2 and 3 - 6 = -3. A negative margin acts as 0.
    struct Case {
        int margin;
        int wantW, wantH, offX, offY;
    } cases[] = {{0, 6, 5, 4, 3}, {2, 10, 9, 2, 1}, {6, 18, 17, -2, -3}, {-3, 6, 5, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin);
        Image8 out;
        int32_t ox = 99, oy = 99;
        ASSERT_TRUE(vl::trimToContent(view(src), c.margin, out, &ox, &oy));
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(ox, c.offX);
        EXPECT_EQ(oy, c.offY);
        // Every output pixel is the source pixel under it, or 0 outside.
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                int sx = x + ox, sy = y + oy;
                bool inside = sx >= 0 && sx < 10 && sy >= 0 && sy < 8;
                ASSERT_EQ(at(out, x, y), inside ? at(src, sx, sy) : 0u);
            }
        }
    }
    Image8 out = filled(1, 1, kRed);
    int32_t ox = 7;
    vl::ImageView empty = view(src);
    empty.pixels = nullptr;
    EXPECT_FALSE(vl::trimToContent(empty, 0, out, &ox));
    EXPECT_FALSE(vl::trimToContent(view(src), 40000, out, &ox));  // 80009 wide
    EXPECT_EQ(out.pixels, filled(1, 1, kRed).pixels);
    EXPECT_EQ(ox, 7);
}

}  // namespace
