// Result metrics: PSNR over premultiplied bytes, Oklab differences per pixel
// and after a blur in premultiplied linear light.
//
// Where the speed comes from: the two images are read in bands of rows, and
// each row of a band once, into a ring of the last five rows (their bytes,
// their straight linear light and the blur along the row, one plane per
// channel), so that the blur across rows, the Oklab conversions and the
// distances of a row run on data still in cache and no buffer of the
// image's size is needed; the conversions, the blur and the distances run
// eight pixels at a time, and rows equal in both images skip the work whose
// result is known to be 0; bands may run on several threads. Rows wider
// than kTileColumns are cut into tiles of columns, each band one row of one
// tile, so that the ring and the terms of a band stay the same size however
// wide the image is (the price: each tile reads the two rows above and below
// its own again, and the two pixels on either side). Every blurred
// value and every distance is computed by the same operations in the same
// order as the plain definition (the vector versions lane by lane), and the
// per-pixel terms of the three sums are added in pixel order, band after
// band, so the figures are the same bits on any number of threads.
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "dispatch.h"
#include "oklab.h"
#include "options.h"

#if VL_SSE2
#include <emmintrin.h>
#endif

namespace vl {

namespace {

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef double D2 __attribute__((vector_size(16)));

// Storage of eight floats on a 32-byte boundary (a vector type's own
// alignment is 16 bytes where AVX is not the baseline), read as F8.
struct alignas(32) Lanes {
    float f[8];
};

constexpr float kBlurWeights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

// Pixels of a band: its three rows of terms (doubles) stay near the size
// of a core's second-level cache.
constexpr size_t kBandPixels = size_t(1) << 15;
// Below this many pixels the metrics run on the calling thread alone.
constexpr size_t kThreadedPixels = size_t(1) << 16;
// Rows of a band at the least when bands run on several threads.
constexpr int kLeastBandRows = 8;
// Threads at the most, whatever the caller asks.
constexpr int kMostThreads = 64;
// Columns of a tile at the most: a worker's ring holds about 408 bytes a
// column (five rows of two images: colours 40, straight planes 160, blur
// along the row 160; the blur across 32, the padded row 16), 6.7 MB here,
// and rows up to this width (the largest texture of most graphics drivers)
// keep whole-row bands, read once.
constexpr size_t kTileColumns = 16384;
// Pixels of the terms kept at once for bands of tiles: 24 MB.
constexpr size_t kTermPixels = size_t(1) << 20;

// The vector helpers take and give their vectors by reference: vector
// arguments by value would change the calling convention between the
// clones.

// detail::oklabOfLinear with one colour per lane; lanes whose cube root
// answers 0 iterate on 1.0, as in detail::cubeRoot4.
inline void oklab8(const F8& r, const F8& g, const F8& b, F8& L, F8& A, F8& B) {
    const auto& M = detail::kLmsOfRgb;
    const auto& K = detail::kLabOfLms;
    F8 root[3] = {M[0][0] * r + M[0][1] * g + M[0][2] * b, M[1][0] * r + M[1][1] * g + M[1][2] * b,
                  M[2][0] * r + M[2][1] * g + M[2][2] * b};
    for (F8& x : root) {
        const I8 valid = x > detail::kCbrtFloor;
        x = valid ? x : F8{} + 1.0f;
        U8 bits = __builtin_bit_cast(U8, x);
        bits = bits / 3u + detail::kCbrtSeed;
        F8 t = __builtin_bit_cast(F8, bits);
        for (int k = 0; k < 2; ++k) {
            F8 t3 = t * t * t;
            t = t * (t3 + 2.0f * x) / (2.0f * t3 + x);
        }
        x = valid ? t : F8{};
    }
    L = K[0][0] * root[0] + K[0][1] * root[1] + K[0][2] * root[2];
    A = K[1][0] * root[0] + K[1][1] * root[1] + K[1][2] * root[2];
    B = K[2][0] * root[0] + K[2][1] * root[1] + K[2][2] * root[2];
}

// linearToOklab of premultiplied linear R, G, B, alpha, one pixel per lane.
inline void linearToOklab8(const F8 in[4], F8 out[4]) {
    const F8& alpha = in[3];
    const I8 clear = !(alpha > 1e-6f);
    const F8 one = F8{} + 1.0f;
    const F8 safeAlpha = clear ? one : alpha;
    const F8 inv = 1.0f / safeAlpha;
    F8 r = in[0] * inv, g = in[1] * inv, b = in[2] * inv;
    // std::min(v, 1.0f) answers v unless 1 < v.
    r = r > 1.0f ? one : r;
    g = g > 1.0f ? one : g;
    b = b > 1.0f ? one : b;
    F8 L, A, B;
    oklab8(r, g, b, L, A, B);
    const F8 c = alpha > 1.0f ? one : alpha;
    out[0] = clear ? F8{} : L * c;
    out[1] = clear ? F8{} : A * c;
    out[2] = clear ? F8{} : B * c;
    out[3] = clear ? F8{} : c;
}

// Whether every lane of a comparison is false.
inline bool none(const I8& mask) {
    typedef uint64_t U4 __attribute__((vector_size(32)));
    const U4 wide = __builtin_bit_cast(U4, mask);
    return (wide[0] | wide[1] | wide[2] | wide[3]) == 0;
}

// The square roots in double precision of the eight lanes of s, widened,
// into out[0..3] and out[4..7] as two groups of four.
inline void sqrtOfWidened(const F8& s, D4 out[2]) {
    for (int half = 0; half < 2; ++half) {
        const F4 part = half ? __builtin_shufflevector(s, s, 4, 5, 6, 7)
                             : __builtin_shufflevector(s, s, 0, 1, 2, 3);
        const D4 wide = __builtin_convertvector(part, D4);
#if VL_SSE2
        const D2 lo = __builtin_shufflevector(wide, wide, 0, 1);
        const D2 hi = __builtin_shufflevector(wide, wide, 2, 3);
        const D2 rootLo = D2(_mm_sqrt_pd(__m128d(lo))), rootHi = D2(_mm_sqrt_pd(__m128d(hi)));
        out[half] = __builtin_shufflevector(rootLo, rootHi, 0, 1, 2, 3);
#else
        for (int l = 0; l < 4; ++l)
            out[half][l] = std::sqrt(wide[l]);
#endif
    }
}

// Stores the first `lanes` of two groups of four doubles.
inline void store8(const D4 v[2], size_t lanes, double* out) {
    if (lanes == 8) {
        std::memcpy(out, &v[0], sizeof v[0]);
        std::memcpy(out + 4, &v[1], sizeof v[1]);
        return;
    }
    for (size_t l = 0; l < lanes; ++l)
        out[l] = v[l / 4][l % 4];
}

// Single-precision squared distance of two groups of four components.
inline void squaredDistance8(const F8 p[4], const F8 q[4], F8& s) {
    const F8 d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2], d3 = p[3] - q[3];
    s = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
}

// The per-pixel terms of one row: the squared difference of the
// premultiplied bytes (q) and 100 x the Oklab distance (e) of each pixel
// pair, rgbaToOklab eight colours at a time from the colours' planes of
// straight linear R, G, B and alpha (see readRow). Rows are padded with
// zeros to a multiple of eight pixels; the first n terms are written.
// Returns the largest e.
VL_CLONES double pixelTermsRow(const uint32_t* pa, const uint32_t* pb, const F8* planesA,
                               const F8* planesB, size_t n, double* q, double* e) {
    const size_t step = (n + 7) / 8;  // vectors per plane
    D4 top = {};
    for (size_t j = 0; j < step; ++j) {
        const size_t x0 = j * 8, lanes = std::min<size_t>(8, n - x0);
        U8 ca, cb;
        std::memcpy(&ca, pa + x0, sizeof ca);
        std::memcpy(&cb, pb + x0, sizeof cb);
        if (none(ca != cb)) {
            std::fill(q + x0, q + x0 + lanes, 0.0);
            std::fill(e + x0, e + x0 + lanes, 0.0);
            continue;
        }
        F8 lab[2][4];
        const F8* planes[2] = {planesA + j, planesB + j};
        for (int k = 0; k < 2; ++k) {
            const F8& alpha = planes[k][3 * step];
            const I8 clear = alpha == 0.0f;
            F8 L, A, B;
            oklab8(planes[k][0], planes[k][step], planes[k][2 * step], L, A, B);
            lab[k][0] = clear ? F8{} : L * alpha;
            lab[k][1] = clear ? F8{} : A * alpha;
            lab[k][2] = clear ? F8{} : B * alpha;
            lab[k][3] = clear ? F8{} : alpha;
        }
        F8 s;
        squaredDistance8(lab[0], lab[1], s);
        D4 dist[2];
        sqrtOfWidened(s, dist);
        for (D4& d : dist) {
            d *= 100.0;
            top = top > d ? top : d;
        }
        store8(dist, lanes, e + x0);

        D4 sq[2];
        if (none(((ca & cb) >> 24) != 255u)) {
            // Opaque: each premultiplied value c x 255 / 255 is c exactly,
            // and the sum of the squared integer differences is exact.
            I8 sum = {};
            for (int shift = 0; shift < 24; shift += 8) {
                const I8 d = I8((ca >> shift) & 255u) - I8((cb >> shift) & 255u);
                sum += d * d;
            }
            sq[0] = __builtin_convertvector(__builtin_shufflevector(sum, sum, 0, 1, 2, 3), D4);
            sq[1] = __builtin_convertvector(__builtin_shufflevector(sum, sum, 4, 5, 6, 7), D4);
        } else {
            for (int l = 0; l < 8; ++l) {
                const uint32_t a = ca[l], b = cb[l];
                const double alphaA = chanA(a), alphaB = chanA(b);
                const double dr = chanR(a) * alphaA / 255.0 - chanR(b) * alphaB / 255.0;
                const double dg = chanG(a) * alphaA / 255.0 - chanG(b) * alphaB / 255.0;
                const double db = chanB(a) * alphaA / 255.0 - chanB(b) * alphaB / 255.0;
                sq[l / 4][l % 4] = dr * dr + dg * dg + db * db;
            }
        }
        store8(sq, lanes, q + x0);
    }
    double largest = 0.0;
    for (int l = 0; l < 4; ++l)
        largest = std::max(largest, top[l]);
    return largest;
}

// The linear light of a row of packed colours (padded with zeros to a
// multiple of eight), one plane per channel, eight pixels at a time:
// straight R, G, B and alpha into `straight` (four planes of (n + 7) / 8
// vectors), premultiplied into `padded` (four planes `padStep` floats
// apart, at least the row rounded up to eight plus 8, each with two copies
// of its edge value on either side: the clamped neighbours of the blur
// along the row).
VL_CLONES void linearRow(const uint32_t* px, size_t n, F8* straight, float* padded,
                         size_t padStep) {
    const float* lin = srgbToLinearTable();
    const size_t step = (n + 7) / 8;
    for (size_t j = 0; j < step; ++j) {
        const uint32_t* c = px + j * 8;
        F8 r, g, b;
        for (int l = 0; l < 8; ++l) {
            r[l] = lin[chanR(c[l])];
            g[l] = lin[chanG(c[l])];
            b[l] = lin[chanB(c[l])];
        }
        U8 bytes;
        std::memcpy(&bytes, c, sizeof bytes);
        const F8 alpha = __builtin_convertvector(I8(bytes >> 24), F8) / 255.0f;
        straight[j] = r;
        straight[step + j] = g;
        straight[2 * step + j] = b;
        straight[3 * step + j] = alpha;
        const F8 pre[4] = {alpha * r, alpha * g, alpha * b, alpha};
        for (size_t k = 0; k < 4; ++k)
            std::memcpy(padded + k * padStep + 2 + j * 8, &pre[k], sizeof pre[k]);
    }
    for (size_t k = 0; k < 4; ++k) {
        float* p = padded + k * padStep;
        p[0] = p[1] = p[2];
        p[n + 2] = p[n + 3] = p[n + 1];
    }
}

// The blur along a row: out[i] = the weighted sum of in[i + k x step] for
// k = 0..4, accumulated from 0 in that order (in holds the padded row).
template <size_t kStep>
inline void blurAlong(const float* in, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        for (size_t k = 0; k < 5; ++k)
            acc += kBlurWeights[k] * in[i + k * kStep];
        out[i] = acc;
    }
}

