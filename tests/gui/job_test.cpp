// runJob's three roads, its progress and cancellation, the pre-processing
// cache, the importance raster and the small helpers the pipelines share.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "images.h"
#include "job.h"
#include "quantize.h"
#include "synth.h"

namespace {

// Unpacks packed pixels into R, G, B, A bytes, four per pixel. The buffer is sized from px and not
// from w and h, so a caller must pass exactly w * h pixels.
std::shared_ptr<const vlio::Image> imageOf(const std::vector<uint32_t>& px, int w, int h) {
    auto img = std::make_shared<vlio::Image>();
    img->width = w;
    img->height = h;
    img->format = "PNG";
    img->rgba8.resize(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        img->rgba8[i * 4 + 0] = uint8_t(vl::chanR(px[i]));
        img->rgba8[i * 4 + 1] = uint8_t(vl::chanG(px[i]));
        img->rgba8[i * 4 + 2] = uint8_t(vl::chanB(px[i]));
        img->rgba8[i * 4 + 3] = uint8_t(vl::chanA(px[i]));
    }
    return img;
}

// Every call builds a new object. The pre-processing cache tells sources apart by object and not
// by content, so a test that wants a hit must keep and reuse one returned pointer.
std::shared_ptr<const vlio::Image> photoImage(int w, int h, uint32_t seed = 1) {
    synth::Rgba p = synth::photo(w, h, seed);
    return imageOf(p.pixels, w, h);
}

// The id 7 is checked again in the result by BuiltPaletteMatchesTheOneCallQuantizer. With no
// palette set and direct left alone, the job takes the road that builds a palette of up to 16
// colours.
Job jobFor(std::shared_ptr<const vlio::Image> source) {
    Job job;
    job.id = 7;
    job.source = std::move(source);
    job.options.colors = 16;
    return job;
}

// Runs the job and records every progress fraction reported.
struct Recorded {
    // What runJob returned, kept apart from result.ok so that a test can check both.
    bool ok = false;
    Result result;
    std::vector<float> fractions;
};
// Without an answer each report is met with true and the job runs on. With one, its value is
// passed back, and false asks runJob to cancel.
Recorded runRecorded(const Job& job, PrepCache* cache = nullptr,
                     std::function<bool(float)> answer = nullptr) {
    Recorded r;
    ProgressFn progress = [&](float p) {
        // Recorded before the answer is asked for, so after a cancelled run the last fraction is
        // the one that was refused.
        r.fractions.push_back(p);
        return answer ? answer(p) : true;
    };
    r.ok = runJob(job, r.result, progress, cache);
    return r;
}

bool anyIn(const std::vector<float>& v, float lo, float hi) {
    for (float f : v)
        if (f > lo && f < hi) return true;
    return false;
}

}  // namespace

TEST(RunJob, NoUsableSourceIsAnError) {
    Job none;
    Result out;
    // Set beforehand so that the check below proves runJob clears a stale success when it fails
    // early.
    out.ok = true;
    EXPECT_FALSE(runJob(none, out, {}, nullptr));
    EXPECT_EQ(out.error, "画像がありません");
    EXPECT_FALSE(out.ok);

    Job empty;
    // A source that exists but holds no pixels must end in the same message as a null one.
    empty.source = std::make_shared<vlio::Image>();
    EXPECT_FALSE(runJob(empty, out, {}, nullptr));
    EXPECT_EQ(out.error, "画像がありません");
}

TEST(RunJob, FailedPreprocessingIsAnError) {
    Job job = jobFor(photoImage(40, 30));
    // Scale acts as a percentage (100 counts as no resize in PrepNeeded), so 40 x 30 would become
    // 400000 x 300000.
    job.prep.scale = 1000000;  // far beyond the largest image pre-processing makes
    Result out;
    EXPECT_FALSE(runJob(job, out, {}, nullptr));
    EXPECT_EQ(out.error, "前処理に失敗しました");
}

