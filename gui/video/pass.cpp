// The processing passes of the video thread. A full pass takes the enabled
// frames (and the frame on screen) through background removal and crop,
// placement on one common canvas, optional smoothing, one shared palette and
// the reduction of each frame; a preview pass brings one frame through the
// same stages with the last full pass's canvas and palette. Stage results
// are kept by key, so a pass redoes only what its settings change.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <malloc.h>
#endif

#include "histogram.h"
#include "palette.h"
#include "video_worker.h"

namespace {

// What a pass may hold: 9 bytes a stage-2 pixel for each frame of the work
// list (the image it reduces, its reduction and its indices). The smoothing
// works within that (its Oklab window is a few frames whatever the machine),
// so the verdict depends on the size and the frame count alone.
constexpr double kMaxPassBytes = 3'000'000'000.0;

const char* kTooLarge = "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください";

// Frames of the video ascending: the enabled ones, those and the frame on
// screen, and what the canvas and palette are made from.
struct PassLists {
    std::vector<int32_t> on, work, palette;
};

PassLists passLists(const VideoJob& job, int32_t count, int32_t current) {
    PassLists lists;
    for (int32_t i = 0; i < count; ++i)
        if (size_t(i) < job.frameOn.size() && job.frameOn[size_t(i)] != 0) lists.on.push_back(i);
    lists.work = lists.on;
    if (!std::binary_search(lists.work.begin(), lists.work.end(), current))
        lists.work.insert(std::lower_bound(lists.work.begin(), lists.work.end(), current), current);
    lists.palette = lists.on.empty() ? std::vector<int32_t>{current} : lists.on;
    return lists;
}

// A smoothed pass frees frame-sized blocks on other threads than those that
// made them (the stage-2 images its smoothing sets aside, the results its
// chain replaces). glibc's mmap threshold slides up to 32 MB, so such blocks
// soon come from per-thread arenas, which keep what is freed in them for
// themselves: a smoothed 720p clip then peaked about 20 % above its images.
// Holding the threshold at glibc's starting value maps every block of
// 128 KiB or more (a frame of 180 x 180 pixels) on its own, given back when
// freed; a pass within its budget has at most some 23,000 of them, well
// inside the kernel's count. It costs fresh pages for every such block
// (about 5 % of an unsmoothed pass, which does not need it), so it is set
// only by the first smoothed pass; being process-wide, it then stays for
// every later pass and job.
void mapLargeBlocksOnTheirOwn() {
#if defined(M_MMAP_THRESHOLD)
    static const bool once = mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 0;
    (void)once;
#endif
}

float strengthOf(const VideoJob& job) {
    float s = job.flickerStrength;
    return s > 0.0f ? std::min(s, 1.0f) : 0.0f;  // NaN and negatives are off
}

// Runs jobs one after another on a thread of its own, so that the file
// writes and the histogram of a smoothing overlap each other and the
// smoothing; at most `depth` wait at once (each holds a frame). Without a
// thread the jobs run at once.
class JobQueue {
public:
    explicit JobQueue(size_t depth) : depth(depth) {
        try {
            thread = std::thread([this] { loop(); });
        } catch (const std::exception&) {
        }
    }
    ~JobQueue() {
        {
            std::lock_guard<std::mutex> l(lock);
            closing = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // False once a job has failed.
    bool push(std::function<bool()> job) {
        if (!thread.joinable()) return ok = ok && job();
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return jobs.size() < depth; });
        jobs.push_back(std::move(job));
        changed.notify_all();
        return ok;
    }
    // Waits for every job; false when one failed. What a job threw on the
    // queue's thread is thrown here, for the pass to report as it would
    // have had the job run on the caller's thread.
    bool drain() {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return jobs.empty() && !running; });
        if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
        return ok;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            changed.wait(l, [&] { return closing || !jobs.empty(); });
            if (jobs.empty()) return;
            std::function<bool()> job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
            l.unlock();
            bool done = false;
            std::exception_ptr failure;
            try {
                done = ok && job();
            } catch (...) {
                failure = std::current_exception();
            }
            l.lock();
            if (failure && !thrown) thrown = failure;
            ok = ok && done;
            running = false;
            changed.notify_all();
        }
    }

    const size_t depth;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<bool()>> jobs;
    bool running = false, closing = false, ok = true;
    std::exception_ptr thrown;
    std::thread thread;
};

}  // namespace

