// The Oklab transform in one place: the scalar reference, the four-lane
// version of the remap's hot loops and the eight-colour batch of the
// histogram, side by side, and the direct-mapped cache of conversions that
// the histogram and the metrics share. The vector versions repeat the
// reference term by term (a subtracted term is added negated, which IEEE
// arithmetic makes identical), so every version gives the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "color.h"
#include "colormap.h"

namespace vl {

namespace detail {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint32_t v4u __attribute__((vector_size(16)));

// The published Oklab matrices, rounded to single precision, one row per
// output component. Forward: linear sRGB to LMS, then the cube roots of LMS
// to L, a, b. Inverse: L, a, b to the cube roots (the L column is all ones
// and left out), then the cubes to linear sRGB.
inline constexpr float kLmsOfRgb[3][3] = {{0.4122214708f, 0.5363325363f, 0.0514459929f},
                                          {0.2119034982f, 0.6806995451f, 0.1073969566f},
                                          {0.0883024619f, 0.2817188376f, 0.6299787005f}};
inline constexpr float kLabOfLms[3][3] = {{0.2104542553f, 0.7936177850f, -0.0040720468f},
                                          {1.9779984951f, -2.4285922050f, 0.4505937099f},
                                          {0.0259040371f, 0.7827717662f, -0.8086757660f}};
inline constexpr float kLmsOfLab[3][2] = {{0.3963377774f, 0.2158037573f},
                                          {-0.1055613458f, -0.0638541728f},
                                          {-0.0894841775f, -1.2914855480f}};
inline constexpr float kRgbOfLms[3][3] = {{4.0767416621f, -3.3077115913f, 0.2309699292f},
                                          {-1.2684380046f, 2.6097574011f, -0.3413193965f},
                                          {-0.0041960863f, -0.7034186147f, 1.7076147010f}};

// Seed of the cube root: the bits of x divided by three, plus this, read as a
// float. It lies a little below 0x2A555555 = (127 - 127 / 3) x 2^23, which
// would put back the exponent bias that the division took to a third; the
// difference centres the seed's error before the two Halley steps.
inline constexpr uint32_t kCbrtSeed = 0x2A508935u;
// At or below this (and for NaN) the cube root answers 0.
inline constexpr float kCbrtFloor = 1e-12f;

// The reference cube root (vl::fastCbrt): bit-trick seed, two Halley steps
// a <- a (a^3 + 2x) / (2a^3 + x).
inline float cubeRoot(float x) {
    if (!(x > kCbrtFloor)) return 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    bits = bits / 3 + kCbrtSeed;
    float a;
    std::memcpy(&a, &bits, 4);
    for (int i = 0; i < 2; ++i) {
        float a3 = a * a * a;
        a = a * (a3 + 2.0f * x) / (2.0f * a3 + x);
    }
    return a;
}

// The reference transform: Oklab L, a, b of straight linear sRGB.
inline void oklabOfLinear(float r, float g, float b, float out[3]) {
    const auto& M = kLmsOfRgb;
    const auto& K = kLabOfLms;
    float l = M[0][0] * r + M[0][1] * g + M[0][2] * b;
    float m = M[1][0] * r + M[1][1] * g + M[1][2] * b;
    float s = M[2][0] * r + M[2][1] * g + M[2][2] * b;
    float l_ = cubeRoot(l), m_ = cubeRoot(m), s_ = cubeRoot(s);
    out[0] = K[0][0] * l_ + K[0][1] * m_ + K[0][2] * s_;
    out[1] = K[1][0] * l_ + K[1][1] * m_ + K[1][2] * s_;
    out[2] = K[2][0] * l_ + K[2][1] * m_ + K[2][2] * s_;
}

// The reference inverse: straight linear sRGB of Oklab L, a, b (unclamped).
inline void linearOfOklab(float L, float a, float b, float out[3]) {
    const auto& K = kLmsOfLab;
    const auto& M = kRgbOfLms;
    float l_ = L + K[0][0] * a + K[0][1] * b;
    float m_ = L + K[1][0] * a + K[1][1] * b;
    float s_ = L + K[2][0] * a + K[2][1] * b;
    float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    out[0] = M[0][0] * l + M[0][1] * m + M[0][2] * s;
    out[1] = M[1][0] * l + M[1][1] * m + M[1][2] * s;
    out[2] = M[2][0] * l + M[2][1] * m + M[2][2] * s;
}

// cubeRoot on four lanes at once, with the same operations per lane. Lanes
// that answer 0 iterate on 1.0 instead, so that no denormal products (which
// cost a microcode assist each) arise from them.
inline v4f cubeRoot4(v4f x) {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4i valid = x > kCbrtFloor;
    x = valid ? x : one;
    v4u bits = __builtin_bit_cast(v4u, x);
    bits = bits / 3u + kCbrtSeed;
    v4f a = __builtin_bit_cast(v4f, bits);
    for (int i = 0; i < 2; ++i) {
        v4f a3 = a * a * a;
        a = a * (a3 + 2.0f * x) / (2.0f * a3 + x);
    }
    return valid ? a : zero;
}

// oklabOfLinear with the three rows of each matrix in lanes 0-2 (lane 3 is
// 0): L, a, b of one colour in one register.
inline v4f oklabOfLinear4(float r, float g, float b) {
    const auto& M = kLmsOfRgb;
    const auto& K = kLabOfLms;
    const v4f c0 = {M[0][0], M[1][0], M[2][0], 0.0f};
    const v4f c1 = {M[0][1], M[1][1], M[2][1], 0.0f};
    const v4f c2 = {M[0][2], M[1][2], M[2][2], 0.0f};
    const v4f lms = cubeRoot4(c0 * r + c1 * g + c2 * b);
    const v4f k0 = {K[0][0], K[1][0], K[2][0], 0.0f};
    const v4f k1 = {K[0][1], K[1][1], K[2][1], 0.0f};
    const v4f k2 = {K[0][2], K[1][2], K[2][2], 0.0f};
    return k0 * __builtin_shufflevector(lms, lms, 0, 0, 0, 0) +
           k1 * __builtin_shufflevector(lms, lms, 1, 1, 1, 1) +
           k2 * __builtin_shufflevector(lms, lms, 2, 2, 2, 2);
}

}  // namespace detail

// Oklab L, a, b of a straight linear-light colour, by the same transform as
// rgbaToOklab (so a byte colour's table values give its exact Oklab).
inline void linearRgbToOklab(float r, float g, float b, float out[3]) {
    const detail::v4f lab = detail::oklabOfLinear4(r, g, b);
    out[0] = lab[0];
    out[1] = lab[1];
    out[2] = lab[2];
}

// rgbaToOklab of n colours into out (four floats each): eight colours at a
// time with one colour per lane, the tail one by one.
void oklabOfColors(const uint32_t* colors, size_t n, float* out);

// One slot of a direct-mapped cache of rgbaToOklab.
struct OklabCacheEntry {
    uint32_t color = kEmptyColorKey;
    float lab[4] = {0, 0, 0, 0};  // premultiplied L, a, b, alpha
};

// Slots of an Oklab cache: 2^14, a slot per hash of the colour's top 14 bits.
inline constexpr int kOklabCacheBits = 14;
inline constexpr size_t kOklabCacheSize = size_t(1) << kOklabCacheBits;

// rgbaToOklab of c through `cache` (kOklabCacheSize slots): a slot keeps the
// last colour that hashed to it, so repeated colours are converted once.
inline const float* cachedOklab(std::vector<OklabCacheEntry>& cache, uint32_t c) {
    OklabCacheEntry& e = cache[colorHash(c, kOklabCacheBits)];
    if (e.color != c) {
        e.color = c;
        const std::array<float, 4> o = rgbaToOklab(c);
        std::copy(o.begin(), o.end(), e.lab);
    }
    return e.lab;
}

}  // namespace vl
