// Flicker suppression and temporal smoothing on small hand-made frames.
#include <gtest/gtest.h>

#include <cmath>

#include "color.h"
#include "video_worker.h"

namespace {

uint32_t grey(int v, int a = 255) {
    return vl::packRgba(uint32_t(v), uint32_t(v), uint32_t(v), uint32_t(a));
}

float labDistance(uint32_t a, uint32_t b) {
    Oklab p = toOklab(a), q = toOklab(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

// The grey level above `from` whose Oklab distance to it comes closest to `d`.
int greyAt(int from, float d) {
    int best = from;
    for (int v = from; v < 256; ++v)
        if (std::fabs(labDistance(grey(v), grey(from)) - d) <
            std::fabs(labDistance(grey(best), grey(from)) - d))
            best = v;
    return best;
}

vl::Image8 image1(uint32_t c) {
    vl::Image8 im;
    im.width = 1;
    im.height = 1;
    im.pixels = {c};
    return im;
}

}  // namespace

TEST(Oklab, TheVideoSidesConversionAndDistance) {
    Oklab white = toOklab(grey(255)), black = toOklab(grey(0));
    EXPECT_NEAR(white[0], 1.0f, 1e-4f);
    EXPECT_NEAR(white[1], 0.0f, 1e-4f);
    EXPECT_NEAR(black[0], 0.0f, 1e-6f);
    for (uint32_t c : {0xFF336699u, 0xFF00FF00u, 0x80FFFFFFu}) {
        auto core = vl::rgbToOklab(c);
        Oklab ours = toOklab(c);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[k], core[k], 1e-4f);
    }
    EXPECT_EQ(oklabAlphaDistance(toOklab(0xFF0000FFu), 0, toOklab(0xFFFF0000u), 0), 0.0f);
    Oklab red = toOklab(0xFF0000FFu);
    EXPECT_FLOAT_EQ(oklabAlphaDistance(red, 255, red, 0), 1.0f);
    EXPECT_FLOAT_EQ(oklabAlphaDistance(white, 255, black, 51),
                    0.2f * labDistance(grey(255), grey(0)) + 0.8f);
}

TEST(SuppressFlicker, KeepsThePreviousIndexOnlyWhereTheSourceHardlyMoved) {
    // Strength 0.5: margin f = 0.025, unchanged-source limit g = 0.055.
    const float s = 0.5f;
    vl::Options options;
    const int base = 100;
    struct Case {
        const char* name;
        float sourceMove;  // Oklab distance from the previous source pixel
        float oldWorseBy;  // how much farther the old entry is than the new
        bool keepsOld;
    } cases[] = {
        {"still source, old entry a little worse", 0.0f, 0.02f, true},
        {"moved 0.04, old entry a little worse", 0.04f, 0.02f, true},
        {"moved 0.06: the new index stands", 0.06f, 0.0f, false},
        {"still source, old entry worse by more than f", 0.0f, 0.04f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cur = base, prev = greyAt(base, c.sourceMove);
        // New entry l right on the source; the old entry h oldWorseBy away.
        int h = greyAt(cur, c.oldWorseBy);
        vl::Palette palette;
        palette.colors = {grey(h), grey(cur)};
        std::vector<uint8_t> previous = {0}, indices = {1};
        suppressFlicker(image1(grey(cur)), image1(grey(prev)), palette, options, previous, indices,
                        s);
        EXPECT_EQ(indices[0], c.keepsOld ? 0 : 1)
            << "moved " << labDistance(grey(cur), grey(prev)) << ", worse by "
            << labDistance(grey(h), grey(cur));
    }
}

TEST(SuppressFlicker, TheMarginIsFiveHundredthsOfTheStrengthAndTheSourceLimitThreeMore) {
    // Distances made of alpha steps alone (same colour, alpha k apart: k /
    // 255), each tried at strengths just either side of where it meets
    // f = 0.05 s or g = f + 0.03: the decision flips there and nowhere else.
    vl::Options options;
    const uint32_t source = grey(200, 200);
    struct Case {
        bool sourceLimit;  // k steps between the two source pixels (against g),
        int k;             // else between the old entry and the source (against f)
    } cases[] = {{true, 8}, {true, 14}, {true, 20}, {false, 3}, {false, 6}, {false, 12}};
    for (const Case& c : cases) {
        const double d = c.k / 255.0;
        const double boundary = c.sourceLimit ? (d - 0.03) / 0.05 : d / 0.05;
        for (double side : {-1.0, 1.0}) {
            const float s = float(boundary + side * 1e-4);
            SCOPED_TRACE(testing::Message()
                         << (c.sourceLimit ? "g" : "f") << ", " << c.k << " steps, strength " << s);
            vl::Palette palette;
            uint32_t previousSource = source;
            if (c.sourceLimit) {
                // The old entry is the source itself, the new one far off.
                palette.colors = {source, grey(10)};
                previousSource = grey(200, 200 + c.k);
            } else {
                // The new entry is the source, the old one k steps off it.
                palette.colors = {grey(200, 200 + c.k), source};
            }
            std::vector<uint8_t> previous = {0}, indices = {1};
            suppressFlicker(image1(source), image1(previousSource), palette, options, previous,
                            indices, s);
            EXPECT_EQ(indices[0], side > 0 ? 0 : 1);
        }
    }
}

TEST(SuppressFlicker, BinaryAlphaHasAHysteresisAroundTheThreshold) {
    // Threshold 128, strength 0.5: m = 32 alpha steps. The source colour stays
    // and its alpha moves by one step, well inside g.
    vl::Options options;
    options.alphaMode = 1;
    options.alphaThreshold = 128;
    vl::Palette palette;
    palette.colors = {grey(200), 0u};  // 0 opaque, 1 transparent
    struct Case {
        int alpha;
        uint8_t previous, current, expected;
    } cases[] = {
        {96, 0, 1, 0},  {95, 0, 1, 1},  {0, 0, 1, 1},  // opaque before: kept down to 96
        {159, 1, 0, 1}, {160, 1, 0, 0},                // transparent before: kept up to 159
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        int before = c.alpha == 0 ? 1 : c.alpha + (c.previous == 0 ? 1 : -1);
        std::vector<uint8_t> previous = {c.previous}, indices = {c.current};
        suppressFlicker(image1(grey(200, c.alpha)), image1(grey(200, before)), palette, options,
                        previous, indices, 0.5f);
        EXPECT_EQ(indices[0], c.expected);
    }
    // Two transparent entries: the new index stays.
    palette.colors = {0u, 0u, grey(10)};
    std::vector<uint8_t> previous = {0}, indices = {1};
    suppressFlicker(image1(grey(200, 100)), image1(grey(200, 100)), palette, options, previous,
                    indices, 0.5f);
    EXPECT_EQ(indices[0], 1);
}

TEST(SuppressFlicker, DisagreeingSizesAndIndicesPastThePaletteChangeNothing) {
    vl::Options options;
    vl::Palette palette;
    palette.colors = {grey(100), grey(101)};
    vl::Image8 one = image1(grey(100));
    vl::Image8 two;
    two.width = 2;
    two.height = 1;
    two.pixels = {grey(100), grey(100)};
    struct Case {
        const vl::Image8* current;
        const vl::Image8* previous;
        std::vector<uint8_t> previousIndices, indices;
    } cases[] = {
        {&one, &one, {0, 0}, {1}},     // previous indices longer
        {&two, &one, {0, 0}, {1, 1}},  // previous image shorter
        {&one, &two, {0}, {1}},        // previous image longer
        {&one, &one, {5}, {1}},        // previous index past the palette
        {&one, &one, {0}, {7}},        // current index past the palette
    };
    for (Case& c : cases) {
        std::vector<uint8_t> before = c.indices;
        suppressFlicker(*c.current, *c.previous, palette, options, c.previousIndices, c.indices,
                        1.0f);
        EXPECT_EQ(c.indices, before);
    }
}

namespace {

std::shared_ptr<vl::Image8> frame(std::vector<uint32_t> pixels) {
    auto f = std::make_shared<vl::Image8>();
    f->width = int32_t(pixels.size());
    f->height = 1;
    f->pixels = std::move(pixels);
    return f;
}

const auto never = [] { return false; };

}  // namespace

TEST(SmoothFrames, AStillSceneComesBackUnchangedButForTransparentBlack) {
    auto a = frame({grey(50), grey(200), vl::packRgba(9, 8, 7, 0)});
    std::vector<std::shared_ptr<vl::Image8>> frames = {a, frame(a->pixels), frame(a->pixels)};
    auto out = smoothFrames(frames, 0.8f, never);
    ASSERT_EQ(out.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_NE(out[j], frames[j]);  // new images
        EXPECT_EQ(out[j]->pixels, (std::vector<uint32_t>{grey(50), grey(200), 0u}));
    }
    EXPECT_EQ(frames[0]->pixels[2], vl::packRgba(9, 8, 7, 0));  // inputs untouched
}

TEST(SmoothFrames, NearNeighboursBlendAndFarOnesDoNot) {
    // Strength 0.5: radius 1, limit T = 0.03. Frame 1 is near frame 0 in the
    // first pixel and far from it in the second.
    int nearGrey = greyAt(100, 0.015f), farGrey = greyAt(100, 0.035f);
    float d = labDistance(grey(100), grey(nearGrey));
    ASSERT_LT(d, 0.03f);
    std::vector<std::shared_ptr<vl::Image8>> frames = {frame({grey(100), grey(100)}),
                                                       frame({grey(nearGrey), grey(farGrey)})};
    auto out = smoothFrames(frames, 0.5f, never);
    float w = 1.0f - d / 0.03f;
    uint32_t blended = uint32_t(
        std::lround((100.0f * 255.0f + float(nearGrey) * w * 255.0f) / (255.0f + w * 255.0f)));
    EXPECT_EQ(out[0]->pixels[0], grey(int(blended)));
    EXPECT_EQ(out[0]->pixels[1], grey(100));
    EXPECT_EQ(out[1]->pixels[1], grey(farGrey));
}

TEST(SmoothFrames, TheRadiusIsTwoFramesOnlyAboveHalfStrength) {
    // Frame 0 and frame 2 agree in a pixel where frame 1 differs greatly:
    // only a radius of 2 lets frame 2 reach frame 0.
    int nearGrey = greyAt(100, 0.01f);
    std::vector<std::shared_ptr<vl::Image8>> frames = {frame({grey(100)}), frame({grey(250)}),
                                                       frame({grey(nearGrey)})};
    EXPECT_EQ(smoothFrames(frames, 0.5f, never)[0]->pixels[0], grey(100));
    EXPECT_NE(smoothFrames(frames, 0.8f, never)[0]->pixels[0], grey(100));
}

TEST(SmoothFrames, UnusableListsAndCancelsGiveTheInputBack) {
    auto a = frame({grey(1), grey(2)});
    auto b = frame({grey(1), grey(3)});
    auto narrow = frame({grey(1)});
    using List = std::vector<std::shared_ptr<vl::Image8>>;
    for (const List& list : {List{a}, List{a, nullptr}, List{a, narrow}, List{}}) {
        List out = smoothFrames(list, 1.0f, never);
        EXPECT_EQ(out, list);
    }
    List both = {a, b, frame(a->pixels), frame(b->pixels)};
    EXPECT_EQ(smoothFrames(both, 1.0f, [] { return true; }), both);
    std::atomic<int> calls{0};
    EXPECT_EQ(smoothFrames(both, 1.0f, [&] { return ++calls > 2; }), both);
}

namespace {

// Temporal smoothing written out from its definition, one pixel at a time.
std::vector<uint32_t> plainSmoothed(const std::vector<std::shared_ptr<vl::Image8>>& frames,
                                    size_t j, float s) {
    const size_t n = frames.size(), radius = s > 0.5f ? 2 : 1;
    const float limit = 0.06f * s;
    std::vector<uint32_t> out(frames[j]->pixels.size());
    for (size_t k = 0; k < out.size(); ++k) {
        uint32_t c = frames[j]->pixels[k];
        float a = float(vl::chanA(c));
        float sA = a, sR = float(vl::chanR(c)) * a, sG = float(vl::chanG(c)) * a,
              sB = float(vl::chanB(c)) * a, w = 1.0f;
        for (size_t u = j >= radius ? j - radius : 0; u <= std::min(n - 1, j + radius); ++u) {
            if (u == j) continue;
            uint32_t o = frames[u]->pixels[k];
            float oa = float(vl::chanA(o));
            float d = oklabAlphaDistance(toOklab(c), uint8_t(vl::chanA(c)), toOklab(o),
                                         uint8_t(vl::chanA(o)));
            if (!(d < limit)) continue;
            float x = (1.0f - d / limit) * ((u > j ? u - j : j - u) == 1 ? 1.0f : 0.5f);
            sA += oa * x;
            sR += float(vl::chanR(o)) * x * oa;
            sG += float(vl::chanG(o)) * x * oa;
            sB += float(vl::chanB(o)) * x * oa;
            w += x;
        }
        float alpha = sA / w;
        if (alpha < 0.5f) continue;
        auto channel = [&](float v) { return uint32_t(std::lround(std::min(v / sA, 255.0f))); };
        out[k] = vl::packRgba(channel(sR), channel(sG), channel(sB),
                              uint32_t(std::lround(std::min(alpha, 255.0f))));
    }
    return out;
}

}  // namespace

TEST(SmoothFrames, MatchesThePlainDefinitionOnEveryThreadCount) {
    // Nine frames of 11 x 21 (bands of rows that do not divide the height):
    // still runs of one colour, small and large changes, soft and zero alpha.
    std::vector<std::shared_ptr<vl::Image8>> frames;
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int f = 0; f < 9; ++f) {
        auto im = std::make_shared<vl::Image8>();
        im->width = 11;
        im->height = 21;
        auto pixel = [&](int k) {
            uint32_t r = next() % 8;
            if (k < 40) return grey(120);                            // still
            if (k < 70) return grey(f % 2 ? 101 : 100);              // two near greys in turn
            if (r == 0) return vl::packRgba(next() & 255, 9, 9, 0);  // transparent
            if (r < 5) return grey(100 + int(next() % 4), 200 + int(next() % 56));
            return vl::packRgba(next() & 255, next() & 255, next() & 255, 255);
        };
        for (int k = 0; k < 11 * 21; ++k)
            im->pixels.push_back(pixel(k));
        frames.push_back(im);
    }
    for (float s : {0.3f, 0.5f, 0.8f, 1.0f}) {
        for (unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << "strength " << s << ", " << threads << " threads");
            size_t asked = 0, taken = 0;
            bool done = smoothInOrder(
                frames.size(), s, threads,
                [&](size_t u) {
                    EXPECT_EQ(u, asked++);
                    return std::shared_ptr<const vl::Image8>(frames[u]);
                },
                never,
                [&](size_t j, std::shared_ptr<vl::Image8> image) {
                    EXPECT_EQ(j, taken++);
                    EXPECT_EQ(image->pixels, plainSmoothed(frames, j, s)) << "frame " << j;
                    return true;
                });
            EXPECT_TRUE(done);
            EXPECT_EQ(taken, frames.size());
        }
        auto all = smoothFrames(frames, s, never);
        for (size_t j = 0; j < frames.size(); ++j)
            EXPECT_EQ(all[j]->pixels, plainSmoothed(frames, j, s)) << s << ", frame " << j;
    }
}
