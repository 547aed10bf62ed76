// Plain reference implementations, written from the definitions of what the
// core's fast paths compute and kept free of their tricks: the tests check
// the fast paths against them pixel for pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitdepth.h"
#include "color.h"
#include "images.h"
#include "metrics.h"
#include "oklab.h"
#include "options.h"
#include "remap.h"

namespace plain {

// The alpha rule on one straight Rgba8 pixel, written out plainly.
inline uint32_t alphaRule(uint32_t c, const vl::AlphaSettings& s) {
    // Mode 1 cuts at the threshold, mode 2 makes every pixel opaque, and any other mode only snaps
    // the ends of the range. A pixel that becomes transparent loses its colour too, so all
    // transparent results are the same value 0.
    int a = int(c >> 24);
    if (s.mode == 1) return a >= s.threshold ? (c | 0xFF000000u) : 0u;
    if (s.mode == 2) return c | 0xFF000000u;
    // With a snap of 3, alpha 252 and up becomes 255 and alpha 3 and down becomes 0. With a snap
    // of 0 only 255 and 0 themselves match.
    if (a >= 255 - s.snap) return c | 0xFF000000u;
    if (a <= s.snap) return 0u;
    return c;
}

// Local contrast: premultiplied rows with repeated edges, the largest
// channel difference per neighbour, the largest neighbour and the calmest
// opposite pair.
struct ContrastMaps {
    // One byte per pixel, row by row from the top.
    std::vector<uint8_t> maxDiff, pairDiff;
};

// The alpha rule is applied while rows are read, before premultiplying, so the differences are
// those of the pixels after snapping or cutting.
inline ContrastMaps contrastMaps(const vl::ImageView& view, const vl::AlphaSettings& alpha) {
    const int w = view.width, h = view.height;
    std::vector<uint32_t> pre(size_t(w) * size_t(h));
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        vl::readRowRgba8(view, y, alpha, row.data());
        for (int x = 0; x < w; ++x) {
            // Alpha stays as it is and each colour channel is scaled by it with rounding: 200 at
            // alpha 128 gives (25600 + 127) / 255 = 100.
            uint32_t c = row[size_t(x)], a = c >> 24, out = a << 24;
            for (int s = 0; s < 24; s += 8)
                out |= ((c >> s & 0xFF) * a + 127) / 255 << s;
            pre[size_t(y) * size_t(w) + size_t(x)] = out;
        }
    }
    // Coordinates are clamped, so a neighbour outside the image is the nearest edge pixel. The
    // left neighbour of a pixel at x = 0 is the pixel itself, with difference 0.
    auto at = [&](int x, int y) {
        return pre[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))];
    };
    // The largest difference over the four channels, alpha included.
    auto diff = [](uint32_t p, uint32_t q) {
        int d = 0;
        for (int s = 0; s < 32; s += 8)
            d = std::max(d, std::abs(int(p >> s & 0xFF) - int(q >> s & 0xFF)));
        return d;
    };
    ContrastMaps m;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = at(x, y);
            const int dl = diff(c, at(x - 1, y)), dr = diff(c, at(x + 1, y));
            const int du = diff(c, at(x, y - 1)), dd = diff(c, at(x, y + 1));
            const int dul = diff(c, at(x - 1, y - 1)), ddr = diff(c, at(x + 1, y + 1));
            const int dur = diff(c, at(x + 1, y - 1)), ddl = diff(c, at(x - 1, y + 1));
            m.maxDiff.push_back(uint8_t(std::max({dl, dr, du, dd, dul, ddr, dur, ddl})));
            // On a straight vertical edge the pixels above and below match, so their pair sums to
            // 0 and pairDiff is 0 although maxDiff is large. A lone speck differs from both sides
            // in every direction and keeps a high pairDiff.
            const int pair = std::min({dl + dr, du + dd, dul + ddr, dur + ddl});
            // Half the pair sum, rounded up: 5 gives 3, and the largest possible sum, 510, gives
            // 255.
            m.pairDiff.push_back(uint8_t(std::min(255, (pair + 1) / 2)));
        }
    }
    return m;
}

