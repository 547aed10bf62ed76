// The out-of-line piece of the Oklab transform: the eight-colour batch of
// the histogram.
#include "oklab.h"

#include "dispatch.h"

namespace vl {

namespace {

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

}  // namespace

// detail::oklabOfLinear with one colour per lane; the cube root seeds its
// lanes through memory, where the eight-lane integer division is cheapest.
VL_CLONES void oklabOfColors(const uint32_t* colors, size_t n, float* out) {
    using detail::kCbrtFloor;
    using detail::kCbrtSeed;
    const auto& M = detail::kLmsOfRgb;
    const auto& K = detail::kLabOfLms;
    const float* lin = srgbToLinearTable();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        F8 r, g, b, alpha;
        I8 clear;
        for (int l = 0; l < 8; ++l) {
            const uint32_t c = colors[i + size_t(l)];
            r[l] = lin[chanR(c)];
            g[l] = lin[chanG(c)];
            b[l] = lin[chanB(c)];
            alpha[l] = float(chanA(c));
            clear[l] = chanA(c) == 0 ? -1 : 0;
        }
        alpha = alpha / 255.0f;
        F8 lm = M[0][0] * r + M[0][1] * g + M[0][2] * b;
        F8 mm = M[1][0] * r + M[1][1] * g + M[1][2] * b;
        F8 sm = M[2][0] * r + M[2][1] * g + M[2][2] * b;
        // detail::cubeRoot of the three, lane by lane with the same operations.
        F8 root[3] = {lm, mm, sm};
        for (F8& x : root) {
            uint32_t bits[8];
            std::memcpy(bits, &x, sizeof bits);
            for (uint32_t& v : bits)
                v = v / 3 + kCbrtSeed;
            F8 t;
            std::memcpy(&t, bits, sizeof t);
            for (int k = 0; k < 2; ++k) {
                F8 t3 = t * t * t;
                t = t * (t3 + 2.0f * x) / (2.0f * t3 + x);
            }
            const I8 tiny = !(x > kCbrtFloor);
            x = tiny ? F8{} : t;
        }
        const F8 l_ = root[0], m_ = root[1], s_ = root[2];
        F8 L = K[0][0] * l_ + K[0][1] * m_ + K[0][2] * s_;
        F8 A = K[1][0] * l_ + K[1][1] * m_ + K[1][2] * s_;
        F8 B = K[2][0] * l_ + K[2][1] * m_ + K[2][2] * s_;
        L = clear ? F8{} : L * alpha;
        A = clear ? F8{} : A * alpha;
        B = clear ? F8{} : B * alpha;
        alpha = clear ? F8{} : alpha;
        for (int l = 0; l < 8; ++l) {
            float* o = out + 4 * (i + size_t(l));
            o[0] = L[l];
            o[1] = A[l];
            o[2] = B[l];
            o[3] = alpha[l];
        }
    }
    for (; i < n; ++i) {
        std::array<float, 4> o = rgbaToOklab(colors[i]);
        std::memcpy(out + 4 * i, o.data(), sizeof(float) * 4);
    }
}

}  // namespace vl
