// The local-contrast maps, eight pixels at a time with SSE2 where the
// build has it and pixel by pixel otherwise; both give the same bytes.
#include "contrast.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "dispatch.h"

#if VL_SSE2
#include <emmintrin.h>
#endif

namespace vl {
namespace {

int channelDiff(uint32_t p, uint32_t q) {
    int d = 0;
    for (int s = 0; s < 32; s += 8) {
        int v = std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF));
        d = std::max(d, v);
    }
    return d;
}

#if VL_SSE2
// Four packed pixels per register. The x86-64 baseline has SSE2, so these
// run everywhere and give the same bytes as the scalar code they replace.
inline __m128i loadPixels(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void storePixels(uint32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (c x A + 127) div 255 per colour channel, alpha kept. For x up to 65152
// x div 255 equals (x + 1 + (x >> 8)) >> 8.
inline __m128i premultiply4(__m128i px) {
    const __m128i zero = _mm_setzero_si128();
    auto half = [](__m128i c) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
        const __m128i x = _mm_add_epi16(_mm_mullo_epi16(c, a), _mm_set1_epi16(127));
        const __m128i y = _mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8));
        return _mm_srli_epi16(y, 8);
    };
    __m128i v =
        _mm_packus_epi16(half(_mm_unpacklo_epi8(px, zero)), half(_mm_unpackhi_epi8(px, zero)));
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    return _mm_or_si128(_mm_andnot_si128(alphaMask, v), _mm_and_si128(alphaMask, px));
}

inline __m128i absDiffBytes(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Per pixel lane: the largest of its four bytes, as a value 0..255.
inline __m128i largestByte(__m128i d) {
    d = _mm_max_epu8(d, _mm_srli_epi32(d, 16));
    d = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
    return _mm_and_si128(d, _mm_set1_epi32(0xFF));
}

// The contrast bytes of the pixels of one row, eight at a time; returns the
// first column left to the scalar loop. Rows carry one border pixel at each
// end, as premultipliedRow writes them.
template <bool kPairs>
int contrastRow8(const uint32_t* above, const uint32_t* current, const uint32_t* below, int width,
                 uint8_t* maxOut, uint8_t* pairOut) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // Neighbours in the order left, right, above, below, above-left,
        // below-right, above-right, below-left: opposite pairs side by side.
        const uint32_t* rows[8] = {current, current, above, below, above, below, above, below};
        const int offsets[8] = {0, 2, 1, 1, 0, 2, 2, 0};
        __m128i d[8];
        const __m128i c0 = loadPixels(current + x + 1), c1 = loadPixels(current + x + 5);
        if (!kPairs) {
            __m128i m0 = _mm_setzero_si128(), m1 = _mm_setzero_si128();
            for (int k = 0; k < 8; ++k) {
                const uint32_t* r = rows[k] + x + offsets[k];
                m0 = _mm_max_epu8(m0, absDiffBytes(c0, loadPixels(r)));
                m1 = _mm_max_epu8(m1, absDiffBytes(c1, loadPixels(r + 4)));
            }
            __m128i m = _mm_packs_epi32(largestByte(m0), largestByte(m1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(maxOut + x), _mm_packus_epi16(m, m));
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            const uint32_t* r = rows[k] + x + offsets[k];
            d[k] = _mm_packs_epi32(largestByte(absDiffBytes(c0, loadPixels(r))),
                                   largestByte(absDiffBytes(c1, loadPixels(r + 4))));
        }
        if (maxOut) {
            __m128i m = d[0];
            for (int k = 1; k < 8; ++k)
                m = _mm_max_epi16(m, d[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(maxOut + x), _mm_packus_epi16(m, m));
        }
        if (pairOut) {
            __m128i m = _mm_add_epi16(d[0], d[1]);
            for (int k = 2; k < 8; k += 2)
                m = _mm_min_epi16(m, _mm_add_epi16(d[k], d[k + 1]));
            // (m + 1) div 2 is at most 255 for m up to 510.
            m = _mm_srli_epi16(_mm_add_epi16(m, _mm_set1_epi16(1)), 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pairOut + x), _mm_packus_epi16(m, m));
        }
    }
    return x;
}
#endif

}  // namespace

