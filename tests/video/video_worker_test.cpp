// The video worker's life as the window sees it: which files are videos,
// requests and their generations, the frame on screen, the queries, and a
// worker whose decode found nothing.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "fake_media.h"
#include "scope_exit.h"
#include "video_test_util.h"
#include "video_worker.h"
#include "wake.h"

using namespace videotest;

TEST(IsVideoFile, TheSevenExtensionsInAnyCase) {
    struct Case {
        const char* name;
        bool video;
    } cases[] = {
        {"CLIP.MP4", true},
        {"a.WebM", true},
        {"x.m4v", true},
        {"x.mov", true},
        {"dir.d/x.avi", true},
        {"x.Wmv", true},
        {"x.mkv", true},
        {"clip.mp4.png", false},
        {"x.mp4.PNG", false},
        {".mp4", false},
        {"dir/.mkv", false},
        {"mp4", false},
        {"noextension", false},
        {"x.mp", false},
        {"x.mp4 ", false},
        {"x.", false},
        {"日本語の動画.MOV", true},
        {"x.webm/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVideoFile(c.name), c.video) << c.name;
}

namespace {

std::shared_ptr<FakeScript> framesScript(int n) {
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(8, 4)};
    for (int i = 0; i < n; ++i)
        script->reads.push_back(fakeFrame(i, 8, 4, 32, true));
    return script;
}

// Waits until the thread has taken every request flag; with the mutex held
// by the test, that means it is back waiting or running a pass.
bool requestsTaken(VideoWorker& w) {
    return waitUntil([&] {
        std::lock_guard<std::mutex> lock(w.mutex);
        return !w.processRequested && !w.previewRequested;
    });
}

}  // namespace

TEST(VideoWorker, AWorkerWhoseDecodeFoundNoFrameIgnoresEveryRequest) {
    auto script = framesScript(0);
    VideoWorker worker("clip.mp4", fakeMedia(script));
    ASSERT_TRUE(waitUntil([&] { return !worker.decoding.load(); }));
    EXPECT_EQ(worker.error(), "フレームがありません");
    EXPECT_EQ(worker.request(VideoJob()), 1u);
    worker.setCurrentFrame(3);
    ASSERT_TRUE(requestsTaken(worker));
    // Dropped under the lock and straight back to waiting: no pass ran, so
    // the run loop never reached its end-of-pass step.
    EXPECT_FALSE(worker.busy.load());
    EXPECT_EQ(worker.progress.load(), 0.0f);
    EXPECT_EQ(worker.stage(), "");
    EXPECT_EQ(worker.requestedGeneration.load(), 1u);
}

TEST(VideoWorker, RequestsTakeNewGenerationsAndAPassEndsWithProgressOne) {
    auto script = framesScript(3);
    VideoWorker worker("clip.mp4", fakeMedia(script));
    ASSERT_TRUE(waitUntil([&] { return !worker.decoding.load(); }));
    EXPECT_EQ(worker.frameCount(), 3);
    VideoJob job;
    job.frameOn = {1, 1, 1};
    EXPECT_EQ(worker.request(job), 1u);
    EXPECT_EQ(worker.request(job), 2u);
    EXPECT_EQ(worker.requestedGeneration.load(), 2u);
    ASSERT_TRUE(waitUntil([&] { return worker.progress.load() == 1.0f && !worker.busy.load(); }));
    EXPECT_EQ(worker.stage(), "");
    EXPECT_EQ(worker.request(job), 3u);
}

TEST(VideoWorker, SettingTheFrameOnScreenWakesTheThreadOnlyOnAChange) {
    // While the decode is held at its second read the run loop cannot take
    // a request, so the flag shows exactly what setCurrentFrame did.
    auto script = framesScript(3);
    std::atomic<bool> release{false};
    script->beforeRead = [&](size_t k) {
        if (k == 1) waitUntil([&] { return release.load(); }, 20.0);
    };
    VideoWorker worker("clip.mp4", fakeMedia(script));
    auto previewRequested = [&] {
        std::lock_guard<std::mutex> lock(worker.mutex);
        return worker.previewRequested;
    };
    worker.setCurrentFrame(0);
    EXPECT_FALSE(previewRequested());
    worker.setCurrentFrame(2);
    EXPECT_TRUE(previewRequested());
    EXPECT_EQ(worker.currentFrame.load(), 2);
    release = true;
    ASSERT_TRUE(requestsTaken(worker));
}

TEST(VideoWorker, QueriesOutsideTheFrameTableGiveNothing) {
    auto script = framesScript(2);
    VideoWorker worker("clip.mp4", fakeMedia(script));
    ASSERT_TRUE(waitUntil([&] { return !worker.decoding.load(); }));
    for (int32_t i : {-1, 2, 1000}) {
        EXPECT_FALSE(worker.hasResult(i));
        EXPECT_EQ(worker.result(i), nullptr);
        EXPECT_EQ(worker.thumbnail(i), nullptr);
        vl::Image8 out;
        EXPECT_FALSE(worker.readRawFrame(i, out));
    }
    EXPECT_NE(worker.thumbnail(1), nullptr);
    EXPECT_FALSE(worker.hasResult(1));
}

TEST(VideoWorker, AFailingMediaStartupOrDecodeStepNeverEndsTheProgram) {
    auto script = framesScript(2);
    script->beforeRead = [](size_t k) {
        if (k == 1) throw std::bad_alloc();
    };
    VideoWorker worker("clip.mp4", fakeMedia(script));
    ASSERT_TRUE(waitUntil([&] { return !worker.decoding.load(); }));
    // The frame decoded before the failure is kept, the failure a warning.
    EXPECT_EQ(worker.warning(), "メモリが足りません");
    EXPECT_EQ(worker.error(), "");
    EXPECT_EQ(worker.frameCount(), 1);
}

namespace {

// What each wake of the window saw of the worker: still decoding, busy, and
// whether frame 0 has a result of the newest generation.
struct VideoWakes {
    std::mutex m;
    std::atomic<VideoWorker*> worker{nullptr};
    std::vector<std::array<bool, 3>> seen;
};
VideoWakes gVideoWakes;

void recordVideoWake() {
    VideoWorker* w = gVideoWakes.worker.load();
    if (!w) return;
    const std::array<bool, 3> state = {w->decoding.load(), w->busy.load(), w->hasResult(0)};
    std::lock_guard<std::mutex> lock(gVideoWakes.m);
    gVideoWakes.seen.push_back(state);
}

std::vector<std::array<bool, 3>> videoWakes() {
    std::lock_guard<std::mutex> lock(gVideoWakes.m);
    return gVideoWakes.seen;
}

}  // namespace

TEST(VideoWorker, WakesTheWindowWhenTheDecodeEndsAndWhenAPassStartsAndEnds) {
    // Held before its first read until the wake handler knows the worker.
    auto script = framesScript(2);
    std::atomic<bool> release{false};
    script->beforeRead = [&](size_t k) {
        if (k == 0) waitUntil([&] { return release.load(); }, 20.0);
    };
    setWakeHandler(recordVideoWake);
    const auto reset = onScopeExit([] { setWakeHandler(nullptr); });
    {
        VideoWorker worker("clip.mp4", fakeMedia(script));
        gVideoWakes.worker = &worker;
        const auto forget = onScopeExit([] { gVideoWakes.worker = nullptr; });
        release = true;
        ASSERT_TRUE(waitUntil([&] { return videoWakes().size() == 1; }));
        EXPECT_EQ(videoWakes()[0], (std::array<bool, 3>{false, false, false}))
            << "the decode's end, seen as ended";
        VideoJob job;
        job.frameOn = {1, 1};
        worker.request(job);
        ASSERT_TRUE(waitUntil([&] { return videoWakes().size() == 3; }));
        EXPECT_EQ(videoWakes()[1], (std::array<bool, 3>{false, true, false})) << "the pass starts";
        EXPECT_EQ(videoWakes()[2], (std::array<bool, 3>{false, false, true}))
            << "the pass's end, with its result there";
    }
}
