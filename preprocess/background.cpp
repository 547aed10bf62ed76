#include "background.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "options.h"

namespace vl {
namespace {

// Visits the border pixels in the order the key detection and the automatic
// decision sample them: top and bottom row for every column, then the first
// and last pixel of every inner row. One-row and one-column images visit
// their pixels twice, which keeps the sample count at 2w + 2(h - 2).
template <class Fn>
void forEachBorderSample(int width, int height, Fn&& fn) {
    const size_t w = size_t(width);
    for (size_t x = 0; x < w; ++x) {
        fn(x);
        fn(size_t(height - 1) * w + x);
    }
    for (int y = 1; y < height - 1; ++y) {
        fn(size_t(y) * w);
        fn(size_t(y) * w + w - 1);
    }
}

// Per-channel upper median of the border of a packed image.
uint32_t borderMedian(const std::vector<uint32_t>& pixels, int width, int height) {
    std::array<std::array<int64_t, 256>, 4> counts{};
    int64_t n = 0;
    forEachBorderSample(width, height, [&](size_t i) {
        uint32_t c = pixels[i];
        for (int ch = 0; ch < 4; ++ch)
            ++counts[ch][(c >> (8 * ch)) & 0xFF];
        ++n;
    });
    const int64_t rank = n / 2;  // position in ascending order
    uint32_t key = 0;
    for (int ch = 0; ch < 4; ++ch) {
        int64_t seen = 0;
        int v = 0;
        for (; v < 255; ++v) {
            seen += counts[ch][v];
            if (seen > rank) break;
        }
        key |= uint32_t(v) << (8 * ch);
    }
    return key;
}

float oklabDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
    return std::sqrt(dl * dl + da * da + db * db);
}

float chromaOf(uint32_t c) {
    std::array<float, 3> lab = rgbToOklab(c);
    return std::hypot(lab[1], lab[2]);
}

// Channel 0, 1 or 2 that dominates the key: green over red only when
// strictly larger, then blue over the choice only when strictly larger.
int dominantChannel(const double k[3]) {
    int dom = k[1] > k[0] ? 1 : 0;
    if (k[2] > k[dom]) dom = 2;
    return dom;
}

// The two channels other than `dom`.
void otherChannels(int dom, int& o1, int& o2) {
    o1 = dom == 0 ? 1 : 0;
    o2 = dom == 2 ? 1 : 2;
}

double leadOf(const double c[3], int dom) {
    int o1, o2;
    otherChannels(dom, o1, o2);
    return c[dom] - std::max(c[o1], c[o2]);
}

void unpack01(uint32_t c, double out[3]) {
    out[0] = chanR(c) / 255.0;
    out[1] = chanG(c) / 255.0;
    out[2] = chanB(c) / 255.0;
}

// Automatic choice between chroma key, flood fill and no removal.
uint8_t decideMode(const std::vector<uint32_t>& pixels, int width, int height, uint32_t key,
                   const std::array<float, 3>& keyLab, float tolerance) {
    const int64_t count = int64_t(width) * height;
    int64_t translucent = 0;
    for (uint32_t c : pixels)
        translucent += chanA(c) != 255;
    int64_t matched = 0;
    forEachBorderSample(width, height, [&](size_t i) {
        matched += oklabDistance(rgbToOklab(pixels[i]), keyLab) < tolerance;
    });
    int64_t borderCount = 2 * int64_t(width);
    if (height >= 3) borderCount += 2 * int64_t(height - 2);
    const int64_t need = 9 * borderCount / 10;
    if (translucent > count / 100 || chanA(key) != 255 || matched < need) {
        return uint8_t(BackgroundMode::None);
    }
    const float chroma = std::hypot(keyLab[1], keyLab[2]);
    if (chroma > 0.08f) return uint8_t(BackgroundMode::Chroma);
    if (chroma < 0.03f && (keyLab[0] > 0.9f || keyLab[0] < 0.12f)) {
        return uint8_t(BackgroundMode::Flood);
    }
    return uint8_t(BackgroundMode::None);
}

// Background flags by flood fill over the four direct neighbours, started
// from the key-coloured border pixels and from the seed points.
void floodFill(const std::vector<float>& dist, int width, int height, float tol,
               const std::vector<int32_t>& seeds, std::vector<uint8_t>& bg) {
    const size_t w = size_t(width);
    std::vector<size_t> queue;
    auto start = [&](size_t i) {
        if (!bg[i] && dist[i] < tol) {
            bg[i] = 1;
            queue.push_back(i);
        }
    };
    for (size_t x = 0; x < w; ++x) {
        start(x);
        start(size_t(height - 1) * w + x);
    }
    for (int y = 0; y < height; ++y) {
        start(size_t(y) * w);
        start(size_t(y) * w + w - 1);
    }
    for (size_t s = 0; s + 1 < seeds.size(); s += 2) {
        int32_t x = seeds[s], y = seeds[s + 1];
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        size_t i = size_t(y) * w + size_t(x);
        // A seed is a deliberate click, so it may sit a little further from
        // the key than the pixels the fill then takes in.
        if (!bg[i] && dist[i] < 2 * tol) {
            bg[i] = 1;
            queue.push_back(i);
        }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        size_t i = queue[head];
        size_t x = i % w, y = i / w;
        if (x > 0) start(i - 1);
        if (x + 1 < w) start(i + 1);
        if (y > 0) start(i - w);
        if (y + 1 < size_t(height)) start(i + w);
    }
}

// Chessboard distance to the nearest background pixel, up to `limit`
// (255 beyond it). Returns false when there is no background pixel at all.
bool bandDistances(const std::vector<uint8_t>& bg, int width, int height, int limit,
                   std::vector<uint8_t>& band) {
    const size_t w = size_t(width), h = size_t(height), n = w * h;
    band.assign(n, 255);
    std::vector<size_t> queue;
    bool any = false;
    // Only background pixels touching the rest can start a path outwards.
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            size_t i = y * w + x;
            if (!bg[i]) continue;
            band[i] = 0;
            any = true;
            bool inner =
                (x == 0 || bg[i - 1]) && (x + 1 == w || bg[i + 1]) &&
                (y == 0 ||
                 (bg[i - w] && (x == 0 || bg[i - w - 1]) && (x + 1 == w || bg[i - w + 1]))) &&
                (y + 1 == h ||
                 (bg[i + w] && (x == 0 || bg[i + w - 1]) && (x + 1 == w || bg[i + w + 1])));
            if (!inner) queue.push_back(i);
        }
    }
    if (!any) return false;
    size_t levelEnd = queue.size();
    size_t head = 0;
    for (int level = 1; level <= limit && head < queue.size(); ++level) {
        for (; head < levelEnd; ++head) {
            size_t i = queue[head];
            size_t x = i % w, y = i / w;
            size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, h - 1);
            size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, w - 1);
            for (size_t yy = y0; yy <= y1; ++yy) {
                for (size_t xx = x0; xx <= x1; ++xx) {
                    size_t j = yy * w + xx;
                    if (band[j] != 255) continue;
                    band[j] = uint8_t(level);
                    queue.push_back(j);
                }
            }
        }
        levelEnd = queue.size();
    }
    return true;
}