void premultipliedRow(const ImageView& view, int y, const AlphaSettings& alpha, uint32_t* rowBuffer,
                      uint32_t* out) {
    const int width = view.width;
    readRowRgba8(view, std::clamp(y, 0, view.height - 1), alpha, rowBuffer);
    int i = 0;
#if VL_SSE2
    for (; i + 4 <= width; i += 4)
        storePixels(out + i + 1, premultiply4(loadPixels(rowBuffer + i)));
#endif
    for (; i < width; ++i) {
        uint32_t c = rowBuffer[i];
        uint32_t a = chanA(c);
        uint32_t r = (chanR(c) * a + 127) / 255, g = (chanG(c) * a + 127) / 255,
                 b = (chanB(c) * a + 127) / 255;
        out[i + 1] = packRgba(r, g, b, a);
    }
    out[0] = out[1];
    out[width + 1] = out[width];
}

ContrastBands startContrastBands(const ImageView& view, const AlphaSettings& alpha) {
    ContrastBands b;
    b.view = view;
    b.alpha = alpha;
    const size_t width = static_cast<size_t>(std::max(view.width, 0));
    b.rowBuffer.resize(width);
    b.store.resize(3 * (width + 2));
    if (view.width < 1 || view.height < 1 || !view.pixels) return b;
    premultipliedRow(view, -1, alpha, b.rowBuffer.data(), b.store.data());
    premultipliedRow(view, 0, alpha, b.rowBuffer.data(), b.store.data() + width + 2);
    return b;
}

void nextContrastRows(ContrastBands& b, int rows, uint8_t* maxOut, uint8_t* pairOut) {
    const int width = b.view.width;
    const size_t stride = size_t(width) + 2;
    // The three premultiplied rows around the current one take turns in
    // the store.
    auto rowAt = [&](int k) { return b.store.data() + size_t(k % 3) * stride; };
    for (int r = 0; r < rows; ++r, ++b.y) {
        const int y = b.y;
        uint32_t* above = rowAt(y);
        uint32_t* current = rowAt(y + 1);
        uint32_t* below = rowAt(y + 2);
        premultipliedRow(b.view, y + 1, b.alpha, b.rowBuffer.data(), below);
        uint8_t* maxRow = maxOut ? maxOut + size_t(r) * size_t(width) : nullptr;
        uint8_t* pairRow = pairOut ? pairOut + size_t(r) * size_t(width) : nullptr;
        int x = 0;
#if VL_SSE2
        x = pairRow ? contrastRow8<true>(above, current, below, width, maxRow, pairRow)
                    : contrastRow8<false>(above, current, below, width, maxRow, pairRow);
#endif
        for (; x < width; ++x) {
            const int i = x + 1;
            const uint32_t c = current[i];
            const int dl = channelDiff(c, current[i - 1]), dr = channelDiff(c, current[i + 1]);
            const int du = channelDiff(c, above[i]), dd = channelDiff(c, below[i]);
            const int dul = channelDiff(c, above[i - 1]), ddr = channelDiff(c, below[i + 1]);
            const int dur = channelDiff(c, above[i + 1]), ddl = channelDiff(c, below[i - 1]);
            if (maxRow) maxRow[x] = uint8_t(std::max({dl, dr, du, dd, dul, ddr, dur, ddl}));
            if (pairRow) {
                int m = std::min({dl + dr, du + dd, dul + ddr, dur + ddl});
                pairRow[x] = uint8_t(std::min(255, (m + 1) / 2));
            }
        }
    }
}

ContrastMaps localContrast(const ImageView& view, const AlphaSettings& alpha, bool wantMaxDiff,
                           bool wantPairDiff) {
    ContrastMaps maps;
    maps.width = view.width;
    maps.height = view.height;
    if (view.width < 1 || view.height < 1) return maps;
    const size_t n = size_t(view.width) * size_t(view.height);
    if (wantMaxDiff) maps.maxDiff.assign(n, 0);
    if (wantPairDiff) maps.pairDiff.assign(n, 0);
    if ((!wantMaxDiff && !wantPairDiff) || !view.pixels) return maps;
    ContrastBands bands = startContrastBands(view, alpha);
    nextContrastRows(bands, view.height, wantMaxDiff ? maps.maxDiff.data() : nullptr,
                     wantPairDiff ? maps.pairDiff.data() : nullptr);
    return maps;
}

}  // namespace vl