// What cannot fit is refused from the sizes alone: this source has no pixels
// at all, so any allocation for it would be a fault of its own.
TEST(RunJob, AJobBeyondTheMachinesMemoryIsRefusedBeforeItAllocates) {
    auto huge = std::make_shared<vlio::Image>();
    huge->width = 1000000;
    huge->height = 1000000;
    Job job = jobFor(huge);
    // The cast comes before the shift because 5 << 40 does not fit an int. The pixel count, 10^12,
    // needs 64 bits as well.
    EXPECT_GT(jobMemoryEstimate(job), uint64_t(5) << 40);  // 5 bytes a pixel at the least
    Result out;
    EXPECT_FALSE(runJob(job, out, {}, nullptr));
    // rfind with position 0 can match only at the start, so this is a prefix test. The text after
    // the prefix holds the amount, which is left unchecked.
    EXPECT_EQ(out.error.rfind("メモリが足りません（この処理に約 ", 0), 0u) << out.error;
    EXPECT_EQ(out.prepped, nullptr);
}

// An 8-bit source may hand its pixels over as the caller's RGBA copy only:
// every road gives the same bytes as from the source's own, and without
// pre-processing that copy is the prepared image itself.
TEST(RunJob, TheCallersRgbaCopyStandsForAnEightBitSource) {
    synth::Rgba p = synth::photo(48, 32, 5);
    const auto full = imageOf(p.pixels, p.width, p.height);
    // Keeps the size and format but drops the bytes, so job b can get its pixels from sourceRgba
    // and nowhere else.
    auto bare = std::make_shared<vlio::Image>(*full);
    bare->rgba8.clear();
    auto rgba = std::make_shared<vl::Image8>();
    rgba->width = p.width;
    rgba->height = p.height;
    rgba->pixels = p.pixels;

    // The four setups are no pre-processing, background removal, resize and direct mode. The index
    // k is tested below, so reordering or inserting entries means changing that condition too.
    const std::function<void(Job&)> setups[] = {
        [](Job&) {},
        [](Job& j) { j.prep.bgMode = 1; },
        [](Job& j) { j.prep.scale = 50; },
        [](Job& j) { j.direct = true; },
    };
    for (size_t k = 0; k < std::size(setups); ++k) {
        SCOPED_TRACE(k);
        Job a = jobFor(full), b = jobFor(bare);
        b.sourceRgba = rgba;
        setups[k](a);
        setups[k](b);
        Result ra, rb;
        ASSERT_TRUE(runJob(a, ra, {}, nullptr)) << ra.error;
        ASSERT_TRUE(runJob(b, rb, {}, nullptr)) << rb.error;
        EXPECT_EQ(ra.rgba, rb.rgba);
        // In direct mode both index lists are empty, so for k = 3 the comparison of rgba above is
        // the one that carries weight.
        EXPECT_EQ(ra.indexed.indices, rb.indexed.indices);
        EXPECT_EQ(ra.originalColors, rb.originalColors);
        EXPECT_EQ(ra.preppedColors, rb.preppedColors);
        // Setups 0 and 3 need no pre-processing. Comparing shared pointers compares addresses, so
        // this demands the caller's own object and not an equal copy.
        if (k == 0 || k == 3) {
            EXPECT_EQ(rb.prepped, rgba);
        }
    }
}