std::string boxKey(int32_t x, int32_t y, int32_t w, int32_t h) {
    return "|box" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h);
}

vl::PrepOptions backgroundSettings(const vl::PrepOptions& prep) {
    vl::PrepOptions bg;
    bg.bgMode = prep.bgMode;
    bg.autoKey = prep.autoKey;
    bg.keyColor = prep.keyColor;
    bg.tolerance = prep.tolerance;
    bg.softness = prep.softness;
    bg.edge = prep.edge;
    bg.despill = prep.despill;
    bg.seeds = prep.seeds;
    bg.bgLines = prep.bgLines;
    return bg;
}

bool shapedSize(int32_t canvasWidth, int32_t canvasHeight, const vl::PrepOptions& prep,
                int32_t& width, int32_t& height) {
    // The resize rule of the pre-processing pipeline on the canvas image.
    double w = canvasWidth, h = canvasHeight;
    double askW = prep.width > 0 ? prep.width : 0.0, askH = prep.height > 0 ? prep.height : 0.0;
    if (askW == 0 && askH == 0 && prep.scale > 0 && prep.scale != 100) {
        double target = double(prep.scale) * double(canvasWidth) / 100.0;
        if (target > double(vl::kMaxPrepSide)) return false;
        askW = std::max(1.0, double(std::lround(target)));
    }
    if (askW > 0 && askH > 0) {
        w = askW;
        h = askH;
    } else if (askW > 0) {
        w = askW;
        h = std::max(1.0, std::round(double(canvasHeight) * askW / double(canvasWidth)));
    } else if (askH > 0) {
        h = askH;
        w = std::max(1.0, std::round(askH * double(canvasWidth) / double(canvasHeight)));
    }
    if (w > double(vl::kMaxPrepSide) || h > double(vl::kMaxPrepSide)) return false;
    if (!vl::prepSizeFits(int64_t(w), int64_t(h))) return false;
    if (prep.trim) {
        int32_t m = std::clamp(prep.margin, 0, 64);
        w += 2 * m;
        h += 2 * m;
    }
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

bool passFits(int64_t shapedPixels, size_t workFrames) {
    return !(double(shapedPixels) * 9.0 * double(workFrames) > kMaxPassBytes);
}

void VideoWorker::process(uint64_t gen, const VideoJob& job) {
    int32_t n;
    {
        std::lock_guard<std::mutex> lock(mutex);
        n = int32_t(frames.size());
    }
    if (n == 0) return;
    const int32_t current = std::clamp(currentFrame.load(), 0, n - 1);
    const PassLists lists = passLists(job, n, current);
    const float strength = strengthOf(job);

    // Background key: a change invalidates every crop at once.
    const vl::PrepOptions background = backgroundSettings(job.prep);
    const std::string key = prepKey(background);
    if (key != backgroundKey) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (FrameEntry& e : frames) {
                e.prepped = false;
                e.shapeKey.clear();
            }
        }
        cropFile.cursor.store(0);
        backgroundKey = key;
        ++prepGeneration;
    }

    // Stage 1: background removal and crop.
    std::vector<int32_t> stage1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t i : lists.work)
            if (!frames[size_t(i)].prepped) stage1.push_back(i);
        stageText = "背景除去";
        progress.store(0.0f);
    }
    const uint64_t g1 = prepGeneration;
    if (!parallelForFrames(
            stage1, &currentFrame, [&](int32_t i) { return prepFrame(i, job.prep, g1); }, *this,
            gen, ProgressRange{0.0f, 0.6f}))
        return;

    // The common canvas: the union of the palette frames' crops with trim,
    // else the whole frame.
    const int32_t w = width.load(), h = height.load();
    int32_t cx = 0, cy = 0, cw = w, ch = h;
    if (job.prep.trim) {
        int32_t minX = w, minY = h, maxX = 0, maxY = 0;
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t i : lists.palette) {
            const FrameEntry& e = frames[size_t(i)];
            if (e.cropWidth == 0) continue;
            minX = std::min(minX, e.cropX);
            minY = std::min(minY, e.cropY);
            maxX = std::max(maxX, e.cropX + e.cropWidth);
            maxY = std::max(maxY, e.cropY + e.cropHeight);
        }
        if (maxX > minX) {
            cx = minX;
            cy = minY;
            cw = maxX - minX;
            ch = maxY - minY;
        }
    }
    canvasX = cx;
    canvasY = cy;
    canvasWidth = cw;
    canvasHeight = ch;
    const std::string newShapeKey = prepKey(job.prep) + boxKey(cx, cy, cw, ch);
    if (newShapeKey != shapeKey) {
        // Every stage-2 image set aside is stale now: the store starts over.
        std::lock_guard<std::mutex> lock(mutex);
        for (FrameEntry& e : frames) {
            if (e.shapedOffset < 0) continue;
            if (!e.shaped) e.shapeKey.clear();
            e.shapedOffset = -1;
        }
        shapeFile.cursor.store(0);
    }
    shapeKey = newShapeKey;

    // Size limit, before any stage-2 image exists.
    const bool smoothing = strength > 0.0f && lists.on.size() >= 2;
    if (smoothing) mapLargeBlocksOnTheirOwn();  // before its stage-2 images are made
    {
        int32_t sw = 0, sh = 0;
        bool fits =
            shapedSize(cw, ch, job.prep, sw, sh) && passFits(int64_t(sw) * sh, lists.work.size());
        std::lock_guard<std::mutex> lock(mutex);
        if (!fits) {
            errorText = kTooLarge;
            return;
        }
        errorText.clear();  // also an earlier error of the decode or of a pass
    }

    // Stage 2: placement on the canvas and resizing.
    std::vector<int32_t> stage2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t i : lists.work)
            if (frames[size_t(i)].shapeKey != shapeKey) stage2.push_back(i);
        stageText = "縮小";
        progress.store(0.6f);
    }
    const std::string key2 = shapeKey;
    if (!parallelForFrames(
            stage2, &currentFrame, [&](int32_t i) { return shapeFrame(i, job.prep, key2); }, *this,
            gen, ProgressRange{0.6f, 0.15f}))
        return;

    // The images the palette and the reduction use: the stage-2 images or,
    // when smoothing, the smoothed frames, which wait in smoothFile so that
    // a frame holds only one image at a time.
    std::vector<int64_t> smoothedAt(size_t(n), -1);
    std::unique_ptr<vl::Histogram> histogram;
    if (!job.direct && !job.palette) histogram = vl::makeHistogram(job.options);
    bool smoothed = false;
    if (smoothing) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stageText = "チラつき抑制";
            progress.store(0.75f);
        }
        if (!smoothFrameList(gen, lists.palette, strength, histogram, smoothedAt, smoothed)) return;
        if (cancelled(gen)) return;
    }

    // The shared palette.
    if (job.direct) {
        palette = nullptr;
        remapContext = nullptr;
    } else {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stageText = "パレット作成";
            progress.store(0.75f);
        }
        if (job.palette) {
            palette = job.palette;
        } else {
            if (!smoothed) {
                for (int32_t i : lists.palette) {
                    std::shared_ptr<vl::Image8> image = shapedImage(i, false);
                    if (!image) return;
                    vl::addImage(histogram, toImageView(*image), nullptr, 0);
                }
            }
            vl::Palette built;
            if (!vl::buildPalette(histogram, job.options, built,
                                  [&](float) { return !cancelled(gen); }))
                return;
            histogram.reset();
            palette = std::make_shared<const vl::Palette>(std::move(built));
        }
        remapContext = std::make_shared<const vl::RemapContext>(*palette, job.options);
    }
    paletteGeneration = gen;

    // Colour reduction.
    {
        std::lock_guard<std::mutex> lock(mutex);
        stageText = "減色";
        progress.store(0.8f);
    }
    if (!smoothing || job.direct) {
        parallelForFrames(
            lists.work, &currentFrame,
            [&](int32_t i) {
                std::shared_ptr<vl::Image8> image;
                if (smoothedAt[size_t(i)] >= 0 &&
                    !(image = smoothedImage(i, smoothedAt[size_t(i)])))
                    return false;
                return quantizeFrame(i, gen, job, image, nullptr, nullptr);
            },
            *this, gen, ProgressRange{0.8f, 0.2f});
        return;
    }
    // The flicker chain: every enabled frame twice in play order, each
    // against the result of the one before it, the first of the second
    // round against the last; the frame on screen last when it is not on.
    if (!reduceInPlayOrder(gen, job, lists.on, smoothedAt)) return;
    if (!std::binary_search(lists.on.begin(), lists.on.end(), current))
        quantizeFrame(current, gen, job, nullptr, nullptr, nullptr);
}