// The blur along each of four padded planes `padStep` floats apart into
// planes `pitch` floats apart.
VL_CLONES void blurPlanesAlong(const float* padded, size_t padStep, size_t n, float* out,
                               size_t pitch) {
    for (size_t k = 0; k < 4; ++k)
        blurAlong<1>(padded + k * padStep, n, out + k * pitch);
}

// The blur across rows: out[i] = the weighted sum of rows[k][i], k = 0..4.
VL_CLONES void blurAcross(const float* const rows[5], size_t n, float* out) {
    const float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    for (size_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        acc += kBlurWeights[0] * r0[i];
        acc += kBlurWeights[1] * r1[i];
        acc += kBlurWeights[2] * r2[i];
        acc += kBlurWeights[3] * r3[i];
        acc += kBlurWeights[4] * r4[i];
        out[i] = acc;
    }
}

// The Oklab distance of each pair of blurred pixels, from four planes of
// (n + 7) / 8 vectors each, padded with zeros; the first n distances are
// written.
VL_CLONES void blurredDistanceRow(const F8* va, const F8* vb, size_t n, double* out) {
    const size_t step = (n + 7) / 8;
    for (size_t j = 0; j < step; ++j) {
        const size_t x0 = j * 8, lanes = std::min<size_t>(8, n - x0);
        const F8 p[4] = {va[j], va[step + j], va[2 * step + j], va[3 * step + j]};
        const F8 q[4] = {vb[j], vb[step + j], vb[2 * step + j], vb[3 * step + j]};
        if (none((p[0] != q[0]) | (p[1] != q[1]) | (p[2] != q[2]) | (p[3] != q[3]))) {
            std::fill(out + x0, out + x0 + lanes, 0.0);
            continue;
        }
        F8 labA[4], labB[4];
        linearToOklab8(p, labA);
        linearToOklab8(q, labB);
        F8 s;
        squaredDistance8(labA, labB, s);
        D4 dist[2];
        sqrtOfWidened(s, dist);
        store8(dist, lanes, out + x0);
    }
}