// Checks that splitting the work into a palette build and a remap loses nothing against
// vl::quantize with the same options. It relies on both giving identical results for identical
// input.
TEST(RunJob, BuiltPaletteMatchesTheOneCallQuantizer) {
    synth::Rgba p = synth::photo(64, 48, 3);
    Job job = jobFor(imageOf(p.pixels, p.width, p.height));
    Recorded r = runRecorded(job);
    ASSERT_TRUE(r.ok);
    const Result& res = r.result;
    EXPECT_TRUE(res.ok);
    EXPECT_TRUE(res.error.empty());
    EXPECT_EQ(res.id, 7u);
    EXPECT_FALSE(res.direct);
    EXPECT_EQ(res.afterBackground, nullptr);  // background mode 0
    ASSERT_NE(res.prepped, nullptr);
    EXPECT_EQ(res.prepped->pixels, p.pixels);

    vl::IndexedImage expected;
    ASSERT_TRUE(vl::quantize(fixture::viewOf(p), job.options, expected, {}));
    EXPECT_EQ(res.indexed.indices, expected.indices);
    EXPECT_EQ(res.indexed.palette.colors, expected.palette.colors);
    EXPECT_EQ(res.outputColors, expected.palette.colors.size());
    // Stops the test on a size mismatch, since the loop below indexes both arrays by the same i.
    ASSERT_EQ(res.rgba.size(), p.pixels.size());
    for (size_t i = 0; i < res.rgba.size(); ++i)
        ASSERT_EQ(res.rgba[i], expected.palette.colors[expected.indices[i]]);
    EXPECT_EQ(res.preppedColors, countColors(p.pixels));
    EXPECT_EQ(res.originalColors, countColors(p.pixels));
    EXPECT_GT(res.metrics.psnr, 10.0);
    EXPECT_GT(res.seconds, 0.0);

    // 0.3 first, then the palette build in 0.35..0.8, the remap in 0.8..1,
    // nothing between 0.3 and 0.35, 1.0 last, never backwards.
    ASSERT_GE(r.fractions.size(), 3u);
    EXPECT_FLOAT_EQ(r.fractions.front(), 0.3f);
    EXPECT_FLOAT_EQ(r.fractions.back(), 1.0f);
    // The upper bound sits just under 0.35 so that a report of exactly 0.35 falls in the palette
    // build and not in the gap.
    EXPECT_FALSE(anyIn(r.fractions, 0.3f, 0.35f - 1e-6f));
    EXPECT_TRUE(anyIn(r.fractions, 0.35f - 1e-6f, 0.8f));
    // The final 1.0 does not satisfy this, as the range is open: the remap must report at least
    // once on its way.
    EXPECT_TRUE(anyIn(r.fractions, 0.8f, 1.0f));
    for (size_t i = 1; i < r.fractions.size(); ++i)
        EXPECT_GE(r.fractions[i], r.fractions[i - 1]);
}

// The job still asks for 16 colours through its options, yet the output has 3: an imposed palette
// takes precedence over the colour count.
TEST(RunJob, ImposedPaletteIsRemappedOnto) {
    synth::Rgba p = synth::photo(50, 40, 5);
    Job job = jobFor(imageOf(p.pixels, p.width, p.height));
    auto palette = std::make_shared<vl::Palette>();
    palette->colors = {synth::pack(0, 0, 0), synth::pack(255, 255, 255), synth::pack(255, 0, 0)};
    job.palette = palette;
    Recorded r = runRecorded(job);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result.indexed.palette.colors, palette->colors);
    EXPECT_EQ(r.result.outputColors, 3u);
    for (uint32_t c : r.result.rgba)
        ASSERT_TRUE(c == palette->colors[0] || c == palette->colors[1] || c == palette->colors[2]);
    EXPECT_FLOAT_EQ(r.fractions.front(), 0.3f);
    EXPECT_FLOAT_EQ(r.fractions.back(), 1.0f);
    EXPECT_TRUE(anyIn(r.fractions, 0.3f, 1.0f));
}

TEST(RunJob, DirectModeReducesTheBitDepth) {
    synth::Rgba p = synth::photo(50, 40, 6);
    Job job = jobFor(imageOf(p.pixels, p.width, p.height));
    job.direct = true;
    // Two bits for each colour channel and eight for alpha.
    uint8_t bits[4] = {2, 2, 2, 8};
    std::copy(bits, bits + 4, job.directBits);
    Recorded r = runRecorded(job);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.result.direct);
    EXPECT_TRUE(r.result.indexed.indices.empty());
    EXPECT_EQ(r.result.outputColors, countColors(r.result.rgba));
    // Two bits give 4 levels a channel, so 4 x 4 x 4 = 64 colours. The bound leaves no room for
    // varying alpha, which would multiply the count.
    EXPECT_LE(r.result.outputColors, 64u);
    for (uint32_t c : r.result.rgba) {
        // Two bits per channel: every byte is one of 0, 85, 170, 255.
        for (uint32_t v : {vl::chanR(c), vl::chanG(c), vl::chanB(c)})
            ASSERT_EQ(v % 85, 0u);
    }
    EXPECT_FLOAT_EQ(r.fractions.front(), 0.3f);
    EXPECT_FLOAT_EQ(r.fractions.back(), 1.0f);
}

