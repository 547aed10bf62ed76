// Against the shimmer of still areas when a clip is reduced frame by frame:
// smoothing that blends each pixel with the same pixel of its neighbouring
// frames where they are nearly the same colour, and, after each frame's
// remap, keeping the previous frame's index where the source hardly moved
// and that index fits about as well. Both compare colours in Oklab with an
// exact cube root, through the video side's own conversion.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "video_worker.h"

namespace {

// Linear light of each sRGB byte.
struct LinearTable {
    float values[256];
    LinearTable() {
        for (int j = 0; j < 256; ++j) {
            double v = j / 255.0;
            values[j] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    }
};

const float* linearTable() {
    static const LinearTable table;  // built once, thread-safe
    return table.values;
}

float distance3(const Oklab& p, const Oklab& q) {
    float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// The last few input frames with their pixels in Oklab, each pixel converted
// once: a ring of 2 x radius + 1 slots, so a smoothing holds the same few
// frames whatever its length and the machine's thread count.
struct LabWindow {
    struct Slot {
        size_t frame = SIZE_MAX;
        std::shared_ptr<const vl::Image8> image;
        std::vector<Oklab> lab;
    };
    std::vector<Slot> slots;

    Slot& slotOf(size_t u) { return slots[u % slots.size()]; }
};

// Pixels [begin, end) of a slot's frame into its Oklab values; runs of one
// colour are converted once.
void convertRows(LabWindow::Slot& slot, size_t begin, size_t end) {
    if (begin >= end) return;
    const uint32_t* pixels = slot.image->pixels.data();
    uint32_t last = pixels[begin];
    Oklab lab = toOklab(last);
    for (size_t k = begin; k < end; ++k) {
        if (pixels[k] != last) lab = toOklab(last = pixels[k]);
        slot.lab[k] = lab;
    }
}

// Rows [y0, y1) of frame j smoothed against its neighbours lo .. hi, all
// held in the window.
void smoothRows(LabWindow& window, size_t j, size_t lo, size_t hi, float limit, int32_t y0,
                int32_t y1, vl::Image8& out) {
    struct Neighbour {
        const uint32_t* pixels;
        const Oklab* lab;
        float weight;  // by distance in frames
    };
    Neighbour neighbours[4];
    size_t count = 0;
    for (size_t u = lo; u <= hi; ++u) {
        if (u == j) continue;
        const LabWindow::Slot& slot = window.slotOf(u);
        size_t gap = u > j ? u - j : j - u;
        neighbours[count++] = {slot.image->pixels.data(), slot.lab.data(), gap == 1 ? 1.0f : 0.5f};
    }
    const LabWindow::Slot& own = window.slotOf(j);
    const uint32_t* pixels = own.image->pixels.data();
    const Oklab* self = own.lab.data();
    const size_t begin = size_t(y0) * size_t(out.width), end = size_t(y1) * size_t(out.width);
    for (size_t k = begin; k < end; ++k) {
        uint32_t c = pixels[k];
        float a = float(vl::chanA(c));
        float sA = a, sR = float(vl::chanR(c)) * a, sG = float(vl::chanG(c)) * a,
              sB = float(vl::chanB(c)) * a, w = 1.0f;
        for (size_t q = 0; q < count; ++q) {
            const Neighbour& nb = neighbours[q];
            uint32_t o = nb.pixels[k];
            float oa = float(vl::chanA(o));
            // The same pixel value is at distance 0, which gives the full
            // weight: the still parts of a clip need no distance at all.
            float x = nb.weight;
            if (o != c) {
                float d = oklabAlphaDistance(self[k], uint8_t(vl::chanA(c)), nb.lab[k],
                                             uint8_t(vl::chanA(o)));
                if (!(d < limit)) continue;
                x = (1.0f - d / limit) * nb.weight;
            }
            sA += oa * x;
            sR += float(vl::chanR(o)) * x * oa;
            sG += float(vl::chanG(o)) * x * oa;
            sB += float(vl::chanB(o)) * x * oa;
            w += x;
        }
        float alpha = sA / w;
        if (alpha < 0.5f) {
            out.pixels[k] = 0;
            continue;
        }
        auto channel = [&](float v) { return uint32_t(std::lround(std::min(v / sA, 255.0f))); };
        out.pixels[k] = vl::packRgba(channel(sR), channel(sG), channel(sB),
                                     uint32_t(std::lround(std::min(alpha, 255.0f))));
    }
}

// Helper threads that share the rows of one frame at a time with the
// thread that hands the frames out, which meanwhile may do other work.
class BandPool {
public:
    struct Job {
        std::function<void(int32_t, int32_t)> body;  // rows y0 .. y1 - 1
        int32_t rows = 0, bands = 0;
        std::atomic<int32_t> next{0};
        int32_t finished = 0;  // guarded by the pool's mutex
    };

    explicit BandPool(unsigned threads) {
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([this] { helperLoop(); });
            } catch (const std::exception&) {
                break;  // the threads already running, and the caller, do the bands
            }
        }
    }
    ~BandPool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        posted.notify_all();
        for (std::thread& t : helpers)
            t.join();
    }
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Hands out the rows of one frame; the helpers start on them at once.
    std::shared_ptr<Job> post(int32_t rows, std::function<void(int32_t, int32_t)> body) {
        auto job = std::make_shared<Job>();
        job->body = std::move(body);
        job->rows = rows;
        job->bands = (rows + kBandRows - 1) / kBandRows;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = job;
        }
        posted.notify_all();
        return job;
    }
    // Does what is left of the job on this thread and waits for the rest;
    // rethrows the first exception of a band.
    void finish(Job& job) {
        run(job);
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return job.finished == job.bands; });
        if (error) std::rethrow_exception(std::exchange(error, nullptr));
    }

