// The still-image worker's races, forced with gates inside an injected
// runner: the single pending slot, latest-id cancellation, the publication
// rule and the destructor. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "scope_exit.h"
#include "synth.h"
#include "wake.h"
#include "worker.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kTimeout = 10s;

// A one-shot signal with a bounded wait.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kTimeout, [this] { return open; });
    }
};

// What one job of the scripted runner does.
struct Script {
    Gate started;               // released when the runner begins the job
    Gate proceed;               // the runner waits for this before finishing
    bool waitForGo = true;      // wait on `proceed` at all
    bool checkProgress = true;  // return false with no text when progress says stop
    bool succeed = true;
    std::string error;
    bool sawCancel = false;
    float reportAt = 0.5f;
};

// A runner that looks up each job's script by id and records the ids run.
struct ScriptedRunner {
    std::mutex m;
    std::map<uint64_t, std::shared_ptr<Script>> scripts;
    std::vector<uint64_t> ran;

    std::shared_ptr<Script> add(uint64_t id) {
        auto s = std::make_shared<Script>();
        std::lock_guard<std::mutex> lock(m);
        scripts[id] = s;
        return s;
    }
    std::vector<uint64_t> ranIds() {
        std::lock_guard<std::mutex> lock(m);
        return ran;
    }
    JobRunner runner() {
        return [this](const Job& job, Result& out, const ProgressFn& progress, PrepCache*) {
            std::shared_ptr<Script> s;
            {
                std::lock_guard<std::mutex> lock(m);
                ran.push_back(job.id);
                s = scripts[job.id];
            }
            out.id = job.id;
            if (!s) {
                out.ok = true;
                return true;
            }
            s->started.release();
            if (s->waitForGo) s->proceed.wait();
            bool goOn = progress(s->reportAt);
            if (!goOn) s->sawCancel = true;
            if (!goOn && s->checkProgress) return false;
            out.ok = s->succeed;
            out.error = s->error;
            return s->succeed;
        };
    }
};

Job jobWithId(uint64_t id) {
    Job job;
    job.id = id;
    return job;
}

