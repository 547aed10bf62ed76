// The App with a video open, headless: opening, the first-load set-up in its
// order, a failed decode, frame stepping, the on-frame search, showing a
// frame's result and playback under a controlled clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../video/video_test_util.h"
#include "app_driver.h"
#include "launch.h"
#include "video_fixture.h"

namespace fs = std::filesystem;
using namespace videofixture;

namespace {

// The process id keeps test processes running side by side out of each other's folders. Wiping
// first means a reused name starts empty; the caller removes the folder when it is done.
fs::path scratch(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("vl_app_video_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Any nonzero flag prints as '1', so tests compare on and off rather than the stored byte, and a
// failure reads as a string: {1, 0, 1} gives "101".
std::string bitsOf(const std::vector<uint8_t>& flags) {
    std::string s;
    for (uint8_t f : flags)
        s += f ? '1' : '0';
    return s;
}

// Every character except '1' becomes 0 and the length of the text is the frame count, so "" gives
// an empty list.
std::vector<uint8_t> flagsOf(const std::string& bits) {
    std::vector<uint8_t> f;
    for (char c : bits)
        f.push_back(c == '1');
    return f;
}

// A small result whose pixels tell the frame it belongs to.
Result frameResult(int32_t frame) {
    // The frame number goes into bits 16 to 23 as frame * 20, which fits the byte up to frame 12
    // (240). Frame 3 at x 2, y 1 is 0xFF3C0102. Keep test frames within that range so that results
    // stay easy to tell apart.
    vl::Image8 img;
    img.width = 4;
    img.height = 3;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            img.pixels.push_back(0xFF000000u | uint32_t(frame * 20) << 16 | uint32_t(y) << 8 |
                                 uint32_t(x));
    return paletteResult(img);
}

// A loaded video of `frames` frames (flags as given, every frame with a
// result) put straight into the App, without the first-load set-up, so no
// processing is ever requested and the tests decide which frames have results.
void openLoaded(App& app, int32_t frames, const std::string& on = "") {
    app.inputPath = "clip.mp4";
    app.video = decodedVideo(app.inputPath, frames);
    // A fatal assertion returns from this helper only. The calling test would carry on with the
    // lines below not run.
    ASSERT_FALSE(app.video->decoding.load());
    // An empty `on` means every frame is on, so a clip with all frames off has to be spelled out,
    // as "0000" for four frames. The text needs one character per frame; its length is not checked
    // here.
    app.frameOn = on.empty() ? std::vector<uint8_t>(size_t(frames), 1) : flagsOf(on);
    app.videoLoaded = true;
    for (int32_t f = 0; f < frames; ++f)
        putResult(*app.video, f, frameResult(f));
}

// The first-load set-up of a 10-frame clip at 29.97 frames a second, with a
// sidecar beside it or none.
struct FirstLoad {
    AppDriver d;
    fs::path folder;
    fs::path sidecar;

    // nullptr makes no sidecar at all, which differs from an empty file. The sidecar shares the
    // clip's stem and must be on disk before load() runs.
    explicit FirstLoad(const char* sidecarText, const std::string& name = "first") {
        folder = scratch(name);
        d.app.inputPath = folder / "walk.mp4";
        sidecar = folder / "walk.vlseq";
        // The temporary stream closes at the end of this statement, so the text is complete on
        // disk before anything reads it. Binary mode keeps "\r\n" as written.
        if (sidecarText) std::ofstream(sidecar, std::ios::binary) << sidecarText;
    }
    // The GUI frame drawn here is what runs the set-up, so the command-line fields of the App have
    // to be filled in before this call.
    void load() {
        d.app.video = decodedVideo(d.app.inputPath, 10);
        d.frame();
    }
    ~FirstLoad() {
        // This body runs before the members are destroyed, so the App is taken down with
        // persistent off and does so after its folder has gone.
        d.app.persistent = false;
        fs::remove_all(folder);
    }
};

}  // namespace

TEST(VideoFirstLoad, SidecarThenOnThenStepThenFrame) {
    // The sidecar, cmdOn and cmdFrame count frames from 1, while currentFrame counts from 0: frame
    // 5 lands on index 4 and 99 is clamped to index 9. An empty `on`, step 0, and frame -1 or 0
    // stand for "not given"; the first on frame is then selected, or index 0 when none is on.
    struct Case {
        const char* sidecar;
        const char* on;
        int32_t step;
        int32_t frame;
        // For example, on "3-8" with step 3 keeps indices 2 and 5, and 29.97 / 3 rounds to 10. The
        // sidecar's fps=500 is capped at 120. Unreadable or reversed ranges such as "x" and "5-3"
        // switch every frame off.
        const char* bits;
        int32_t fps;
        int32_t current;
    } cases[] = {
        {nullptr, "", 0, -1, "1111111111", 30, 0},
        {"fps=500\r\non=2-4,9\r\n", "", 0, -1, "0111000010", 120, 1},
        {"fps=500\r\non=2-4,9\r\n", "1-2", 0, -1, "1100000000", 120, 0},
        {nullptr, "3-8", 3, -1, "0010010000", 10, 2},
        {nullptr, "", 3, -1, "1001001001", 10, 0},
        // The step's rate replaces the sidecar's.
        {"fps=8\non=5-10\n", "", 2, -1, "0000101010", 15, 4},
        {nullptr, "", 0, 99, "1111111111", 30, 9},
        {nullptr, "3-5", 0, 0, "0011100000", 30, 2},
        {nullptr, "8", 0, 5, "0000000100", 30, 4},
        {nullptr, "x", 0, -1, "0000000000", 30, 0},
        {nullptr, "5-3", 0, -1, "0000000000", 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sidecar ? c.sidecar : "-") + " on " + c.on + " step " +
                     std::to_string(c.step) + " frame " + std::to_string(c.frame));
        FirstLoad t(c.sidecar);
        t.d.app.persistent = true;  // the first load reads the sidecar but never writes it
        t.d.app.cmdOn = c.on;
        t.d.app.cmdStep = c.step;
        t.d.app.cmdFrame = c.frame;
        t.load();
        ASSERT_TRUE(t.d.app.videoLoaded);
        EXPECT_EQ(bitsOf(t.d.app.frameOn), c.bits);
        EXPECT_EQ(t.d.app.outputFps, c.fps);
        EXPECT_EQ(t.d.app.currentFrame, c.current);
        EXPECT_EQ(t.d.app.status, "walk.mp4 を開きました（10 フレーム）");
        // Whichever sources applied, the set-up makes a single request once all of them are
        // settled.
        EXPECT_EQ(t.d.app.video->requestedGeneration.load(), 1u);  // the first request
        // The worker holds its own atomic copy of the selection, which has to follow the App's.
        EXPECT_EQ(t.d.app.video->currentFrame.load(), c.current);
        if (c.sidecar) {
            std::ifstream in(t.sidecar, std::ios::binary);
            // Comparing the whole file byte for byte also shows that a capped rate, 500 taken as
            // 120, is not written back by loading.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.sidecar);
        } else {
            EXPECT_FALSE(fs::exists(t.sidecar));
        }
        t.d.app.closeVideo();
        // This bites only in rows that began without a sidecar: closing an unchanged video must
        // not create one.
        EXPECT_FALSE(fs::exists(t.sidecar) && !c.sidecar);
    }
}

TEST(VideoFirstLoad, RunsOnceAndOnlyWhenTheDecodeHasEnded) {
    AppDriver d;
    d.app.inputPath = "slow.mp4";
    // The decode has not ended here, so three GUI frames must leave the flags empty and the
    // loading text in place.
    d.app.video = loadingVideo(d.app.inputPath);
    d.app.status = "slow.mp4 を読み込んでいます";
    d.frames(3);
    EXPECT_FALSE(d.app.videoLoaded);
    EXPECT_TRUE(d.app.frameOn.empty());
    EXPECT_EQ(d.app.status, "slow.mp4 を読み込んでいます");
    d.app.closeVideo();

    FirstLoad t(nullptr, "once");
    t.load();
    ASSERT_TRUE(t.d.app.videoLoaded);
    // Both values differ from what the set-up would give, which is frame 0 on and selected. If
    // they survive three more GUI frames, it has not run again.
    t.d.app.frameOn[0] = 0;
    t.d.app.currentFrame = 5;
    t.d.frames(3);
    EXPECT_EQ(t.d.app.frameOn[0], 0);
    EXPECT_EQ(t.d.app.currentFrame, 5);
    EXPECT_EQ(t.d.app.video->requestedGeneration.load(), 1u);
}

TEST(VideoOpen, AFailedDecodeLeavesNoVideoAndShowsItsError) {
    // The failing read is queued in every row, but the two rows whose open already fails expect
    // the open's text, not the read's.
    struct Case {
        MediaOpenResult open;
        int32_t framesBefore;  // then a failing read
        const char* error;
    } cases[] = {
        {MediaOpenResult::CannotOpen, 0,
         "bad.mp4: 動画を開けません（対応していない形式か、壊れています）"},
        {MediaOpenResult::NoDecoder, 0,
         "bad.mp4: 映像をデコードできません（コーデックがありません）"},
        {MediaOpenResult::Opened, 0, "bad.mp4: デコード中にエラーが起きました"},
    };
    for (const Case& c : cases) {
        AppDriver d;
        // The worker starts decoding without a further call, so the script has to be complete
        // before the worker is constructed below.
        auto script = std::make_shared<FakeScript>();
        script->openResult = c.open;
        script->formats.push_back(fakeFormat(8, 8));
        for (int32_t f = 0; f < c.framesBefore; ++f)
            script->reads.push_back(fakeFrame(f, 8, 8, 32, false));
        FakeRead failed;
        failed.read.failed = true;
        script->reads.push_back(failed);
        d.app.inputPath = "bad.mp4";
        d.app.video = std::make_unique<VideoWorker>(d.app.inputPath, fakeMedia(script));
        // Waiting for the decode to end first means the GUI frames below meet a finished failure
        // instead of racing with it.
        ASSERT_TRUE(waitFor([&] { return !d.app.video->decoding.load(); }));
        d.frames(2);
        // The App lets go of the video itself, so nothing after this point may dereference
        // app.video.
        EXPECT_EQ(d.app.video, nullptr);
        EXPECT_FALSE(d.app.videoLoaded);
        EXPECT_TRUE(d.app.frameOn.empty());
        EXPECT_EQ(d.app.error, c.error);
        // Nothing is left to wait for: the screenshot run settles.
        EXPECT_TRUE(screenshotIdle(d.app));
        EXPECT_EQ(AppDriver::window("/##sequencer"), nullptr);
    }
}

TEST(VideoOpen, ADecodeThatStopsEarlyLoadsItsFramesWithAWarning) {
    AppDriver d;
    auto script = std::make_shared<FakeScript>();
    script->formats.push_back(fakeFormat(8, 8));
    for (int32_t f = 0; f < 3; ++f)
        script->reads.push_back(fakeFrame(f, 8, 8, 32, false));
    FakeRead failed;
    failed.read.failed = true;
    script->reads.push_back(failed);
    // The sidecar's frame numbers refer to the shortened clip: on=1,3 covers the first and last of
    // the three frames kept.
    const fs::path folder = scratch("early_end");
    d.app.inputPath = folder / "cut.mp4";
    std::ofstream(folder / "cut.vlseq", std::ios::binary) << "fps=7\r\non=1,3\r\n";
    d.app.video = std::make_unique<VideoWorker>(d.app.inputPath, fakeMedia(script));
    ASSERT_TRUE(waitFor([&] { return !d.app.video->decoding.load(); }));
    d.frame();
    ASSERT_TRUE(d.app.videoLoaded);
    EXPECT_EQ(bitsOf(d.app.frameOn), "101");  // the sidecar applies to the frames kept
    EXPECT_EQ(d.app.outputFps, 7);
    EXPECT_EQ(d.app.status, "cut.mp4 を開きました（3 フレーム）");
    EXPECT_EQ(d.app.videoWarning,
              "cut.mp4: デコード中にエラーが起きました（3 フレームまで読み込みました）");
    // The frames are processed and shown; the warning outlasts the result.
    ASSERT_TRUE(waitFor([&] {
        // GUI frames have to be drawn inside the wait, because it is the GUI frame that picks up
        // finished results.
        d.frame();
        return screenshotIdle(d.app) && d.app.isIdle();
    }));
    EXPECT_EQ(d.app.error, "");
    EXPECT_TRUE(d.app.video->hasResult(0) && d.app.video->hasResult(2));
    EXPECT_EQ(d.app.videoWarning,
              "cut.mp4: デコード中にエラーが起きました（3 フレームまで読み込みました）");
    const fs::path out = folder / "out";
    fs::create_directories(out);
    EXPECT_TRUE(d.app.exportFrameSequence(out, false)) << d.app.error;
    // Output files are numbered by their place among the on frames, not by source frame: frames 1
    // and 3 become 0001 and 0002, so 0003 must not exist.
    EXPECT_TRUE(fs::exists(out / "cut_0002.png") && !fs::exists(out / "cut_0003.png"));
    d.app.closeVideo();
    EXPECT_EQ(d.app.videoWarning, "");
    fs::remove_all(folder);
}

TEST(VideoOpen, AFailedPassEndsTheWorkAndItsTextReachesTheExport) {
    AppDriver d;
    d.app.inputPath = "big.mp4";
    d.app.video = decodedVideo(d.app.inputPath, 6, 16, 16);
    // Resized to 8192 x 8192 the six frames need 6 x 9 bytes a pixel, over the limit.
    d.app.sizeMode = 2;
    // The size is set before the first GUI frame because that frame's set-up issues the request.
    // At 54 bytes for each of 67,108,864 pixels, the pass would need about 3.6 billion bytes.
    d.app.sizeValue = 8192;
    d.frame();
    ASSERT_TRUE(d.app.videoLoaded);
    const std::string tooLarge = "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください";
    ASSERT_TRUE(waitFor([&] {
        // The wait is for videoWorking to drop, not for a result, since a failed pass never
        // delivers one.
        d.frame();
        return !d.app.videoWorking();
    }));
    // The pass can end after the last GUI frame of the wait was drawn, so one more frame is needed
    // to copy its error into the App.
    d.frame();
    EXPECT_EQ(d.app.error, tooLarge);
    EXPECT_FALSE(d.app.hasResult);
    EXPECT_TRUE(screenshotIdle(d.app));
    EXPECT_FALSE(d.app.exportFrameSequence(fs::temp_directory_path(), false));
    // The export stops at its first frame and joins that file's name to the text of the failed
    // pass.
    EXPECT_EQ(d.app.error, "書き出しに失敗: big_0001.png " + tooLarge);
    // A settings change is work again until its pass has ended.
    d.app.markDirty();
    // No GUI frame is needed in between: the new request alone makes the video count as working
    // again, despite the earlier failure.
    EXPECT_TRUE(d.app.videoWorking());
}

TEST(VideoOpen, DropsTheStillImageAndLoadsARealClip) {
    const fs::path clip = videotest::makeClip("open.mkv",
                                              "-f lavfi -i testsrc=size=32x24:rate=10 -frames:v 6 "
                                              "-c:v ffv1");
    // An empty path means the clip could not be made, and nothing below would be meaningful
    // without it.
    ASSERT_FALSE(clip.empty());
    AppDriver d;
    d.frames(2);
    ASSERT_TRUE(d.app.openFile(fs::path(VL_SOURCE_DIR) / "examples" / "sprites.png"));
    // These fields get values unlike the ones expected after opening, so each reset can be seen.
    // The seeds, importance and selection belong to the still image and would make no sense for
    // the clip.
    d.app.importance.push_back({1, 1, 1});
    d.app.prep.seeds = {1, 2};
    d.app.savePath = "x.png";
    d.app.selectedIndex = 2;
    d.app.tool = 2;
    d.app.error = "old";
    ASSERT_TRUE(d.app.openFile(clip));
    // openFile returns while the decode may still be running. The still image is gone at once, but
    // videoLoaded turns true only in a later GUI frame.
    EXPECT_NE(d.app.video, nullptr);
    EXPECT_EQ(d.app.source, nullptr);
    EXPECT_EQ(d.app.sourceImage, nullptr);
    EXPECT_EQ(d.app.inputPath, clip);
    EXPECT_TRUE(d.app.savePath.empty());
    EXPECT_TRUE(d.app.importance.empty());
    EXPECT_TRUE(d.app.prep.seeds.empty());
    EXPECT_EQ(d.app.selectedIndex, -1);
    EXPECT_FALSE(d.app.hasResult);
    EXPECT_EQ(d.app.tool, 0);
    EXPECT_EQ(d.app.error, "");
    EXPECT_EQ(d.app.status, clip.filename().string() + " を読み込んでいます");
    ASSERT_TRUE(waitFor([&] {
        d.frame();
        return d.app.videoLoaded;
    }));
    EXPECT_EQ(d.app.status, clip.filename().string() + " を開きました（6 フレーム）");
    EXPECT_EQ(d.app.outputFps, 10);

    // An active eyedropper stays; opening an image closes the video.
    d.app.tool = 4;
    ASSERT_TRUE(d.app.openFile(clip));
    EXPECT_EQ(d.app.tool, 4);
    ASSERT_TRUE(d.app.openFile(fs::path(VL_SOURCE_DIR) / "examples" / "sprites.png"));
    EXPECT_EQ(d.app.video, nullptr);
    EXPECT_FALSE(d.app.videoLoaded);
}

TEST(VideoTimeline, NextOnFrameSearchesCyclicallyWithTheFrameItselfLast) {
    // The search starts at from + 1, wraps at the end and tries `from` itself last: with 1 and 4
    // on, starting from 4 passes 5 to 9 and 0 and stops at 1. It gives -1 when nothing is on or
    // the list is empty. Starting points outside the list are accepted too.
    struct Case {
        const char* bits;
        int32_t from;
        int32_t next;
    } cases[] = {
        {"0010000000", 2, 2},  // only the frame itself
        {"0000000000", 2, -1}, {"", 0, -1},     {"1000000001", 9, 0}, {"0100100000", 1, 4},
        {"0100100000", 4, 1},  {"1111", -1, 0}, {"0010", 7, 2},       {"1000", -5, 0},
    };
    App app(false);
    for (const Case& c : cases) {
        app.frameOn = flagsOf(c.bits);
        EXPECT_EQ(app.nextOnFrame(c.from), c.next) << c.bits << " from " << c.from;
    }
}

TEST(VideoTimeline, FrameStepKeepsEveryNthFrameOfTheOnRangeAtTheSourceSpeed) {
    // The range runs from the first on frame to the last, and off frames inside it count:
    // "0100000010" with n 1 fills the gap. With nothing on, the whole clip is the range, and n 0
    // acts as 1. The rate is 29.97 / n rounded, 7 for n 4, but at least 1: n 60 gives 0.4995.
    struct Case {
        const char* before;
        int32_t n;
        const char* after;
        int32_t fps;  // of a 29.97 frames-a-second clip
    } cases[] = {
        {"0011111100", 3, "0010010000", 10}, {"0000000000", 3, "1001001001", 10},
        {"1111111111", 2, "1010101010", 15}, {"0100000010", 1, "0111111110", 30},
        {"0100000010", 0, "0111111110", 30}, {"0001000000", 4, "0001000000", 7},
        {"1111111111", 60, "1000000000", 1},
    };
    App app(false);
    app.video = decodedVideo("clip.mp4", 10);
    for (const Case& c : cases) {
        app.frameOn = flagsOf(c.before);
        app.applyFrameStep(c.n);
        EXPECT_EQ(bitsOf(app.frameOn), c.after) << c.before << " every " << c.n;
        EXPECT_EQ(app.outputFps, c.fps) << c.before << " every " << c.n;
    }
    app.frameOn.clear();
    // 12 is a rate that step 3 would not produce from this clip, so an unchanged value shows that
    // an empty list makes the call do nothing.
    app.outputFps = 12;
    app.applyFrameStep(3);
    EXPECT_TRUE(app.frameOn.empty());
    EXPECT_EQ(app.outputFps, 12);
}

TEST(VideoTimeline, SelectFrameClampsAndTellsTheWorker) {
    AppDriver d;
    openLoaded(d.app, 5);
    // Cleared first, so that the selection is seen to set it.
    d.app.scrollToCurrent = false;
    d.app.selectFrame(3);
    EXPECT_EQ(d.app.currentFrame, 3);
    EXPECT_EQ(d.app.video->currentFrame.load(), 3);
    EXPECT_TRUE(d.app.scrollToCurrent);
    d.app.selectFrame(99);
    EXPECT_EQ(d.app.currentFrame, 4);
    d.app.selectFrame(-7);
    EXPECT_EQ(d.app.currentFrame, 0);
    EXPECT_EQ(d.app.video->currentFrame.load(), 0);
    // The video still holds five frames, yet with no flags the selection stays at 0.
    d.app.frameOn.clear();
    d.app.selectFrame(2);
    EXPECT_EQ(d.app.currentFrame, 0);
}

TEST(VideoTimeline, ANewResultOrANewSelectionIsShownInTheSameFrame) {
    AppDriver d;
    openLoaded(d.app, 5);
    d.frame();
    EXPECT_EQ(d.app.shownFrame, 0);
    EXPECT_TRUE(d.app.hasResult);
    EXPECT_EQ(d.app.result.rgba, frameResult(0).rgba);

    d.app.selectFrame(3);
    d.frame();
    EXPECT_EQ(d.app.shownFrame, 3);
    EXPECT_EQ(d.app.result.rgba, frameResult(3).rgba);

    // Frame 3 gets the pixels of frame 4, so the picture tells the new result from the old one
    // although the frame index is unchanged. The sequence number is what marks it as new.
    const uint64_t sequence = putResult(*d.app.video, 3, frameResult(4));
    d.frame();
    EXPECT_EQ(d.app.shownSequence, sequence);
    EXPECT_EQ(d.app.result.rgba, frameResult(4).rgba);

    // A frame without a result keeps what is shown.
    dropResult(*d.app.video, 1);
    d.app.selectFrame(1);
    d.frames(2);
    EXPECT_EQ(d.app.shownFrame, 3);
    EXPECT_EQ(d.app.currentFrame, 1);
    // The selected frame is still without a result while another one is on show, so the App counts
    // as busy.
    EXPECT_FALSE(d.app.isIdle());
}

TEST(VideoTimeline, TheWorkersErrorIsCopiedEveryFrameOnceLoaded) {
    AppDriver d;
    openLoaded(d.app, 3);
    d.frame();
    d.app.video->setError("縮小後の画像が大きすぎます。縮小のサイズを小さくしてください");
    d.frame();
    EXPECT_EQ(d.app.error, "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください");
    // Clearing the App's text is not enough, because the worker keeps its own and the next GUI
    // frame copies it again.
    d.app.error.clear();
    d.frame();
    EXPECT_EQ(d.app.error, "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください");
}

namespace {

// Plays at `fps` with the GUI drawing `guiFrames` frames of `dt` seconds;
// returns the number of steps and checks that no frame took more than one.
int32_t playFor(AppDriver& d, int32_t fps, int32_t guiFrames, float dt) {
    d.app.outputFps = fps;
    int32_t steps = 0;
    for (int32_t i = 0; i < guiFrames; ++i) {
        const int32_t before = d.app.currentFrame;
        d.frame(dt);
        const int32_t n = static_cast<int32_t>(d.app.frameOn.size());
        // The modulo makes a wrap count as one step: from 5 to 0 of 6 frames is (0 - 5 + 6) % 6 =
        // 1. The difference is in frames, so the check for one step at most needs neighbouring
        // frames to be on, and a step back onto the same frame counts as 0.
        const int32_t moved = (d.app.currentFrame - before + n) % n;
        EXPECT_LE(moved, 1) << "GUI frame " << i;
        steps += moved;
    }
    return steps;
}

}  // namespace

TEST(VideoPlayback, StepsAtTheOutputRateWithAControlledClock) {
    // At 60 GUI frames a second, 12 fps gives 12 steps in one second. The 1 fps rows stay five GUI
    // frames clear of a whole second, so rounding in the summed times cannot tip them. 24 steps
    // lap a 10-frame clip twice, hence counting steps rather than comparing the last index.
    struct Case {
        int32_t fps;
        int32_t guiFrames;
        int32_t steps;
    } cases[] = {
        {12, 60, 12},  // about every fifth GUI frame
        {60, 60, 60}, {12, 120, 24},
        {1, 55, 0},  // one second per frame, not one step after half a second
        {1, 65, 1},   {1, 125, 2},
    };
    for (const Case& c : cases) {
        // A new App for each row keeps time left on one row's clock out of the next.
        AppDriver d;
        openLoaded(d.app, 10);
        d.frame();
        d.app.togglePlayback();
        EXPECT_EQ(playFor(d, c.fps, c.guiFrames, 1.0f / 60.0f), c.steps)
            << c.fps << " fps over " << c.guiFrames << " GUI frames";
        EXPECT_EQ(d.app.shownFrame, d.app.currentFrame);
        EXPECT_EQ(d.app.video->currentFrame.load(), d.app.currentFrame);
    }
}

TEST(VideoPlayback, AStallStepsOnceNotOncePerMissedInterval) {
    for (int32_t fps : {1, 12, 60}) {
        AppDriver d;
        openLoaded(d.app, 10);
        d.frame();
        d.app.togglePlayback();
        // Two seconds in one GUI frame span 2, 24 and 120 intervals at the three rates, yet one
        // step is taken.
        EXPECT_EQ(playFor(d, fps, 1, 2.0f), 1) << fps;
        // The clock holds one interval at most: the next step comes on time.
        EXPECT_EQ(playFor(d, fps, 1, 0.001f), 0) << fps;
    }
}

TEST(VideoPlayback, WaitsForAFrameWithoutAResultAndResumesOnceItHasOne) {
    AppDriver d;
    openLoaded(d.app, 6);
    dropResult(*d.app.video, 3);
    dropResult(*d.app.video, 4);
    d.frame();
    d.app.togglePlayback();
    playFor(d, 60, 10, 1.0f / 60.0f);
    // Ten GUI frames at this rate are enough for ten steps, so stopping at 2 is due to the missing
    // result. Playback does not skip ahead to frame 5, which has one.
    EXPECT_EQ(d.app.currentFrame, 2);
    EXPECT_TRUE(d.app.playing);
    putResult(*d.app.video, 3, frameResult(3));
    d.frames(3);
    // Frame 4 is still without a result, so playback moves on by exactly one frame and waits
    // again.
    EXPECT_EQ(d.app.currentFrame, 3);
    EXPECT_EQ(d.app.shownFrame, 3);
    EXPECT_EQ(d.app.result.rgba, frameResult(3).rgba);
}

TEST(VideoPlayback, PlaysOnlyOnFramesAndStopsWhenNoneIsLeft) {
    AppDriver d;
    openLoaded(d.app, 8, "01001010");
    d.frame();
    d.app.togglePlayback();  // the current frame is off: playback starts on the next on frame
    EXPECT_TRUE(d.app.playing);
    EXPECT_EQ(d.app.currentFrame, 1);
    std::vector<int32_t> visited;
    for (int i = 0; i < 8; ++i) {
        // The extra millisecond keeps rounding from leaving the clock just short of an interval.
        // The rate is not set here, so the test relies on the App's starting rate.
        d.frame(1.0f / 12.0f + 0.001f);
        visited.push_back(d.app.currentFrame);
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{4, 6, 1, 4, 6, 1, 4, 6}));

