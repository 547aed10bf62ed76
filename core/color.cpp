// Row readers for the seven pixel layouts, the sRGB tables and the Oklab
// conversions every colour computation of the core goes through.
#include "color.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dispatch.h"
#include "oklab.h"
#include "options.h"

#if VL_SSE2
#include <emmintrin.h>
#endif

namespace vl {

namespace {

const SrgbTables& tables() {
    static const SrgbTables t = [] {
        SrgbTables s{};
        for (int i = 0; i < 256; ++i)
            s.values[i] = float(decodeSrgb(i / 255.0));
        // Slot 256 + j holds the boundary between bytes j and j + 1, so linearToSrgb8 can round in
        // code space without calling pow.
        for (int j = 0; j < 255; ++j)
            s.values[256 + j] = float(decodeSrgb((j + 0.5) / 255.0));
        return s;
    }();
    return t;
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    // memcpy reads the value at any byte address, where a pointer cast would need aligned pixel
    // memory.
    std::memcpy(&v, p, 2);
    return v;
}
inline float loadF(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Below half of the alpha byte's first step (1/510, the float 0.0019607844)
// a colour rounds to transparent.
constexpr float kLeastAlpha = 1.0f / 510.0f;
static_assert(kLeastAlpha == 0.0019607844f);

inline int toByteF(float v) {
    // The clamp keeps the value non-negative, so adding 0.5 and truncating rounds to nearest: 0.5
    // gives 127.5 + 0.5 = 128.
    return int(clampf(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}
inline int toByteD(double v) {
    return int(clampd(v, 0.0, 1.0) * 255.0 + 0.5);
}

bool isWideFormat(uint8_t f) {
    return f >= 3 && f <= 6;
}

// Straight R, G, B, A floats of one 16-bit or float pixel, clamped to 0..1
// and un-premultiplied (colour still in the view's own transfer curve).
void wideFloats(const ImageView& view, const uint8_t* p, float out[4]) {
    // The two 16-bit layouts scale differently: 65535 is full scale for format 3 but 32768 for
    // format 4, where larger values clamp to 1. In the float layouts alpha is clamped before it
    // serves as a divisor, while the colours stay unclamped until after the division.
    float r, g, b, a;
    switch (view.format) {
        case 3:
            r = std::min(load16(p) / 65535.0f, 1.0f);
            g = std::min(load16(p + 2) / 65535.0f, 1.0f);
            b = std::min(load16(p + 4) / 65535.0f, 1.0f);
            a = std::min(load16(p + 6) / 65535.0f, 1.0f);
            break;
        case 4:
            a = std::min(load16(p) / 32768.0f, 1.0f);
            r = std::min(load16(p + 2) / 32768.0f, 1.0f);
            g = std::min(load16(p + 4) / 32768.0f, 1.0f);
            b = std::min(load16(p + 6) / 32768.0f, 1.0f);
            break;
        case 5:
            r = loadF(p);
            g = loadF(p + 4);
            b = loadF(p + 8);
            a = clampf(loadF(p + 12), 0.0f, 1.0f);
            break;
        default:  // 6
            a = clampf(loadF(p), 0.0f, 1.0f);
            r = loadF(p + 4);
            g = loadF(p + 8);
            b = loadF(p + 12);
            break;
    }
    // Zero alpha is skipped because it cannot be divided by. A stored colour of 0.25 at alpha 0.5
    // becomes 0.5; a colour larger than its alpha comes out above 1 and is clamped below.
    if (view.premultiplied && a > 0.0f) {
        float inv = 1.0f / a;
        r *= inv;
        g *= inv;
        b *= inv;
    }
    out[0] = clampf(r, 0.0f, 1.0f);
    out[1] = clampf(g, 0.0f, 1.0f);
    out[2] = clampf(b, 0.0f, 1.0f);
    out[3] = clampf(a, 0.0f, 1.0f);
}

// R, G, B, A bytes of one 8-bit pixel, un-premultiplied.
inline void bytes8(const ImageView& view, const uint8_t* p, int c[4]) {
    switch (view.format) {
        case 0:
            c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3];
            break;
        case 1:
            c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
            break;
        default:  // 2
            c[0] = p[1], c[1] = p[2], c[2] = p[3], c[3] = p[0];
            break;
    }
    // Alpha 255 needs no division and alpha 0 allows none. Adding a / 2 rounds to nearest: colour
    // 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap at 255 catches colours larger than
    // their alpha.
    if (view.premultiplied && c[3] > 0 && c[3] < 255) {
        int a = c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = std::min((c[k] * 255 + a / 2) / a, 255);
    }
}

// Alpha rule on an alpha byte; returns false when the pixel is cut to 0.
inline bool applyAlpha(const AlphaSettings& s, int& a) {
    // The caller's alpha is changed only when the pixel is kept; after false the caller has to
    // write the zero pixel itself.
    const AlphaMode mode = alphaModeOf(s.mode);
    if (mode == AlphaMode::Binary) {
        if (a >= s.threshold) {
            a = 255;
            return true;
        }
        return false;
    }
    if (mode == AlphaMode::Ignore) {
        a = 255;
        return true;
    }
    // Full mode pulls alphas near either end onto it. With snap 10, 245 and above become 255, 10
    // and below are cut, and the rest pass unchanged; with snap 0 only alpha 0 is cut.
    if (a >= 255 - s.snap) {
        a = 255;
        return true;
    }
    return a > s.snap;
}

// The alpha rule on straight Rgba8 pixels, four at a time; returns how many
// leading pixels it did (the rest go through the scalar loop). The settings
// must be in their clamped ranges for the comparisons below to equal the
// scalar rule, so anything else is left to the scalar loop.
int rgba8Block(const uint8_t* p, int w, const AlphaSettings& s, uint32_t* out) {
#if VL_SSE2
    const AlphaMode mode = alphaModeOf(s.mode);
    const bool full = mode == AlphaMode::Full;
    if (full && (s.snap < 0 || s.snap > 127)) return 0;
    if (mode == AlphaMode::Binary && (s.threshold < 1 || s.threshold > 255)) return 0;
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    const __m128i hiLine = _mm_set1_epi32(254 - s.snap);  // a > this: a >= 255 - snap
    const __m128i loLine = _mm_set1_epi32(s.snap + 1);    // a < this: a <= snap
    const __m128i cut = _mm_set1_epi32(s.threshold - 1);  // a > this: a >= threshold
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(x) * 4));
        // The logical shift leaves alpha as 0..255 in each lane, so the signed comparisons below
        // order it correctly.
        __m128i a = _mm_srli_epi32(px, 24);
        __m128i r;
        if (mode == AlphaMode::Ignore) {
            r = _mm_or_si128(px, opaque);
        } else if (mode == AlphaMode::Binary) {
            __m128i keep = _mm_cmpgt_epi32(a, cut);
            // Kept lanes get alpha 255 from the OR; cut lanes are cleared whole, colour included,
            // because a transparent pixel must be 0.
            r = _mm_and_si128(keep, _mm_or_si128(px, opaque));
        } else {
            __m128i hi = _mm_cmpgt_epi32(a, hiLine);
            // Lanes already marked hi are excluded from lo, matching the scalar rule, which tests
            // the upper end first.
            __m128i lo = _mm_andnot_si128(hi, _mm_cmplt_epi32(a, loLine));
            r = _mm_or_si128(_mm_andnot_si128(lo, px), _mm_and_si128(hi, opaque));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), r);
    }
    return x;
#else
    (void)p, (void)w, (void)s, (void)out;
    return 0;
#endif
}

