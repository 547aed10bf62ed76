/*
 * Scales an image by weighting source samples along x and then along y, working in floats whose
 * colour is premultiplied by alpha. Tap lists for both axes are computed first, and a small ring
 * of horizontally filtered rows then feeds the vertical sums. Without sharpening or outline work,
 * each finished row goes straight to bytes, so no full float image is held. Otherwise all rows are
 * collected, sharpened against a blurred copy, overlaid with detected outlines and then stored.
 * The caller's image is replaced only after everything has succeeded.
 */
#include "resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "options.h"

namespace vl {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Half width of each kernel in source samples at scale 1; filterContributions widens it for
// reductions. An unknown code gets 0.5 here and zero weights from kernelWeight, which together
// lead to the nearest-sample fallback.
double filterSupport(uint8_t filter) {
    switch (ResizeFilter(filter)) {
        case ResizeFilter::Box:
            return 0.5;
        case ResizeFilter::Bilinear:
            return 1.0;
        case ResizeFilter::Mitchell:
            return 2.0;
        case ResizeFilter::Lanczos3:
            return 3.0;
        default:
            return 0.5;
    }
}

// Expects a distance that is not negative, already divided by the reduction factor. The weights
// need not sum to 1, since filterContributions divides by their total.
double kernelWeight(uint8_t filter, double x) {
    switch (ResizeFilter(filter)) {
        case ResizeFilter::Box:
            // A sample exactly on the box edge is shared by two neighbours, so each takes half.
            // From 3 samples to 2, the middle one lies on both edges and the first destination
            // weighs 1 and 0.5, that is 2/3 and 1/3.
            return x < 0.5 ? 1.0 : (x == 0.5 ? 0.5 : 0.0);
        case ResizeFilter::Bilinear:
            return std::max(1.0 - x, 0.0);
        case ResizeFilter::Mitchell:
            // The two cubic pieces meet at x = 1, where both give 1/18, and the outer one reaches
            // 0 at x = 2, so the weight has no jumps.
            if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
            if (x < 2.0) {
                return (-(7.0 / 3.0) * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
            }
            return 0.0;
        case ResizeFilter::Lanczos3:
            // Beyond distance 1 the weight turns negative, so results can overshoot 0..1; storeRow
            // clamps them.
            return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
        default:
            return 0.0;
    }
}

// One full-weight tap at the sample closest to the centre. Ties go to the higher index: a centre
// of 0.5 picks sample 1. The index is clamped, so the result is a valid sample for any src of at
// least 1.
FilterTaps nearestTap(double centre, int32_t src) {
    FilterTaps taps;
    double f = std::floor(centre + 0.5);
    taps.first = f < 0 ? 0 : (f > src - 1 ? src - 1 : int32_t(f));
    taps.weights.assign(1, 1.0f);
    return taps;
}

// Target size from the options, or false when it is too large to make.
bool targetSize(int w, int h, const ResizeOptions& options, int& outW, int& outH) {
    // Kept in double because a side derived from an extreme aspect ratio may not fit an int.
    double tw = w, th = h;
    if (options.width > 0 && options.height > 0) {
        tw = options.width;
        th = options.height;
    } else if (options.width > 0) {
        tw = options.width;
        // Rounding alone could give 0 rows: a 1000 x 1 source at width 100 yields 0.1, which is
        // raised to 1.
        th = std::max(1.0, std::round(double(h) * tw / double(w)));
    } else if (options.height > 0) {
        th = options.height;
        tw = std::max(1.0, std::round(th * double(w) / double(h)));
    }
    // Checked before narrowing: a derived side can exceed any int.
    if (tw > double(std::max(kMaxPrepSide, int64_t(w))) ||
        th > double(std::max(kMaxPrepSide, int64_t(h)))) {
        return false;
    }
    // The combined limit takes integers, so it can only run once the test above has bounded both
    // sides. The outputs stay untouched on failure.
    if (!prepSizeAllowed(int64_t(tw), int64_t(th), w, h)) return false;
    outW = int(tw);
    outH = int(th);
    return true;
}

// One source row as premultiplied floats: sRGB values / 255 or linear light.
void premultiplyRow(const uint32_t* row, int w, bool linear, const float* toLinear, float* out) {
    for (int x = 0; x < w; ++x) {
        uint32_t c = row[x];
        float a = float(chanA(c)) / 255.0f;
        float r, g, b;
        if (linear) {
            r = toLinear[chanR(c)];
            g = toLinear[chanG(c)];
            b = toLinear[chanB(c)];
        } else {
            r = float(chanR(c)) / 255.0f;
            g = float(chanG(c)) / 255.0f;
            b = float(chanB(c)) / 255.0f;
        }
        // Weighting colour by alpha keeps the colour hidden in transparent pixels from bleeding
        // into their neighbours when samples are averaged. Alpha itself is never passed through
        // the linear-light table.
        out[4 * x + 0] = r * a;
        out[4 * x + 1] = g * a;
        out[4 * x + 2] = b * a;
        out[4 * x + 3] = a;
    }
}

// Does no bounds checks: it relies on filterContributions having clipped every tap range to the
// source row. Writes four floats per entry of taps, so the destination width comes from the list's
// length.
void horizontalPass(const float* in, const std::vector<FilterTaps>& taps, float* out) {
    const size_t dstW = taps.size();
    for (size_t X = 0; X < dstW; ++X) {
        const FilterTaps& t = taps[X];
        const float* s = in + 4 * size_t(t.first);
        const size_t n = t.weights.size();
        float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (size_t k = 0; k < n; ++k) {
            float wk = t.weights[k];
            a0 += wk * s[4 * k + 0];
            a1 += wk * s[4 * k + 1];
            a2 += wk * s[4 * k + 2];
            a3 += wk * s[4 * k + 3];
        }
        out[4 * X + 0] = a0;
        out[4 * X + 1] = a1;
        out[4 * X + 2] = a2;
        out[4 * X + 3] = a3;
    }
}

// Rows of the horizontal pass, made on demand and kept only while the
// vertical taps still need them. The taps of successive destination rows
// start at non-decreasing source rows, so a ring of as many rows as the
// widest tap set suffices; memory stays independent of the source height.
struct RowWindow {
    // Borrowed, like the table and tap pointers below; the owners must outlive the window.
    const uint32_t* src = nullptr;
    int w = 0;
    bool linear = false;
    const float* toLinear = nullptr;
    const std::vector<FilterTaps>* tapsX = nullptr;
    size_t rowFloats = 0;
    // Must be set, together with the ring size, before the first call of need. It has to be at
    // least the longest tap list, or rows still in use would share a slot.
    size_t capacity = 0;
    int64_t base = 0;   // first source row held
    int64_t count = 0;  // rows held
    std::vector<float> ring;
    std::vector<float> scratch;  // one premultiplied source row

    // Source row y sits in slot y mod capacity, so with 4 slots row 5 is in slot 1. The pointer is
    // meaningful only for rows that need has made available and not yet replaced.
    const float* row(int64_t y) const {
        return ring.data() + size_t(y % int64_t(capacity)) * rowFloats;
    }

    // Makes rows first .. first + n - 1 available.
    void need(int64_t first, int64_t n) {
        // Nothing held can be reused when the span starts outside the window, so it restarts there
        // and the rows in between are never filtered.
        if (first < base || first >= base + count) {
            base = first;
            count = 0;
        } else {
            // The count must shrink before base moves, as it uses the old base. With rows 2 to 5
            // held in 4 slots, need(4, 4) keeps 4 and 5, then writes 6 and 7 over the slots of 2
            // and 3.
            count -= first - base;
            base = first;
        }
        // Does nothing when the rows are already held, as happens when enlarging, where successive
        // destination rows share source rows.
        for (int64_t y = base + count; y < first + n; ++y, ++count) {
            premultiplyRow(src + size_t(y) * size_t(w), w, linear, toLinear, scratch.data());
            horizontalPass(scratch.data(), *tapsX,
                           ring.data() + size_t(y % int64_t(capacity)) * rowFloats);
        }
    }
};

// Must be called for destination rows in ascending order to profit from the window. It sums whole
// rows, one tap after another, into out, which therefore has to be cleared first.
void verticalRow(RowWindow& rows, const FilterTaps& t, float* out) {
    const size_t n = t.weights.size();
    rows.need(t.first, int64_t(n));
    std::fill(out, out + rows.rowFloats, 0.0f);
    for (size_t k = 0; k < n; ++k) {
        const float wk = t.weights[k];
        const float* s = rows.row(int64_t(t.first) + int64_t(k));
        for (size_t i = 0; i < rows.rowFloats; ++i)
            out[i] += wk * s[i];
    }
}

// Linear light to sRGB bytes with exactly the result of linearToSrgb8 for
// values in 0..1: a coarse table gives the code at the bin start, and the
// few midpoints inside the bin are stepped over. Avoids a binary search of
// unpredictable branches per channel.
struct SrgbEncoder {
    static constexpr int kBins = 4096;
    const float* mid = nullptr;
    // One entry more than there are bins, because v = 1 indexes entry kBins.
    uint8_t start[kBins + 1];

    SrgbEncoder() {
        mid = srgbMidpoints();
        for (int b = 0; b <= kBins; ++b)
            start[b] = uint8_t(linearToSrgb8(float(b) / kBins));
    }
    int encode(float v) const {  // v in 0..1
        // The bin start is never above v, so the code found there can only be too low and stepping
        // upwards is enough.
        int code = start[int(v * kBins)];
        // mid[code] is the value from which code + 1 applies, so a value equal to it takes the
        // higher code. The test against 255 comes first so that no midpoint past the last step is
        // read.
        while (code < 255 && mid[code] <= v)
            ++code;
        return code;
    }
};

// Premultiplied floats back to straight 8-bit colour; near-transparent
// pixels become transparent black.
void storeRow(const float* in, int w, const SrgbEncoder* linear, uint32_t* out) {
    for (int x = 0; x < w; ++x) {
        const float* v = in + 4 * size_t(x);
        float a = clampf(v[3], 0.0f, 1.0f);
        // Such an alpha would round to 0 anyway, and leaving here also keeps the division below
        // away from zero.
        if (a < 0.5f / 255.0f) {
            out[x] = 0;
            continue;
        }
        uint32_t bytes[3];
        for (int ch = 0; ch < 3; ++ch) {
            // Overshoot from filtering or sharpening can leave colour larger than alpha; the clamp
            // also provides the 0..1 range that encode requires.
            float c = clampf(v[ch] / a, 0.0f, 1.0f);
            bytes[ch] = linear ? uint32_t(linear->encode(c)) : uint32_t(int(c * 255.0f + 0.5f));
        }
        out[x] = packRgba(bytes[0], bytes[1], bytes[2], uint32_t(int(a * 255.0f + 0.5f)));
    }
}

// Dark line art would be averaged away by a strong reduction: destination
// pixels whose footprint holds enough outline pixels become solid outline.
void preserveOutlines(const std::vector<uint32_t>& src, int w, int h, int W, int H,
                      const ResizeOptions& options, const float* toLinear,
                      std::vector<float>& work) {
    const double sx = double(w) / W, sy = double(h) / H;
    const size_t sw = size_t(w), sh = size_t(h), stride = sw + 1;
    std::vector<float> luma(sw * sh);
    // Summed-area tables of alpha and of luma times alpha. The extra zero row and column spare the
    // box sums any special case at the top and left edges.
    std::vector<double> satA(stride * (sh + 1), 0.0), satLA(stride * (sh + 1), 0.0);
    for (size_t y = 0; y < sh; ++y) {
        double rowA = 0, rowLA = 0;
        for (size_t x = 0; x < sw; ++x) {
            uint32_t c = src[y * sw + x];
            // Taken from the stored byte values even when resizing in linear light, so line
            // detection does not depend on that option.
            float l =
                (0.299f * float(chanR(c)) + 0.587f * float(chanG(c)) + 0.114f * float(chanB(c))) /
                255.0f;
            float a = float(chanA(c)) / 255.0f;
            luma[y * sw + x] = l;
            rowA += a;
            rowLA += double(l) * a;
            satA[(y + 1) * stride + x + 1] = satA[y * stride + x + 1] + rowA;
            satLA[(y + 1) * stride + x + 1] = satLA[y * stride + x + 1] + rowLA;
        }
    }
    // The neighbourhood grows with the stronger of the two reductions: a factor of 4 gives r = 4
    // and a 9 x 9 window, and small factors still use 5 x 5.
    const int64_t r = std::max<int64_t>(2, std::lround(std::max(sx, sy)));
    std::vector<uint8_t> outline(sw * sh, 0);
    for (size_t y = 0; y < sh; ++y) {
        size_t y0 = size_t(std::max<int64_t>(int64_t(y) - r, 0));
        size_t y1 = size_t(std::min<int64_t>(int64_t(y) + r, int64_t(h) - 1)) + 1;
        for (size_t x = 0; x < sw; ++x) {
            // Pixels less than about half opaque are never outline, but they still count in their
            // neighbours' means by their alpha.
            if (chanA(src[y * sw + x]) < 128) continue;
            size_t x0 = size_t(std::max<int64_t>(int64_t(x) - r, 0));
            size_t x1 = size_t(std::min<int64_t>(int64_t(x) + r, int64_t(w) - 1)) + 1;
            auto box = [&](const std::vector<double>& s) {
                // Four table entries give the sum over rows y0 to y1 - 1 and columns x0 to x1 - 1,
                // at the same cost for any radius.
                return s[y1 * stride + x1] - s[y0 * stride + x1] - s[y1 * stride + x0] +
                       s[y0 * stride + x0];
            };
            double sumA = box(satA);
            // Weighting by alpha keeps transparent surroundings from shifting the mean, so a
            // sprite's rim is compared with visible pixels only.
            double mean = sumA > 0 ? box(satLA) / sumA : 1.0;
            // Marks pixels darker than their surroundings by more than lineContrast. With 0.12 and
            // a mean of 0.6, luma 0.4 is marked and 0.5 is not.
            outline[y * sw + x] = mean - options.lineContrast > luma[y * sw + x];
        }
    }
    // Share of the footprint that must be outline: 35% at strength 0, falling to 8% at strength 1.
    const double need = 0.35 - 0.27 * clampf(options.lines, 0.0f, 1.0f);
    for (int Y = 0; Y < H; ++Y) {
        // The footprint reaches a quarter of a destination pixel further on each side, so lines on
        // a boundary count for both neighbours. At a factor of 4, Y = 1 covers source rows 3 to 8
        // instead of 4 to 7.
        int64_t fy0 = std::max<int64_t>(0, int64_t(std::floor((Y - 0.25) * sy)));
        int64_t fy1 = std::min<int64_t>(h, int64_t(std::ceil((Y + 1.25) * sy)));
        for (int X = 0; X < W; ++X) {
            int64_t fx0 = std::max<int64_t>(0, int64_t(std::floor((X - 0.25) * sx)));
            int64_t fx1 = std::min<int64_t>(w, int64_t(std::ceil((X + 1.25) * sx)));
            int64_t area = (fx1 - fx0) * (fy1 - fy0);
            if (area <= 0) continue;
            int64_t count = 0, sum[3] = {0, 0, 0};
            for (int64_t yy = fy0; yy < fy1; ++yy) {
                for (int64_t xx = fx0; xx < fx1; ++xx) {
                    size_t i = size_t(yy) * sw + size_t(xx);
                    if (!outline[i]) continue;
                    ++count;
                    sum[0] += chanR(src[i]);
                    sum[1] += chanG(src[i]);
                    sum[2] += chanB(src[i]);
                }
            }
            // A vertical line one pixel wide at a factor of 4 fills 6 of 36 pixels, about 17%. It
            // is kept at strength 0.7, which needs 16.1%, but not at 0.6, which needs 18.8%.
            if (count == 0 || double(count) < need * double(area)) continue;
            float* v = work.data() + 4 * (size_t(Y) * size_t(W) + size_t(X));
            for (int ch = 0; ch < 3; ++ch) {
                float mean = float(sum[ch]) / float(count);
                // The mean is of straight colour bytes. It can be stored in the premultiplied
                // buffer unchanged because alpha is set to 1 below.
                v[ch] = options.linear ? toLinear[std::lroundf(mean)] : mean / 255.0f;
            }
            v[3] = 1.0f;
        }
    }
}

}  // namespace

double sinc(double x) {
    // Avoids dividing 0 by 0 at the centre of the kernel.
    if (std::fabs(x) < 1e-8) return 1.0;
    double px = kPi * x;
    return std::sin(px) / px;
}

std::vector<FilterTaps> filterContributions(int32_t src, int32_t dst, uint8_t filter) {
    std::vector<FilterTaps> out;
    if (src < 1 || dst < 1) return out;
    out.reserve(size_t(dst));
    const double scale = double(src) / double(dst);
    // Reductions stretch the kernel so that every source sample is covered; enlargements keep its
    // natural width.
    const double m = std::max(scale, 1.0);
    const double reach = filterSupport(filter) * m;
    std::vector<double> raw;
    for (int32_t i = 0; i < dst; ++i) {
        // Aligns sample centres rather than corners: from 4 samples to 2 the centres fall at 0.5
        // and 2.5.
        const double c = (i + 0.5) * scale - 0.5;
        if (filter == uint8_t(ResizeFilter::Nearest)) {
            out.push_back(nearestTap(c, src));
            continue;
        }
        const int64_t j0 = int64_t(std::ceil(c - reach)), j1 = int64_t(std::floor(c + reach));
        raw.clear();
        double sum = 0;
        for (int64_t j = j0; j <= j1; ++j) {
            double wj = kernelWeight(filter, std::fabs(double(j) - c) / m);
            raw.push_back(wj);
            sum += wj;
        }
        // Catches unknown filter codes, whose weights are all zero, before the division by the
        // sum.
        if (std::fabs(sum) < 1e-12) {
            out.push_back(nearestTap(c, src));
            continue;
        }
        FilterTaps taps;
        // The centre lies within half a sample of the image and the reach is at least that much,
        // so the clipped range is never empty.
        const int64_t first = std::max<int64_t>(j0, 0), last = std::min<int64_t>(j1, src - 1);
        taps.first = int32_t(first);
        taps.weights.assign(size_t(last - first + 1), 0.0f);
        // Bilinear from 4 to 2 gives the first destination 0.125, 0.375, 0.375 and 0.125 for
        // samples -1 to 2. Folding -1 onto 0 leaves 0.5, 0.375 and 0.125, still summing to 1.
        for (int64_t j = j0; j <= j1; ++j) {
            size_t slot = size_t(std::clamp(j, first, last) - first);
            taps.weights[slot] += float(raw[size_t(j - j0)] / sum);
        }
        out.push_back(std::move(taps));
    }
    return out;
}

void gaussianBlur(std::vector<float>& values, int32_t width, int32_t height, float sigma) {
    // Written as a negated comparison so that a NaN sigma is rejected too; the values are then
    // left as they are.
    if (width <= 0 || height <= 0 || !(sigma > 0)) return;
    const size_t w = size_t(width), h = size_t(height);
    if (values.size() < w * h * 4) return;
    // Far beyond the image every tap reads the clamped edge; the cap only
    // keeps an absurd sigma from building an absurd kernel.
    const double radiusD = std::min(std::ceil(3.0 * double(sigma)), 65536.0);
    // Three sigmas to each side: the 0.8 used for sharpening gives a radius of 3 and 7 taps.
    const int radius = std::max(1, int(radiusD));
    std::vector<float> kernel(size_t(2 * radius + 1));
    double sum = 0;
    std::vector<double> k(kernel.size());
    for (int i = -radius; i <= radius; ++i) {
        k[size_t(i + radius)] = std::exp(-double(i) * i / (2.0 * double(sigma) * sigma));
        sum += k[size_t(i + radius)];
    }
    for (size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = float(k[i] / sum);

    // The first pass needs its own buffer, since blurring in place would read pixels already
    // blurred. The second pass can then write back to values, as it reads only tmp.
    std::vector<float> tmp(w * h * 4);
    for (size_t y = 0; y < h; ++y) {
        const float* row = values.data() + y * w * 4;
        float* dst = tmp.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int i = -radius; i <= radius; ++i) {
                int64_t xx = std::clamp<int64_t>(int64_t(x) + i, 0, int64_t(w) - 1);
                float kw = kernel[size_t(i + radius)];
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += kw * row[size_t(xx) * 4 + ch];
            }
            for (int ch = 0; ch < 4; ++ch)
                dst[x * 4 + ch] = acc[ch];
        }
    }
    const size_t rowFloats = w * 4;
    for (size_t y = 0; y < h; ++y) {
        float* dst = values.data() + y * rowFloats;
        std::fill(dst, dst + rowFloats, 0.0f);
        for (int i = -radius; i <= radius; ++i) {
            int64_t yy = std::clamp<int64_t>(int64_t(y) + i, 0, int64_t(h) - 1);
            float kw = kernel[size_t(i + radius)];
            const float* s = tmp.data() + size_t(yy) * rowFloats;
            for (size_t j = 0; j < rowFloats; ++j)
                dst[j] += kw * s[j];
        }
    }
}