    // The flags change during playback, and the next GUI frame notices and stops.
    d.app.frameOn.assign(8, 0);
    d.frame(0.1f);
    EXPECT_FALSE(d.app.playing);

    d.app.togglePlayback();
    EXPECT_FALSE(d.app.playing);
    EXPECT_EQ(d.app.status, "onのフレームがありません");
}

TEST(VideoPlayback, TheNoOnFrameTextClearsOnceAFrameIsOnAgain) {
    AppDriver d;
    openLoaded(d.app, 4, "0000");
    d.frame();
    d.app.togglePlayback();  // the status line says why nothing plays
    d.app.exportOnFrames();  // and the export, as an error
    d.frames(3);
    EXPECT_EQ(d.app.status, "onのフレームがありません");
    EXPECT_EQ(d.app.error, "onのフレームがありません");
    // The flag is written directly, with no call to tell the App, so the GUI frame has to look at
    // the flags itself.
    d.app.frameOn[2] = 1;
    d.frame();
    EXPECT_EQ(d.app.status, "");
    EXPECT_EQ(d.app.error, "");

    // Any other text stays.
    d.app.status = "walk.mp4 を開きました（4 フレーム）";
    d.app.error = "書き出しに失敗: x";
    d.frame();
    EXPECT_EQ(d.app.status, "walk.mp4 を開きました（4 フレーム）");
    EXPECT_EQ(d.app.error, "書き出しに失敗: x");
}