// The running sums, added band after band in pixel order.
struct Sums {
    double q = 0.0, e = 0.0, blur = 0.0, largest = 0.0;
};

// The per-pixel terms of one band (rows of `width` pixels, in pixel order)
// and its largest e.
struct BandTerms {
    std::vector<double> q, e, blur;
    double largest = 0.0;
    size_t rows = 0, width = 0;

    // Adds the terms of rows r0..r1 - 1.
    void addRows(size_t r0, size_t r1, Sums& s) const {
        for (size_t i = r0 * width; i < r1 * width; ++i) {
            s.q += q[i];
            s.e += e[i];
            s.blur += blur[i];
        }
    }
};

// The columns x0..x1 - 1 of a view as a view of their own.
ImageView columnsOf(const ImageView& v, size_t x0, size_t x1) {
    ImageView c = v;
    c.pixels = static_cast<const uint8_t*>(v.pixels) + x0 * size_t(bytesPerPixel(v.format));
    c.width = int32_t(x1 - x0);
    c.stride = rowStride(v);
    return c;
}

// Channel k (3: alpha) of a colour in premultiplied linear light, by the
// operations linearRow uses for it.
inline float premultipliedChannel(uint32_t c, size_t k) {
    const float alpha = float(int32_t(c >> 24)) / 255.0f;
    if (k == 3) return alpha;
    const uint32_t byte = k == 0 ? chanR(c) : k == 1 ? chanG(c) : chanB(c);
    return alpha * srgbToLinearTable()[byte];
}

