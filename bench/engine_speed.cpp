// vl-engine-speed: what the windowed program's engine adds to the core.
//
//   vl-engine-speed [ROUNDS] [IMAGE.png]
//
// On a 1-megapixel photograph (generated, or the given file):
//  1. runJob at the job's defaults beside vl::quantize alone on the same
//     pixels (same options), rounds interleaved;
//  2. a colour-only change on a cached source (the window's start settings,
//     automatic background removal) beside the same job with an empty
//     cache, and pre-processing alone;
//  3. a stream of 50 submits to the Worker, back to back and one per 60 Hz
//     frame: how many jobs ran to the end, and how long a superseded job
//     took to stop, beside the core's own progress step.
// Figures are medians with min and max.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image_reader.h"
#include "job.h"
#include "preprocess.h"
#include "quantize.h"
#include "synth.h"
#include "worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the engine in three parts, each run from main on one shared source image: a job against
// the bare quantizer, a colour change against an empty cache, and streams of submits to a Worker.
// The parts collect seconds in vectors, and statsOf turns these into median, min and max for
// printing. In the third part a wrapper around runJob records times and outcomes per job id under
// a mutex, and the submitting thread reads them back to work out how soon superseded jobs stopped.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The zero defaults are what statsOf returns for an empty vector.
struct Stats {
    double median = 0, min = 0, max = 0;
};
// Takes the vector by value because sorting must not reorder the caller's data. An even count
// averages the two middle values: 1, 2, 4, 9 gives 3.
Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.min = v.front();
    s.max = v.back();
    return s;
}
void printMs(const char* label, const std::vector<double>& seconds) {
    Stats s = statsOf(seconds);
    std::printf("  %-44s median %8.2f ms  min %8.2f  max %8.2f\n", label, s.median * 1e3,
                s.min * 1e3, s.max * 1e3);
}

// With a path, a failed load ends the program, so callers never see a null or half-read image.
std::shared_ptr<const vlio::Image> loadInput(const char* path) {
    auto img = std::make_shared<vlio::Image>();
    if (path) {
        std::string error;
        if (!vlio::loadImage(path, *img, error)) {
            std::fprintf(stderr, "%s: %s\n", path, error.c_str());
            std::exit(1);
        }
        return img;
    }
    synth::Rgba p = synth::photo(1000, 1000);
    img->width = p.width;
    img->height = p.height;
    img->format = "PNG";
    img->rgba8.resize(p.pixels.size() * 4);
    // Splits each 32-bit pixel into bytes, lowest first: 0x80FF4020 becomes 0x20, 0x40, 0xFF,
    // 0x80.
    for (size_t i = 0; i < p.pixels.size(); ++i)
        for (int c = 0; c < 4; ++c)
            img->rgba8[i * 4 + c] = uint8_t(p.pixels[i] >> (8 * c));
    return img;
}

void runJobBesideQuantize(const std::shared_ptr<const vlio::Image>& source, int rounds) {
    std::printf("1. runJob at the job's defaults beside vl::quantize (%d x %d)\n", source->width,
                source->height);
    // Converted once, outside the timing. The view below only points into this vector, so it must
    // outlive the rounds.
    std::vector<uint32_t> pixels = vl::toRgba8(source->view());
    vl::ImageView view;
    view.pixels = pixels.data();
    view.width = source->width;
    view.height = source->height;
    Job job;
    job.source = source;
    std::vector<double> quantizeTimes, runJobTimes;
    for (int r = 0; r < rounds; ++r) {
        vl::IndexedImage out;
        auto t = Clock::now();
        // Uses the job's own options, so both sides of the comparison do the same reduction.
        vl::quantize(view, job.options, out, {});
        quantizeTimes.push_back(secondsSince(t));
        Result result;
        t = Clock::now();
        // The null cache means no pre-processing result is carried from one round to the next.
        runJob(
            job, result, [](float) { return true; }, nullptr);
        runJobTimes.push_back(secondsSince(t));
        // The ratio means something only if both roads give the same indices, so a mismatch ends
        // the program.
        if (!result.ok || result.indexed.indices != out.indices) {
            std::fprintf(stderr, "runJob and quantize disagree\n");
            std::exit(1);
        }
    }
    printMs("vl::quantize", quantizeTimes);
    printMs("runJob (copy, counts, metrics included)", runJobTimes);
    std::printf("  ratio of the medians: %.3f\n\n",
                statsOf(runJobTimes).median / statsOf(quantizeTimes).median);
}