TEST(VideoPlayback, OneFrameOnIsShownAgainAndAgain) {
    AppDriver d;
    openLoaded(d.app, 5, "00010");
    d.app.currentFrame = 3;
    d.frame();
    d.app.togglePlayback();
    // 40 GUI frames make about 20 steps due at 30 fps, and each lands on frame 3 again. playFor
    // would count them as 0, so its return value is not used.
    playFor(d, 30, 40, 1.0f / 60.0f);
    EXPECT_TRUE(d.app.playing);
    EXPECT_EQ(d.app.currentFrame, 3);
    EXPECT_EQ(d.app.shownFrame, 3);
    EXPECT_EQ(d.app.error, "");
}

TEST(VideoPlayback, StoppingShowsThePausedFrameAgain) {
    AppDriver d;
    openLoaded(d.app, 5);
    d.frame();
    d.app.togglePlayback();
    playFor(d, 60, 3, 1.0f / 60.0f);
    const uint64_t shown = d.app.shownSequence;
    d.app.togglePlayback();
    EXPECT_FALSE(d.app.playing);
    // Stopping resets the number to 0, which makes the next GUI frame take the same result again.
    // That is how the full-size image can come back after playback.
    EXPECT_EQ(d.app.shownSequence, 0u);
    d.frame();
    EXPECT_EQ(d.app.shownSequence, shown);
    EXPECT_EQ(d.app.shownFrame, d.app.currentFrame);
}