// Everything one call derives from the options and the key.
struct KeyParams {
    bool spill = false;  // chroma key against a saturated, clearly led key
    int dom = 1;         // dominant channel of the key
    double k[3] = {0, 0, 0};
    double keyLead = 0;
    double despill = 0;
    float tol = 0;
    float soft = 0;
    int band = 0;   // B: width of the edge band
    int reach = 2;  // R: search radius and despill reach beyond the band
};

// Colour and alpha of one pixel of the edge band: un-mixed against the
// best-fitting sure-foreground neighbour, or softened by spill lead or by
// the distance ramp.
uint32_t bandPixel(const std::vector<uint32_t>& src, const std::vector<uint8_t>& fg, int width,
                   int height, int x, int y, float dist, const KeyParams& kp) {
    const uint32_t self = src[size_t(y) * size_t(width) + size_t(x)];
    double p[3];
    unpack01(self, p);
    // The search runs on byte differences: they are exact integers, so an
    // exact mix yields an exact t.
    const double kb[3] = {kp.k[0] * 255.0, kp.k[1] * 255.0, kp.k[2] * 255.0};
    const double pk[3] = {chanR(self) - kb[0], chanG(self) - kb[1], chanB(self) - kb[2]};
    const double minDd = 0.01 * 255.0 * 255.0;
    const double fitResidual = 0.0144 * 255.0 * 255.0;
    double bestRes = std::numeric_limits<double>::max(), bestT = 0;
    uint32_t best = 0;
    bool found = false;
    const int r = kp.reach;
    for (int dy = -r; dy <= r; ++dy) {
        int yy = y + dy;
        if (yy < 0 || yy >= height) continue;
        for (int dx = -r; dx <= r; ++dx) {
            int xx = x + dx;
            if (xx < 0 || xx >= width) continue;
            size_t j = size_t(yy) * size_t(width) + size_t(xx);
            if (!fg[j]) continue;
            uint32_t q = src[j];
            double d[3] = {chanR(q) - kb[0], chanG(q) - kb[1], chanB(q) - kb[2]};
            double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (dd < minDd) continue;
            double t = clampd((pk[0] * d[0] + pk[1] * d[1] + pk[2] * d[2]) / dd, 0.0, 1.0);
            double e0 = pk[0] - t * d[0], e1 = pk[1] - t * d[1], e2 = pk[2] - t * d[2];
            double res = e0 * e0 + e1 * e1 + e2 * e2;
            if (res < bestRes || (res == bestRes && t > bestT)) {
                bestRes = res;
                bestT = t;
                best = q;
                found = true;
            }
        }
    }
    const bool unmixed = found && bestRes < fitResidual;
    double a;
    if (unmixed) {
        a = bestT;
    } else if (kp.spill) {
        double lead = leadOf(p, kp.dom);
        a = lead <= 0 ? 1.0 : clampd(1.0 - lead / kp.keyLead, 0.0, 1.0);
    } else {
        double u = clampd(
            (double(dist) - kp.tol) / std::max(double(kp.tol + kp.soft) - kp.tol, 1e-6), 0.0, 1.0);
        a = (3.0 - 2.0 * u) * u * u;
    }
    const double alpha = a * (chanA(self) / 255.0);
    if (alpha < 0.02) return 0;
    double c[3];
    if (unmixed || !found || alpha >= 1.0) {
        for (int ch = 0; ch < 3; ++ch) {
            c[ch] = clampd((p[ch] - (1.0 - alpha) * kp.k[ch]) / alpha, 0.0, 1.0);
        }
    } else {
        unpack01(best, c);
    }
    if (kp.spill && kp.despill > 0) {
        int o1, o2;
        otherChannels(kp.dom, o1, o2);
        double o = std::max(c[o1], c[o2]);
        if (c[kp.dom] > o) c[kp.dom] -= kp.despill * (c[kp.dom] - o);
    }
    return packRgba(uint32_t(int(255.0 * c[0] + 0.5)), uint32_t(int(255.0 * c[1] + 0.5)),
                    uint32_t(int(255.0 * c[2] + 0.5)), uint32_t(int(255.0 * alpha + 0.5)));
}