// Adds the error d of pixel x to the three error rows through the kernel's
// taps, mirrored on a right-to-left row; rows are padded by two pixels.
inline void spreadError(std::vector<float> (&err)[3], const std::vector<vl::KernelTap>& taps, int x,
                        bool rev, const float (&d)[4]) {
    // Row 0 of err is the current row and dy counts downwards from it. The padding of two takes
    // taps that leave the image: x = 0 with an offset of -2 lands in cell 0. Only dx is mirrored,
    // since rows run downwards in both directions.
    for (const vl::KernelTap& t : taps) {
        float* cell = &err[t.dy][size_t(x + (rev ? -t.dx : t.dx) + 2) * 4];
        for (int k = 0; k < 4; ++k)
            cell[k] += d[k] * t.weight;
    }
}

// Error diffusion written plainly after its definition, with the context's
// reference search sets: the optimised road must match it index for index.
inline std::vector<uint8_t> remapDiffusion(const std::vector<uint32_t>& px, int w, int h,
                                           const vl::Palette& pal, const vl::Options& o) {
    // Each pixel takes the error collected for it, picks the nearest palette entry in weighted
    // premultiplied Oklab, and passes on what is left over in premultiplied linear light.
    const vl::ImageView view = fixture::viewOf(px, w, h);
    const vl::RemapContext ctx(pal, o);
    // A threshold of at least 1 keeps alpha 0 transparent in mode 1. A snap of at most 127 keeps
    // the two snapped ranges apart: at 127 they are 0..127 and 128..255.
    const vl::AlphaSettings alpha{o.alphaMode, std::clamp(o.alphaThreshold, 1, 255),
                                  std::clamp(o.alphaSnap, 0, 127)};
    const std::vector<vl::KernelTap> taps = vl::diffusionKernel(o.dither);
    // An empty mask means full strength everywhere.
    std::vector<uint8_t> mask;
    if (o.adaptive) mask = vl::adaptiveMask(view, alpha, ctx);
    const float strength = vl::clampf(o.ditherStrength, 0.0f, 1.0f);
    // Modes 1 and 2 leave only alpha 0 or 255, so there is no partial alpha to diffuse.
    const bool diffuseAlpha = o.ditherAlpha && o.alphaMode != 1 && o.alphaMode != 2;
    std::vector<float> err[3];
    for (auto& e : err)
        e.assign(size_t(w + 4) * 4, 0.0f);
    std::vector<float> line(size_t(w) * 4);
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        vl::readRowLinear(view, y, alpha, line.data());
        // Serpentine order runs odd rows from right to left; the mirrored taps then still push
        // error towards pixels not yet visited.
        const bool rev = o.serpentine && (y % 2 == 1);
        for (int i = 0; i < w; ++i) {
            const int x = rev ? w - 1 - i : i;
            const float* p = &line[size_t(x) * 4];
            const float A = p[3];
            // A transparent pixel takes the reserved index, drops the error that had reached it
            // and spreads none.
            if (!(A > 0.0f)) {
                out[size_t(y * w + x)] = uint8_t(ctx.transparentIndex);
                continue;
            }
            float f = strength;
            // The factor is 1/255, so a mask value of 255 keeps the full strength and 0 turns
            // diffusion off for the pixel.
            if (!mask.empty()) f = strength * (float(mask[size_t(y * w + x)]) * 0.003921569f);
            const float* E = &err[0][size_t(x + 2) * 4];
            float c[3];
            // The clamped colour is also the one the new error is measured from, so error that
            // would push a channel outside 0..1 is dropped and cannot build up from pixel to
            // pixel.
            for (int k = 0; k < 3; ++k)
                c[k] = vl::clampf(p[k] + f * E[k], 0.0f, 1.0f);
            // Opaque pixels never receive alpha error, so they cannot turn translucent beside a
            // soft edge.
            const bool alphaHere = diffuseAlpha && A < 1.0f;
            const float A2 = alphaHere ? vl::clampf(A + f * E[3], 0.0f, 1.0f) : A;
            // If the diffused alpha falls to 0, the search point stays at the origin, which is
            // what premultiplying by 0 would give.
            float q[4] = {0, 0, 0, 0};
            if (A2 > 0.0f) {
                float lab[3];
                vl::linearRgbToOklab(c[0], c[1], c[2], lab);
                q[0] = lab[0] * A2;
                q[1] = lab[1] * A2 * ctx.chromaWeight;
                q[2] = lab[2] * A2 * ctx.chromaWeight;
                q[3] = A2 * ctx.alphaWeight;
            }
            // The source alpha A chooses the set, not the diffused A2: a translucent pixel pushed
            // up to 1 still searches all entries.
            const int idx = (A >= 1.0f ? ctx.opaqueSet : ctx.allSet).nearest(q);
            out[size_t(y * w + x)] = uint8_t(idx);
            const vl::Point4& e = ctx.linear[size_t(idx)];
            // Both sides are colour times alpha, so a faint pixel passes on little colour error.
            // The fourth value stays 0 unless alpha was diffused here.
            const float d[4] = {c[0] * A2 - e[0] * e[3], c[1] * A2 - e[1] * e[3],
                                c[2] * A2 - e[2] * e[3], alphaHere ? A2 - e[3] : 0.0f};
            spreadError(err, taps, x, rev, d);
        }
        // The next row moves to the front and the used one to the back, where it is cleared to
        // become the new farthest row. Clearing before the rotation would wipe error that is still
        // to come.
        std::rotate(err, err + 1, err + 3);
        std::fill(err[2].begin(), err[2].end(), 0.0f);
    }
    return out;
}