// One worker's buffers: the ring of the last five rows of both images over
// the columns of the current tile (the slot of row r is r % 5: its colours,
// their straight linear planes and the blur along the row of the
// premultiplied ones). The buffers are sized for the widest tile; a band of
// another tile starts the ring afresh.
struct BandWorker {
    const ImageView* view[2];
    size_t w = 0;  // pixels per image row
    int h = 0;
    size_t x0 = 0;                   // first column of the tile
    size_t n = 0;                    // columns of the tile
    size_t step = 0;                 // vectors per plane: n / 8 rounded up
    size_t pitch = 0;                // floats per plane: 8 x step
    std::vector<uint32_t> bytes[2];  // 5 rows of pitch colours
    std::vector<Lanes> straight[2];  // 5 slots of four planes
    std::vector<Lanes> along[2];     // 5 slots of four planes
    std::vector<Lanes> across[2];    // four planes
    std::vector<uint8_t> equalRow;   // per slot: the two rows are equal
    std::vector<float> padded;
    int next = 0;      // next row to read into the ring
    int bandEnd = -1;  // end of the last band, where the ring can go on

    void init(const ImageView& a, const ImageView& b, size_t tileWidth) {
        view[0] = &a;
        view[1] = &b;
        w = size_t(a.width);
        h = a.height;
        const size_t most = (tileWidth + 7) / 8;
        for (int k = 0; k < 2; ++k) {
            bytes[k].assign(5 * 8 * most, 0u);
            straight[k].assign(5 * 4 * most, Lanes{});
            along[k].assign(5 * 4 * most, Lanes{});
            across[k].assign(4 * most, Lanes{});
        }
        equalRow.assign(5, 0);
        padded.assign(4 * (8 * most + 8), 0.0f);
    }

