// The kernels and matrices of the dither codes; the blue-noise map itself is
// the generated table in bluenoise.cpp.
#include "kernels.h"

#include <cstddef>
#include <initializer_list>

namespace vl {

// Supplies the data behind two kinds of dithering, both picked by the same dither code. Diffusion
// codes get a list of taps whose weights are integer shares over a common divisor. Pattern codes
// get a square of thresholds, made either from the recursive integer matrix or from the blue-noise
// table. Nothing is cached, so each call builds and returns its own vectors. In the range test,
// codes below 9 wrap to large unsigned values (8 becomes 255), so one comparison covers both ends.
bool isOrderedDither(uint8_t code) {
    return uint8_t(code - 9) <= 3;
}

// Every tap lies ahead on the current row or on a later row, so error never flows back to a
// finished pixel.
std::vector<KernelTap> diffusionKernel(uint8_t code) {
    struct Row {
        int dx, dy, n;
    };
    auto make = [](std::initializer_list<Row> rows, float divisor) {
        std::vector<KernelTap> taps;
        for (const Row& r : rows)
            taps.push_back({r.dx, r.dy, float(r.n) / divisor});
        return taps;
    };
    switch (code) {
        case 2:
            return make({{1, 0, 7},
                         {2, 0, 5},
                         {-2, 1, 3},
                         {-1, 1, 5},
                         {0, 1, 7},
                         {1, 1, 5},
                         {2, 1, 3},
                         {-2, 2, 1},
                         {-1, 2, 3},
                         {0, 2, 5},
                         {1, 2, 3},
                         {2, 2, 1}},
                        48.0f);
        case 3:
            return make({{1, 0, 8},
                         {2, 0, 4},
                         {-2, 1, 2},
                         {-1, 1, 4},
                         {0, 1, 8},
                         {1, 1, 4},
                         {2, 1, 2},
                         {-2, 2, 1},
                         {-1, 2, 2},
                         {0, 2, 4},
                         {1, 2, 2},
                         {2, 2, 1}},
                        42.0f);
        case 4:
            return make(
                {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}},
                32.0f);
        case 5:
            return make({{1, 0, 5},
                         {2, 0, 3},
                         {-2, 1, 2},
                         {-1, 1, 4},
                         {0, 1, 5},
                         {1, 1, 4},
                         {2, 1, 2},
                         {-1, 2, 2},
                         {0, 2, 3},
                         {1, 2, 2}},
                        32.0f);
        case 6:
            return make(
                {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}},
                16.0f);
        case 7:
            return make({{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4.0f);
        case 8:
            // The six taps of 1/8 add up to 0.75, so a quarter of the error is dropped; the other
            // kernels pass on all of it.
            return make({{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8.0f);
        default:
            return make({{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16.0f);
    }
}

// Each quadrant holds the half-size matrix times four plus its own offset, which keeps the values
// a permutation of 0..n*n-1. An odd n above 1 would leave the last row and column at zero.
std::vector<int32_t> bayerMatrix(int n) {
    if (n <= 1) return {0};
    std::vector<int32_t> half = bayerMatrix(n / 2);
    const int h = n / 2;
    std::vector<int32_t> m(size_t(n) * size_t(n));
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < h; ++j) {
            // For n = 4, the 3 at row 1, column 0 of the half matrix becomes 12, 14, 15 and 13.
            int32_t v = half[size_t(i) * h + j];
            m[size_t(i) * n + j] = 4 * v;
            m[size_t(i) * n + j + h] = 4 * v + 2;
            m[size_t(i + h) * n + j] = 4 * v + 3;
            m[size_t(i + h) * n + j + h] = 4 * v + 1;
        }
    }
    return m;
}

ThresholdMatrix thresholdMatrix(uint8_t code) {
    ThresholdMatrix t;
    if (code == 12) {
        t.size = 64;
        t.values.resize(4096);
        for (int i = 0; i < 4096; ++i)
            t.values[size_t(i)] = (float(kBlueNoise64[i]) + 0.5f) / 4096.0f;
        return t;
    }
    t.size = code == 9 ? 2 : code == 10 ? 4 : 8;
    std::vector<int32_t> bayer = bayerMatrix(t.size);
    const float cells = float(t.size * t.size);
    t.values.resize(bayer.size());
    // The added half centres each threshold in its step, keeping 0 and 1 out: size 2 gives 0.125,
    // 0.625, 0.875, 0.375.
    for (size_t i = 0; i < bayer.size(); ++i)
        t.values[i] = (float(bayer[i]) + 0.5f) / cells;
    return t;
}

}  // namespace vl
