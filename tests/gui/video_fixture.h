// Video workers for the App's tests, driven by the tests' own media library:
// one that decodes a small made-up clip, one whose decode never ends while
// the worker lives, and results put into a worker's frame table by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "../video/fake_media.h"
#include "app.h"
#include "video_worker.h"

namespace videofixture {

// Polls `done` every millisecond for at most `seconds`; true once it held.
template <typename F>
bool waitFor(F done, double seconds = 20.0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000.0));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clip of `frames` frames of width x height at rateNum / rateDen frames a
// second, the frames' pixels those of fakeColor. Decoding has ended when it
// is returned (a failed wait leaves `decoding` set, which the tests see).
inline std::unique_ptr<VideoWorker> decodedVideo(const std::filesystem::path& path, int32_t frames,
                                                 int32_t width = 16, int32_t height = 12,
                                                 uint32_t rateNum = 30000,
                                                 uint32_t rateDen = 1001) {
    auto script = std::make_shared<FakeScript>();
    script->formats.push_back(fakeFormat(width, height, rateNum, rateDen));
    for (int32_t f = 0; f < frames; ++f)
        script->reads.push_back(fakeFrame(f, width, height, width * 4, false));
    auto worker = std::make_unique<VideoWorker>(path, fakeMedia(script));
    waitFor([&] { return !worker->decoding.load(); });
    return worker;
}

// A worker whose decode waits in the media library's open until the worker
// is being destroyed (at most a minute): a video that stays loading.
inline std::unique_ptr<VideoWorker> loadingVideo(
    const std::filesystem::path& path = "vl_loading_clip.mp4") {
    auto self = std::make_shared<std::atomic<VideoWorker*>>(nullptr);
    Media media;
    media.startup = [] { return true; };
    media.shutdown = [] {};
    media.open = [self](const std::filesystem::path&, MediaSource&) {
        waitFor(
            [&] {
                VideoWorker* w = self->load();
                return w && w->stop.load();
            },
            60.0);
        return MediaOpenResult::CannotOpen;
    };
    auto worker = std::make_unique<VideoWorker>(path, media);
    self->store(worker.get());
    return worker;
}

// Stores `result` as frame `frame`'s latest result, of the newest requested
// generation, with a fresh sequence number; returns that number.
inline uint64_t putResult(VideoWorker& video, int32_t frame, const Result& result) {
    auto r = std::make_shared<VideoFrameResult>();
    r->sequence = video.resultSequence.fetch_add(1);
    r->generation = video.requestedGeneration.load();
    r->result = result;
    std::lock_guard<std::mutex> lock(video.mutex);
    video.frames[size_t(frame)].result = r;
    return r->sequence;
}

inline void dropResult(VideoWorker& video, int32_t frame) {
    std::lock_guard<std::mutex> lock(video.mutex);
    video.frames[size_t(frame)].result.reset();
}

}  // namespace videofixture
