// The frame task pool: one short-lived set of threads per stage of a pass,
// the calling thread among them, handing out one frame at a time so that
// frames of uneven cost balance. The frame on screen always goes first.
#include <algorithm>
#include <memory>
#include <new>

#include "video_worker.h"

namespace {

constexpr unsigned kMaxPoolThreads = 8;

// What the threads of one run share; it lives on the calling thread's stack.
struct PoolRun {
    const std::vector<int32_t>& frames;
    int32_t count;
    std::unique_ptr<std::atomic<bool>[]> claimed;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    std::atomic<bool> failed{false};
    const std::atomic<int32_t>* currentFrame;
    const FrameTask& task;
    VideoWorker& worker;
    uint64_t generation;
    std::optional<ProgressRange> range;
};

bool claim(PoolRun& run, int32_t position) {
    bool expected = false;
    return run.claimed[size_t(position)].compare_exchange_strong(expected, true);
}

// The next list position for this thread, or -1 when the list is used up.
int32_t takeItem(PoolRun& run) {
    if (run.currentFrame) {
        int32_t current = run.currentFrame->load();
        auto it = std::find(run.frames.begin(), run.frames.end(), current);
        if (it != run.frames.end()) {
            int32_t position = int32_t(it - run.frames.begin());
            if (claim(run, position)) return position;
        }
    }
    for (;;) {
        int32_t position = run.next.fetch_add(1);
        if (position >= run.count) return -1;
        if (claim(run, position)) return position;
    }
}

bool runTask(PoolRun& run, int32_t frame) {
    try {
        return run.task(frame);
    } catch (const std::bad_alloc&) {
        run.worker.setError("メモリが足りません");
    } catch (const std::exception&) {
        run.worker.setError("処理中にエラーが起きました");
    }
    return false;
}

void frameTaskLoop(PoolRun& run) {
    while (!run.failed.load()) {
        if (run.worker.cancelled(run.generation)) return;
        int32_t position = takeItem(run);
        if (position < 0) return;
        if (!runTask(run, run.frames[size_t(position)])) {
            run.failed.store(true);
            return;
        }
        int32_t done = run.done.fetch_add(1) + 1;
        if (run.range)
            run.worker.progress.store(run.range->start +
                                      run.range->width * float(done) / float(run.count));
    }
}

}  // namespace

int32_t poolThreadCount(unsigned hardware, size_t count) {
    unsigned threads = std::clamp(hardware, 1u, kMaxPoolThreads);
    return int32_t(std::min<size_t>(threads, count));
}

bool parallelForFrames(const std::vector<int32_t>& frames, const std::atomic<int32_t>* currentFrame,
                       const FrameTask& task, VideoWorker& worker, uint64_t generation,
                       std::optional<ProgressRange> range) {
    if (frames.empty()) return !worker.cancelled(generation);
    PoolRun run{frames,
                int32_t(frames.size()),
                std::make_unique<std::atomic<bool>[]>(frames.size()),
                {},
                {},
                {},
                currentFrame,
                task,
                worker,
                generation,
                range};
    int32_t threads = poolThreadCount(worker.hardwareThreads, frames.size());
    std::vector<std::thread> started;
    started.reserve(size_t(threads - 1));
    for (int32_t i = 1; i < threads; ++i) {
        try {
            started.emplace_back([&run] { frameTaskLoop(run); });
        } catch (const std::exception&) {
            break;  // the threads already running, and this one, do the work
        }
    }
    frameTaskLoop(run);
    for (std::thread& t : started)
        t.join();
    return !run.failed.load() && !worker.cancelled(generation);
}