// A cancelled job returns false with an empty error, which is how a caller tells it from a failed
// one. The stops cover the first report, the palette build, the remap and the very last report,
// where the work is done but can still be refused.
TEST(RunJob, FalseAtAnyStepCancelsWithoutAnError) {
    Job job = jobFor(photoImage(40, 30));
    for (float stopAt : {0.3f, 0.5f, 0.9f, 1.0f}) {
        SCOPED_TRACE(stopAt);
        // Answers true until the first report at or past stopAt. The 1e-6 keeps float rounding
        // from letting a report meant to equal stopAt slip by.
        Recorded r = runRecorded(job, nullptr, [&](float p) { return p < stopAt - 1e-6f; });
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.result.ok);
        EXPECT_TRUE(r.result.error.empty());
        EXPECT_GE(r.fractions.back(), stopAt - 1e-6f);
    }
}

TEST(RunJob, CacheServesAColourOnlyChangeAndMissesAnotherSource) {
    auto source = photoImage(60, 40);
    Job job = jobFor(source);
    // Background removal and trimming give the cache real work to save, and background removal
    // also fills afterBackground.
    job.prep.bgMode = 1;
    job.prep.trim = true;
    PrepCache cache;
    Result first, second, third;
    ASSERT_TRUE(runJob(job, first, {}, &cache));
    // The cache is identified by the source object together with the key of the pre-processing
    // options. Both must match for a hit.
    EXPECT_EQ(cache.source, source);
    EXPECT_EQ(cache.key, prepKey(job.prep));
    EXPECT_EQ(cache.prepped, first.prepped);
    ASSERT_NE(first.afterBackground, nullptr);

    // Colours and dither belong to the quantizer and are not part of prepKey, so the key stays the
    // same and the stored image is served.
    job.options.colors = 4;
    job.options.dither = 0;
    ASSERT_TRUE(runJob(job, second, {}, &cache));
    EXPECT_EQ(second.prepped, first.prepped);  // the same object: no pre-processing ran
    EXPECT_EQ(second.afterBackground, first.afterBackground);
    EXPECT_EQ(second.originalColors, first.originalColors);
    EXPECT_LE(second.outputColors, 4u);

    // Equal pixels in another object: a miss, and the cache moves on.
    auto twin = std::make_shared<vlio::Image>(*source);
    job.source = twin;
    ASSERT_TRUE(runJob(job, third, {}, &cache));
    // A different object with equal pixels: pre-processing ran again and came to the same image.
    EXPECT_NE(third.prepped, first.prepped);
    EXPECT_EQ(third.prepped->pixels, first.prepped->pixels);
    EXPECT_EQ(cache.source, twin);

    // A pre-processing change misses as well.
    Result fourth;
    // A margin alone does not call for pre-processing, but background removal and trim are still
    // on, so it is applied here. Two pixels on each side make the image 4 wider.
    job.prep.margin = 2;
    ASSERT_TRUE(runJob(job, fourth, {}, &cache));
    EXPECT_NE(fourth.prepped, third.prepped);
    EXPECT_EQ(fourth.prepped->width, third.prepped->width + 4);
}

// The mask sets alpha to 0 in all 120 pixels while their colour bits differ, so counting raw
// values would give far more than one.
TEST(RunJob, AllTransparentImageCountsOneColour) {
    std::vector<uint32_t> px(12 * 10);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint32_t(i * 2654435761u) & 0x00FFFFFFu;
    Job job = jobFor(imageOf(px, 12, 10));
    Result out;
    ASSERT_TRUE(runJob(job, out, {}, nullptr));
    EXPECT_EQ(out.originalColors, 1u);
    EXPECT_EQ(out.preppedColors, 1u);
}

