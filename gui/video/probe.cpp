// vlvideo-probe: opens a clip with the video worker, waits for the decode,
// sends one job, waits for the pass, and prints what it found as key=value
// lines. Exit code 0 when the clip loaded and the pass ended without an
// error text, 1 when the decode or the pass reported one, 2 on a usage
// error or a timeout. After the decode it prints the peak resident memory
// so far (decode_peak_kb).
//
//   vlvideo-probe [options] CLIP
//
//   --timeout SECONDS  give up after this long (default 60)
//   --decode-only      stop after the decode (for timing it)
//   --hash             one line per decoded frame with a hash of its pixels,
//                      and per result a hash of its pixels, indices and palette
//   --colors N         palette size (default 256)
//   --dither CODE      dither method code (default 1)
//   --flicker S        flicker strength 0..1 (default 0)
//   --trim MARGIN      trim to the common content box with this margin
//   --height H         resize to this height
//   --key RRGGBB       remove this key colour (chroma key)
//   --direct           reduce to RGB565 instead of a palette
//   --on LIST          enabled frames, 1-based ("1-3,7"); default all
//   --frame N          frame on screen, 1-based (default 1)
//   --stages           print when each stage of the pass began
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sequence.h"
#include "video_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t fnv1a(const vl::Image8& image) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : image.pixels) {
        for (int c = 0; c < 3; ++c) {
            h ^= (p >> (8 * c)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Polls `done` every millisecond until it holds or the deadline passes.
template <typename Done>
bool waitFor(Clock::time_point deadline, Done done) {
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

uint64_t fnv1a(uint64_t h, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

int usage() {
    std::fprintf(stderr, "usage: vlvideo-probe [options] CLIP (see the source for the options)\n");
    return 2;
}

int main(int argc, char** argv) {
    double timeout = 60.0;
    bool hash = false;
    bool decodeOnly = false;
    bool stages = false;
    const char* clip = nullptr;
    const char* onList = nullptr;
    int32_t frame = 1;
    VideoJob job;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--timeout" && more) {
            timeout = std::atof(argv[++i]);
        } else if (a == "--hash") {
            hash = true;
        } else if (a == "--stages") {
            stages = true;
        } else if (a == "--decode-only") {
            decodeOnly = true;
        } else if (a == "--colors" && more) {
            job.options.colors = std::atoi(argv[++i]);
        } else if (a == "--dither" && more) {
            job.options.dither = uint8_t(std::atoi(argv[++i]));
        } else if (a == "--flicker" && more) {
            job.flickerStrength = float(std::atof(argv[++i]));
        } else if (a == "--trim" && more) {
            job.prep.trim = true;
            job.prep.margin = std::atoi(argv[++i]);
        } else if (a == "--height" && more) {
            job.prep.height = std::atoi(argv[++i]);
        } else if (a == "--key" && more) {
            uint32_t rgb = uint32_t(std::strtoul(argv[++i], nullptr, 16));
            job.prep.bgMode = 2;
            job.prep.autoKey = false;
            job.prep.keyColor = vl::packRgba(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF, 255);
        } else if (a == "--direct") {
            job.direct = true;
        } else if (a == "--on" && more) {
            onList = argv[++i];
        } else if (a == "--frame" && more) {
            frame = std::atoi(argv[++i]);
        } else if (!clip && a[0] != '-') {
            clip = argv[i];
        } else {
            return usage();
        }
    }
    if (!clip) return usage();
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeout));
    VideoWorker worker(clip);
    if (!waitFor(deadline, [&] { return !worker.decoding.load(); })) {
        std::fprintf(stderr, "vlvideo-probe: timed out decoding\n");
        return 2;
    }
    int32_t n = worker.frameCount();
    std::string error = worker.error();
    std::printf("frames=%d\nwidth=%d\nheight=%d\nfps=%.6f\nprogress=%.4f\n", n, worker.width.load(),
                worker.height.load(), worker.fps.load(), double(worker.decodeProgress.load()));
    if (auto thumb = worker.thumbnail(0))
        std::printf("thumbnail=%dx%d\n", thumb->width, thumb->height);
    std::printf("error=%s\nwarning=%s\n", error.c_str(), worker.warning().c_str());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("decode_peak_kb=%ld\n", usage.ru_maxrss);
    if (hash) {
        vl::Image8 frame;
        for (int32_t i = 0; i < n; ++i) {
            if (!worker.readRawFrame(i, frame)) {
                std::printf("frame%d=unreadable\n", i);
                continue;
            }
            std::printf("frame%d=%016llx\n", i, (unsigned long long)fnv1a(frame));
        }
    }
    if (!error.empty() || n == 0) return 1;
    if (decodeOnly) return 0;

    job.frameOn.assign(size_t(n), 1);
    if (onList) parseFrameList(onList, job.frameOn);
    worker.setCurrentFrame(frame - 1);
    auto start = Clock::now();
    worker.request(job);
    std::string lastStage;
    auto passDone = [&] {
        if (stages) {
            std::string now = worker.stage();
            if (now != lastStage && !now.empty())
                std::printf("stage %.3f %s\n",
                            std::chrono::duration<double>(Clock::now() - start).count(),
                            now.c_str());
            lastStage = now;
        }
        // Done when every frame of the work list (the on frames and the frame
        // on screen) has a result of this request, or the pass failed.
        bool all = true;
        int32_t current = std::clamp(frame - 1, 0, n - 1);
        for (int32_t i = 0; i < n && all; ++i)
            if ((job.frameOn[size_t(i)] || i == current) && !worker.hasResult(i)) all = false;
        return (all || !worker.error().empty()) && !worker.busy.load() &&
               worker.progress.load() == 1.0f && worker.stage().empty();
    };
    if (!waitFor(deadline, passDone)) {
        std::fprintf(stderr, "vlvideo-probe: timed out processing\n");
        return 2;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int32_t results = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!worker.hasResult(i)) continue;
        ++results;
        if (!hash) continue;
        const Result& r = worker.result(i)->result;
        uint64_t h = fnv1a(1469598103934665603ull, r.rgba.data(), r.rgba.size() * 4);
        h = fnv1a(h, r.indexed.indices.data(), r.indexed.indices.size());
        uint64_t p = fnv1a(1469598103934665603ull, r.indexed.palette.colors.data(),
                           r.indexed.palette.colors.size() * 4);
        std::printf("result%d=%016llx palette=%016llx size=%dx%d colors=%llu\n", i,
                    (unsigned long long)h, (unsigned long long)p, r.prepped->width,
                    r.prepped->height, (unsigned long long)r.outputColors);
    }
    std::string passError = worker.error();
    std::printf("results=%d\npass_seconds=%.3f\npass_error=%s\n", results, seconds,
                passError.c_str());
    return passError.empty() ? 0 : 1;
}