// Pulls the dominant key channel of a rim pixel down towards the larger of
// the other two; alpha stays.
uint32_t despillBytes(uint32_t c, const KeyParams& kp) {
    int v[3] = {int(chanR(c)), int(chanG(c)), int(chanB(c))};
    int o1, o2;
    otherChannels(kp.dom, o1, o2);
    int o = std::max(v[o1], v[o2]);
    if (v[kp.dom] > o) v[kp.dom] -= int(std::lroundf(float(kp.despill) * float(v[kp.dom] - o)));
    return packRgba(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), chanA(c));
}

}  // namespace

uint32_t detectKeyColor(const ImageView& source) {
    if (isEmptyView(source)) return 0;
    return borderMedian(toRgba8(source), source.width, source.height);
}

bool removeBackground(const ImageView& source, const PrepOptions& options, Image8& out,
                      uint8_t* appliedMode) {
    if (isEmptyView(source)) return false;
    const int width = source.width, height = source.height;
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint32_t> src = toRgba8(source);

    const uint32_t key = options.autoKey ? borderMedian(src, width, height) : options.keyColor;
    const std::array<float, 3> keyLab = rgbToOklab(key);
    const float keyChroma = std::hypot(keyLab[1], keyLab[2]);

    uint8_t mode = options.bgMode;
    if (mode == uint8_t(BackgroundMode::Auto)) {
        mode = decideMode(src, width, height, key, keyLab, options.tolerance);
    }
    if (appliedMode) *appliedMode = mode;
    out.width = width;
    out.height = height;
    if (mode == uint8_t(BackgroundMode::None)) {
        out.pixels = std::move(src);
        return true;
    }
    const bool chroma = mode == uint8_t(BackgroundMode::Chroma);

    KeyParams kp;
    kp.tol = clampf(options.tolerance, 0.0f, std::numeric_limits<float>::max());
    kp.soft = options.softness;
    // Flood fills keep a one-pixel band at most: their keys are white or
    // black, where a wide soft rim would eat into the subject.
    kp.band = chroma ? clampi(options.edge, 0, 32) : std::min(options.edge, 1);
    kp.reach = std::max(kp.band, 2);
    unpack01(key, kp.k);
    kp.dom = dominantChannel(kp.k);
    kp.keyLead = leadOf(kp.k, kp.dom);
    kp.spill = chroma && keyChroma > 0.08f && kp.keyLead > 0.2;
    kp.despill = clampf(options.despill, 0.0f, 1.0f);
    // B + R: how far from the background anything changes (at most 64).
    const int limit = int(std::max<int64_t>(int64_t(kp.band) + kp.reach, 0));

    // Flat backgrounds repeat one colour: reuse the last distance for a run.
    std::vector<float> dist(n);
    uint32_t last = ~src[0];
    float lastDist = 0;
    for (size_t i = 0; i < n; ++i) {
        if (src[i] != last) {
            last = src[i];
            lastDist = oklabDistance(rgbToOklab(last), keyLab);
        }
        dist[i] = lastDist;
    }

    std::vector<uint8_t> bg(n, 0);
    if (chroma) {
        for (size_t i = 0; i < n; ++i)
            bg[i] = dist[i] < kp.tol;
    } else {
        floodFill(dist, width, height, kp.tol, options.seeds, bg);
    }

    std::vector<uint8_t> band;
    if (bandDistances(bg, width, height, limit, band)) {
        std::vector<uint8_t> fg(n, 0);
        for (size_t i = 0; i < n; ++i) {
            if (bg[i] || band[i] > limit) continue;
            if (kp.spill) {
                double c[3];
                unpack01(src[i], c);
                double lead = leadOf(c, kp.dom);
                double spread = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
                fg[i] = dist[i] > kp.tol && (lead <= -0.1 || (lead <= 0.02 && spread < 0.1));
            } else {
                fg[i] = dist[i] > kp.tol + kp.soft;
            }
        }
        out.pixels.assign(n, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                size_t i = size_t(y) * size_t(width) + size_t(x);
                if (bg[i]) continue;  // stays transparent black
                if (band[i] > kp.band) {
                    bool rim = kp.spill && kp.despill > 0 && band[i] <= limit;
                    out.pixels[i] = rim ? despillBytes(src[i], kp) : src[i];
                } else {
                    out.pixels[i] = bandPixel(src, fg, width, height, x, y, dist[i], kp);
                }
            }
        }
    } else {
        out.pixels = std::move(src);
    }

    if (options.bgLines >= 1) removeThinLines(out, options.bgLines);
    return true;
}