TEST(RunJob, ImportanceStrokesChangeTheBuiltPalette) {
    // Dark and light grey halves with a small red spot: at two colours the spot only
    // wins a palette entry of its own once the brush weights it up.
    vl::Image8 img = fixture::filled(64, 64, synth::pack(200, 200, 200));
    fixture::fillRect(img, 0, 0, 32, 64, synth::pack(40, 40, 40));
    // The spot is 3 x 3, 9 pixels out of 4096, against 2048 in the dark half.
    fixture::fillRect(img, 40, 40, 43, 43, synth::pack(250, 0, 0));
    Job job = jobFor(imageOf(img.pixels, 64, 64));
    job.options.colors = 2;
    job.options.dither = 0;
    Result plain, weighted;
    ASSERT_TRUE(runJob(job, plain, {}, nullptr));
    // Centre and radius in source pixels. The circle covers the whole spot and some light grey
    // around it. At weight 5000 the 9 red pixels count like 45000, well above the 2048 dark ones.
    job.importance.push_back({41.5f, 41.5f, 3.0f});
    job.importanceWeight = 5000.0f;
    ASSERT_TRUE(runJob(job, weighted, {}, nullptr));
    // The limits are loose because a palette entry may be an average with some grey in it. Neither
    // grey passes: their red values, 40 and 200, are not above 200.
    auto hasRed = [](const Result& r) {
        for (uint32_t c : r.indexed.palette.colors)
            if (vl::chanR(c) > 200 && vl::chanG(c) < 60) return true;
        return false;
    };
    EXPECT_FALSE(hasRed(plain));
    EXPECT_TRUE(hasRed(weighted));
}

TEST(ImportanceMap, CirclesSetTheWeightInsideThemOnly) {
    vl::PrepInfo identity;
    // Radius 0 marks only a pixel whose centre is exactly the circle's centre.
    std::vector<float> m = importanceMap({{2.5f, 1.5f, 0.0f}}, 9.0f, identity, 5, 4);
    // Pixel (x, y) has its centre at (x + 0.5, y + 0.5), so the circle at (2.5, 1.5) hits pixel
    // (2, 1) alone.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(m[y * 5 + x], (x == 2 && y == 1) ? 9.0f : 1.0f);
    // The point (2, 1) is a corner shared by four pixels, about 0.71 from each centre, so radius 0
    // reaches none.
    m = importanceMap({{2.0f, 1.0f, 0.0f}}, 9.0f, identity, 5, 4);
    for (float v : m)
        EXPECT_EQ(v, 1.0f);

    // Overlapping strokes set the weight; they do not add.
    m = importanceMap({{3.0f, 3.0f, 2.0f}, {4.0f, 3.0f, 2.0f}}, 16.0f, identity, 8, 8);
    int inside = 0;
    for (float v : m) {
        EXPECT_TRUE(v == 1.0f || v == 16.0f);
        inside += v == 16.0f;
    }
    // One circle of radius 2 centred on a pixel corner covers 12 centres: 4 at squared distance
    // 0.5 and 8 at 2.5. More than 12 shows that the second circle marked pixels too.
    EXPECT_GT(inside, 12);
    // This centre, (3.5, 3.5), is about 0.71 from both circle centres. Adding would give 32 and
    // multiplying 256.
    EXPECT_EQ(m[3 * 8 + 3], 16.0f);

    // Wholly outside, or with values no pixel can hold: nothing is marked.
    float nan = std::numeric_limits<float>::quiet_NaN();
    float inf = std::numeric_limits<float>::infinity();
    // The first two circles end at x = -47 and start at y = 87, clear of the 8 x 8 map. Converting
    // NaN or infinity to an integer is undefined in C++, so such strokes must be dropped before
    // any pixel range is worked out.
    m = importanceMap({{-50.0f, 2.0f, 3.0f},
                       {2.0f, 90.0f, 3.0f},
                       {nan, 2.0f, 3.0f},
                       {2.0f, 2.0f, nan},
                       {inf, 2.0f, 1.0f}},
                      16.0f, identity, 8, 8);
    for (float v : m)
        EXPECT_EQ(v, 1.0f);
}

