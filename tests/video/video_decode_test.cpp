// The decode driven by a scripted media source: buffer layouts (pitch,
// bottom-up rows, visible area), format and size changes, skipped samples,
// every error text, progress, frame rate and thumbnails.
#include <gtest/gtest.h>

#include "fake_media.h"
#include "video_test_util.h"
#include "video_worker.h"

using namespace videotest;

namespace {

// Decodes `script` to its end; the worker stays for inspection.
std::unique_ptr<VideoWorker> decode(std::shared_ptr<FakeScript> script) {
    // Decoding starts with construction, so the script must be complete before this call; a later
    // change would race with the worker's reads.
    auto worker = std::make_unique<VideoWorker>("clip.mp4", fakeMedia(script));
    // EXPECT, not ASSERT, because gtest's ASSERT macros need a function returning void. After a
    // timeout the worker is still returned and the caller's own checks report what is missing.
    EXPECT_TRUE(waitUntil([&] { return !worker->decoding.load(); }));
    return worker;
}

// True when frame `index` reads back as fake frame `frame` of w x h.
::testing::AssertionResult holdsFrame(VideoWorker& worker, int32_t index, int32_t frame) {
    vl::Image8 image;
    if (!worker.readRawFrame(index, image)) return ::testing::AssertionFailure() << "unreadable";
    // The size comes from the worker, not from the script, so a wrong decoded size can pass here.
    // A test that cares about the size has to check width and height itself.
    int32_t w = worker.width.load(), h = worker.height.load();
    // This also guards the pixel loop, which computes its index from w and h and would otherwise
    // run past a smaller image.
    if (image.width != w || image.height != h)
        return ::testing::AssertionFailure() << "size " << image.width << "x" << image.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            fakeColor(frame, x, y, rgb);
            // Alpha is wanted as 255 at each pixel, so a frame that carried over some other fourth
            // byte would fail the comparison.
            uint32_t want = vl::packRgba(rgb[0], rgb[1], rgb[2], 255);
            uint32_t got = image.pixels[size_t(y) * size_t(w) + size_t(x)];
            if (got != want)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") "
                                                     << std::hex << got << " want " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Each case hands over the same kind of picture in a different memory layout, and holdsFrame then
// expects pixel (0, 0) of the visible area first. A mistake in pitch, row direction or offset
// shows up as a wrong pixel.
TEST(VideoDecode, BufferLayoutsAllGiveTheVisibleRowsTopFirst) {
    struct Case {
        const char* name;
        MediaFormat format;
        FakeRead read;
        int32_t width, height;
    };
    MediaFormat padded = fakeFormat(13, 5);
    padded.hasStride = true;
    // 13 pixels take 52 bytes and 12 bytes of padding make the row 64. A reader that assumed tight
    // rows would be 12 bytes off from the second row on.
    padded.stride = 13 * 4 + 12;
    MediaFormat bottomUp = fakeFormat(13, 5);
    bottomUp.hasStride = true;
    // The sign gives the row direction and the magnitude is still 64 bytes, which is why the
    // matching fake frame is built with a positive 64 and its bottom-up flag.
    bottomUp.stride = -(13 * 4 + 12);
    MediaFormat aperture = fakeFormat(1920, 1088);
    aperture.hasAperture = true;
    aperture.apertureX = 8;
    // The fake frame of this case gets the same offset, 8 and 4, so that its pattern begins at the
    // corner of the aperture, where holdsFrame starts to compare.
    aperture.apertureY = 4;
    aperture.apertureWidth = 1904;
    aperture.apertureHeight = 1072;
    Case cases[] = {
        {"2-D lock with its own pitch", fakeFormat(13, 5), fakeFrame(0, 13, 5, 13 * 4 + 20, true),
         13, 5},
        {"2-D lock, bottom-up", fakeFormat(13, 5), fakeFrame(0, 13, 5, 13 * 4, true, true), 13, 5},
        {"plain lock, tight rows", fakeFormat(13, 5), fakeFrame(0, 13, 5, 13 * 4, false), 13, 5},
        {"plain lock, the format's stride", padded, fakeFrame(0, 13, 5, 13 * 4 + 12, false), 13, 5},
        {"plain lock, negative stride", bottomUp, fakeFrame(0, 13, 5, 13 * 4 + 12, false, true), 13,
         5},
        {"display aperture", aperture, fakeFrame(0, 1920, 1088, 1920 * 4, true, false, 8, 4), 1904,
         1072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<FakeScript>();
        script->formats = {c.format};
        script->reads = {c.read};
        auto worker = decode(script);
        EXPECT_EQ(worker->error(), "");
        // ASSERT, since the pixel check below needs frame 0 to exist.
        ASSERT_EQ(worker->frameCount(), 1);
        EXPECT_EQ(worker->width.load(), c.width);
        EXPECT_EQ(worker->height.load(), c.height);
        EXPECT_TRUE(holdsFrame(*worker, 0, 0));
        // decode() waits for the decoding flag alone, so this holds reliably only if the source is
        // shut down before that flag is cleared.
        EXPECT_TRUE(script->shutdownCalled);
    }
}

// Four unusable reads are mixed with two good ones. None of them may end the decode, set an error
// or leave a gap in the frame numbers.
TEST(VideoDecode, SamplesWithoutUsablePixelsAreSkipped) {
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(8, 4)};
    FakeRead none;      // a read that delivers no sample
    FakeRead unlocked;  // a sample whose buffer could not be locked
    unlocked.read.hasSample = true;
    FakeRead shortBuffer = fakeFrame(1, 8, 4, 32, true);
    shortBuffer.pixels.resize(shortBuffer.pixels.size() - 1);  // one byte short of the last row
    FakeRead farRows = fakeFrame(1, 8, 4, 32, true);
    farRows.read.sample.firstRow = 4;  // rows start past the buffer's room
    script->reads = {none,    fakeFrame(0, 8, 4, 32, true), unlocked, shortBuffer,
                     farRows, fakeFrame(2, 8, 4, 32, false)};
    auto worker = decode(script);
    EXPECT_EQ(worker->error(), "");
    ASSERT_EQ(worker->frameCount(), 2);
    EXPECT_TRUE(holdsFrame(*worker, 0, 0));
    // Kept frames are numbered without gaps: fake frame 2 was the sixth read but becomes index 1.
    EXPECT_TRUE(holdsFrame(*worker, 1, 2));
}

TEST(VideoDecode, AFormatChangeKeepingTheSizeDecodesOnAndASizeChangeStops) {
    auto script = std::make_shared<FakeScript>();
    MediaFormat wider = fakeFormat(16, 4);  // a new stride and coded width, same visible size
    wider.hasAperture = true;
    wider.apertureWidth = 8;
    wider.apertureHeight = 4;
    // The first format holds from the opening, and each read marked formatChanged goes with the
    // next entry, so the order here must match the order of the marked reads below.
    script->formats = {fakeFormat(8, 4), wider, fakeFormat(6, 4)};
    // Rows are now 64 bytes for 16 coded pixels, of which the aperture shows 8. Frame 1 reads back
    // correctly only if the new layout replaces the old 32-byte one.
    FakeRead changed = fakeFrame(1, 16, 4, 64, false);
    changed.read.formatChanged = true;
    FakeRead resized = fakeFrame(2, 6, 4, 24, false);
    resized.read.formatChanged = true;
    script->reads = {fakeFrame(0, 8, 4, 32, false), changed, resized,
                     fakeFrame(3, 6, 4, 24, false)};
    auto worker = decode(script);
    EXPECT_EQ(worker->warning(), "途中で映像のサイズが変わる動画には対応していません");
    EXPECT_EQ(worker->error(), "");
    // The resized frame and the one after it are both dropped; what was decoded before the change
    // stays usable, hence a warning and no error.
    ASSERT_EQ(worker->frameCount(), 2);
    EXPECT_TRUE(holdsFrame(*worker, 0, 0));
    EXPECT_TRUE(holdsFrame(*worker, 1, 1));
}

TEST(VideoDecode, EveryFailureHasItsText) {
    struct Case {
        const char* text;
        // Applied to a script that would decode three frames without trouble, so the one change
        // made here is what causes the text.
        std::function<void(FakeScript&)> setUp;
        int32_t frames;
    } cases[] = {
        {"Media Foundation を初期化できません", [](FakeScript& s) { s.startupOk = false; }, 0},
        {"動画を開けません（対応していない形式か、壊れています）",
         [](FakeScript& s) { s.openResult = MediaOpenResult::CannotOpen; }, 0},
        {"映像をデコードできません（コーデックがありません）",
         [](FakeScript& s) { s.openResult = MediaOpenResult::NoDecoder; }, 0},
        {"映像の形式を読み取れません", [](FakeScript& s) { s.formats.clear(); }, 0},
        {"映像の形式を読み取れません", [](FakeScript& s) { s.formats = {fakeFormat(0, 4)}; }, 0},
        {"映像の形式を読み取れません",
         [](FakeScript& s) {
             MediaFormat f = fakeFormat(8, 4);
             f.hasAperture = true;
             f.apertureX = 8;  // an area that starts at the right edge
             f.apertureWidth = 8;
             f.apertureHeight = 4;
             s.formats = {f};
         },
         0},
        {"フレームがありません", [](FakeScript& s) { s.reads.clear(); }, 0},
        {"デコード中にエラーが起きました",
         [](FakeScript& s) {
             FakeRead failed;
             failed.read.failed = true;
             // Inserted before the third frame, so frames 0 and 1 are already kept when the read
             // fails.
             s.reads.insert(s.reads.begin() + 2, failed);
         },
         2},
        {"途中で映像のサイズが変わる動画には対応していません",
         [](FakeScript& s) {
             s.formats.push_back(fakeFormat(4, 4));
             FakeRead changed;
             changed.read.formatChanged = true;
             s.reads.insert(s.reads.begin() + 1, changed);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto script = std::make_shared<FakeScript>();
        script->formats = {fakeFormat(8, 4)};
        for (int i = 0; i < 3; ++i)
            script->reads.push_back(fakeFrame(i, 8, 4, 32, true));
        // Must come after the default formats and reads are in place, because the cases clear them
        // or insert at positions counted from their start.
        c.setUp(*script);
        auto worker = decode(script);
        // With frames kept the failure is a warning and the worker has no
        // error; without, it is the error that stops every request.
        EXPECT_EQ(c.frames > 0 ? worker->warning() : worker->error(), c.text);
        EXPECT_EQ(c.frames > 0 ? worker->error() : worker->warning(), "");
        EXPECT_EQ(worker->frameCount(), c.frames);
        for (int32_t i = 0; i < c.frames; ++i)
            EXPECT_TRUE(holdsFrame(*worker, i, i));
        // Shutdown pairs with a successful startup: it is expected even when opening fails, and
        // must not happen when startup itself failed.
        EXPECT_EQ(script->shutdownCalled, script->startupOk);
    }
}

TEST(VideoDecode, FrameRateFromTheFormatOrThirty) {
    struct Case {
        uint32_t num, den;
        double fps;
        int32_t outputRate;
    } cases[] = {{25, 2, 12.5, 13}, {30000, 1001, 30000.0 / 1001.0, 30},
                 {0, 1, 30.0, 30},  {25, 0, 30.0, 30},
                 {1, 1, 1.0, 1},    {240, 1, 240.0, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        auto script = std::make_shared<FakeScript>();
        script->formats = {fakeFormat(8, 4, c.num, c.den)};
        script->reads = {fakeFrame(0, 8, 4, 32, true)};
        auto worker = decode(script);
        EXPECT_EQ(worker->fps.load(), c.fps);
        EXPECT_EQ(outputRate(worker->fps.load()), c.outputRate);
    }
}

TEST(VideoDecode, ProgressFollowsTheDurationAndStaysBelowOneUntilTheEnd) {
    for (bool withDuration : {true, false}) {
        SCOPED_TRACE(withDuration ? "with a duration" : "without a duration");
        auto script = std::make_shared<FakeScript>();
        script->formats = {fakeFormat(8, 4, 10, 1)};
        // The duration counts in units of 100 ns, so 3,000,000 is 0.3 s.
        if (withDuration) script->duration = 3'000'000;  // 0.3 s at 10 fps: 3 frames expected
        for (int i = 0; i < 5; ++i)
            script->reads.push_back(fakeFrame(i, 8, 4, 32, true));
        std::vector<float> seen;
        // The decode thread can reach its first read before make_unique has returned, so the
        // pointer is passed through an atomic. Both this and the vector are declared before the
        // worker and therefore outlive its thread.
        std::atomic<VideoWorker*> w{nullptr};
        script->beforeRead = [&](size_t) {
            // The first read waits until the test has handed over the worker.
            if (waitUntil([&] { return w.load() != nullptr; }, 10.0))
                seen.push_back(w.load()->decodeProgress.load());
        };
        auto worker = std::make_unique<VideoWorker>("clip.mp4", fakeMedia(script));
        w.store(worker.get());
        // Besides waiting for the end, this makes it sound to read the vector, which the hook
        // fills from the decode thread without a lock.
        ASSERT_TRUE(waitUntil([&] { return !worker->decoding.load(); }));
        EXPECT_EQ(worker->decodeProgress.load(), 1.0f);
        ASSERT_EQ(seen.size(), 6u);  // five frames and the end of the stream
        for (float p : seen) {
            EXPECT_LE(p, 0.99f);
            if (!withDuration) {
                EXPECT_EQ(p, 0.0f);
            }
        }
        if (withDuration) {
            // Entry 2 is taken before the third read, when two of the three expected frames are
            // in.
            EXPECT_FLOAT_EQ(seen[2], 2.0f / 3.0f);
            // Five frames against three expected would give 5/3; the cap keeps it at 0.99 until
            // the decode has really ended.
            EXPECT_EQ(seen[5], 0.99f);
        }
    }
}

// The width is 72 * w / h before clamping: 7200 is cut to 160, 0.72 raised to 24, and 161 x 91
// gives 127.38, stored as 127. The 3 x 2 clip shows that small videos are enlarged.
TEST(VideoDecode, ThumbnailsAre72HighWithTheAspectClampedTo24To160) {
    struct Case {
        int32_t w, h, tw;
    } cases[] = {{1000, 10, 160}, {10, 1000, 24}, {1920, 1080, 128}, {161, 91, 127}, {3, 2, 108}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto script = std::make_shared<FakeScript>();
        script->formats = {fakeFormat(c.w, c.h)};
        script->reads = {fakeFrame(0, c.w, c.h, c.w * 4, true)};
        auto worker = decode(script);
        auto thumb = worker->thumbnail(0);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width, c.tw);
        EXPECT_EQ(thumb->height, 72);
    }
}

TEST(VideoDecode, AThumbnailPixelIsTheMeanOfEverySecondPixelOfEverySecondRow) {
    // 4 x 144 video, thumbnail 24 x 72 (the aspect would give 2): each cell
    // of rows 2ty..2ty+1 and one column; only row 2ty of it counts.
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(4, 144)};
    script->reads = {fakeFrame(0, 4, 144, 16, true)};
    auto worker = decode(script);
    auto thumb = worker->thumbnail(0);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->width, 24);
    for (int32_t ty : {0, 1, 35, 71}) {
        // Columns 5 and 6 lie on either side of a source pixel border: 5 * 4 / 24 is 0 and 6 * 4 /
        // 24 is 1.
        for (int32_t tx : {0, 5, 6, 23}) {
            // With six thumbnail columns to one source pixel the box is often empty: for tx = 6
            // both bounds come to 1. The max widens it to one column, without which n would stay 0
            // and the mean divide by zero.
            int32_t x0 = tx * 4 / 24, x1 = std::max(x0 + 1, (tx + 1) * 4 / 24);
            int32_t y0 = ty * 2;
            uint32_t sum[3] = {0, 0, 0}, n = 0;
            for (int32_t x = x0; x < x1; x += 2) {
                uint8_t rgb[3];
                fakeColor(0, x, y0, rgb);
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[c];
                ++n;
            }
            EXPECT_EQ(thumb->pixels[size_t(ty) * 24 + size_t(tx)],
                      vl::packRgba(sum[0] / n, sum[1] / n, sum[2] / n, 255))
                << tx << ", " << ty;
        }
    }
    // A wider box: 1000 x 10 gives cells of 6 or 7 columns; with rows 0..0
    // (10 / 72 rounds down) the mean runs over columns x0, x0 + 2, ...
    script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(1000, 10)};
    script->reads = {fakeFrame(0, 1000, 10, 4000, true)};
    worker = decode(script);
    thumb = worker->thumbnail(0);
    ASSERT_TRUE(thumb);
    int32_t tx = 17, ty = 40;
    // For tx = 17 the bounds are 106 and 112, so columns 106, 108 and 110 are averaged. The box is
    // wide enough to need no minimum here.
    int32_t x0 = tx * 1000 / 160, x1 = (tx + 1) * 1000 / 160;
    // 400 / 72 gives source row 5.
    int32_t y0 = ty * 10 / 72;
    uint32_t sum[3] = {0, 0, 0}, n = 0;
    for (int32_t x = x0; x < x1; x += 2) {
        uint8_t rgb[3];
        fakeColor(0, x, y0, rgb);
        for (int c = 0; c < 3; ++c)
            sum[c] += rgb[c];
        ++n;
    }
    EXPECT_EQ(thumb->pixels[size_t(ty) * 160 + size_t(tx)],
              vl::packRgba(sum[0] / n, sum[1] / n, sum[2] / n, 255));
}

TEST(VideoDecode, AStopEndsTheDecodeAtTheNextSampleWithoutAText) {
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(8, 4)};
    script->reads = {fakeFrame(0, 8, 4, 32, true)};
    script->repeatLast = true;  // an endless clip
    auto worker = std::make_unique<VideoWorker>("clip.mp4", fakeMedia(script));
    // Waiting for 20 frames proves that the decode is running well past the single scripted read
    // before it is stopped.
    ASSERT_TRUE(waitUntil([&] { return worker->frameCount() >= 20; }));
    worker->stop.store(true);
    ASSERT_TRUE(waitUntil([&] { return !worker->decoding.load(); }));
    EXPECT_EQ(worker->error(), "");
    // A stopped decode must not look complete, so progress stays below 1 although decoding has
    // ended; the frames made so far are kept.
    EXPECT_LT(worker->decodeProgress.load(), 1.0f);
    EXPECT_GE(worker->frameCount(), 20);
    // And the destructor ends an endless decode too.
    auto again = std::make_unique<VideoWorker>("clip.mp4", fakeMedia(script));
    ASSERT_TRUE(waitUntil([&] { return again->frameCount() >= 5; }));
    // The stop flag is not set by the test here. A destructor that merely waited for the end of
    // the clip would hang on this line.
    again.reset();
}
