// The frame task pool's scaling: 64 frames of equal work (about 4 ms each on
// one core) done in a plain loop on one thread, and through
// parallelForFrames on its clamp(hardware threads, 1, 8) threads. Run with
// --benchmark_repetitions=9 for the median, minimum and maximum.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "video_worker.h"

namespace {

constexpr int32_t kFrames = 64;

// A fixed amount of arithmetic standing in for one frame's stage.
uint64_t frameWork(int32_t frame) {
    uint64_t h = uint64_t(frame) * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 2'000'000; ++i)
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull + uint64_t(i);
    return h;
}

std::vector<int32_t> frameList() {
    std::vector<int32_t> frames;
    for (int32_t i = 0; i < kFrames; ++i)
        frames.push_back(i);
    return frames;
}

// A worker whose clip does not open serves as the pool's cancel context.
Media noMedia() {
    Media m;
    m.startup = [] { return true; };
    m.shutdown = [] {};
    m.open = [](const std::filesystem::path&, MediaSource&) { return MediaOpenResult::CannotOpen; };
    return m;
}

void oneThread(benchmark::State& state) {
    std::vector<uint64_t> out(kFrames);
    for (auto _ : state) {
        for (int32_t f : frameList())
            out[size_t(f)] = frameWork(f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void pool(benchmark::State& state) {
    VideoWorker worker("none.mp4", noMedia());
    while (worker.decoding.load())
        std::this_thread::yield();
    worker.requestedGeneration.store(1);
    std::vector<uint64_t> out(kFrames);
    std::vector<int32_t> frames = frameList();
    FrameTask task = [&](int32_t f) {
        out[size_t(f)] = frameWork(f);
        return true;
    };
    for (auto _ : state) {
        if (!parallelForFrames(frames, &worker.currentFrame, task, worker, 1))
            state.SkipWithError("pool run failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["threads"] =
        double(poolThreadCount(std::thread::hardware_concurrency(), frames.size()));
}

}  // namespace

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

BENCHMARK(oneThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);
BENCHMARK(pool)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

BENCHMARK_MAIN();