TEST(ImportanceMap, StrokesFollowCropScaleAndMargin) {
    // Content cropped at (10, 20), halved, then a margin of 3 added.
    vl::PrepInfo info;
    info.cropX = 10;
    info.cropY = 20;
    // Source pixels per output pixel, so 2.0 halves the image.
    info.scaleX = 2.0;
    info.scaleY = 2.0;
    // The margin is held as the output's origin relative to the content, hence negative for an
    // added border: subtracting -3 moves the content 3 pixels right and down.
    info.marginX = -3;
    info.marginY = -3;
    std::vector<float> m = importanceMap({{17.0f, 29.0f, 0.0f}}, 4.0f, info, 12, 12);
    // Centre (17 - 10) / 2 + 3 = 6.5, (29 - 20) / 2 + 3 = 7.5: the pixel (6, 7).
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(m[y * 12 + x], (x == 6 && y == 7) ? 4.0f : 1.0f);
    // A source radius of 2 becomes 1 pixel.
    m = importanceMap({{17.0f, 29.0f, 2.0f}}, 4.0f, info, 12, 12);
    int inside = 0;
    for (float v : m)
        inside += v == 4.0f;
    EXPECT_EQ(inside, 5);  // the centre pixel and its four neighbours at distance 1
    // Pixel (5, 7) has its centre at distance exactly 1, so the circle's edge counts as inside.
    EXPECT_EQ(m[7 * 12 + 5], 4.0f);
    // The diagonal neighbour is about 1.41 away and stays at weight 1.
    EXPECT_EQ(m[8 * 12 + 7], 1.0f);
}

// The cache trusts this key, so two settings that share one would be served each other's image.
// Each change is applied alone to fresh defaults; a new option that affects pre-processing needs a
// row here.
TEST(PrepKey, EqualExactlyWhenAPrepSettingIsEqual) {
    vl::PrepOptions base;
    std::string baseKey = prepKey(base);
    EXPECT_EQ(baseKey, prepKey(vl::PrepOptions{}));

    struct Change {
        const char* name;
        std::function<void(vl::PrepOptions&)> apply;
    };
    // The nextafter rows move a float by the smallest possible step. They hold only if the key
    // writes floats with enough digits to tell neighbours apart; a fixed six decimals would also
    // lose a sharpen of 1e-7.
    const Change changes[] = {
        {"bgMode", [](vl::PrepOptions& p) { p.bgMode = 2; }},
        {"autoKey", [](vl::PrepOptions& p) { p.autoKey = false; }},
        {"keyColor", [](vl::PrepOptions& p) { p.keyColor = 0xFF00FF01u; }},
        {"tolerance", [](vl::PrepOptions& p) { p.tolerance = 0.2f; }},
        {"tolerance 7th digit",
         [](vl::PrepOptions& p) { p.tolerance = std::nextafter(0.12f, 1.0f); }},
        {"softness", [](vl::PrepOptions& p) { p.softness = 0.1234567f; }},
        {"edge", [](vl::PrepOptions& p) { p.edge = 4; }},
        {"despill", [](vl::PrepOptions& p) { p.despill = std::nextafter(1.0f, 0.0f); }},
        {"bgLines", [](vl::PrepOptions& p) { p.bgLines = 1; }},
        {"trim", [](vl::PrepOptions& p) { p.trim = true; }},
        {"margin", [](vl::PrepOptions& p) { p.margin = 1; }},
        {"width", [](vl::PrepOptions& p) { p.width = 64; }},
        {"height", [](vl::PrepOptions& p) { p.height = 64; }},
        {"scale", [](vl::PrepOptions& p) { p.scale = 50; }},
        {"filter", [](vl::PrepOptions& p) { p.resize.filter = 0; }},
        {"linear", [](vl::PrepOptions& p) { p.resize.linear = true; }},
        {"sharpen", [](vl::PrepOptions& p) { p.resize.sharpen = 1e-7f; }},
        {"lines", [](vl::PrepOptions& p) { p.resize.lines = 0.4f; }},
        {"lineContrast", [](vl::PrepOptions& p) { p.resize.lineContrast = 0.1200001f; }},
        {"seed",
         [](vl::PrepOptions& p) {
             p.seeds = {3, -4};
         }},
    };
    for (const Change& c : changes) {
        vl::PrepOptions p;
        c.apply(p);
        EXPECT_NE(prepKey(p), baseKey) << c.name;
    }

    // The key colour's alpha is not read by pre-processing.
    vl::PrepOptions alphaOnly;
    // Equal to the default key colour in the low 24 bits, with alpha 0. If that default changes,
    // this value must follow.
    alphaOnly.keyColor = 0x0000FF00u;
    EXPECT_EQ(prepKey(alphaOnly), baseKey);

    // Seeds are appended in order; their split points matter.
    vl::PrepOptions a, b;
    // Joined without a separator, both lists would read 123.
    a.seeds = {12, 3};
    b.seeds = {1, 23};
    EXPECT_NE(prepKey(a), prepKey(b));
    // The expected tail ",12,3" is 5 characters long, as is ",3,-4" below, which also shows that a
    // minus sign is kept.
    EXPECT_EQ(prepKey(a).substr(prepKey(a).size() - 5), ",12,3");
    b.seeds = {3, -4};
    EXPECT_EQ(prepKey(b).substr(prepKey(b).size() - 5), ",3,-4");
}