const uint8_t* rowStart(const ImageView& view, int y) {
    return static_cast<const uint8_t*>(view.pixels) + int64_t(y) * rowStride(view);
}

}  // namespace

int bytesPerPixel(uint8_t format) {
    switch (format) {
        case 0:
        case 1:
        case 2:
            return 4;
        case 3:
        case 4:
            return 8;
        case 5:
        case 6:
            return 16;
        default:
            return 4;
    }
}

int64_t rowStride(const ImageView& view) {
    return view.stride != 0 ? view.stride : int64_t(view.width) * bytesPerPixel(view.format);
}

void readRowRgba8(const ImageView& view, int y, const AlphaSettings& alpha, uint32_t* out) {
    const uint8_t* p = rowStart(view, y);
    const int w = view.width;
    if (view.format <= 2) {
        // Fast path for the common straight RGBA layout.
        if (view.format == 0 && !view.premultiplied) {
            // The block handles the first x pixels; p then moves past them so that the scalar loop
            // continues at the same pixel in input and output.
            int x = rgba8Block(p, w, alpha, out);
            p += size_t(x) * 4;
            for (; x < w; ++x, p += 4) {
                int a = p[3];
                if (!applyAlpha(alpha, a)) {
                    out[x] = 0;
                    continue;
                }
                out[x] = packRgba(p[0], p[1], p[2], uint32_t(a));
            }
            return;
        }
        for (int x = 0; x < w; ++x, p += 4) {
            int c[4];
            bytes8(view, p, c);
            int a = c[3];
            out[x] = applyAlpha(alpha, a) ? packRgba(c[0], c[1], c[2], uint32_t(a)) : 0;
        }
        return;
    }
    // An unknown format code yields opaque black without reading the pixel memory, since its
    // layout is not defined.
    if (!isWideFormat(view.format)) {
        for (int x = 0; x < w; ++x)
            out[x] = 0xFF000000u;
        return;
    }
    const int bpp = bytesPerPixel(view.format);
    for (int x = 0; x < w; ++x, p += bpp) {
        float f[4];
        wideFloats(view, p, f);
        int c[3];
        if (view.linear) {
            for (int k = 0; k < 3; ++k)
                c[k] = toByteD(encodeSrgb(double(f[k])));
        } else {
            for (int k = 0; k < 3; ++k)
                c[k] = toByteF(f[k]);
        }
        // Alpha is rounded to a byte before the rule runs, so threshold and snap mean the same for
        // wide formats as for 8-bit ones.
        int a = toByteF(f[3]);
        out[x] = applyAlpha(alpha, a) ? packRgba(c[0], c[1], c[2], uint32_t(a)) : 0;
    }
}

