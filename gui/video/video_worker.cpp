// The video worker's life: the thread that decodes and then serves requests,
// the requests and queries of the UI thread, and the reading of a stored
// frame back from the frame store.
#include "video_worker.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "wake.h"

namespace {

// Runs one step of the video thread; an exception fails the step with a
// text instead of ending the program.
template <typename Step>
void guarded(VideoWorker& worker, Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        // setError locks the mutex, so a guarded step must be started without holding it. Locks
        // owned by guards inside the step are already released here by unwinding.
        worker.setError("メモリが足りません");
    } catch (const std::exception&) {
        worker.setError("処理中にエラーが起きました");
    }
}

// A w x h image stored as tight R, G, B bytes at `offset`, as opaque packed RGBA.
bool readRgb(const TempFile& file, int64_t offset, int32_t w, int32_t h, vl::Image8& out) {
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint8_t> rgb(count * 3);
    if (!file.readAt(offset, rgb.data(), int64_t(rgb.size()))) return false;
    out.width = w;
    out.height = h;
    out.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
        out.pixels[i] = vl::packRgba(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255);
    return true;
}

}  // namespace

VideoWorker::VideoWorker(std::filesystem::path p, Media m)
    : path(std::move(p)), media(std::move(m)) {
    // Started in the body rather than the initialiser list, because run() uses the mutex and other
    // members that are constructed after `thread`.
    thread = std::thread([this] { run(); });
}

VideoWorker::~VideoWorker() {
    {
        // Setting stop under the mutex keeps it from falling between the video thread's test and
        // its sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        stop.store(true);
    }
    // Generations start at 1, so 0 matches no pass.
    requestedGeneration.store(0);
    wake.notify_all();
    thread.join();
}

uint64_t VideoWorker::request(VideoJob job) {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t generation = nextGeneration++;
    pending = std::move(job);
    processRequested = true;
    // Stored together with `pending` under the lock, so the video thread takes a matching pair.
    // From here a running pass of an older generation counts as cancelled, and hasResult is false
    // for earlier results.
    requestedGeneration.store(generation);
    wake.notify_all();
    return generation;
}

void VideoWorker::setCurrentFrame(int32_t frame) {
    // An unchanged frame returns without locking or waking. Changes made during a pass collapse
    // into one flag, and the newest frame number wins.
    if (currentFrame.exchange(frame) == frame) return;
    std::lock_guard<std::mutex> lock(mutex);
    previewRequested = true;
    wake.notify_all();
}

std::string VideoWorker::error() {
    std::lock_guard<std::mutex> lock(mutex);
    return errorText;
}

std::string VideoWorker::warning() {
    std::lock_guard<std::mutex> lock(mutex);
    return warningText;
}

bool VideoWorker::working() {
    std::lock_guard<std::mutex> lock(mutex);
    return processRequested || previewRequested || busy.load();
}

int32_t VideoWorker::frameCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return int32_t(frames.size());
}

bool VideoWorker::hasResult(int32_t frame) {
    std::lock_guard<std::mutex> lock(mutex);
    if (frame < 0 || size_t(frame) >= frames.size()) return false;
    const auto& r = frames[size_t(frame)].result;
    return r && r->generation == requestedGeneration.load();
}

std::shared_ptr<const VideoFrameResult> VideoWorker::result(int32_t frame) {
    std::lock_guard<std::mutex> lock(mutex);
    if (frame < 0 || size_t(frame) >= frames.size()) return nullptr;
    // This may belong to an older generation, which hasResult would reject; the shared pointer
    // keeps it alive after the entry gets a newer one.
    return frames[size_t(frame)].result;
}

std::shared_ptr<vl::Image8> VideoWorker::thumbnail(int32_t frame) {
    int64_t offset;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (frame < 0 || size_t(frame) >= frames.size()) return nullptr;
        offset = frames[size_t(frame)].thumbnailOffset;
    }
    // An entry is published after its bytes were written, so they are there.
    auto thumb = std::make_shared<vl::Image8>();
    if (!readRgb(rawFile, offset, thumbnailWidth.load(), kThumbnailHeight, *thumb)) return nullptr;
    return thumb;
}

std::string VideoWorker::stage() {
    std::lock_guard<std::mutex> lock(mutex);
    return stageText;
}

bool VideoWorker::cancelled(uint64_t generation) const {
    // Reads only atomics, so it may be called with or without the mutex held.
    return stop.load() || requestedGeneration.load() != generation;
}

void VideoWorker::setError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    errorText = text;
}

void VideoWorker::run() {
    bool started = false;
    guarded(*this, [&] { started = media.startup(); });
    if (!started) {
        std::lock_guard<std::mutex> lock(mutex);
        if (errorText.empty()) errorText = "Media Foundation を初期化できません";
    } else {
        guarded(*this, [&] { decodeAll(); });
        guarded(*this, [&] { media.shutdown(); });
    }
    {
        // Frames decoded before a failure stay usable: the failure is then
        // a warning about the clip, not an error of the worker.
        std::lock_guard<std::mutex> lock(mutex);
        if (!frames.empty()) {
            warningText = std::move(errorText);
            errorText.clear();
        }
    }
    decoding.store(false);
    wakeUi();  // the App sets up the timeline

    VideoJob job;  // the job of the last full pass
    uint64_t generation = 0;
    bool taken = false;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stop.load() || processRequested || previewRequested; });
        if (stop.load()) return;
        if (!errorText.empty() && frames.empty()) {
            // The decode failed before its first frame: nothing to process, ever.
            processRequested = false;
            previewRequested = false;
            continue;
        }
        if (processRequested) {
            job = std::move(pending);
            pending = VideoJob();
            generation = requestedGeneration.load();
            processRequested = false;
            previewRequested = false;
            taken = true;
            busy.store(true);  // under the lock: working() never sees a gap
            lock.unlock();
            wakeUi();  // the window draws while the pass runs
            guarded(*this, [&] { process(generation, job); });
            busy.store(false);
            wakeUi();  // and once more when it ends
        } else {
            previewRequested = false;
            const int32_t frame = currentFrame.load();
            bool needed = taken && generation == requestedGeneration.load() &&
                          paletteGeneration == generation && frame >= 0 &&
                          size_t(frame) < frames.size();
            if (needed) {
                const auto& r = frames[size_t(frame)].result;
                needed = !(r && r->generation == requestedGeneration.load());
            }
            if (needed) busy.store(true);
            lock.unlock();
            if (needed) {
                wakeUi();
                guarded(*this, [&] { processFrames(generation, job, {frame}, true); });
                busy.store(false);
                wakeUi();
            }
        }
        lock.lock();
        if (!stop.load() && requestedGeneration.load() == generation) {
            stageText.clear();
            progress.store(1.0f);
        }
    }
}

bool VideoWorker::readRawFrame(int32_t frame, vl::Image8& out) {
    int64_t offset;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (frame < 0 || size_t(frame) >= frames.size()) return false;
        offset = frames[size_t(frame)].rawOffset;
    }
    return readRgb(rawFile, offset, width.load(), height.load(), out);
}

bool isVideoFile(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const char* known : {".mp4", ".m4v", ".mov", ".avi", ".wmv", ".mkv", ".webm"})
        if (ext == known) return true;
    return false;
}

int32_t outputRate(double fps) {
    // Written as a negated test so that NaN also gives 1.
    if (!(fps > 0.0)) return 1;
    // Clamping before the conversion keeps huge rates within the int range: 23.976 gives 24, 0.3
    // rounds to 0 and is raised to 1, and infinity gives 120.
    return int32_t(std::clamp(std::round(fps), 1.0, 120.0));
}