TEST(VideoJobs, TheVideoJobCarriesTheSettingsButNoSeedsLinesOrImportance) {
    App app(false);
    // Seeds, background lines and importance marks must not reach the video job, while the other
    // settings set here must.
    app.prep.seeds = {3, 4};
    app.prep.bgLines = 2;
    app.prep.trim = true;
    app.sizeMode = 1;
    app.sizeValue = 45;
    app.options.colors = 7;
    app.direct = true;
    app.directPreset = 2;
    app.importance.push_back({1, 1, 5});
    app.externalPalette = std::make_shared<vl::Palette>();
    app.frameOn = flagsOf("0110");
    app.stabilize = 0.25f;
    const VideoJob v = app.makeVideoJob();
    // The still-image job serves as the reference for derived values, so the two builders are held
    // to the same palette and direct bits.
    const Job j = app.makeJob();
    EXPECT_TRUE(v.prep.seeds.empty());
    EXPECT_EQ(v.prep.bgLines, 0);
    EXPECT_TRUE(v.prep.trim);
    EXPECT_EQ(v.prep.height, 45);
    EXPECT_EQ(v.options.colors, 7);
    EXPECT_EQ(v.options.paletteBits, j.options.paletteBits);
    EXPECT_TRUE(v.direct);
    // Copied into vectors because comparing the arrays directly would compare their addresses.
    EXPECT_EQ(std::vector<uint8_t>(v.directBits, v.directBits + 4),
              std::vector<uint8_t>(j.directBits, j.directBits + 4));
    // Comparing the pointers checks that the palette is shared, not copied.
    EXPECT_EQ(v.palette, app.externalPalette);
    EXPECT_EQ(v.frameOn, app.frameOn);
    EXPECT_FLOAT_EQ(v.flickerStrength, 0.25f);
}