bool resize(const ImageView& source, const ResizeOptions& options, Image8& out) {
    if (isEmptyView(source)) return false;
    const int w = source.width, h = source.height;
    int W = 0, H = 0;
    if (!targetSize(w, h, options, W, H)) return false;

    const std::vector<uint32_t> src = toRgba8(source);
    const float* toLinear = srgbToLinearTable();
    const bool linear = options.linear;
    const std::vector<FilterTaps> tapsX = filterContributions(w, W, options.filter);
    const std::vector<FilterTaps> tapsY = filterContributions(h, H, options.filter);

    const size_t dstRow = size_t(W) * 4;
    RowWindow rows;
    rows.src = src.data();
    rows.w = w;
    rows.linear = linear;
    rows.toLinear = toLinear;
    rows.tapsX = &tapsX;
    rows.rowFloats = dstRow;
    // The ring must hold the longest vertical tap list, because verticalRow reads all its rows at
    // once.
    for (const FilterTaps& t : tapsY)
        rows.capacity = std::max(rows.capacity, t.weights.size());
    rows.ring.resize(rows.capacity * dstRow);
    rows.scratch.resize(size_t(w) * 4);

    std::unique_ptr<SrgbEncoder> encoder;
    if (linear) encoder = std::make_unique<SrgbEncoder>();

    Image8 result;
    result.width = W;
    result.height = H;
    result.pixels.assign(size_t(W) * size_t(H), 0);
    const bool sharpen = options.sharpen > 0;
    const double sx = double(w) / W, sy = double(h) / H;
    // Outlines are only at risk when shrinking, so a factor of at least 1.5 on one axis is
    // required.
    const bool outlines = options.lines > 0 && (sx >= 1.5 || sy >= 1.5);
    if (!sharpen && !outlines) {
        // Nothing needs the whole float image: convert each row as it is made.
        std::vector<float> row(dstRow);
        for (int Y = 0; Y < H; ++Y) {
            verticalRow(rows, tapsY[size_t(Y)], row.data());
            storeRow(row.data(), W, encoder.get(), result.pixels.data() + size_t(Y) * size_t(W));
        }
    } else {
        std::vector<float> work(dstRow * size_t(H));
        for (int Y = 0; Y < H; ++Y) {
            verticalRow(rows, tapsY[size_t(Y)], work.data() + size_t(Y) * dstRow);
        }
        // The filtered rows are no longer needed, so their memory is released before the blur
        // allocates its copies.
        rows.ring = std::vector<float>();
        if (sharpen) {
            std::vector<float> blurred = work;
            gaussianBlur(blurred, W, H, 0.8f);
            const float amount = clampf(options.sharpen, 0.0f, 1.0f);
            // Unsharp mask: at sharpen 0.5, a value of 0.6 over a blurred 0.5 becomes 0.675. Alpha
            // is sharpened as well, and storeRow clamps whatever leaves 0..1.
            for (size_t i = 0; i < work.size(); ++i)
                work[i] += (work[i] - blurred[i]) * amount * 1.5f;
        }
        // Comes after sharpening so that the outline pixels keep their exact colour and full
        // alpha.
        if (outlines) preserveOutlines(src, w, h, W, H, options, toLinear, work);
        for (int Y = 0; Y < H; ++Y) {
            storeRow(work.data() + size_t(Y) * dstRow, W, encoder.get(),
                     result.pixels.data() + size_t(Y) * size_t(W));
        }
    }
    out = std::move(result);
    return true;
}

}  // namespace vl