void readRowLinear(const ImageView& view, int y, const AlphaSettings& alpha, float* out) {
    const uint8_t* p = rowStart(view, y);
    const int w = view.width;
    if (view.format == 0 && !view.premultiplied) {
        // Straight RGBA: the alpha rule of the packed reader, a block at a
        // time, then the table.
        const float* lin = tables().toLinear();
        // A fixed buffer of 256 pixels lets a row of any width be converted in pieces without
        // allocating. 256 is a multiple of four, so when the vector path runs only the last piece
        // can leave pixels to the scalar loop.
        uint32_t packed[256];
        for (int x0 = 0; x0 < w; x0 += 256, p += 256 * 4) {
            const int n = std::min(256, w - x0);
            int x = rgba8Block(p, n, alpha, packed);
            for (; x < n; ++x) {
                int a = p[size_t(x) * 4 + 3];
                packed[x] = applyAlpha(alpha, a) ? packRgba(p[size_t(x) * 4], p[size_t(x) * 4 + 1],
                                                            p[size_t(x) * 4 + 2], uint32_t(a))
                                                 : 0;
            }
            // Pixels cut by the alpha rule are packed as 0, and entry 0 of the table is 0, so they
            // come out as four zeros without a separate test.
            for (x = 0; x < n; ++x, out += 4) {
                const uint32_t c = packed[x];
                out[0] = lin[chanR(c)];
                out[1] = lin[chanG(c)];
                out[2] = lin[chanB(c)];
                out[3] = float(chanA(c)) / 255.0f;
            }
        }
        return;
    }
    if (view.format <= 2) {
        const float* lin = tables().toLinear();
        for (int x = 0; x < w; ++x, p += 4, out += 4) {
            int c[4];
            bytes8(view, p, c);
            int a = c[3];
            if (!applyAlpha(alpha, a)) {
                out[0] = out[1] = out[2] = out[3] = 0.0f;
                continue;
            }
            out[0] = lin[c[0]];
            out[1] = lin[c[1]];
            out[2] = lin[c[2]];
            out[3] = a / 255.0f;
        }
        return;
    }
    if (!isWideFormat(view.format)) {
        for (int x = 0; x < w; ++x, out += 4) {
            out[0] = out[1] = out[2] = 0.0f;
            out[3] = 1.0f;
        }
        return;
    }
    const int bpp = bytesPerPixel(view.format);
    for (int x = 0; x < w; ++x, p += bpp, out += 4) {
        float f[4];
        wideFloats(view, p, f);
        // The decision to keep a pixel uses alpha rounded to a byte: at a threshold of 128, a
        // float alpha of 0.5 rounds to 128 and is kept.
        int a = toByteF(f[3]);
        bool keep;
        if (alphaModeOf(alpha.mode) == AlphaMode::Binary) {
            keep = a >= alpha.threshold;
            f[3] = 1.0f;
        } else if (alphaModeOf(alpha.mode) == AlphaMode::Ignore) {
            keep = true;
            f[3] = 1.0f;
        } else {
            keep = !(a < 255 - alpha.snap && a <= alpha.snap);
        }
        if (!keep) {
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            continue;
        }
        // Colours are decoded from the float itself, not through the byte table, so 16-bit and
        // float sources are not cut down to 256 steps. Linear views already hold what the output
        // needs.
        if (!view.linear)
            for (int k = 0; k < 3; ++k)
                f[k] = float(decodeSrgb(double(f[k])));
        out[0] = f[0];
        out[1] = f[1];
        out[2] = f[2];
        out[3] = f[3];
    }
}

std::vector<uint32_t> toRgba8(const ImageView& view) {
    std::vector<uint32_t> out;
    if (isEmptyView(view)) return out;
    const size_t w = size_t(view.width);
    out.resize(w * size_t(view.height));
    // Full mode with snap 0 keeps partial alphas as they are; the threshold plays no part in this
    // mode.
    const AlphaSettings s{uint8_t(AlphaMode::Full), 128, 0};
    for (int y = 0; y < view.height; ++y)
        readRowRgba8(view, y, s, out.data() + size_t(y) * w);
    return out;
}