void colourOnlyChange(const std::shared_ptr<const vlio::Image>& source, int rounds,
                      const char* title, const vl::PrepOptions& prep) {
    std::printf("2. a colour-only change on a cached source: %s\n", title);
    Job job;
    job.source = source;
    job.prep = prep;
    std::vector<double> prepTimes, missTimes, hitTimes;
    bool reused = true;
    for (int r = 0; r < rounds; ++r) {
        vl::Image8 prepped;
        auto t = Clock::now();
        // Timed alone to show how much of a job the cache can save.
        vl::preprocess(source->view(), job.prep, prepped, nullptr, nullptr);
        prepTimes.push_back(secondsSince(t));

        // A new cache each round makes the first job a miss and the second a possible hit.
        PrepCache cache;
        Result miss, hit;
        job.options.colors = 256;
        t = Clock::now();
        runJob(job, miss, {}, &cache);
        missTimes.push_back(secondsSince(t));
        // Going from 256 to 255 colours changes the options but leaves job.prep alone, so the
        // pre-processed picture can be reused.
        job.options.colors = 255;
        t = Clock::now();
        runJob(job, hit, {}, &cache);
        hitTimes.push_back(secondsSince(t));
        // One round with differing pre-processed results is enough to turn the printed answer to
        // NO.
        reused = reused && hit.prepped == miss.prepped;
    }
    printMs("vl::preprocess alone", prepTimes);
    printMs("runJob, empty cache", missTimes);
    printMs("runJob, colour change on the cached source", hitTimes);
    std::printf("  pre-processing skipped on every change: %s\n\n", reused ? "yes" : "NO");
}

// The core's progress step: time between successive progress calls of one
// uncancelled job.
std::vector<double> progressSteps(const Job& job) {
    std::vector<double> steps;
    Result r;
    PrepCache cache;
    runJob(job, r, {}, &cache);  // warm the cache as the stream will find it
    // The first step therefore runs from the start of the job to its first progress call; the time
    // after the last call is not recorded.
    auto last = Clock::now();
    runJob(
        job, r,
        [&](float) {
            auto now = Clock::now();
            steps.push_back(std::chrono::duration<double>(now - last).count());
            last = now;
            return true;
        },
        &cache);
    return steps;
}

// The two vectors grow together, so equal positions describe the same job. A job replaced before
// it started is in neither count.
struct StreamRun {
    int finished = 0;
    int cancelled = 0;
    std::vector<double> stopLatencies;  // superseding submit (or start) to return
    std::vector<double> stopFractions;  // where each cancelled job was stopped
};