// Error diffusion written plainly after its definition, with the public
// level look-ups; the optimised road must match it pixel for pixel.
inline std::vector<uint32_t> bitDepthDiffusion(const std::vector<uint32_t>& px, int w, int h,
                                               uint32_t format, const vl::Options& o) {
    // Same walk as remapDiffusion, but each channel is rounded to its own levels instead of
    // searching a palette.
    const vl::ImageView view = fixture::viewOf(px, w, h);
    const vl::AlphaSettings alpha{o.alphaMode, std::clamp(o.alphaThreshold, 1, 255),
                                  std::clamp(o.alphaSnap, 0, 127)};
    int counts[4];
    // Byte k of the format holds the bit count of channel k, lowest byte first: 0x08050605 means
    // 5, 6, 5 and 8 bits. Counts outside 1..8 are clamped.
    for (int k = 0; k < 4; ++k)
        counts[k] = std::clamp(int((format >> (8 * k)) & 0xFF), 1, 8);
    // These modes leave alpha at 0 or 255, which needs no reduction.
    if (o.alphaMode == 1 || o.alphaMode == 2) counts[3] = 8;
    const bool ditherAlpha = o.ditherAlpha && counts[3] < 8;
    const float strength = vl::clampf(o.ditherStrength, 0.0f, 1.0f);
    std::vector<uint8_t> mask;
    if (o.adaptive)
        mask =
            vl::adaptiveMaskBits(view, alpha, (format & 0x00FFFFFFu) | uint32_t(counts[3]) << 24);
    const std::vector<vl::KernelTap> taps = vl::diffusionKernel(o.dither);
    // Level k of n bits, stretched to 0..255 with rounding: level 16 of 5 bits gives (4080 + 15) /
    // 31 = 132.
    auto expand = [](int k, int n) {
        return uint32_t((k * 255 + ((1 << n) - 1) / 2) / ((1 << n) - 1));
    };
    std::vector<float> err[3];
    for (auto& e : err)
        e.assign(size_t(w + 4) * 4, 0.0f);
    std::vector<float> line(size_t(w) * 4);
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        vl::readRowLinear(view, y, alpha, line.data());
        const bool rev = o.serpentine && y % 2 == 1;
        for (int i = 0; i < w; ++i) {
            const int x = rev ? w - 1 - i : i;
            const float* p = &line[size_t(x) * 4];
            float A = p[3];
            if (!(A > 0.0f)) {
                out[size_t(y * w + x)] = 0;
                continue;
            }
            float s = strength;
            if (!mask.empty()) s = strength * (float(mask[size_t(y * w + x)]) * 0.003921569f);
            const float* E = &err[0][size_t(x + 2) * 4];
            float d[4] = {0, 0, 0, 0};
            uint32_t a8;
            float wgt;
            // Eight-bit alpha is stored without reduction, so it leaves no error.
            if (counts[3] == 8) {
                a8 = uint32_t(std::lround(A * 255.0f));
                wgt = A;
            } else {
                // With 4 bits, N is 15: alpha 0.5 rounds to level 8, is written as 136, and passes
                // on 0.5 - 8/15, about -0.033, when alpha is dithered.
                const int N = (1 << counts[3]) - 1;
                if (ditherAlpha) A = vl::clampf(A + s * E[3], 0.0f, 1.0f);
                const long level = std::lround(A * float(N));
                a8 = expand(int(level), counts[3]);
                if (ditherAlpha) d[3] = A - float(level) / float(N);
                // Colour error is weighted by the alpha actually written, so a pixel rounded down
                // to alpha 0 passes on no colour error.
                wgt = float(a8) / 255.0f;
            }
            uint32_t ch[3];
            for (int k = 0; k < 3; ++k) {
                const float v = vl::clampf(p[k] + s * E[k], 0.0f, 1.0f);
                // Only channels below 8 bits leave an error; for the others d[k] stays 0.
                if (counts[k] < 8) {
                    const int level = vl::linearToLevel(v, counts[k]);
                    ch[k] = expand(level, counts[k]);
                    d[k] = wgt * (v - vl::levelToLinear(level, counts[k]));
                } else {
                    ch[k] = uint32_t(vl::linearToSrgb8(v));
                }
            }
            // Transparent results are written as 0 whatever their colour, as the alpha rule does.
            out[size_t(y * w + x)] = a8 == 0 ? 0u : vl::packRgba(ch[0], ch[1], ch[2], a8);
            spreadError(err, taps, x, rev, d);
        }
        std::rotate(err, err + 1, err + 3);
        std::fill(err[2].begin(), err[2].end(), 0.0f);
    }
    return out;
}

