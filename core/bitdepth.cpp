// Bit-depth reduction: plain rounding, pattern dithering in sRGB code space
// and error diffusion in linear light.
#include "bitdepth.h"

#include <algorithm>
#include <cmath>

#include "dither_detail.h"
#include "remap.h"

namespace vl {

namespace {

using detail::kInvByte;
using detail::report;
using detail::v4f;
using detail::wrapMod;

// Number of the 2^bits - 1 ascending midpoints that are <= v, by a binary
// search of fixed length (v is never NaN here).
inline int levelIndex(const float* midpoints, int bits, float v) {
    // Each step probes the last midpoint of the next half, so the loop runs exactly `bits` times
    // whatever v is. With 2 bits it reads midpoints[1], then midpoints[0] or midpoints[2], and
    // ends at 0..3 without reading past the 2^bits - 1 entries.
    int pos = 0;
    for (int step = 1 << (bits - 1); step > 0; step >>= 1)
        pos += midpoints[pos + step - 1] <= v ? step : 0;
    return pos;
}

// The count of channel k sits in byte k, so for RGB565 channel 1 gives 6.
inline uint32_t countOf(uint32_t format, int channel) {
    return (format >> (8 * channel)) & 0xFF;
}

// Expanded byte of level k at N + 1 levels: k x 255 / N rounded to nearest.
inline uint32_t expandLevel(int k, int N) {
    // Adding N / 2 before the division does the rounding: level 1 of N = 3 gives (255 + 1) / 3 =
    // 85. N must be at least 1.
    return uint32_t((k * 255 + N / 2) / N);
}

// Counts clamped to 1..8; alpha kept at 8 unless the alpha mode is Full.
uint32_t effectiveFormat(uint32_t format, const Options& o) {
    // The lower clamp keeps N = 2^count - 1 from becoming 0, which expandLevel divides by; the
    // upper one keeps counts inside the nine slots of LevelTables.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
        out |= uint32_t(clampi(int(countOf(format, k)), 1, 8)) << (8 * k);
    uint32_t a = alphaModeOf(o.alphaMode) == AlphaMode::Full
                     ? uint32_t(clampi(int(countOf(format, 3)), 1, 8))
                     : 8u;
    return out | a << 24;
}

}  // namespace

void buildLevelTables(LevelTables& tables) {
    for (int n = 1; n <= 8; ++n) {
        const int N = (1 << n) - 1;
        // Cleared first, so filling the same tables again does not append a second set.
        tables.midpoints[n].clear();
        tables.levels[n].clear();
        // The midpoints are halfway in sRGB code and only then decoded, so comparing linear values
        // with them still rounds to the nearest code. For n = 1 the single midpoint is about
        // 0.214, not 0.5.
        for (int i = 0; i < N; ++i)
            tables.midpoints[n].push_back(float(decodeSrgb((i + 0.5) / N)));
        for (int i = 0; i <= N; ++i)
            tables.levels[n].push_back(float(decodeSrgb(double(i) / N)));
    }
}

const LevelTables& levelTables() {
    static const LevelTables tables = [] {
        LevelTables t;
        buildLevelTables(t);
        return t;
    }();
    return tables;
}

int linearToLevel(float linear, int bits) {
    const std::vector<float>& mid = levelTables().midpoints[clampi(bits, 1, 8)];
    return int(std::upper_bound(mid.begin(), mid.end(), linear) - mid.begin());
}

float levelToLinear(int level, int bits) {
    const std::vector<float>& lv = levelTables().levels[clampi(bits, 1, 8)];
    return lv[size_t(clampi(level, 0, int(lv.size()) - 1))];
}

// Takes one of three paths: rounding when dithering is off or has no strength, a threshold matrix
// where each pixel is independent, or error diffusion where each pixel depends on those before it.
bool reduceBitDepth(const ImageView& image, uint32_t bitFormat, const Options& options,
                    uint32_t* out, int64_t outStride, const ProgressFn& progress) {
    if (isEmptyView(image) || !out) return false;
    if (outStride == 0) outStride = image.width;
    if (outStride < image.width) return false;  // rows would overlap or run backwards
    const int w = image.width, h = image.height;
    const AlphaSettings alpha = alphaSettingsOf(options);
    const uint32_t format = effectiveFormat(bitFormat, options);
    int counts[4];
    for (int k = 0; k < 4; ++k)
        counts[k] = int(countOf(format, k));
    const float strength = clampf(options.ditherStrength, 0.0f, 1.0f);
    const bool dithering = options.dither != 0 && strength > 0.0f;
    const bool ditherAlpha = options.ditherAlpha && counts[3] < 8;

    if (!dithering) {
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            if (y % 32 == 0 && !report(progress, float(y) / float(h))) return false;
            readRowRgba8(image, y, alpha, row.data());
            uint32_t* o = out + int64_t(y) * outStride;
            for (int x = 0; x < w; ++x)
                o[x] = roundToBitFormat(row[size_t(x)], format);
        }
        return report(progress, 1.0f);
    }

    std::vector<uint8_t> mask;
    // One byte per pixel in tight rows of w; an empty mask means full strength everywhere.
    if (options.adaptive) mask = adaptiveMaskBits(image, alpha, format);
    auto strengthAt = [&](const uint8_t* m, int x) {
        return m ? strength * (float(m[x]) * kInvByte) : strength;
    };