void removeThinLines(Image8& image, int32_t maxWidth) {
    if (maxWidth < 1 || image.width <= 0 || image.height <= 0) return;
    const size_t w = size_t(image.width), h = size_t(image.height);
    if (image.pixels.size() < w * h) return;
    std::vector<uint32_t>& px = image.pixels;
    // Pixel counts stay below 2^62, so capping the limit here changes no
    // comparison while keeping 4 x maxWidth^2 inside 64 bits.
    const int64_t mw = std::min<int64_t>(maxWidth, int64_t(1) << 30);

    // Vertical runs across each column: horizontal and slanted strokes.
    for (size_t x = 0; x < w; ++x) {
        size_t y = 0;
        while (y < h) {
            if (chanA(px[y * w + x]) == 0) {
                ++y;
                continue;
            }
            size_t top = y;
            int64_t solid = 0;
            for (; y < h && chanA(px[y * w + x]) != 0; ++y)
                solid += chanA(px[y * w + x]) >= 96;
            if (solid > mw) continue;
            double alphaSum = 0, chromaSum = 0;
            for (size_t yy = top; yy < y; ++yy) {
                uint32_t c = px[yy * w + x];
                alphaSum += chanA(c);
                chromaSum += double(chromaOf(c)) * chanA(c);
            }
            if (alphaSum * 0.05 > chromaSum) {
                for (size_t yy = top; yy < y; ++yy)
                    px[yy * w + x] = 0;
            }
        }
    }

    // Connected components over eight neighbours: small specks and flat
    // dashes of grey.
    const int64_t smallCount = std::max<int64_t>(4 * mw * mw, 16);
    const int64_t flatHeight = 5 * mw / 2;
    std::vector<uint8_t> visited(w * h, 0);
    std::vector<size_t> stack, members;
    for (size_t start = 0; start < w * h; ++start) {
        if (visited[start] || chanA(px[start]) == 0) continue;
        visited[start] = 1;
        stack.assign(1, start);
        members.clear();
        size_t minX = start % w, maxX = minX, minY = start / w, maxY = minY;
        double alphaSum = 0, chromaSum = 0;
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            members.push_back(i);
            uint32_t c = px[i];
            alphaSum += chanA(c);
            chromaSum += double(chromaOf(c)) * chanA(c);
            size_t x = i % w, y = i / w;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, h - 1);
            size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, w - 1);
            for (size_t yy = y0; yy <= y1; ++yy) {
                for (size_t xx = x0; xx <= x1; ++xx) {
                    size_t j = yy * w + xx;
                    if (visited[j] || chanA(px[j]) == 0) continue;
                    visited[j] = 1;
                    stack.push_back(j);
                }
            }
        }
        const int64_t bw = int64_t(maxX - minX + 1), bh = int64_t(maxY - minY + 1);
        const bool flat = bh <= flatHeight && bw >= 3 * bh;
        const bool small = int64_t(members.size()) < smallCount;
        if ((small || flat) && alphaSum * 0.05 > chromaSum) {
            for (size_t i : members)
                px[i] = 0;
        }
    }
}

}  // namespace vl
