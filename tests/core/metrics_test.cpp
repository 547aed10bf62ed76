// Result metrics: PSNR over premultiplied bytes, Oklab differences, the
// blurred difference and its blur.
#include "metrics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "images.h"
#include "synth.h"

namespace {

using fixture::viewOf;
using vl::packRgba;

void expectZeros(const vl::Metrics& m) {
    EXPECT_EQ(m.psnr, 0.0);
    EXPECT_EQ(m.meanDeltaE, 0.0);
    EXPECT_EQ(m.maxDeltaE, 0.0);
    EXPECT_EQ(m.blurDeltaE, 0.0);
}

TEST(ComputeMetrics, EqualImagesAndTransparentColours) {
    synth::Rgba sprites = synth::spriteSheet(128, 64, 3);
    std::vector<uint32_t> other = sprites.pixels;
    // Fully transparent pixels with some colour read as 0 all the same.
    for (uint32_t& c : other)
        if (c == 0) c = 0x00123456u;
    vl::Metrics m = vl::computeMetrics(viewOf(sprites.pixels, 128, 64), viewOf(other, 128, 64));
    EXPECT_EQ(m.psnr, 99.0);
    EXPECT_EQ(m.meanDeltaE, 0.0);
    EXPECT_EQ(m.maxDeltaE, 0.0);
    EXPECT_EQ(m.blurDeltaE, 0.0);
}

TEST(ComputeMetrics, ImagesThatCannotBeCompared) {
    std::vector<uint32_t> a(110, packRgba(1, 2, 3, 255)), b(110, packRgba(200, 2, 3, 255));
    expectZeros(vl::computeMetrics(viewOf(a, 10, 10), viewOf(b, 10, 11)));
    expectZeros(vl::computeMetrics(viewOf(a, 11, 10), viewOf(b, 10, 10)));
    expectZeros(vl::computeMetrics(viewOf(a, 0, 10), viewOf(b, 0, 10)));
    expectZeros(vl::computeMetrics(viewOf(a, 10, -1), viewOf(b, 10, -1)));
    vl::ImageView none = viewOf(a, 10, 10);
    none.pixels = nullptr;
    expectZeros(vl::computeMetrics(none, viewOf(b, 10, 10)));
    expectZeros(vl::computeMetrics(viewOf(b, 10, 10), none));
}

TEST(ComputeMetrics, KnownDifferences) {
    // Black against white: MSE 65025, so PSNR 0, and one unit of L apart.
    std::vector<uint32_t> black{packRgba(0, 0, 0, 255)}, white{packRgba(255, 255, 255, 255)};
    vl::Metrics bw = vl::computeMetrics(viewOf(black, 1, 1), viewOf(white, 1, 1));
    EXPECT_NEAR(bw.psnr, 0.0, 1e-12);
    EXPECT_NEAR(bw.meanDeltaE, 100.0, 0.01);
    EXPECT_EQ(bw.maxDeltaE, bw.meanDeltaE);
    EXPECT_NEAR(bw.blurDeltaE, bw.meanDeltaE, 1e-4);

    // Premultiplied bytes: (100, 100, 100) at alpha 255 and 51 differ by 80
    // per channel; the other pixel is equal.
    std::vector<uint32_t> a{packRgba(100, 100, 100, 255), packRgba(7, 8, 9, 255)};
    std::vector<uint32_t> b{packRgba(100, 100, 100, 51), packRgba(7, 8, 9, 255)};
    vl::Metrics m = vl::computeMetrics(viewOf(a, 2, 1), viewOf(b, 2, 1));
    const double mse = 3.0 * 80.0 * 80.0 / 6.0;
    EXPECT_NEAR(m.psnr, 10.0 * std::log10(65025.0 / mse), 1e-9);
    EXPECT_NEAR(m.meanDeltaE, m.maxDeltaE / 2.0, 1e-9);
    EXPECT_GT(m.maxDeltaE, 0.0);
}

// A one-pixel checkerboard looks like its average grey once blurred: the
// blurred difference is far below the per-pixel one.
TEST(ComputeMetrics, DitherAgainstItsGrey) {
    const int w = 48, h = 32;
    std::vector<uint32_t> board(size_t(w) * h), grey(size_t(w) * h, packRgba(188, 188, 188, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            board[size_t(y * w + x)] =
                (x + y) % 2 ? packRgba(255, 255, 255, 255) : packRgba(0, 0, 0, 255);
    vl::Metrics m = vl::computeMetrics(viewOf(board, w, h), viewOf(grey, w, h));
    EXPECT_GT(m.meanDeltaE, 30.0);
    EXPECT_LT(m.blurDeltaE, m.meanDeltaE / 10.0);
    // Against mid grey in sRGB codes (128) the blur shows the difference.
    std::vector<uint32_t> codeGrey(size_t(w) * h, packRgba(128, 128, 128, 255));
    vl::Metrics wrong = vl::computeMetrics(viewOf(board, w, h), viewOf(codeGrey, w, h));
    EXPECT_GT(wrong.blurDeltaE, 5.0 * m.blurDeltaE);
}

TEST(Blur5, WeightsAndEdges) {
    // An impulse in the middle of a 5 x 1 row spreads as 1 4 6 4 1 / 16;
    // with one row the vertical pass keeps it.
    std::vector<float> row(5 * 4, 0.0f);
    for (int k = 0; k < 4; ++k)
        row[2 * 4 + size_t(k)] = 1.0f;
    vl::blur5(row, 5, 1);
    const float expected[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(row[size_t(x * 4 + k)], expected[x]);
    // At the edge the clamped neighbours repeat the edge pixel: 11/16 stays.
    std::vector<float> col(4 * 6, 0.0f);
    col[0] = 1.0f;
    vl::blur5(col, 1, 6);
    EXPECT_EQ(col[0], 0.6875f);
    EXPECT_EQ(col[4], 0.3125f);
    EXPECT_EQ(col[8], 0.0625f);
    // A buffer of the wrong size is left alone.
    std::vector<float> wrong(7, 0.5f);
    vl::blur5(wrong, 2, 1);
    EXPECT_EQ(wrong, std::vector<float>(7, 0.5f));
}

TEST(LinearToOklab, PremultipliedInput) {
    std::array<float, 4> white = vl::rgbaToOklab(0xFFFFFFFFu);
    struct Case {
        float r, g, b, a;
        float scale;  // expected: white's Oklab times this
    };
    for (Case c : {Case{1, 1, 1, 1, 1}, Case{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, Case{3, 3, 3, 1, 1},
                   Case{2, 2, 2, 2, 1}, Case{0, 0, 0, 1e-6f, 0}, Case{1, 1, 1, 0, 0}}) {
        std::array<float, 4> o = vl::linearToOklab(c.r, c.g, c.b, c.a);
        EXPECT_FLOAT_EQ(o[0], white[0] * c.scale);
        EXPECT_NEAR(o[1], 0.0f, 1e-4f);
        EXPECT_FLOAT_EQ(o[3], c.scale);
    }
    // Same transform as the byte conversion.
    const float* lin = vl::srgbToLinearTable();
    std::array<float, 4> ref = vl::rgbaToOklab(packRgba(30, 140, 220, 255));
    std::array<float, 4> o = vl::linearToOklab(lin[30], lin[140], lin[220], 1.0f);
    EXPECT_EQ(o, ref);
}

}  // namespace