// The result metrics written plainly after their definition: one pass over
// the pixel pairs, then both images in premultiplied linear light, blurred
// whole and compared pixel by pixel. The banded, threaded road must give
// the same four doubles bit for bit.
inline double distance4(const float* p, const float* q) {
    // Squares and sum stay in float and only the root is taken in double; widening them earlier
    // would change the last bits of the metrics.
    float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2], d3 = p[3] - q[3];
    return std::sqrt(double(d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3));
}

// A separable blur with weights 1, 4, 6, 4, 1 over 16. They sum to 1, so flat areas keep their
// value; edge pixels are repeated.
inline void blur5(std::vector<float>& buffer, int width, int height) {
    static const float kWeights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    const size_t w = size_t(width);
    // The horizontal pass writes here because it still needs the unblurred neighbours in buffer;
    // the vertical pass then reads only tmp and can overwrite buffer.
    std::vector<float> tmp(buffer.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k) {
                float acc = 0.0f;
                for (int o = -2; o <= 2; ++o)
                    acc += kWeights[o + 2] *
                           buffer[(size_t(y) * w + size_t(std::clamp(x + o, 0, width - 1))) * 4 +
                                  size_t(k)];
                tmp[(size_t(y) * w + size_t(x)) * 4 + size_t(k)] = acc;
            }
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < w * 4; ++i) {
            float acc = 0.0f;
            for (int o = -2; o <= 2; ++o)
                acc += kWeights[o + 2] * tmp[size_t(std::clamp(y + o, 0, height - 1)) * w * 4 + i];
            buffer[size_t(y) * w * 4 + i] = acc;
        }
}

