// Against the shimmer of still areas when a clip is reduced frame by frame:
// smoothing that blends each pixel with the same pixel of its neighbouring
// frames where they are nearly the same colour, and, after each frame's
// remap, keeping the previous frame's index where the source hardly moved
// and that index fits about as well. Both compare colours in Oklab with an
// exact cube root, through the video side's own conversion.
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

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

// Frames converted to Oklab, each pixel once; only the frames a window of
// smoothing needs are kept.
struct LabWindow {
    const std::vector<std::shared_ptr<vl::Image8>>& frames;
    std::vector<std::vector<Oklab>> labs;  // one slot per frame, empty when not held

    const std::vector<Oklab>& at(size_t u) {
        if (labs[u].empty()) {
            const vl::Image8& f = *frames[u];
            labs[u].resize(f.pixels.size());
            for (size_t k = 0; k < f.pixels.size(); ++k)
                labs[u][k] = toOklab(f.pixels[k]);
        }
        return labs[u];
    }
    void drop(size_t u) { std::vector<Oklab>().swap(labs[u]); }
};

// Frame j smoothed against its neighbours j - radius .. j + radius.
std::shared_ptr<vl::Image8> smoothOne(LabWindow& window, size_t j, int radius, float limit) {
    const auto& frames = window.frames;
    const size_t n = frames.size();
    const vl::Image8& f = *frames[j];
    auto out = std::make_shared<vl::Image8>();
    out->width = f.width;
    out->height = f.height;
    out->pixels.resize(f.pixels.size());
    size_t lo = j >= size_t(radius) ? j - size_t(radius) : 0;
    size_t hi = std::min(n - 1, j + size_t(radius));
    struct Neighbour {
        const uint32_t* pixels;
        const Oklab* lab;
        float weight;  // by distance in frames
    };
    std::vector<Neighbour> neighbours;
    for (size_t u = lo; u <= hi; ++u) {
        if (u == j) continue;
        size_t gap = u > j ? u - j : j - u;
        neighbours.push_back(
            {frames[u]->pixels.data(), window.at(u).data(), gap == 1 ? 1.0f : 0.5f});
    }
    const Oklab* self = window.at(j).data();
    for (size_t k = 0; k < f.pixels.size(); ++k) {
        uint32_t c = f.pixels[k];
        float a = float(vl::chanA(c));
        float sA = a, sR = float(vl::chanR(c)) * a, sG = float(vl::chanG(c)) * a,
              sB = float(vl::chanB(c)) * a, w = 1.0f;
        for (const Neighbour& nb : neighbours) {
            uint32_t o = nb.pixels[k];
            float oa = float(vl::chanA(o));
            float d = oklabAlphaDistance(self[k], uint8_t(vl::chanA(c)), nb.lab[k],
                                         uint8_t(vl::chanA(o)));
            if (!(d < limit)) continue;
            float x = (1.0f - d / limit) * nb.weight;
            sA += oa * x;
            sR += float(vl::chanR(o)) * x * oa;
            sG += float(vl::chanG(o)) * x * oa;
            sB += float(vl::chanB(o)) * x * oa;
            w += x;
        }
        float alpha = sA / w;
        if (alpha < 0.5f) {
            out->pixels[k] = 0;
            continue;
        }
        auto channel = [&](float s) { return uint32_t(std::lround(std::min(s / sA, 255.0f))); };
        out->pixels[k] = vl::packRgba(channel(sR), channel(sG), channel(sB),
                                      uint32_t(std::lround(std::min(alpha, 255.0f))));
    }
    return out;
}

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

std::vector<std::shared_ptr<vl::Image8>> smoothFrames(
    const std::vector<std::shared_ptr<vl::Image8>>& frames, float strength,
    const std::function<bool()>& cancelled) {
    const size_t n = frames.size();
    if (n < 2) return frames;
    for (const auto& f : frames)
        if (!f || f->width != frames[0]->width || f->height != frames[0]->height) return frames;
    const int radius = strength > 0.5f ? 2 : 1;
    const float limit = 0.06f * strength;

    // Each thread smooths one run of consecutive frames with a window of its
    // own; neighbours come from the input frames only, so the split changes
    // nothing in the result.
    std::vector<std::shared_ptr<vl::Image8>> result(n);
    const size_t threads = size_t(poolThreadCount(std::thread::hardware_concurrency(), n));
    std::atomic<bool> stopped{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto runRange = [&](size_t begin, size_t end) {
        try {
            LabWindow window{frames, std::vector<std::vector<Oklab>>(n)};
            for (size_t j = begin; j < end; ++j) {
                if (stopped.load() || cancelled()) {
                    stopped.store(true);
                    return;
                }
                result[j] = smoothOne(window, j, radius, limit);
                if (j >= size_t(radius)) window.drop(j - size_t(radius));
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) error = std::current_exception();
            stopped.store(true);
        }
    };
    std::vector<std::thread> started;
    size_t per = (n + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
        size_t begin = t * per, end = std::min(n, begin + per);
        if (begin >= end) break;
        try {
            started.emplace_back(runRange, begin, end);
        } catch (const std::exception&) {
            runRange(begin, end);  // no thread to spare: this one does the run too
        }
    }
    runRange(0, std::min(n, per));
    for (std::thread& t : started)
        t.join();
    if (error) std::rethrow_exception(error);  // the pass reports it
    if (stopped.load()) return frames;
    return result;
}
