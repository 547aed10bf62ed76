// Result metrics: PSNR over premultiplied bytes, Oklab differences, the
// blurred difference and its blur.
#include "metrics.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "address_space.h"
#include "images.h"
#include "plain.h"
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

// A stand-in for a reduced image: each channel cut to three bits with a
// random step, alpha sometimes halved, transparent pixels given colour
// bits (which read as 0 all the same), and one pixel in seven left equal.
std::vector<uint32_t> roughCopy(const std::vector<uint32_t>& px, uint32_t seed) {
    synth::Rng rng(seed);
    std::vector<uint32_t> out(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t c = px[i], r = rng.next();
        if (r % 7 == 0) {
            out[i] = c;
        } else if (vl::chanA(c) == 0) {
            out[i] = r & 0x00FFFFFFu;
        } else {
            const uint32_t cut = (c & 0x00E0E0E0u) + (r & 0x00202020u);
            const uint32_t alpha = r % 11 == 0 ? vl::chanA(c) / 2 : vl::chanA(c);
            out[i] = (cut & 0x00FFFFFFu) | alpha << 24;
        }
    }
    return out;
}

std::vector<uint32_t> randomPixels(size_t n, uint32_t seed) {
    synth::Rng rng(seed);
    std::vector<uint32_t> out(n);
    for (uint32_t& c : out)
        c = rng.next();
    return out;
}