TEST(PrepNeeded, AnyActiveStep) {
    struct Case {
        const char* name;
        std::function<void(vl::PrepOptions&)> apply;
        bool needed;
    };
    // Width, height and scale count only when positive, and a scale of 100 changes nothing. Margin
    // and sharpen merely modify other steps, so alone they do not start pre-processing.
    const Case cases[] = {
        {"defaults", [](vl::PrepOptions&) {}, false},
        {"background", [](vl::PrepOptions& p) { p.bgMode = 1; }, true},
        {"trim", [](vl::PrepOptions& p) { p.trim = true; }, true},
        {"width", [](vl::PrepOptions& p) { p.width = 1; }, true},
        {"height", [](vl::PrepOptions& p) { p.height = 1; }, true},
        {"negative size", [](vl::PrepOptions& p) { p.width = p.height = -5; }, false},
        {"scale 50", [](vl::PrepOptions& p) { p.scale = 50; }, true},
        {"scale 1", [](vl::PrepOptions& p) { p.scale = 1; }, true},
        {"scale 100", [](vl::PrepOptions& p) { p.scale = 100; }, false},
        {"scale 0", [](vl::PrepOptions& p) { p.scale = 0; }, false},
        {"scale -3", [](vl::PrepOptions& p) { p.scale = -3; }, false},
        {"margin alone", [](vl::PrepOptions& p) { p.margin = 4; }, false},
        {"sharpen alone", [](vl::PrepOptions& p) { p.resize.sharpen = 1; }, false},
    };
    for (const Case& c : cases) {
        vl::PrepOptions p;
        c.apply(p);
        EXPECT_EQ(prepNeeded(p), c.needed) << c.name;
    }
}

TEST(CountColors, TransparentPixelsAreOneColour) {
    struct Case {
        std::vector<uint32_t> pixels;
        uint64_t count;
    };
    // Pixels with alpha 0 merge whatever their colour bits. All others are compared on all 32
    // bits, so alpha FF and FE, or alpha 01 and 00, make separate colours.
    const Case cases[] = {
        {{}, 0},
        {{0xFF0000FFu}, 1},
        {{0xFF0000FFu, 0xFF0000FFu, 0xFE0000FFu}, 2},
        {{0x00000000u, 0x00FFFFFFu, 0x0012AB34u}, 1},
        {{0x00FFFFFFu, 0xFFFFFFFFu, 0x01FFFFFFu}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countColors(c.pixels), c.count);

    // Past the initial table size.
    std::vector<uint32_t> many(100000);
    // Runs through the same 50000 opaque values twice: pixels i and i + 50000 are equal. The
    // second pass must find every value again after the table has grown, or the count would exceed
    // 50000.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = 0xFF000000u | uint32_t(i % 50000);
    EXPECT_EQ(countColors(many), 50000u);
}

TEST(ToImageView, TightRgba8) {
    vl::Image8 img = fixture::filled(3, 2, 0xFF112233u);
    vl::ImageView v = toImageView(img);
    // The view points into the image's own buffer and copies nothing, so the image must outlive it
    // and must not be resized meanwhile.
    EXPECT_EQ(v.pixels, img.pixels.data());
    EXPECT_EQ(v.width, 3);
    EXPECT_EQ(v.height, 2);
    // A stride of 0 stands for rows packed without padding.
    EXPECT_EQ(v.stride, 0);
    EXPECT_EQ(v.format, 0);
    EXPECT_FALSE(v.premultiplied);
    EXPECT_FALSE(v.linear);
}