bool VideoWorker::smoothFrameList(uint64_t gen, const std::vector<int32_t>& list, float strength,
                                  std::unique_ptr<vl::Histogram>& histogram,
                                  std::vector<int64_t>& smoothedAt, bool& smoothed) {
    smoothed = false;
    {
        // Frames of different sizes are left as they are.
        std::lock_guard<std::mutex> lock(mutex);
        const FrameEntry& first = frames[size_t(list[0])];
        for (int32_t i : list) {
            const FrameEntry& e = frames[size_t(i)];
            if ((!e.shaped && e.shapedOffset < 0) || e.shapedWidth != first.shapedWidth ||
                e.shapedHeight != first.shapedHeight)
                return true;
        }
    }
    for (TempFile* file : {&shapeFile, &smoothFile}) {
        if (file->handle < 0 && !file->create()) {
            setError(kTempFileFull);
            return false;
        }
    }
    smoothFile.cursor.store(0);  // what an earlier pass smoothed is in its results
    const size_t radius = strength > 0.5f ? 2 : 1;
    JobQueue writes(4), counts(2);
    auto setAside = [&](int32_t i) { return writes.push([this, i] { return setShapedAside(i); }); };
    bool done = smoothInOrder(
        list.size(), strength, unsigned(poolThreadCount(hardwareThreads, list.size())),
        [&](size_t u) { return std::shared_ptr<const vl::Image8>(shapedImage(list[u], false)); },
        [&] { return cancelled(gen); },
        [&](size_t j, std::shared_ptr<vl::Image8> image) {
            int64_t* offset = &smoothedAt[size_t(list[j])];
            bool ok = writes.push([this, image, offset] {
                *offset =
                    smoothFile.append(image->pixels.data(), int64_t(image->pixels.size()) * 4);
                if (*offset < 0) setError(kTempFileFull);
                return *offset >= 0;
            });
            if (histogram)
                ok = counts.push([&histogram, image] {
                    vl::addImage(histogram, toImageView(*image), nullptr, 0);
                    return true;
                }) && ok;
            // No frame after this one needs frame j - radius as a neighbour.
            return ok && (j < radius || setAside(list[j - radius]));
        });
    for (size_t u = list.size() > radius ? list.size() - radius : 0; done && u < list.size(); ++u)
        done = setAside(list[u]);
    const bool written = writes.drain(), counted = counts.drain();
    if (!written || !counted || !done) return false;
    smoothed = true;
    return true;
}

