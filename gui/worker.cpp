// The still-image worker thread: a single pending slot, cancellation by the
// latest submitted id, and publication of the latest job's answer only.
#include "worker.h"

#include <malloc.h>

#include <utility>

#include "wake.h"

Worker::Worker(JobRunner r) : runner(std::move(r)) {
    thread = std::thread(&Worker::loop, this);
}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        latestJobId.store(0);  // the running job's next progress check cancels it
    }
    wake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void Worker::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        latestJobId.store(job.id);
        pending = std::move(job);  // an untaken job is dropped
        hasJob = true;
    }
    wake.notify_one();
}

bool Worker::takeResult(Result& out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!hasResult) return false;
    // Moved, never copied: a large result held twice at once is what runs a
    // big image out of memory at the very end.
    out = std::move(result);
    result = Result{};
    hasResult = false;
    return true;
}

void Worker::loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stop || hasJob; });
        if (stop) return;  // a job still pending is dropped
        Job job = std::move(pending);
        pending = Job{};
        hasJob = false;
        lock.unlock();

        busy.store(true);
        progress.store(0.0f);
        wakeUi();  // the status line shows the job's progress
        Result local;
        const uint64_t id = job.id;
        ProgressFn workerProgress = [this, id](float p) {
            progress.store(p);
            return latestJobId.load() == id;
        };
        bool ok = false;
        try {
            ok = runner(job, local, workerProgress, &cache);
        } catch (...) {
            // What the job held is gone with `local`; the cache may hold a
            // half-made entry, so it is dropped as well.
            local = Result{};
            local.id = id;
            local.error = failureText();
            cache = PrepCache{};
        }
        busy.store(false);

        job = Job{};
        // Only the latest job's answer reaches the UI, and a cancelled run
        // (false without a text) never does. Tested under the lock, which
        // submit holds while it stores a newer id.
        lock.lock();
        if (latestJobId.load() == id && (ok || !local.error.empty())) {
            result = std::move(local);
            hasResult = true;
        }
        lock.unlock();
        wakeUi();  // the result, or the status line without the job
        // The job's scratch, freed, would otherwise stay with the process
        // in the allocator's arenas: the steady state is what the result
        // holds, not the peak of making it. Done after the hand-over, which
        // it need not delay.
        ::malloc_trim(0);
        lock.lock();
    }
}