// Takes premultiplied colour, divides alpha out for the conversion and multiplies it back in.
// Near-zero alpha returns zeros, avoiding a huge reciprocal, and the caps at 1 absorb rounding
// above the range.
inline std::array<float, 4> linearToOklab(float r, float g, float b, float alpha) {
    if (!(alpha > 1e-6f)) return {0.0f, 0.0f, 0.0f, 0.0f};
    const float inv = 1.0f / alpha;
    float lab[3];
    vl::detail::oklabOfLinear(std::min(r * inv, 1.0f), std::min(g * inv, 1.0f),
                              std::min(b * inv, 1.0f), lab);
    const float c = std::min(alpha, 1.0f);
    return {lab[0] * c, lab[1] * c, lab[2] * c, c};
}

inline vl::Metrics computeMetrics(const vl::ImageView& a, const vl::ImageView& b) {
    // Empty images or images of different sizes return the metrics at their defaults.
    vl::Metrics m;
    if (vl::isEmptyView(a) || vl::isEmptyView(b)) return m;
    if (a.width != b.width || a.height != b.height) return m;
    const std::vector<uint32_t> pa = vl::toRgba8(a), pb = vl::toRgba8(b);
    const size_t n = pa.size();
    double q = 0.0, sumE = 0.0, maxE = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t ca = pa[i], cb = pb[i];
        const double alphaA = vl::chanA(ca), alphaB = vl::chanA(cb);
        // Channels are weighted by alpha, so colours hidden under transparent pixels do not count
        // as differences.
        const double dr = vl::chanR(ca) * alphaA / 255.0 - vl::chanR(cb) * alphaB / 255.0;
        const double dg = vl::chanG(ca) * alphaA / 255.0 - vl::chanG(cb) * alphaB / 255.0;
        const double db = vl::chanB(ca) * alphaA / 255.0 - vl::chanB(cb) * alphaB / 255.0;
        q += dr * dr + dg * dg + db * db;
        const double e = 100.0 * distance4(vl::rgbaToOklab(ca).data(), vl::rgbaToOklab(cb).data());
        sumE += e;
        maxE = std::max(maxE, e);
    }
    const double count = double(n);
    const double mse = q / (3.0 * count);
    // 65025 is 255 squared: a mean squared error of 65.025 gives 30 dB. Identical images would
    // divide by zero and get 99 instead.
    m.psnr = mse > 0.0 ? 10.0 * std::log10(65025.0 / mse) : 99.0;
    m.meanDeltaE = sumE / count;
    m.maxDeltaE = maxE;

    std::vector<float> lin[2];
    const std::vector<uint32_t>* px[2] = {&pa, &pb};
    for (int k = 0; k < 2; ++k) {
        for (uint32_t c : *px[k]) {
            const float alpha = float(vl::chanA(c)) / 255.0f;
            const float* table = vl::srgbToLinearTable();
            // Premultiplying before the blur keeps the colour of transparent pixels from bleeding
            // into their neighbours.
            lin[k].insert(lin[k].end(), {alpha * table[vl::chanR(c)], alpha * table[vl::chanG(c)],
                                         alpha * table[vl::chanB(c)], alpha});
        }
        blur5(lin[k], a.width, a.height);
    }
    double sumBlur = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &lin[0][i * 4];
        const float* r = &lin[1][i * 4];
        sumBlur += distance4(linearToOklab(p[0], p[1], p[2], p[3]).data(),
                             linearToOklab(r[0], r[1], r[2], r[3]).data());
    }
    // Scaled by 100 like the unblurred distances, but once on the sum rather than per pixel.
    m.blurDeltaE = 100.0 * sumBlur / count;
    return m;
}

}  // namespace plain
