// Result metrics: PSNR over premultiplied bytes, Oklab differences per pixel
// and after a blur in premultiplied linear light.
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "oklab.h"
#include "options.h"

namespace vl {

namespace {

inline double distance4(const float* p, const float* q) {
    float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2], d3 = p[3] - q[3];
    return std::sqrt(double(d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3));
}

std::vector<float> premultipliedLinear(const std::vector<uint32_t>& px) {
    const float* lin = srgbToLinearTable();
    std::vector<float> out(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        uint32_t c = px[i];
        float a = float(chanA(c)) / 255.0f;
        out[i * 4 + 0] = a * lin[chanR(c)];
        out[i * 4 + 1] = a * lin[chanG(c)];
        out[i * 4 + 2] = a * lin[chanB(c)];
        out[i * 4 + 3] = a;
    }
    return out;
}

}  // namespace

std::array<float, 4> linearToOklab(float r, float g, float b, float alpha) {
    if (!(alpha > 1e-6f)) return {0.0f, 0.0f, 0.0f, 0.0f};
    const float inv = 1.0f / alpha;
    float lab[3];
    linearRgbToOklab(std::min(r * inv, 1.0f), std::min(g * inv, 1.0f), std::min(b * inv, 1.0f),
                     lab);
    const float c = std::min(alpha, 1.0f);
    return {lab[0] * c, lab[1] * c, lab[2] * c, c};
}

void blur5(std::vector<float>& buffer, int width, int height) {
    if (width < 1 || height < 1 || buffer.size() != size_t(width) * size_t(height) * 4) return;
    static const float kWeights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    const size_t w = size_t(width);
    std::vector<float> tmp(buffer.size());
    for (int y = 0; y < height; ++y) {
        const float* src = buffer.data() + size_t(y) * w * 4;
        float* dst = tmp.data() + size_t(y) * w * 4;
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int o = -2; o <= 2; ++o) {
                const float* p = src + size_t(clampi(x + o, 0, width - 1)) * 4;
                for (int k = 0; k < 4; ++k)
                    acc[k] += kWeights[o + 2] * p[k];
            }
            for (int k = 0; k < 4; ++k)
                dst[size_t(x) * 4 + size_t(k)] = acc[k];
        }
    }
    for (int y = 0; y < height; ++y) {
        const float* rows[5];
        for (int o = -2; o <= 2; ++o)
            rows[o + 2] = tmp.data() + size_t(clampi(y + o, 0, height - 1)) * w * 4;
        float* dst = buffer.data() + size_t(y) * w * 4;
        for (size_t i = 0; i < w * 4; ++i) {
            float acc = 0.0f;
            for (int o = 0; o < 5; ++o)
                acc += kWeights[o] * rows[o][i];
            dst[i] = acc;
        }
    }
}

Metrics computeMetrics(const ImageView& a, const ImageView& b) {
    Metrics m;
    if (isEmptyView(a) || isEmptyView(b)) return m;
    if (a.width != b.width || a.height != b.height) return m;
    const std::vector<uint32_t> pa = toRgba8(a), pb = toRgba8(b);
    const size_t n = pa.size();

    // A reduced image has few colours and a source long runs, so most pixels
    // skip the conversion.
    std::vector<OklabCacheEntry> cacheA(kOklabCacheSize), cacheB(kOklabCacheSize);
    double q = 0.0, sumE = 0.0, maxE = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t ca = pa[i], cb = pb[i];
        if (ca == cb) continue;  // contributes nothing to any sum
        const double alphaA = chanA(ca), alphaB = chanA(cb);
        const double dr = chanR(ca) * alphaA / 255.0 - chanR(cb) * alphaB / 255.0;
        const double dg = chanG(ca) * alphaA / 255.0 - chanG(cb) * alphaB / 255.0;
        const double db = chanB(ca) * alphaA / 255.0 - chanB(cb) * alphaB / 255.0;
        q += dr * dr + dg * dg + db * db;
        const double e = 100.0 * distance4(cachedOklab(cacheA, ca), cachedOklab(cacheB, cb));
        sumE += e;
        maxE = std::max(maxE, e);
    }
    const double count = double(n);
    const double mse = q / (3.0 * count);
    m.psnr = mse > 0.0 ? 10.0 * std::log10(65025.0 / mse) : 99.0;
    m.meanDeltaE = sumE / count;
    m.maxDeltaE = maxE;

    std::vector<float> la = premultipliedLinear(pa);
    std::vector<float> lb = premultipliedLinear(pb);
    blur5(la, a.width, a.height);
    blur5(lb, b.width, b.height);
    double sumBlur = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &la[i * 4];
        const float* r = &lb[i * 4];
        if (p[0] == r[0] && p[1] == r[1] && p[2] == r[2] && p[3] == r[3]) continue;
        sumBlur += distance4(linearToOklab(p[0], p[1], p[2], p[3]).data(),
                             linearToOklab(r[0], r[1], r[2], r[3]).data());
    }
    m.blurDeltaE = 100.0 * sumBlur / count;
    return m;
}

}  // namespace vl