    uint32_t* bytesOf(int k, int row) { return bytes[k].data() + size_t(row % 5) * pitch; }
    Lanes* straightOf(int k, int row) { return &straight[k][size_t(row % 5) * 4 * step]; }
    Lanes* alongOf(int k, int row) { return &along[k][size_t(row % 5) * 4 * step]; }
    static float* floats(Lanes* v) { return v->f; }
    static F8* vectors(Lanes* v) { return reinterpret_cast<F8*>(v); }

    // Reads the tile's columns of a row of image k; for a tile narrower than
    // the image also the colours of its clamped neighbours x0 - 2, x0 - 1,
    // x0 + n and x0 + n + 1 into `side`.
    void readTileRow(int k, int row, uint32_t side[4]) {
        const AlphaSettings read{uint8_t(AlphaMode::Full), 128, 0};
        uint32_t* px = bytesOf(k, row);
        if (n == w) {
            readRowRgba8(*view[k], row, read, px);
            return;
        }
        readRowRgba8(columnsOf(*view[k], x0, x0 + n), row, read, px);
        // The padding of the last vector reads as 0 (another tile may have
        // left colours there).
        std::fill(px + n, px + pitch, 0u);
        const size_t end = x0 + n, left = x0 >= 2 ? x0 - 2 : 0, right = std::min(w, end + 2);
        uint32_t before[2] = {}, after[2] = {};
        if (left < x0) readRowRgba8(columnsOf(*view[k], left, x0), row, read, before);
        if (end < right) readRowRgba8(columnsOf(*view[k], end, right), row, read, after);
        auto at = [&](ptrdiff_t x) {
            const size_t c = size_t(std::clamp<ptrdiff_t>(x, 0, ptrdiff_t(w) - 1));
            return c < x0 ? before[c - left] : c >= end ? after[c - end] : px[c - x0];
        };
        const ptrdiff_t first = ptrdiff_t(x0), last = ptrdiff_t(end);
        side[0] = at(first - 2);
        side[1] = at(first - 1);
        side[2] = at(last);
        side[3] = at(last + 1);
    }

    void readRow(int row) {
        uint32_t side[2][4] = {};
        for (int k = 0; k < 2; ++k)
            readTileRow(k, row, side[k]);
        const bool equal = std::memcmp(bytesOf(0, row), bytesOf(1, row), n * 4) == 0 &&
                           std::memcmp(side[0], side[1], sizeof side[0]) == 0;
        equalRow[size_t(row % 5)] = equal;
        const size_t padStep = pitch + 8;
        for (int k = 0; k < (equal ? 1 : 2); ++k) {
            linearRow(bytesOf(k, row), n, vectors(straightOf(k, row)), padded.data(), padStep);
            if (n != w) {
                // The blur along the row reaches into the neighbouring tiles.
                for (size_t c = 0; c < 4; ++c) {
                    float* p = padded.data() + c * padStep;
                    p[0] = premultipliedChannel(side[k][0], c);
                    p[1] = premultipliedChannel(side[k][1], c);
                    p[n + 2] = premultipliedChannel(side[k][2], c);
                    p[n + 3] = premultipliedChannel(side[k][3], c);
                }
            }
            blurPlanesAlong(padded.data(), padStep, n, floats(alongOf(k, row)), pitch);
        }
        if (equal) std::copy_n(alongOf(0, row), 4 * step, alongOf(1, row));
    }