private:
    static constexpr int32_t kBandRows = 8;

    void run(Job& job) {
        for (int32_t b; (b = job.next.fetch_add(1)) < job.bands;) {
            try {
                job.body(b * kBandRows, std::min(job.rows, (b + 1) * kBandRows));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!error) error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (++job.finished == job.bands) done.notify_all();
        }
    }
    void helperLoop() {
        std::shared_ptr<Job> seen;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                posted.wait(lock, [&] { return closing || current != seen; });
                if (closing) return;
                job = seen = current;
            }
            run(*job);
        }
    }

    std::mutex mutex;
    std::condition_variable posted, done;
    std::shared_ptr<Job> current;
    std::exception_ptr error;
    bool closing = false;
    std::vector<std::thread> helpers;
};

}  // namespace

Oklab toOklab(uint32_t color) {
    const float* lin = linearTable();
    float r = lin[vl::chanR(color)], g = lin[vl::chanG(color)], b = lin[vl::chanB(color)];
    float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
    float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
    return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
            1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
            0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

float oklabAlphaDistance(const Oklab& p, uint8_t pa, const Oklab& q, uint8_t qa) {
    if (pa == 0 && qa == 0) return 0.0f;
    return distance3(p, q) * float(std::min(pa, qa)) / 255.0f +
           float(std::abs(int(pa) - int(qa))) / 255.0f;
}

void suppressFlicker(const vl::Image8& current, const vl::Image8& previous,
                     const vl::Palette& palette, const vl::Options& options,
                     const std::vector<uint8_t>& previousIndices, std::vector<uint8_t>& indices,
                     float strength) {
    const size_t count = indices.size();
    if (previousIndices.size() != count || current.pixels.size() != count ||
        previous.pixels.size() != count)
        return;
    const float f = 0.05f * strength;
    const float g = f + 0.03f;
    const int32_t m = int32_t(std::lroundf(64.0f * strength));
    const size_t n = palette.colors.size();
    std::vector<Oklab> entries(n);
    for (size_t i = 0; i < n; ++i)
        entries[i] = toOklab(palette.colors[i]);
    const bool binary = options.alphaMode == 1;
    const int32_t threshold = options.alphaThreshold;
    for (size_t j = 0; j < count; ++j) {
        uint8_t h = previousIndices[j], l = indices[j];
        if (h == l || h >= n || l >= n) continue;
        uint32_t cur = current.pixels[j], prev = previous.pixels[j];
        uint8_t a = uint8_t(vl::chanA(cur));
        Oklab curLab = toOklab(cur);
        if (oklabAlphaDistance(curLab, a, toOklab(prev), uint8_t(vl::chanA(prev))) > g) continue;
        uint8_t eh = uint8_t(vl::chanA(palette.colors[h])),
                el = uint8_t(vl::chanA(palette.colors[l]));
        bool keep;
        if (binary && (eh == 0) != (el == 0)) {
            // Hysteresis of m alpha steps around the threshold.
            keep = eh != 0 ? (a != 0 && a >= threshold - m) : (a < threshold + m);
        } else if (binary && eh == 0 && el == 0) {
            keep = false;
        } else {
            float dh = oklabAlphaDistance(curLab, a, entries[h], eh);
            float dl = oklabAlphaDistance(curLab, a, entries[l], el);
            keep = dh <= dl + f;
        }
        if (keep) indices[j] = h;
    }
}

bool smoothInOrder(size_t n, float strength, unsigned threads,
                   const std::function<std::shared_ptr<const vl::Image8>(size_t)>& frameAt,
                   const std::function<bool()>& cancelled,
                   const std::function<bool(size_t, std::shared_ptr<vl::Image8>)>& take) {
    if (n == 0) return true;
    const size_t radius = strength > 0.5f ? 2 : 1;
    const float limit = 0.06f * strength;
    LabWindow window;
    window.slots.resize(2 * radius + 1);
    size_t loaded = 0;  // frames taken into the window so far
    struct Posted {
        std::shared_ptr<BandPool::Job> job;
        std::shared_ptr<vl::Image8> out;
    };
    std::optional<Posted> running;  // outlives the pool, whose helpers write into it
    BandPool pool(threads);

    // Puts frame j's rows to the pool: the frames that enter the window now
    // take the slots of frames before j - radius, which no later frame needs.
    // A pixel needs only the same pixel of its neighbours, so each band
    // converts its own rows of the entering frames and then smooths them.
    auto postFrame = [&](size_t j) -> std::optional<Posted> {
        if (cancelled()) return std::nullopt;
        const size_t lo = j >= radius ? j - radius : 0, hi = std::min(n - 1, j + radius);
        std::vector<LabWindow::Slot*> entering;
        for (; loaded <= hi; ++loaded) {
            LabWindow::Slot& slot = window.slotOf(loaded);
            slot.frame = loaded;
            slot.image = frameAt(loaded);
            if (!slot.image) return std::nullopt;
            slot.lab.resize(slot.image->pixels.size());
            entering.push_back(&slot);
        }
        const vl::Image8& own = *window.slotOf(j).image;
        auto out = std::make_shared<vl::Image8>();
        out->width = own.width;
        out->height = own.height;
        out->pixels.resize(own.pixels.size());
        vl::Image8* target = out.get();
        auto bands = [&window, entering, j, lo, hi, limit, target](int32_t y0, int32_t y1) {
            const size_t width = size_t(target->width);
            for (LabWindow::Slot* slot : entering)
                convertRows(*slot, size_t(y0) * width, size_t(y1) * width);
            smoothRows(window, j, lo, hi, limit, y0, y1, *target);
        };
        auto job = pool.post(own.height, std::move(bands));
        return Posted{std::move(job), std::move(out)};
    };

    // While the pool smooths frame j + 1, this thread hands frame j on.
    running = postFrame(0);
    for (size_t j = 0; j < n; ++j) {
        if (!running) return false;
        pool.finish(*running->job);
        std::shared_ptr<vl::Image8> out = std::move(running->out);
        running.reset();
        if (j + 1 < n) {
            running = postFrame(j + 1);
            if (!running) return false;
        }
        if (!take(j, std::move(out))) {
            if (running) pool.finish(*running->job);  // its bands read the window
            return false;
        }
    }
    return true;
}

std::vector<std::shared_ptr<vl::Image8>> smoothFrames(
    const std::vector<std::shared_ptr<vl::Image8>>& frames, float strength,
    const std::function<bool()>& cancelled) {
    const size_t n = frames.size();
    if (n < 2) return frames;
    for (const auto& f : frames)
        if (!f || f->width != frames[0]->width || f->height != frames[0]->height) return frames;
    std::vector<std::shared_ptr<vl::Image8>> result(n);
    bool done = smoothInOrder(
        n, strength, unsigned(poolThreadCount(std::thread::hardware_concurrency(), n)),
        [&](size_t u) { return frames[u]; }, cancelled,
        [&](size_t j, std::shared_ptr<vl::Image8> image) {
            result[j] = std::move(image);
            return true;
        });
    return done ? result : frames;
}