const float* srgbTables() {
    return tables().toLinear();
}
const float* srgbToLinearTable() {
    return srgbTables();
}
const float* srgbMidpoints() {
    return tables().midpoints();
}

int linearToSrgb8(float v) {
    const float* mid = tables().midpoints();
    // Values below the first midpoint give 0 and those from the last one up give 255, which is why
    // no clamp is needed. A value exactly on a midpoint takes the higher byte, and a NaN fails
    // each comparison and gives 0.
    int lo = 0, hi = 255;  // count of midpoints <= v
    while (lo < hi) {
        int m = (lo + hi) >> 1;
        if (mid[m] <= v)
            lo = m + 1;
        else
            hi = m;
    }
    return lo;
}

float fastCbrt(float x) {
    return detail::cubeRoot(x);
}

std::array<float, 4> rgbaToOklab(uint32_t c) {
    if (chanA(c) == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    const float* lin = tables().toLinear();
    float lab[3];
    detail::oklabOfLinear(lin[chanR(c)], lin[chanG(c)], lin[chanB(c)], lab);
    // Scaling L, a and b by alpha makes a sum of such vectors weight each colour by its opacity;
    // oklabToRgba divides the alpha out again.
    float alpha = chanA(c) / 255.0f;
    return {lab[0] * alpha, lab[1] * alpha, lab[2] * alpha, alpha};
}

std::array<float, 3> rgbToOklab(uint32_t c) {
    const float* lin = tables().toLinear();
    std::array<float, 3> lab;
    detail::oklabOfLinear(lin[chanR(c)], lin[chanG(c)], lin[chanB(c)], lab.data());
    return lab;
}

uint32_t oklabToRgba(const float v[4], uint32_t bitFormat) {
    float alpha = v[3];
    // The negated comparison makes a NaN alpha return 0 as well, and it keeps the divisor below
    // away from zero.
    if (!(alpha >= kLeastAlpha)) return 0;
    float c = std::min(alpha, 1.0f);
    float rgb[3];
    detail::linearOfOklab(v[0] / c, v[1] / c, v[2] / c, rgb);
    uint32_t r = uint32_t(linearToSrgb8(rgb[0]));
    uint32_t g = uint32_t(linearToSrgb8(rgb[1]));
    uint32_t b = uint32_t(linearToSrgb8(rgb[2]));
    uint32_t a = uint32_t(c * 255.0f + 0.5f);
    return roundToBitFormat(packRgba(r, g, b, a), bitFormat);
}

uint32_t roundToBitFormat(uint32_t c, uint32_t bitFormat) {
    uint32_t ch[4] = {chanR(c), chanG(c), chanB(c), chanA(c)};
    for (int k = 0; k < 4; ++k) {
        uint32_t n = (bitFormat >> (8 * k)) & 0xFF;
        if (n >= 8) continue;
        if (n == 0) {
            // A count of 0 drops the channel and reads it as full. For alpha this makes the pixel
            // opaque, even from an input alpha of 0.
            ch[k] = 255;
            if (k == 3) return packRgba(ch[0], ch[1], ch[2], 255);
            continue;
        }
        uint32_t L = (1u << n) - 1;
        // Rounds to the nearest level, then expands back to a byte. With 5 bits L is 31, so 200
        // gives (6200 + 127) / 255 = 24 and then (6120 + 15) / 31 = 197. Bytes 0 and 255 stay
        // exact.
        uint32_t q = (ch[k] * L + 127) / 255;
        ch[k] = (q * 255 + L / 2) / L;
    }
    // Alpha may have rounded down to 0, and a transparent pixel must carry no leftover colour.
    if (ch[3] == 0) return 0;
    return packRgba(ch[0], ch[1], ch[2], ch[3]);
}

void expandIndices(const uint8_t* indices, int64_t indexStride, int width, int height,
                   const Palette& palette, uint32_t* out, int64_t outStride) {
    if (!indices || !out || width <= 0 || height <= 0) return;
    // All 256 slots are filled, so the pixel loop can look up any index byte without a range
    // check.
    uint32_t table[256];
    for (size_t i = 0; i < 256; ++i)
        table[i] = i < palette.colors.size() ? palette.colors[i] : 0;
    if (indexStride == 0) indexStride = width;
    if (outStride == 0) outStride = width;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = indices + int64_t(y) * indexStride;
        uint32_t* dst = out + int64_t(y) * outStride;
        for (int x = 0; x < width; ++x)
            dst[x] = table[src[x]];
    }
}

}  // namespace vl
