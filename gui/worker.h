// The windowed program's single still-image background worker: one pending
// slot that a newer submit replaces, and a result published only while its
// job is still the latest submitted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "job.h"

// Runs one job; by default runJob. Tests inject their own to force races.
using JobRunner = std::function<bool(const Job&, Result&, const ProgressFn&, PrepCache*)>;

class Worker {
public:
    explicit Worker(JobRunner runner = runJob);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void submit(Job job);
    bool takeResult(Result& out);

    std::atomic<uint64_t> latestJobId{0};
    std::atomic<bool> busy{false};
    std::atomic<float> progress{0.0f};

private:
    void loop();

    JobRunner runner;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool hasJob = false;
    Job pending;
    bool hasResult = false;
    Result result;
    PrepCache cache;
    std::thread thread;  // last: started once every other member exists
};