    // The terms of rows y0..y1 - 1 over the columns first..first + count - 1.
    void band(int y0, int y1, size_t first, size_t count, BandTerms& out) {
        if (y0 != bandEnd || first != x0 || count != n) {
            x0 = first;
            n = count;
            step = (n + 7) / 8;
            pitch = step * 8;
            next = std::max(0, y0 - 2);
        }
        bandEnd = y1;
        out.rows = size_t(y1 - y0);
        out.width = n;
        for (std::vector<double>* v : {&out.q, &out.e, &out.blur})
            v->resize(out.rows * n);
        double* q = out.q.data();
        double* e = out.e.data();
        double* blur = out.blur.data();
        double largest = 0.0;
        for (int y = y0; y < y1; ++y) {
            while (next <= std::min(h - 1, y + 2))
                readRow(next++);
            const size_t at = size_t(y - y0) * n;
            if (equalRow[size_t(y % 5)]) {
                std::fill(q + at, q + at + n, 0.0);
                std::fill(e + at, e + at + n, 0.0);
            } else {
                largest = std::max(
                    largest, pixelTermsRow(bytesOf(0, y), bytesOf(1, y), vectors(straightOf(0, y)),
                                           vectors(straightOf(1, y)), n, q + at, e + at));
            }
            const float* rows[2][5];
            bool equal = true;
            for (int o = -2; o <= 2; ++o) {
                const int r = clampi(y + o, 0, h - 1);
                equal = equal && equalRow[size_t(r % 5)];
                for (int k = 0; k < 2; ++k)
                    rows[k][o + 2] = floats(alongOf(k, r));
            }
            if (equal) {
                std::fill(blur + at, blur + at + n, 0.0);
                continue;
            }
            for (int k = 0; k < 2; ++k)
                blurAcross(rows[k], 4 * pitch, floats(across[k].data()));
            blurredDistanceRow(vectors(across[0].data()), vectors(across[1].data()), n, blur + at);
        }
        out.largest = largest;
    }
};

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
    const size_t w = size_t(width), n = w * 4;
    std::vector<float> tmp(buffer.size()), padded((w + 4) * 4);
    for (int y = 0; y < height; ++y) {
        const float* src = buffer.data() + size_t(y) * n;
        std::copy(src, src + n, padded.begin() + 8);
        for (int k = 0; k < 4; ++k) {
            padded[size_t(k)] = padded[size_t(4 + k)] = src[k];
            padded[n + 8 + size_t(k)] = padded[n + 12 + size_t(k)] = src[n - 4 + size_t(k)];
        }
        blurAlong<4>(padded.data(), n, tmp.data() + size_t(y) * n);
    }
    for (int y = 0; y < height; ++y) {
        const float* rows[5];
        for (int o = -2; o <= 2; ++o)
            rows[o + 2] = tmp.data() + size_t(clampi(y + o, 0, height - 1)) * n;
        blurAcross(rows, n, buffer.data() + size_t(y) * n);
    }
}

Metrics computeMetrics(const ImageView& a, const ImageView& b) {
    return computeMetrics(a, b, 1);
}

