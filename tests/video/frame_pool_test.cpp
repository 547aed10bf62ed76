// The frame task pool: how many threads, which frame goes first, and how a
// failing, throwing or cancelled stage stops it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

#include "address_space.h"
#include "fake_media.h"
#include "video_test_util.h"
#include "video_worker.h"

using namespace videotest;

namespace {

// A worker whose clip does not open: its thread idles, and the tests use it
// as the pool's cancel context and progress store.
struct PoolFixture : ::testing::Test {
    // The script refuses the clip, so decoding ends with no frames. Waiting for that keeps
    // start-up work from overlapping a test, and storing kGen makes a pass numbered kGen the
    // current one.
    PoolFixture() {
        auto script = std::make_shared<FakeScript>();
        script->openResult = MediaOpenResult::CannotOpen;
        worker = std::make_unique<VideoWorker>("none.mp4", fakeMedia(script));
        EXPECT_TRUE(waitUntil([&] { return !worker->decoding.load(); }));
        worker->requestedGeneration.store(kGen);
    }
    static constexpr uint64_t kGen = 7;
    std::unique_ptr<VideoWorker> worker;
};

std::vector<int32_t> range(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[size_t(i)] = i;
    return v;
}

// The standard lets hardware_concurrency() return 0 when the count is unknown. Tests that need
// several threads then skip, and poolThreadCount turns the 0 into 1.
unsigned hardwareThreads() {
    return std::thread::hardware_concurrency();
}

}  // namespace