StreamRun submitStream(const Job& base, int count, std::chrono::milliseconds gap) {
    // Id 1 is the warm-up job, 2..count + 1 the stream.
    const size_t last = size_t(count) + 1;
    // Indexed by job id, so slot 0 stays unused. For 50 submits the last id is 51 and the vectors
    // hold 53 slots.
    std::vector<Clock::time_point> submitted(last + 2);
    std::vector<Clock::time_point> started(last + 2);
    std::vector<Clock::time_point> returned(last + 2);
    std::vector<int> outcome(last + 2, 0);          // 1 finished, 2 cancelled, 3 failed
    std::vector<float> stoppedAt(last + 2, -1.0f);  // the progress fraction refused
    std::mutex m;
    // The wrapper refers to the mutex and vectors above, so the worker is declared after them and
    // is destroyed before them.
    Worker worker([&](const Job& job, Result& out, const ProgressFn& progress, PrepCache* cache) {
        auto t0 = Clock::now();
        Clock::time_point refused{};
        float refusedAt = -1;
        bool ok = runJob(
            job, out,
            [&](float p) {
                bool goOn = progress(p);
                // Keeps only the first refusal, as progress may be called again before runJob
                // returns.
                if (!goOn && refusedAt < 0) {
                    refused = Clock::now();
                    refusedAt = p;
                }
                return goOn;
            },
            cache);
        // Taken before locking, so waiting for the mutex does not count as stopping time.
        auto t1 = Clock::now();
        std::lock_guard<std::mutex> lock(m);
        started[job.id] = t0;
        returned[job.id] = t1;
        stoppedAt[job.id] = refusedAt;
        // A job that returns false without an error text counts as cancelled; with a text it
        // counts as failed and enters neither total.
        outcome[job.id] = ok ? 1 : (out.error.empty() ? 2 : 3);
        return ok;
    });
    // Warm the worker's cache with the document's first job, as opening does.
    Job job = base;
    job.id = 1;
    worker.submit(job);
    Result r;
    auto end = Clock::now() + std::chrono::seconds(60);
    // The stream starts once the warm-up result is taken, or after 60 seconds at the latest.
    while (!worker.takeResult(r) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (size_t i = 2; i <= last; ++i) {
        job = base;
        job.id = i;
        // For 50 submits this runs from 202 to 251, so neighbouring jobs differ in colours but
        // share their pre-processing.
        job.options.colors = int32_t(200 + i);
        {
            std::lock_guard<std::mutex> lock(m);
            // Stamped before submit, so the latency includes the cost of the call itself.
            submitted[i] = Clock::now();
        }
        worker.submit(job);
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
    end = Clock::now() + std::chrono::seconds(60);
    // Nothing supersedes the last job, so its outcome marks the end of the stream. The sleep is
    // outside the lock to let the wrapper write.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (outcome[last] != 0) break;
        }
        if (Clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StreamRun run;
    std::lock_guard<std::mutex> lock(m);
    for (size_t i = 2; i <= last; ++i) {
        if (outcome[i] == 1) ++run.finished;
        // The last job is left out because it has no later submit to measure from.
        if (outcome[i] == 2 && i < last) {
            ++run.cancelled;
            // Job i runs only when taken before i + 1 came, so that submit
            // is what stopped it.
            auto trigger = std::max(submitted[i + 1], started[i]);
            // If job i + 1 came at 8 ms, job i started at 10 and returned at 13, the latency is 3
            // ms, not 5.
            run.stopLatencies.push_back(
                std::chrono::duration<double>(returned[i] - trigger).count());
            run.stopFractions.push_back(stoppedAt[i]);
        }
    }
    return run;
}

void submitStreams(const std::shared_ptr<const vlio::Image>& source, int rounds) {
    std::printf("3. 50 submits in a row to the Worker (colour count changes, cached source)\n");
    Job base;
    base.source = source;
    base.prep.bgMode = 1;
    printMs("the core's progress step (one full job)", progressSteps(base));
    for (int gapMs : {0, 16}) {
        std::vector<double> finished, cancelled, latencies, fractions;
        for (int r = 0; r < rounds; ++r) {
            StreamRun run = submitStream(base, 50, std::chrono::milliseconds(gapMs));
            finished.push_back(run.finished);
            cancelled.push_back(run.cancelled);
            // Latencies and fractions are pooled over the rounds, so their medians are per job,
            // while the counts above are per round.
            latencies.insert(latencies.end(), run.stopLatencies.begin(), run.stopLatencies.end());
            fractions.insert(fractions.end(), run.stopFractions.begin(), run.stopFractions.end());
        }
        Stats f = statsOf(finished), c = statsOf(cancelled);
        std::printf(
            "  %s: jobs run to the end median %.0f (min %.0f, max %.0f); cancelled while running "
            "median %.0f (min %.0f, max %.0f)\n",
            gapMs ? "one per 16 ms" : "back to back", f.median, f.min, f.max, c.median, c.min,
            c.max);
        printMs(
            gapMs ? "  stop after a newer submit (16 ms)" : "  stop after a newer submit (0 ms)",
            latencies);
        // Without this test, a run with no cancelled jobs would print zeros as if they were
        // measured.
        if (!fractions.empty()) {
            Stats s = statsOf(fractions);
            std::printf("    stopped at the progress point median %.3f (min %.3f, max %.3f)\n",
                        s.median, s.min, s.max);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1 round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto source = loadInput(argc > 2 ? argv[2] : nullptr);
    runJobBesideQuantize(source, rounds);
    vl::PrepOptions start;
    start.bgMode = 1;
    colourOnlyChange(source, rounds, "the window's start settings (automatic background)", start);
    vl::PrepOptions heavy;
    heavy.bgMode = 2;  // chroma key on the default green
    heavy.scale = 50;
    heavy.resize.linear = true;
    heavy.resize.sharpen = 0.5f;
    heavy.resize.lines = 0.4f;
    colourOnlyChange(source, rounds, "chroma key, 50 % Lanczos3 in linear light, sharpen, outlines",
                     heavy);
    // Half the rounds, but at least 3: 7 gives 3 and 10 gives 5.
    submitStreams(source, std::max(3, rounds / 2));
    return 0;
}