    if (isOrderedDither(options.dither)) {
        const ThresholdMatrix matrix = thresholdMatrix(options.dither);
        const int64_t n = matrix.size;
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            if (y % 32 == 0 && !report(progress, float(y) / float(h))) return false;
            readRowRgba8(image, y, alpha, row.data());
            const float* thresholds =
                matrix.values.data() + n * wrapMod(int64_t(options.patternOffsetY) + y, n);
            // Widened to 64 bits before wrapping, so large or negative offsets work: offset -1
            // with n = 8 starts at column 7. As mx0 is never negative, a plain % is enough in the
            // pixel loop.
            const int64_t mx0 = wrapMod(int64_t(options.patternOffsetX), n);
            const uint8_t* m = mask.empty() ? nullptr : mask.data() + int64_t(y) * w;
            uint32_t* o = out + int64_t(y) * outStride;
            for (int x = 0; x < w; ++x) {
                const uint32_t c = row[size_t(x)];
                if (chanA(c) == 0) {
                    o[x] = roundToBitFormat(c, format);
                    continue;
                }
                const float t = thresholds[(mx0 + x) % n];
                // At strength 0 this is 0.5, plain rounding; at strength 1 it is the threshold
                // itself. Byte 100 at 2 bits scales to 1.18, so t = 0.9 floors 2.08 to level 2
                // (170) and t = 0.5 floors 1.68 to level 1 (85).
                const float q = 0.5f + strengthAt(m, x) * (t - 0.5f);
                auto dithered = [&](uint32_t byte, int count) {
                    const int N = (1 << count) - 1;
                    int level = int(std::floor(float(byte) / 255.0f * float(N) + q));
                    return expandLevel(clampi(level, 0, N), N);
                };
                uint32_t ch[4] = {chanR(c), chanG(c), chanB(c), chanA(c)};
                for (int k = 0; k < 3; ++k)
                    if (counts[k] < 8) ch[k] = dithered(ch[k], counts[k]);
                if (counts[3] < 8) {
                    const int N = (1 << counts[3]) - 1;
                    ch[3] = ditherAlpha ? dithered(ch[3], counts[3])
                                        : expandLevel(int((ch[3] * uint32_t(N) + 127) / 255), N);
                }
                // An alpha that falls to level 0 clears the colour too, keeping the rule that a
                // transparent pixel is 0.
                o[x] = ch[3] == 0 ? 0u : packRgba(ch[0], ch[1], ch[2], ch[3]);
            }
        }
        return report(progress, 1.0f);
    }

    // Error diffusion in linear light.
    const std::vector<KernelTap> taps = diffusionKernel(options.dither);
    const LevelTables& tables = levelTables();
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    // Moved to the start of each row by the row callback; the cut and pixel callbacks write
    // through it.
    uint32_t* o = out;
    return detail::diffuseRows(
        image, alpha, options.serpentine, taps,
        [&](int y) { return mask.empty() ? nullptr : mask.data() + int64_t(y) * w; }, strength,
        progress, [&](int y) __attribute__((always_inline)) { o = out + int64_t(y) * outStride; },
        [&](int x) __attribute__((always_inline)) { o[x] = 0; },
        [&](int x, v4f px, float s, v4f E) __attribute__((always_inline)) {
            float A = px[3];
            v4f err = zero;
            uint32_t alphaByte;
            float weight;
            // At 8 bits alpha sends no error on, so err[3] stays 0.
            if (counts[3] >= 8) {
                alphaByte = uint32_t(std::lround(A * 255.0f));
                weight = A;
            } else {
                const int N = (1 << counts[3]) - 1;
                // Clamped before the level is chosen, so the error passed on is measured from a
                // reachable alpha. With 1 bit, A = 0.4 becomes level 0 and sends on 0.4.
                if (ditherAlpha) A = clampf(A + s * E[3], 0.0f, 1.0f);
                const long level = std::lround(A * float(N));
                alphaByte = expandLevel(int(level), N);
                if (ditherAlpha) err[3] = A - float(level) / float(N);
                weight = float(alphaByte) / 255.0f;
            }
            uint32_t ch[3];
            for (int k = 0; k < 3; ++k) {
                const float v = clampf(px[k] + s * E[k], 0.0f, 1.0f);
                const int bits = counts[k];
                if (bits < 8) {
                    const int level = levelIndex(tables.midpoints[bits].data(), bits, v);
                    ch[k] = expandLevel(level, (1 << bits) - 1);
                    // Colour error counts by the written alpha, so a pixel that ends up invisible
                    // passes none on. At 1 bit an opaque v = 0.3 lies above the 0.214 midpoint,
                    // becomes level 1 and sends on -0.7, darkening its neighbours.
                    err[k] = weight * (v - tables.levels[bits][size_t(level)]);
                } else {
                    ch[k] = uint32_t(linearToSrgb8(v));
                }
            }
            o[x] = alphaByte == 0 ? 0u : packRgba(ch[0], ch[1], ch[2], alphaByte);
            return err;
        });
}

}  // namespace vl
