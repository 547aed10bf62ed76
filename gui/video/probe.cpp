// vlvideo-probe: opens a clip with the video worker, waits for the decode,
// sends one default job, waits for the pass, and prints what it found as
// key=value lines. Exit code 0 when the clip loaded, 1 when the decode
// reported an error, 2 on a usage error or a timeout.
//
//   vlvideo-probe [--timeout SECONDS] [--hash] [--decode-only] CLIP
//
// --hash adds one line per frame with an FNV-1a hash of its RGB pixels;
// --decode-only stops after the decode (for timing it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

int main(int argc, char** argv) {
    double timeout = 60.0;
    bool hash = false;
    bool decodeOnly = false;
    const char* clip = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--hash")) {
            hash = true;
        } else if (!std::strcmp(argv[i], "--decode-only")) {
            decodeOnly = true;
        } else if (!clip && argv[i][0] != '-') {
            clip = argv[i];
        } else {
            clip = nullptr;
            break;
        }
    }
    if (!clip) {
        std::fprintf(stderr,
                     "usage: vlvideo-probe [--timeout SECONDS] [--hash] [--decode-only] CLIP\n");
        return 2;
    }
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
    std::printf("error=%s\n", error.c_str());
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

    VideoJob job;
    job.frameOn.assign(size_t(n), 1);
    worker.request(job);
    if (!waitFor(deadline, [&] { return !worker.busy.load() && worker.progress.load() == 1.0f; })) {
        std::fprintf(stderr, "vlvideo-probe: timed out processing\n");
        return 2;
    }
    int32_t results = 0;
    for (int32_t i = 0; i < n; ++i)
        results += worker.hasResult(i) ? 1 : 0;
    std::printf("results=%d\npass_error=%s\n", results, worker.error().c_str());
    return 0;
}