// The banded road with and without threads against the plain definition,
// bit for bit, on odd and thin sizes on both sides of the thresholds of
// banding and threading, with transparency, equal pixels and equal rows.
TEST(ComputeMetrics, MatchesThePlainDefinition) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint32_t> a, b;
    };
    std::vector<Case> cases;
    auto photoPair = [&](const char* name, int w, int h) {
        synth::Rgba p = synth::photo(w, h, 5);
        cases.push_back({name, w, h, p.pixels, roughCopy(p.pixels, 9)});
    };
    photoPair("1x1", 1, 1);
    photoPair("2x2", 2, 2);
    photoPair("1x3", 1, 3);
    photoPair("3x1", 3, 1);
    photoPair("7x5", 7, 5);
    photoPair("257x131", 257, 131);
    photoPair("255x257", 255, 257);
    photoPair("300x250", 300, 250);
    photoPair("8000x10", 8000, 10);
    photoPair("1x70001", 1, 70001);
    photoPair("70001x1", 70001, 1);
    photoPair("9x9000", 9, 9000);
    // Rows wider than a tile: one row, a few, more than the blur spans, and
    // rows so wide that each band is one row of a tile.
    photoPair("16385x1", 16385, 1);
    photoPair("40000x3", 40000, 3);
    photoPair("40001x9", 40001, 9);
    photoPair("600000x3", 600000, 3);
    {
        // Tiles of 16384 columns at the most, of equal width: 40000 columns
        // make three of 13334. The images differ only in the two columns on
        // either side of the middle tile, so its own pixels are equal in
        // every row while its blur along the row reaches the difference.
        Case c{"differences beside a tile", 40000, 6, synth::photo(40000, 6, 7).pixels, {}};
        c.b = c.a;
        for (int y = 0; y < c.h; ++y)
            for (int x : {13332, 13333, 26668, 26669})
                c.b[size_t(y) * 40000 + size_t(x)] ^= 0x00406080u;
        cases.push_back(std::move(c));
    }
    synth::Rgba sprites = synth::spriteSheet(333, 201, 4);
    cases.push_back({"sprites", 333, 201, sprites.pixels, roughCopy(sprites.pixels, 3)});
    cases.push_back({"sprites, equal", 333, 201, sprites.pixels, sprites.pixels});
    {
        // Equal rows in the middle and at the bottom, an equal column band.
        Case c{"equal rows", 301, 263, synth::photo(301, 263, 8).pixels, {}};
        c.b = roughCopy(c.a, 2);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if ((y >= 90 && y < 180) || y >= 259 || y == 3 || (x >= 100 && x < 140))
                    c.b[size_t(y * c.w + x)] = c.a[size_t(y * c.w + x)];
        cases.push_back(std::move(c));
    }
    cases.push_back(
        {"random bytes", 263, 301, randomPixels(263 * 301, 1), randomPixels(263 * 301, 2)});
    {
        // Channels 0 or 255 under random alpha: black and its blur take the
        // cube root's answer 0 for nothing to convert, white is straight 1.
        Case c{"full channels, random alpha", 257, 263, randomPixels(257 * 263, 3),
               randomPixels(257 * 263, 4)};
        for (std::vector<uint32_t>* px : {&c.a, &c.b})
            for (uint32_t& v : *px)
                v = (v & 0xFF000000u) | ((v & 0x010101u) * 255u);
        cases.push_back(std::move(c));
    }
    cases.push_back({"all transparent", 311, 223, std::vector<uint32_t>(311 * 223, 0x00FFFFFFu),
                     std::vector<uint32_t>(311 * 223, 0x00000001u)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vl::ImageView a = viewOf(c.a, c.w, c.h), b = viewOf(c.b, c.w, c.h);
        const vl::Metrics ref = plain::computeMetrics(a, b);
        for (int threads : {0, 1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            const vl::Metrics m =
                threads == 0 ? vl::computeMetrics(a, b) : vl::computeMetrics(a, b, threads);
            EXPECT_EQ(m.psnr, ref.psnr);
            EXPECT_EQ(m.meanDeltaE, ref.meanDeltaE);
            EXPECT_EQ(m.maxDeltaE, ref.maxDeltaE);
            EXPECT_EQ(m.blurDeltaE, ref.blurDeltaE);
        }
    }
}

// Rows with a stride wider than the image: only the view's pixels count.
TEST(ComputeMetrics, ReadsStridedViews) {
    const int w = 291, h = 257, stride = 300;
    synth::Rgba big = synth::photo(stride, h, 6);
    std::vector<uint32_t> other = roughCopy(big.pixels, 4), tightA, tightB;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            tightA.push_back(big.pixels[size_t(y * stride + x)]);
            tightB.push_back(other[size_t(y * stride + x)]);
        }
    vl::ImageView a = viewOf(big.pixels, w, h), b = viewOf(other, w, h);
    a.stride = b.stride = stride * 4;
    const vl::Metrics ref = plain::computeMetrics(viewOf(tightA, w, h), viewOf(tightB, w, h));
    for (int threads : {1, 4}) {
        const vl::Metrics m = vl::computeMetrics(a, b, threads);
        EXPECT_EQ(m.psnr, ref.psnr);
        EXPECT_EQ(m.meanDeltaE, ref.meanDeltaE);
        EXPECT_EQ(m.maxDeltaE, ref.maxDeltaE);
        EXPECT_EQ(m.blurDeltaE, ref.blurDeltaE);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A row of 16777216 pixels on eight threads, in a child whose address space
// leaves 1 GB beside the two images: the working memory follows the tile,
// not the row (a ring of whole rows in each worker took about 7 GB).
TEST(ComputeMetrics, WideRowInBoundedMemory) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int w = 16777216;
        std::vector<uint32_t> a = synth::photo(w, 1, 3).pixels;
        std::vector<uint32_t> b = roughCopy(a, 5);
        if (!fixture::limitAddressSpaceBeyondNow(uint64_t(1) << 30)) _exit(10);
        try {
            const vl::Metrics m = vl::computeMetrics(viewOf(a, w, 1), viewOf(b, w, 1), 8);
            _exit(m.psnr > 0.0 && m.psnr < 99.0 && m.blurDeltaE > 0.0 ? 0 : 11);
        } catch (const std::bad_alloc&) {
            _exit(12);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: wrong figures, 12: out of memory";
}
#endif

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

TEST(Blur5, MatchesThePlainDefinition) {
    synth::Rng rng(5);
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 3}, {37, 21}}) {
        std::vector<float> buffer(size_t(w) * size_t(h) * 4);
        for (float& v : buffer)
            v = rng.unit();
        std::vector<float> expected = buffer;
        plain::blur5(expected, w, h);
        vl::blur5(buffer, w, h);
        EXPECT_EQ(buffer, expected) << w << " x " << h;
    }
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