std::shared_ptr<vl::Image8> VideoWorker::smoothedImage(int32_t i, int64_t offset) {
    auto image = std::make_shared<vl::Image8>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        image->width = frames[size_t(i)].shapedWidth;
        image->height = frames[size_t(i)].shapedHeight;
    }
    image->pixels.resize(size_t(image->width) * size_t(image->height));
    if (!smoothFile.readAt(offset, image->pixels.data(), int64_t(image->pixels.size()) * 4))
        return nullptr;
    return image;
}

// Each reduction of the chain needs the final indices of the one before,
// but only for the flicker suppression after its remap: the remaps (the
// larger part of the cost) and the metrics run on helper threads, a few
// steps ahead and behind, while this thread suppresses each step against
// the one before in chain order; results are stored strictly in chain
// order, as a chain that did everything on one thread would store them.
bool VideoWorker::reduceInPlayOrder(uint64_t gen, const VideoJob& job,
                                    const std::vector<int32_t>& on,
                                    const std::vector<int64_t>& smoothedAt) {
    const size_t m = on.size(), steps = 2 * m;
    std::mutex lock;
    std::condition_variable changed;
    std::map<size_t, Reduction> remapped;                // steps remapped, not yet suppressed
    std::deque<std::pair<size_t, Reduction>> toMeasure;  // suppressed, in chain order
    size_t nextRemap = 0, published = 0;
    bool closing = false, failed = false;

    auto guardedStep = [&](const std::function<bool()>& step) {
        try {
            if (step()) return true;
        } catch (const std::bad_alloc&) {
            setError("メモリが足りません");
        } catch (const std::exception&) {
            setError("処理中にエラーが起きました");
        }
        std::lock_guard<std::mutex> l(lock);
        failed = true;
        changed.notify_all();
        return false;
    };
    auto remapStep = [&](size_t k, Reduction& r) {
        return guardedStep([&] {
            const int32_t i = on[k % m];
            std::shared_ptr<vl::Image8> image;
            if (smoothedAt[size_t(i)] >= 0 && !(image = smoothedImage(i, smoothedAt[size_t(i)])))
                return false;
            return remapFrame(i, gen, job, image, r);
        });
    };
    // Stores step k once every step before it is stored (or dropped).
    auto measureAndPublish = [&](size_t k, Reduction& r) {
        bool measured = guardedStep([&] {
            measureFrame(r);
            return true;
        });
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return published == k; });
        l.unlock();
        if (measured) {
            publishFrame(r);
            progress.store(0.8f + 0.2f * float(k + 1) / float(steps));
        }
        l.lock();
        ++published;
        changed.notify_all();
    };

    std::vector<std::thread> helpers;
    const int32_t threads = poolThreadCount(hardwareThreads, steps);
    // Steps remapped but not yet stored, which hold a frame's images each.
    const size_t inFlight = size_t(threads) + 2;
    auto helper = [&] {
        for (;;) {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] {
                return closing || failed || !toMeasure.empty() ||
                       (nextRemap < steps && nextRemap < published + inFlight);
            });
            if (!toMeasure.empty()) {
                std::pair<size_t, Reduction> item = std::move(toMeasure.front());
                toMeasure.pop_front();
                l.unlock();
                measureAndPublish(item.first, item.second);
                continue;
            }
            if (closing || failed) return;
            const size_t k = nextRemap++;
            l.unlock();
            Reduction r;
            if (!remapStep(k, r)) continue;
            l.lock();
            remapped.emplace(k, std::move(r));
            changed.notify_all();
        }
    };
    for (int32_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(helper);
        } catch (const std::exception&) {
            break;
        }
    }
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> l(lock);
            closing = true;
        }
        changed.notify_all();
        for (std::thread& t : helpers)
            t.join();
    };

    bool ok = true;
    try {
        std::shared_ptr<const VideoFrameResult> previous;
        for (size_t k = 0; k < steps && ok; ++k) {
            Reduction r;
            if (helpers.empty()) {
                ok = remapStep(k, r);
                if (!ok) break;
            } else {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [&] { return failed || remapped.count(k) != 0; });
                if (failed) break;
                r = std::move(remapped[k]);
                remapped.erase(k);
            }
            const Result* p = previous ? &previous->result : nullptr;
            finishFrame(job, p && !p->indexed.indices.empty() ? &p->indexed.indices : nullptr,
                        p && p->prepped ? p->prepped.get() : nullptr, r);
            previous = r.stored;
            if (helpers.empty()) {
                measureAndPublish(k, r);
                continue;
            }
            {
                std::lock_guard<std::mutex> l(lock);
                toMeasure.emplace_back(k, std::move(r));
            }
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return ok && !failed;
}