TEST(VideoShow, TheFrameImageIsFullSizeWhenPausedAndReducedWhilePlayingBesideTheResult) {
    // 2100 pixels wide: reduced by (2100 + 1023) / 1024 = 3 while playing in
    // the views that show the original beside the result.
    AppDriver d;
    d.app.inputPath = "wide.mp4";
    d.app.prep.bgMode = 0;
    d.app.video = decodedVideo(d.app.inputPath, 4, 2100, 8);
    ASSERT_TRUE(waitFor([&] {
        d.frame();
        return d.app.isIdle();
    }));
    ASSERT_NE(d.app.frameImage, nullptr);
    EXPECT_EQ(d.app.frameImage->width, 2100);
    EXPECT_EQ(d.app.frameScale, 1);
    // With bgMode at 0, both pointers refer to the same image, not to two equal ones.
    EXPECT_EQ(d.app.result.afterBackground, d.app.frameImage);

    struct Case {
        int32_t view;
        int32_t width;  // of the frame image after a step; 0: left as it was
        int32_t scale;
    } cases[] = {{5, 700, 3}, {6, 700, 3}, {4, 2100, 1}, {2, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        d.app.view = c.view;
        // Dropped before each step, so that an image left from the previous view cannot pass for
        // one made during playback. A null pointer afterwards shows that the view does without it.
        d.app.frameImage.reset();
        d.app.togglePlayback();
        d.frame(1.0f / 12.0f + 0.001f);
        ASSERT_TRUE(d.app.playing);
        if (c.width == 0) {
            EXPECT_EQ(d.app.frameImage, nullptr);
        } else {
            ASSERT_NE(d.app.frameImage, nullptr);
            EXPECT_EQ(d.app.frameImage->width, c.width);
            EXPECT_EQ(d.app.frameScale, c.scale);
        }
        d.app.togglePlayback();
        d.frame();
        // Paused again: the full-size image is back.
        ASSERT_NE(d.app.frameImage, nullptr);
        EXPECT_EQ(d.app.frameImage->width, 2100);
        EXPECT_EQ(d.app.frameScale, 1);
    }
}