// Polls for a result until one arrives or the time is up.
bool waitForResult(Worker& w, Result& out) {
    auto end = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < end) {
        if (w.takeResult(out)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// What each wake of the window saw of the worker that sent it: whether it
// was busy and whether a result could be taken. A plain function, as the
// window's handler is.
struct WakeLog {
    std::mutex m;
    Worker* worker = nullptr;
    std::vector<std::pair<bool, bool>> seen;  // busy, result taken
};
WakeLog gWakes;

void recordWake() {
    const bool busy = gWakes.worker->busy.load();
    Result r;
    const bool result = gWakes.worker->takeResult(r);
    std::lock_guard<std::mutex> lock(gWakes.m);
    gWakes.seen.emplace_back(busy, result);
}

}  // namespace

TEST(Worker, WakesTheWindowWhenAJobStartsAndOnceItsResultIsThere) {
    ScriptedRunner sr;
    auto s = sr.add(1);
    Worker w(sr.runner());
    gWakes.worker = &w;
    setWakeHandler(recordWake);
    const auto reset = onScopeExit([] { setWakeHandler(nullptr); });
    w.submit(jobWithId(1));
    ASSERT_TRUE(s->started.wait());
    s->proceed.release();
    auto end = std::chrono::steady_clock::now() + kTimeout;
    size_t wakes = 0;
    while (wakes < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> lock(gWakes.m);
        wakes = gWakes.seen.size();
    }
    setWakeHandler(nullptr);
    std::lock_guard<std::mutex> lock(gWakes.m);
    // A loop woken at the end must find the result: a wake before the
    // publication would let it go back to waiting without it.
    EXPECT_EQ(gWakes.seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

TEST(Worker, ANewerSubmitReplacesTheUntakenJob) {
    ScriptedRunner sr;
    auto first = sr.add(1);
    Worker w(sr.runner());
    w.submit(jobWithId(1));
    ASSERT_TRUE(first->started.wait());
    EXPECT_TRUE(w.busy.load());
    // Two submits while the worker is busy: only the second will run.
    w.submit(jobWithId(2));
    w.submit(jobWithId(3));
    EXPECT_EQ(w.latestJobId.load(), 3u);
    first->proceed.release();
    Result r;
    ASSERT_TRUE(waitForResult(w, r));
    EXPECT_EQ(r.id, 3u);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(first->sawCancel);  // job 1 was told to stop and published nothing
    EXPECT_EQ(sr.ranIds(), (std::vector<uint64_t>{1, 3}));
    EXPECT_FALSE(w.takeResult(r));  // taken at most once
}

TEST(Worker, ASupersededJobPublishesNothingEvenWhenItEnds) {
    // Job 1 ignores the cancel and ends (successfully, or with an error);
    // job 2 starting proves the worker is past job 1's publication step.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "completes");
        ScriptedRunner sr;
        auto first = sr.add(1);
        first->checkProgress = false;
        first->succeed = !fails;
        first->error = fails ? "前処理に失敗しました" : "";
        auto second = sr.add(2);
        Worker w(sr.runner());
        w.submit(jobWithId(1));
        ASSERT_TRUE(first->started.wait());
        w.submit(jobWithId(2));
        first->proceed.release();
        ASSERT_TRUE(second->started.wait());
        Result r;
        EXPECT_FALSE(w.takeResult(r));
        EXPECT_TRUE(first->sawCancel);
        second->proceed.release();
        ASSERT_TRUE(waitForResult(w, r));
        EXPECT_EQ(r.id, 2u);
        EXPECT_TRUE(r.ok);
    }
}

TEST(Worker, TheLatestFailurePublishesWithItsText) {
    ScriptedRunner sr;
    auto s = sr.add(5);
    s->waitForGo = false;
    s->succeed = false;
    s->error = "前処理に失敗しました";
    Worker w(sr.runner());
    w.submit(jobWithId(5));
    Result r;
    ASSERT_TRUE(waitForResult(w, r));
    EXPECT_EQ(r.id, 5u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "前処理に失敗しました");
}

TEST(Worker, ACancelledRunPublishesNothing) {
    // False without a text from the latest job counts as cancelled.
    ScriptedRunner sr;
    auto s = sr.add(1);
    s->waitForGo = false;
    s->succeed = false;
    auto next = sr.add(2);
    Worker w(sr.runner());
    w.submit(jobWithId(1));
    ASSERT_TRUE(s->started.wait());
    // Submitted after job 1 started; job 2 starting means job 1 is done.
    w.submit(jobWithId(2));
    ASSERT_TRUE(next->started.wait());
    Result r;
    EXPECT_FALSE(w.takeResult(r));
    next->proceed.release();
    ASSERT_TRUE(waitForResult(w, r));
    EXPECT_EQ(r.id, 2u);
}

TEST(Worker, ProgressAndBusyFollowTheRunningJob) {
    ScriptedRunner sr;
    auto s = sr.add(1);
    s->reportAt = 0.625f;
    Worker w(sr.runner());
    EXPECT_FALSE(w.busy.load());
    w.submit(jobWithId(1));
    ASSERT_TRUE(s->started.wait());
    EXPECT_TRUE(w.busy.load());
    s->proceed.release();
    Result r;
    ASSERT_TRUE(waitForResult(w, r));
    EXPECT_EQ(w.progress.load(), 0.625f);
    auto end = std::chrono::steady_clock::now() + kTimeout;
    while (w.busy.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(w.busy.load());
}

TEST(Worker, DestructorStopsARunningJobAndDropsThePendingOne) {
    Gate running;
    std::vector<uint64_t> ran;  // read only after the destructor joined
    bool sawStop = false;
    Worker* self = nullptr;
    {
        Worker w([&](const Job& job, Result&, const ProgressFn& progress, PrepCache*) {
            ran.push_back(job.id);
            running.release();
            // Works until the worker itself is stopping (bounded, so a fault
            // cannot hang the test); a newer submit alone must not end it.
            auto end = std::chrono::steady_clock::now() + kTimeout;
            while (std::chrono::steady_clock::now() < end) {
                if (!progress(0.5f) && self->latestJobId.load() == 0) {
                    sawStop = true;
                    return false;
                }
                std::this_thread::sleep_for(1ms);
            }
            return false;
        });
        self = &w;
        w.submit(jobWithId(1));
        ASSERT_TRUE(running.wait());
        w.submit(jobWithId(2));  // still pending when the worker is destroyed
    }
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(ran, (std::vector<uint64_t>{1}));
}

TEST(Worker, RunsRealJobsWithItsCache) {
    synth::Rgba p = synth::photo(48, 32, 4);
    auto img = std::make_shared<vlio::Image>();
    img->width = p.width;
    img->height = p.height;
    img->rgba8.resize(p.pixels.size() * 4);
    std::memcpy(img->rgba8.data(), p.pixels.data(), img->rgba8.size());
    Worker w;
    Job job;
    job.id = 1;
    job.source = img;
    job.prep.bgMode = 1;
    job.options.colors = 8;
    w.submit(job);
    Result a, b;
    ASSERT_TRUE(waitForResult(w, a));
    ASSERT_TRUE(a.ok);
    job.id = 2;
    job.options.colors = 4;
    w.submit(job);
    ASSERT_TRUE(waitForResult(w, b));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.id, 2u);
    EXPECT_EQ(b.prepped, a.prepped);  // the worker's cache served the second job
    EXPECT_LE(b.indexed.palette.colors.size(), 4u);
}