// The hardware count is held to 1 to 8, then the smaller of it and the frame count is taken: 64
// becomes 8 and stays 8 for 100 frames, while 16 becomes 8 but 3 frames need only 3. No frames
// means 0 threads, so the lower bound of 1 applies to the hardware count alone.
TEST(FramePoolSize, ThreadsAreTheFramesButAtMostTheClampedHardwareCount) {
    struct Case {
        unsigned hardware;
        size_t count;
        int32_t threads;
    } cases[] = {{16, 3, 3}, {0, 5, 1}, {1, 5, 1}, {4, 100, 4}, {64, 100, 8}, {8, 1, 1}, {8, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(poolThreadCount(c.hardware, c.count), c.threads)
            << c.hardware << " hardware threads, " << c.count << " frames";
}

TEST_F(PoolFixture, AnEmptyListRunsNothingAndTellsWhetherThePassIsCurrent) {
    bool ran = false;
    FrameTask task = [&](int32_t) { return ran = true; };
    EXPECT_TRUE(parallelForFrames({}, &worker->currentFrame, task, *worker, kGen));
    // With no task to fail, the generation alone decides: 8 is not the requested 7, so the result
    // is false.
    EXPECT_FALSE(parallelForFrames({}, &worker->currentFrame, task, *worker, kGen + 1));
    EXPECT_FALSE(ran);
}

TEST_F(PoolFixture, EveryFrameRunsOnceWithTheFrameOnScreenFirstOnSeveralThreads) {
    worker->currentFrame.store(50);
    std::mutex m;
    std::vector<int32_t> order;
    std::set<std::thread::id> threads;
    FrameTask task = [&](int32_t f) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(f);
        threads.insert(std::this_thread::get_id());
        return true;
    };
    ASSERT_TRUE(parallelForFrames(range(100), &worker->currentFrame, task, *worker, kGen));
    ASSERT_EQ(order.size(), 100u);
    EXPECT_EQ(order.front(), 50);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting removes the run order, so equality with range(100) rules out both a missing and a
    // repeated frame.
    EXPECT_EQ(sorted, range(100));
    // Only an upper bound can be tested: a quick thread may take many frames before another one
    // gets going.
    EXPECT_LE(threads.size(), size_t(poolThreadCount(hardwareThreads(), 100)));
}

TEST_F(PoolFixture, ThreeFramesRunAtOnceTheCallerIncluded) {
    if (hardwareThreads() < 3) GTEST_SKIP() << "needs 3 hardware threads";
    std::atomic<int> running{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    FrameTask task = [&](int32_t) {
        {
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        }
        // The count is not lowered again, so a task that wakes late still sees 3. If it fell when
        // a task left, a slower one could miss the moment and time out.
        ++running;
        // Each task waits for the other two: only three threads get here.
        return waitUntil([&] { return running.load() == 3; }, 10.0);
    };
    EXPECT_TRUE(parallelForFrames(range(3), &worker->currentFrame, task, *worker, kGen));
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST_F(PoolFixture, AFrameSteppedToDuringAStageIsTakenNext) {
    // Frame 0 keeps its thread busy until frame 80 has started, so a second thread is needed to
    // take 80.
    if (hardwareThreads() < 2) GTEST_SKIP() << "needs 2 hardware threads";
    worker->currentFrame.store(0);
    std::vector<std::atomic<bool>> started(100);
    std::atomic<bool> tookItNext{false};
    FrameTask task = [&](int32_t f) {
        started[size_t(f)].store(true);
        if (f == 0) {
            // The user steps to frame 80 while frame 0 runs: a free thread
            // takes 80 before any frame after the ones already started.
            worker->currentFrame.store(80);
            tookItNext = waitUntil([&] { return started[80].load(); }, 10.0);
        }
        return true;
    };
    ASSERT_TRUE(parallelForFrames(range(100), &worker->currentFrame, task, *worker, kGen));
    EXPECT_TRUE(tookItNext.load());
}

TEST_F(PoolFixture, AFailedTaskStopsEveryThreadBeforeItsNextFrame) {
    // Frame 10 is on screen, so the failing task is among the first to run.
    worker->currentFrame.store(10);
    std::atomic<bool> failing{false};
    std::atomic<int> started{0}, finished{0};
    FrameTask task = [&](int32_t f) {
        ++started;
        if (f == 10) {
            failing = true;
            ++finished;
            return false;
        }
        // Tasks that began with the failing one run to their end.
        waitUntil([&] { return failing.load(); }, 10.0);
        // The pause lets the failing task return and the pool note its false before these threads
        // look for more work. Without it one could pick up a second frame and break the limit of
        // one task a thread below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
        return true;
    };
    EXPECT_FALSE(parallelForFrames(range(100), &worker->currentFrame, task, *worker, kGen));
    EXPECT_LE(started.load(), poolThreadCount(hardwareThreads(), 100));
    // Equal counts show that the call returned only after the running tasks had ended. The tasks
    // use counters on this stack, so one still running afterwards would touch dead objects.
    EXPECT_EQ(finished.load(), started.load());
}

TEST_F(PoolFixture, ANewRequestOrTheStopFlagEndsTheStageBetweenFrames) {
    for (bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "stop" : "new request");
        // The new-request round leaves kGen + 1 here, which would cancel the next round before its
        // first frame.
        worker->requestedGeneration.store(kGen);
        std::atomic<int> started{0};
        std::atomic<int> atCancel{-1};
        FrameTask task = [&](int32_t) {
            // The atomic increment gives each task its own number, so just one task sees 5 and
            // cancels.
            if (++started == 5) {
                atCancel = started.load();
                if (viaStop)
                    worker->stop.store(true);
                else
                    worker->requestedGeneration.store(kGen + 1);
            }
            return true;
        };
        EXPECT_FALSE(parallelForFrames(range(1000), &worker->currentFrame, task, *worker, kGen));
        // Threads that had already looked for work may start one more frame each.
        EXPECT_LE(started.load(), atCancel.load() + poolThreadCount(hardwareThreads(), 1000));
        worker->stop.store(false);
    }
}

TEST_F(PoolFixture, AnExceptionInATaskFailsTheStageWithAText) {
    struct Case {
        std::function<void()> raise;
        const char* text;
    } cases[] = {{[] { throw std::runtime_error("x"); }, "処理中にエラーが起きました"},
                 {[] { throw std::bad_alloc(); }, "メモリが足りません"}};
    for (const Case& c : cases) {
        worker->setError("");
        FrameTask task = [&](int32_t f) {
            if (f == 3) c.raise();
            return true;
        };
        EXPECT_FALSE(parallelForFrames(range(20), &worker->currentFrame, task, *worker, kGen));
        // The text follows the kind of exception: bad_alloc gets the memory message, and the
        // runtime_error a general one without its own "x".
        EXPECT_EQ(worker->error(), c.text);
    }
}

TEST_F(PoolFixture, ProgressFillsItsRangeAsFramesFinish) {
    worker->currentFrame.store(-1);
    const float decimal[] = {0.6375f, 0.675f, 0.7125f, 0.75f};
    float expected[4];
    for (int k = 0; k < 4; ++k) {
        // After k + 1 of 4 frames the progress is the base plus that share of the span: 0.6 + 0.15
        // * 1 / 4 = 0.6375 first, 0.75 last. The same float steps allow exact comparison below,
        // while the decimals check the formula itself.
        expected[k] = 0.6f + 0.15f * float(k + 1) / 4.0f;  // as the pool computes it
        EXPECT_NEAR(expected[k], decimal[k], 1e-6f);
    }
    std::mutex m;
    int position = 0;
    std::vector<float> seen;
    worker->progress.store(0.6f);
    FrameTask task = [&](int32_t) {
        int k;
        {
            std::lock_guard<std::mutex> lock(m);
            // Counts tasks in the order they start, so the check does not depend on which frame
            // the pool picks.
            k = position++;
        }
        // Frame k starts once the progress shows the k frames before it.
        float before = k == 0 ? 0.6f : expected[k - 1];
        bool ok = waitUntil([&] { return worker->progress.load() == before; }, 10.0);
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(worker->progress.load());
        return ok;
    };
    // One frame at a time: each task holds the next one back until its own
    // progress store is visible.
    std::vector<int32_t> frames = range(4);
    std::mutex serial;
    FrameTask one = [&](int32_t f) {
        // Held for the whole task. The next task can enter before the pool has stored this one's
        // progress, which is why it still waits inside for the value it expects.
        std::lock_guard<std::mutex> lock(serial);
        return task(f);
    };
    ASSERT_TRUE(parallelForFrames(frames, &worker->currentFrame, one, *worker, kGen,
                                  ProgressRange{0.6f, 0.15f}));
    EXPECT_EQ(worker->progress.load(), expected[3]);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], expected[0]);
    EXPECT_EQ(seen[2], expected[1]);
    EXPECT_EQ(seen[3], expected[2]);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child whose address space leaves no room for another thread's stack:
// the pool runs every frame on the calling thread, and a worker cannot be
// made (its constructor throws instead of ending the program).
TEST(FramePoolThreads, WithoutRoomForThreadsTheCallerDoesEveryFrame) {
    auto script = std::make_shared<FakeScript>();
    script->openResult = MediaOpenResult::CannotOpen;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        {
            VideoWorker worker("none.mp4", fakeMedia(script));
            // The first worker's thread must be running before the limit is set, since afterwards
            // there is no room for its stack.
            while (worker.decoding.load())
                std::this_thread::yield();
            worker.requestedGeneration.store(1);
            if (!fixture::limitAddressSpaceBeyondNow(1024 * 1024)) _exit(10);
            int ran = 0;
            bool otherThread = false;
            auto self = std::this_thread::get_id();
            FrameTask task = [&](int32_t) {
                ++ran;
                otherThread |= std::this_thread::get_id() != self;
                return true;
            };
            if (!parallelForFrames(range(16), &worker.currentFrame, task, worker, 1)) code = 11;
            if (ran != 16) code = 12;
            if (otherThread && hardwareThreads() > 1) code = 13;
            try {
                VideoWorker second("none.mp4", fakeMedia(script));
                // Reaching this line means the second worker got its thread in spite of the limit.
                // An earlier failure keeps its code.
                code = code ? code : 14;
            } catch (const std::system_error&) {
            }
        }
        // _exit skips the exit handlers and static destructors inherited from the parent and keeps
        // the child from running the remaining tests. The block above has closed, so the first
        // worker is already destroyed.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