Metrics computeMetrics(const ImageView& a, const ImageView& b, int threads) {
    Metrics m;
    if (isEmptyView(a) || isEmptyView(b)) return m;
    if (a.width != b.width || a.height != b.height) return m;
    const size_t w = size_t(a.width);
    const int h = a.height;
    const size_t count = w * size_t(h);

    // Bands of whole rows, about kBandPixels each (at least one row); with
    // threads, about four bands a thread, but of at least kLeastBandRows
    // rows, so that the two rows a band reads on either side of its own stay
    // a small part of its work, and no more threads than bands (each thread
    // keeps a ring of five rows).
    //
    // Rows wider than kTileColumns are cut into tiles of equal width, and a
    // band is some rows of one tile, the bands of the same rows in tile
    // order. The terms of all tiles of those rows are then added together,
    // row by row across the tiles, once all are done: that is pixel order.
    // Their terms stay within kTermPixels by the rows a band gets, which
    // also keeps the rows read again above and below each band few for rows
    // up to a few tiles wide; a band of one row (wider rows) is added on its
    // own as soon as it is next, like a band of whole rows.
    const size_t tiles0 = (w + kTileColumns - 1) / kTileColumns;
    const size_t tileWidth = (w + tiles0 - 1) / tiles0;
    const int64_t tiles = int64_t((w + tileWidth - 1) / tileWidth);
    int workers = count < kThreadedPixels ? 1 : std::clamp(threads, 1, kMostThreads);
    int bandRows = 1;
    int64_t unitBands = 1;  // bands added together
    int64_t slots = 0;      // bands whose terms are kept at once
    if (tiles == 1) {
        bandRows = int(std::max<size_t>(kBandPixels / w, 1));
        if (workers > 1) bandRows = std::max(kLeastBandRows, std::min(bandRows, h / (4 * workers)));
        bandRows = std::min(bandRows, h);
    } else {
        // Room for two bands a worker, and for all the tiles of at least
        // two rows of bands with threads (one without).
        const int64_t rowsOfBands =
            workers == 1 ? 1 : std::max<int64_t>(2, (2 * workers + tiles - 1) / tiles);
        const int64_t kept = rowsOfBands * tiles;
        bandRows =
            int(std::clamp<int64_t>(int64_t(kTermPixels / (size_t(kept) * tileWidth)), 1, h));
        if (bandRows > 1) {
            unitBands = tiles;
            slots = kept;
        }
    }
    const int64_t bands = (h + bandRows - 1) / bandRows * tiles;
    const int64_t units = bands / unitBands;
    workers = int(std::min<int64_t>(workers, bands));
    if (slots == 0) slots = std::min<int64_t>(bands, workers == 1 ? 1 : 2 * workers);

    // Bands are taken in order, each into the slot of its number modulo
    // `slots` once the band before it there has been added. A finished unit
    // (unitBands bands) is added at once if it is next in pixel order, and
    // then every finished unit after it, by the one worker that is adding; a
    // worker whose band is not next goes on with another. So a worker held
    // up (by a busy machine) stops the others only when they run `slots`
    // bands ahead. A worker that fails (out of memory) stops all, and the
    // caller rethrows.
    std::vector<BandTerms> terms(static_cast<size_t>(slots));
    std::vector<uint8_t> finished(static_cast<size_t>(slots), 0);
    auto slotOf = [&](int64_t band) { return size_t(band % slots); };
    auto unitFinished = [&](int64_t unit) {
        for (int64_t k = unit * unitBands; k < (unit + 1) * unitBands; ++k)
            if (!finished[slotOf(k)]) return false;
        return true;
    };
    Sums sums;
    auto addUnit = [&](int64_t unit) {
        const int64_t first = unit * unitBands;
        const size_t rows = terms[slotOf(first)].rows;
        for (size_t r = 0; r < rows; r += unitBands == 1 ? rows : 1)
            for (int64_t k = first; k < first + unitBands; ++k)
                terms[slotOf(k)].addRows(r, unitBands == 1 ? rows : r + 1, sums);
        for (int64_t k = first; k < first + unitBands; ++k)
            sums.largest = std::max(sums.largest, terms[slotOf(k)].largest);
    };
    std::mutex mutex;
    std::condition_variable freed;
    int64_t taken = 0, added = 0;  // bands taken, units added
    bool adding = false;
    std::exception_ptr failure;
    auto fail = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        freed.notify_all();
    };
    auto run = [&] {
        BandWorker worker;
        try {
            worker.init(a, b, tileWidth);
        } catch (...) {
            fail();
            return;
        }
        for (;;) {
            int64_t band;
            {
                std::unique_lock<std::mutex> lock(mutex);
                freed.wait(lock, [&] {
                    return taken < added * unitBands + slots || taken >= bands || failure;
                });
                if (taken >= bands || failure) return;
                band = taken++;
            }
            const int y0 = int(band / tiles) * bandRows, y1 = std::min(h, y0 + bandRows);
            const size_t x0 = size_t(band % tiles) * tileWidth;
            try {
                worker.band(y0, y1, x0, std::min(tileWidth, w - x0), terms[slotOf(band)]);
            } catch (...) {
                fail();
                return;
            }
            std::unique_lock<std::mutex> lock(mutex);
            finished[slotOf(band)] = 1;
            if (adding) continue;
            adding = true;
            while (added < units && unitFinished(added)) {
                const int64_t unit = added;
                lock.unlock();
                addUnit(unit);
                lock.lock();
                for (int64_t k = unit * unitBands; k < (unit + 1) * unitBands; ++k)
                    finished[slotOf(k)] = 0;
                ++added;
                freed.notify_all();
            }
            adding = false;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < workers; ++t)
            pool.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked: the bands go to those that started.
    }
    run();
    for (std::thread& t : pool)
        t.join();
    if (failure) std::rethrow_exception(failure);

    const double n = double(count);
    const double mse = sums.q / (3.0 * n);
    m.psnr = mse > 0.0 ? 10.0 * std::log10(65025.0 / mse) : 99.0;
    m.meanDeltaE = sums.e / n;
    m.maxDeltaE = sums.largest;
    m.blurDeltaE = 100.0 * sums.blur / n;
    return m;
}

}  // namespace vl