bool VideoWorker::processFrames(uint64_t gen, const VideoJob& job, std::vector<int32_t> list,
                                bool reduce) {
    std::vector<int32_t> stage1, stage2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t i : list) {
            if (i < 0 || size_t(i) >= frames.size()) continue;
            if (!frames[size_t(i)].prepped) stage1.push_back(i);
            if (frames[size_t(i)].shapeKey != shapeKey) stage2.push_back(i);
        }
    }
    const vl::PrepOptions background = backgroundSettings(job.prep);
    const uint64_t g1 = prepGeneration;
    if (!stage1.empty()) {
        if (!parallelForFrames(
                stage1, &currentFrame, [&](int32_t i) { return prepFrame(i, background, g1); },
                *this, gen))
            return false;
    } else if (cancelled(gen)) {
        return false;
    }
    stage2.insert(stage2.end(), stage1.begin(), stage1.end());
    std::sort(stage2.begin(), stage2.end());
    stage2.erase(std::unique(stage2.begin(), stage2.end()), stage2.end());
    const std::string key = shapeKey;
    if (!parallelForFrames(
            stage2, &currentFrame, [&](int32_t i) { return shapeFrame(i, job.prep, key); }, *this,
            gen))
        return false;
    if (!reduce) return true;
    return parallelForFrames(
        list, &currentFrame,
        [&](int32_t i) { return quantizeFrame(i, gen, job, nullptr, nullptr, nullptr); }, *this,
        gen);
}
