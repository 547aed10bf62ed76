// The size guard of pre-processing: a result larger than the fixed limit is
// refused only when it is also larger than the step's own input (grown by
// its margin), so what the reader accepted can be trimmed or kept at its
// size while absurd targets still fail.
#include <gtest/gtest.h>

#include "images.h"
#include "preprocess.h"
#include "resize.h"

namespace {

using fixture::filled;
using fixture::view;

TEST(PrepSizeGuard, ImagesBeyondTheLimitCanBeTrimmedOrKeptAtTheirSize) {
    // Wider than the fixed limit of 65535, as the reader allows.
    const vl::Image8 wide = filled(70000, 3, 0xFF2040E0u);
    const vl::Image8 small = filled(16, 16, 0xFF2040E0u);
    struct Case {
        const char* what;
        const vl::Image8& source;
        bool trim;
        int margin, width, height, scale;
        bool ok;
        int outW, outH;
    } cases[] = {
        {"trimmed with a margin", wide, true, 2, 0, 0, 0, true, 70004, 7},
        {"width kept", wide, false, 0, 70000, 0, 0, true, 70000, 3},
        {"height kept", wide, false, 0, 0, 3, 0, true, 70000, 3},
        {"made smaller, still beyond the limit", wide, false, 0, 68000, 0, 0, true, 68000, 3},
        {"scale 100", wide, false, 0, 0, 0, 100, true, 70000, 3},
        {"made taller", wide, false, 0, 70000, 6, 0, false, 0, 0},
        {"margin whose band passes the pixel limit", wide, true, 3000, 0, 0, 0, false, 0, 0},
        {"scale 30000000", small, false, 0, 0, 0, 30000000, false, 0, 0},
        {"width 100000", small, false, 0, 100000, 0, 0, false, 0, 0},
        {"margin 9000 around 16 x 16", small, true, 9000, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vl::PrepOptions options;
        options.trim = c.trim;
        options.margin = c.margin;
        options.width = c.width;
        options.height = c.height;
        options.scale = c.scale;
        vl::Image8 out = filled(2, 2, 0);
        vl::PrepInfo info;
        EXPECT_EQ(vl::preprocess(view(c.source), options, out, &info), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.width, 2) << "a refusal leaves the output as it was";
            continue;
        }
        EXPECT_EQ(out.width, c.outW);
        EXPECT_EQ(out.height, c.outH);
        EXPECT_EQ(info.marginX, c.trim ? -c.margin : 0);
        // The source pixels are where the record says.
        EXPECT_EQ(fixture::at(out, c.trim ? c.margin : 0, c.trim ? c.margin : 0), 0xFF2040E0u);
    }
}

TEST(PrepSizeGuard, TheRuleOnSizesTooLargeToMakeHere) {
    struct Case {
        int64_t w, h, inW, inH, margin;
        bool allowed;
    } cases[] = {
        {65535, 4096, 10, 10, 0, true},         // within the fixed limit
        {17000, 17000, 17000, 17000, 0, true},  // the input's own size
        {16990, 16990, 17000, 17000, 0, true},
        {17006, 17006, 17000, 17000, 3, true},  // trimmed with a margin of 3
        {17001, 17000, 17000, 17000, 0, false},
        {17008, 17008, 17000, 17000, 3, false},
        {16777216, 20, 16777216, 1, 10, false},  // the band alone passes 2^28
        {int64_t(1) << 31, 1, int64_t(1) << 31, 1, 0, false},
        {0, 70000, 70000, 70000, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::prepSizeAllowed(c.w, c.h, c.inW, c.inH, c.margin), c.allowed)
            << c.w << " x " << c.h << " from " << c.inW << " x " << c.inH << " margin " << c.margin;
    }
}

}  // namespace
