// Remapping onto a palette: nearest colour, error diffusion and pattern
// dithering, with the adaptive strength masks they share with direct
// bit-depth reduction.
#include "remap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "contrast.h"
#include "dispatch.h"
#include "dither_detail.h"
#include "histogram.h"
#include "search.h"

namespace vl {

namespace {

using detail::report;
using detail::Searcher;
using detail::v4f;
using detail::v4i;
using detail::wrapMod;

using detail::kInvByte;
using detail::kPatternLength;

// A flat pixel whose metric-space point lies closer than 0.004 to its nearest
// entry counts as already on the palette (the adaptive mask gives it no
// dither): the squared distance in float, 1.6000002e-5.
constexpr float kOnPaletteDistance2 = 0.004f * 0.004f;
static_assert(kOnPaletteDistance2 == 1.6000002e-5f);

// One diffusion step's pieces, shared by both diffusion loops. The colour
// of a pixel moved by f x the error reaching it: lanes clamped to 0..1, NaN
// going to 0.
inline v4f adjustedColor(v4f px, float f, v4f error) {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    v4f v = px + f * error;
    v = v >= zero ? v : zero;
    return v > one ? one : v;
}

// Metric-space point of an adjusted colour with alpha A2 (all zero when A2
// is not positive); `weights` holds 1 and the chroma weight twice.
inline v4f queryPoint(v4f v, float A2, v4f weights, float alphaWeight) {
    v4f q = {0.0f, 0.0f, 0.0f, 0.0f};
    if (A2 > 0.0f) {
        q = detail::oklabOfLinear4(v[0], v[1], v[2]) * A2 * weights;
        q[3] = A2 * alphaWeight;
    }
    return q;
}

// The error a pixel passes on when it takes entry e (straight linear colour
// and alpha); alpha's own error only where alpha is diffused.
inline v4f entryError(v4f v, float A2, bool alphaHere, v4f e) {
    v4f err = v * A2 - e * e[3];
    err[3] = alphaHere ? A2 - e[3] : 0.0f;
    return err;
}

bool alphaDiffused(const Options& o) {
    return o.ditherAlpha && alphaModeOf(o.alphaMode) == AlphaMode::Full;
}

// Metric-space point of a packed colour.
inline void pointOfColor(uint32_t c, const RemapContext& ctx, float out[4]) {
    std::array<float, 4> o = rgbaToOklab(c);
    out[0] = o[0];
    out[1] = o[1] * ctx.chromaWeight;
    out[2] = o[2] * ctx.chromaWeight;
    out[3] = o[3] * ctx.alphaWeight;
}

// Metric-space point of a straight linear colour with alpha A.
inline void pointOfLinear(float r, float g, float b, float A, const RemapContext& ctx,
                          float out[4]) {
    if (!(A > 0.0f)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    float lab[3];
    linearRgbToOklab(r, g, b, lab);
    out[0] = lab[0] * A;
    out[1] = lab[1] * A * ctx.chromaWeight;
    out[2] = lab[2] * A * ctx.chromaWeight;
    out[3] = A * ctx.alphaWeight;
}

// Index of a packed colour through a per-call cache (index + 1, 0 = unknown).
inline int cachedNearest(uint32_t c, ColorMap<int>& cache, Searcher& search,
                         const RemapContext& ctx) {
    int& slot = cache.findOrInsert(c);
    if (slot == 0) {
        float q[4];
        pointOfColor(c, ctx, q);
        slot = search.nearest(q, chanA(c) == 255) + 1;
    }
    return slot - 1;
}

// The adaptive mask, made a band of rows at a time from the top: the
// strength byte of each pixel's local contrast, each written over the
// contrast it comes from; a flat pixel (contrast 0) is then decided by
// `flatZero`.
template <typename FlatZero>
struct MaskMaker {
    ImageView image;
    AlphaSettings alpha;
    FlatZero flatZero;
    ContrastBands contrast;
    uint8_t byContrast[256];
    ColorMap<uint8_t> cache;
    std::vector<uint32_t> row;

    MaskMaker(const ImageView& view, const AlphaSettings& a, FlatZero zero)
        : image(view),
          alpha(a),
          flatZero(zero),
          contrast(startContrastBands(view, a)),
          row(static_cast<size_t>(std::max(view.width, 0))) {
        for (int c = 0; c < 256; ++c) {
            float e = 1.0f - 0.8f * clampf(float(c - 16) / 64.0f, 0.0f, 1.0f);
            byContrast[c] = uint8_t(int(e * 255.0f + 0.5f));
        }
        cache.reset(10);
    }

    // The next `rows` rows of the mask into `out` (width x rows bytes).
    void next(int rows, uint8_t* out) {
        const int w = image.width, y0 = contrast.y;
        if (image.pixels) {
            nextContrastRows(contrast, rows, out, nullptr);
        } else {
            std::memset(out, 0, size_t(w) * size_t(rows));
            contrast.y += rows;
        }
        for (int r = 0; r < rows; ++r) {
            const int y = y0 + r;
            uint8_t* m = out + int64_t(r) * w;
            bool rowRead = false;
            uint32_t lastColor = 0;  // the last flat colour looked up, and its answer
            uint8_t lastAnswer = 0;
            for (int x = 0; x < w; ++x) {
                uint8_t c = m[x];
                m[x] = byContrast[c];
                if (c != 0) continue;
                if (!rowRead) {
                    readRowRgba8(image, y, alpha, row.data());
                    rowRead = true;
                }
                uint32_t px = row[size_t(x)];
                if (chanA(px) == 0) {
                    m[x] = 0;
                    continue;
                }
                if (px != lastColor || lastAnswer == 0) {
                    uint8_t& answer = cache.findOrInsert(px);
                    if (answer == 0) answer = flatZero(px) ? 2 : 1;
                    lastColor = px;
                    lastAnswer = answer;
                }
                if (lastAnswer == 2) m[x] = 0;
            }
        }
    }
};

template <typename FlatZero>
std::vector<uint8_t> maskFromContrast(const ImageView& image, const AlphaSettings& alpha,
                                      FlatZero flatZero) {
    const int w = std::max(image.width, 0), h = std::max(image.height, 0);
    std::vector<uint8_t> mask(size_t(w) * size_t(h));
    if (w == 0 || h == 0) return mask;
    MaskMaker<FlatZero> maker(image, alpha, flatZero);
    maker.next(h, mask.data());
    return mask;
}

// A flat colour already on the palette, for the remap's adaptive mask;
// through the searcher of the remap, so that the grid cells built for one
// serve the other.
struct OnPalette {
    const RemapContext* ctx;
    Searcher* search;
    bool operator()(uint32_t px) const {
        float q[4];
        pointOfColor(px, *ctx, q);
        float d2 = 0.0f;
        if (search->nearest(q, chanA(px) == 255, &d2) < 0) return false;
        return d2 < kOnPaletteDistance2;
    }
};

// The remap's adaptive mask row by row for a remap that visits the rows in
// order, made a band of about a megabyte at a time so that it never takes
// an image's worth of memory; every row is null without the mask.
struct MaskRows {
    std::unique_ptr<MaskMaker<OnPalette>> maker;
    std::vector<uint8_t> band;
    int first = 0, count = 0;  // the rows in `band`

    MaskRows(bool adaptive, const ImageView& image, const AlphaSettings& alpha,
             const RemapContext& ctx, Searcher& search) {
        if (!adaptive || image.width < 1 || image.height < 1) return;
        maker = std::make_unique<MaskMaker<OnPalette>>(image, alpha, OnPalette{&ctx, &search});
        const int rows = std::clamp((1 << 20) / image.width, 1, image.height);
        band.resize(size_t(rows) * size_t(image.width));
    }
    const uint8_t* row(int y) {
        if (!maker) return nullptr;
        const int w = maker->image.width;
        if (y >= first + count) {
            first = y;
            count = std::min(int(band.size() / size_t(w)), maker->image.height - y);
            maker->next(count, band.data());
        }
        return band.data() + int64_t(y - first) * w;
    }
};

// Builds the patterns of up to four colours side by side. Each pattern is a
// chain of sixteen dependent searches; interleaving independent chains lets
// the processor overlap them. Every pattern is the one patternWith builds.
struct PatternJob {
    uint32_t color;
    int level;
};

void patternBatch(const PatternJob* jobs, int n, float strength, bool ditherAlpha,
                  const RemapContext& ctx, Searcher& search, std::vector<uint8_t>& store,
                  uint32_t* offsets) {
    struct State {
        float r, g, b, A, target[3], F;
        bool dithA, opaque;
        float err[4];
        int cand[kPatternLength];
    };
    const float* lin = srgbToLinearTable();
    State st[4];
    for (int j = 0; j < n; ++j) {
        State& s = st[j];
        const uint32_t c = jobs[j].color, alphaByte = chanA(c);
        s.r = lin[chanR(c)];
        s.g = lin[chanG(c)];
        s.b = lin[chanB(c)];
        s.A = float(alphaByte) / 255.0f;
        s.target[0] = s.A * s.r;
        s.target[1] = s.A * s.g;
        s.target[2] = s.A * s.b;
        s.dithA = ditherAlpha && alphaByte != 255;
        s.opaque = alphaByte == 255;
        s.F = float(jobs[j].level) * strength / 7.0f;
        s.err[0] = s.err[1] = s.err[2] = s.err[3] = 0.0f;
    }
    for (int i = 0; i < kPatternLength; ++i) {
        for (int j = 0; j < n; ++j) {
            State& s = st[j];
            float ar = clampf(s.r + s.F * s.err[0], 0.0f, 1.0f);
            float ag = clampf(s.g + s.F * s.err[1], 0.0f, 1.0f);
            float ab = clampf(s.b + s.F * s.err[2], 0.0f, 1.0f);
            float aa = s.dithA ? clampf(s.A + s.F * s.err[3], 0.0f, 1.0f) : s.A;
            float q[4];
            pointOfLinear(ar, ag, ab, aa, ctx, q);
            int k = search.nearest(q, s.opaque);
            s.cand[i] = k;
            const Point4& e = ctx.linear[size_t(k)];
            s.err[0] += s.target[0] - e[0] * e[3];
            s.err[1] += s.target[1] - e[1] * e[3];
            s.err[2] += s.target[2] - e[2] * e[3];
            if (s.dithA) s.err[3] += s.A - e[3];
        }
    }
    for (int j = 0; j < n; ++j) {
        int* cand = st[j].cand;
        std::sort(cand, cand + kPatternLength, [&](int x, int y) {
            float lx = ctx.oklab[size_t(x)][0], ly = ctx.oklab[size_t(y)][0];
            if (lx != ly) return lx < ly;
            return x < y;
        });
        offsets[j] = uint32_t(store.size());
        for (int i = 0; i < kPatternLength; ++i)
            store.push_back(uint8_t(cand[i]));
    }
}

}  // namespace

RemapContext::RemapContext(const Palette& palette, const Options& options) {
    count = int32_t(std::min<size_t>(palette.colors.size(), 256));
    chromaWeight = vl::chromaWeight(options.balance);
    alphaWeight = vl::alphaWeight(options.alphaPriority);
    const float* lin = srgbToLinearTable();
    oklab.resize(size_t(count));
    linear.resize(size_t(count));
    std::vector<int32_t> opaqueIds, visibleIds, allIds;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t c = palette.colors[size_t(i)];
        std::array<float, 4> o = rgbaToOklab(c);
        oklab[size_t(i)] = {o[0], o[1] * chromaWeight, o[2] * chromaWeight, o[3] * alphaWeight};
        linear[size_t(i)] = {lin[chanR(c)], lin[chanG(c)], lin[chanB(c)], float(chanA(c)) / 255.0f};
        if (chanA(c) == 255) opaqueIds.push_back(i);
        if (chanA(c) > 0) visibleIds.push_back(i);
        allIds.push_back(i);
    }
    opaqueSet.build(oklab, !opaqueIds.empty()    ? opaqueIds
                           : !visibleIds.empty() ? visibleIds
                                                 : allIds);
    allSet.build(oklab, allIds);
    int32_t t = palette.transparentIndex;
    if (t >= 0 && t < count && chanA(palette.colors[size_t(t)]) == 0) {
        transparentIndex = t;
    } else {
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int k = allSet.nearest(zero);
        transparentIndex = k < 0 ? 0 : k;
    }
}

std::vector<uint8_t> adaptiveMask(const ImageView& image, const AlphaSettings& alpha,
                                  const RemapContext& ctx) {
    Searcher search(ctx);
    return maskFromContrast(image, alpha, OnPalette{&ctx, &search});
}

std::vector<uint8_t> adaptiveMaskBits(const ImageView& image, const AlphaSettings& alpha,
                                      uint32_t bitFormat) {
    return maskFromContrast(image, alpha,
                            [&](uint32_t px) { return roundToBitFormat(px, bitFormat) == px; });
}

uint32_t patternCandidates(uint32_t color, int level, float strength, bool ditherAlpha,
                           const RemapContext& ctx, std::vector<uint8_t>& store) {
    if (ctx.count == 0) {  // nothing to choose from: sixteen times entry 0
        store.insert(store.end(), kPatternLength, uint8_t(0));
        return uint32_t(store.size() - kPatternLength);
    }
    Searcher search(ctx);
    const PatternJob job{color, level};
    uint32_t offset = 0;
    patternBatch(&job, 1, strength, ditherAlpha, ctx, search, store, &offset);
    return offset;
}

bool remapNearest(const ImageView& image, const RemapContext& ctx, const Options& options,
                  uint8_t* out, int64_t outStride, const ProgressFn& progress) {
    if (ctx.count == 0) return false;
    const AlphaSettings alpha = alphaSettingsOf(options);
    Searcher search(ctx);
    const int w = image.width, h = image.height;
    const uint8_t transparent = uint8_t(ctx.transparentIndex);
    ColorMap<int> cache;
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0 && !report(progress, float(y) / float(h))) return false;
        readRowRgba8(image, y, alpha, row.data());
        uint8_t* o = out + int64_t(y) * outStride;
        uint32_t last = 0;
        uint8_t lastIndex = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t c = row[size_t(x)];
            if (chanA(c) == 0) {
                o[x] = transparent;
                continue;
            }
            if (c != last) {
                last = c;
                lastIndex = uint8_t(cachedNearest(c, cache, search, ctx));
            }
            o[x] = lastIndex;
        }
    }
    return report(progress, 1.0f);
}

VL_CLONES bool remapDiffusion(const ImageView& image, const RemapContext& ctx,
                              const Options& options, uint8_t* out, int64_t outStride,
                              const ProgressFn& progress) {
    if (ctx.count == 0) return false;
    const AlphaSettings alpha = alphaSettingsOf(options);
    Searcher search(ctx);
    if (search.grid.usable) search.grid.buildSureRadii(ctx.opaqueSet);
    const int w = image.width, h = image.height;
    const std::vector<KernelTap> taps = diffusionKernel(options.dither);
    MaskRows mask(options.adaptive, image, alpha, ctx, search);
    const float strength = clampf(options.ditherStrength, 0.0f, 1.0f);
    const bool diffuseAlpha = alphaDiffused(options);
    const uint8_t transparent = uint8_t(ctx.transparentIndex);
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const v4f weights = {1.0f, ctx.chromaWeight, ctx.chromaWeight, 0.0f};
    std::vector<v4f> entryLinear(ctx.linear.size());
    for (size_t i = 0; i < ctx.linear.size(); ++i) {
        const Point4& e = ctx.linear[i];
        entryLinear[i] = v4f{e[0], e[1], e[2], e[3]};
    }

    // Kernels whose only tap in the current row is the next pixel's let each
    // pixel guess its entry before the search: the guess decides the error
    // sent ahead, so the next pixel can start at once, and the search only
    // confirms it (or, when it differs, the error is taken again from the
    // entry found). The guess is the entry last found in the same cell of a
    // 128 x 128 x 128 grid over the adjusted linear colour, or else in the
    // same cell of a 32 x 32 x 32 one.
    bool guessAhead = !taps.empty() && taps[0].dx == 1 && taps[0].dy == 0 &&
                      (taps.size() == 3 || taps.size() == 4);
    for (size_t t = 1; t < taps.size(); ++t)
        guessAhead = guessAhead && taps[t].dy > 0;
    // Their loop is their own and not the shared row loop: it keeps the
    // error sent ahead and the taps below in registers, which the shared
    // loop's general spreading cannot.
    if (guessAhead) {
        detail::ErrorRows rows(w, taps);
        std::vector<float> line(static_cast<size_t>(w) * 4);
        std::vector<uint8_t> guess(size_t(1) << 21, 0xFF), coarseGuess(size_t(1) << 15, 0);
        const float w0 = taps[0].weight;
        const v4f cells = {127.99f, 127.99f, 127.99f, 0.0f};
        for (int y = 0; y < h; ++y) {
            if (y % 16 == 0 && !report(progress, float(y) / float(h))) return false;
            readRowLinear(image, y, alpha, line.data());
            const bool reversed = options.serpentine && (y & 1);
            const int step = reversed ? -1 : 1;
            const uint8_t* m = mask.row(y);
            uint8_t* o = out + int64_t(y) * outStride;
            v4f* const here = rows.rows[0] + 2;
            // The taps below, as cells of column 0 of their rows.
            const bool threeBelow = taps.size() == 4;
            v4f* below[3];
            float belowWeight[3] = {0.0f, 0.0f, 0.0f};
            for (size_t t = 1; t < taps.size(); ++t) {
                below[t - 1] = rows.rows[taps[t].dy] + 2 + step * taps[t].dx;
                belowWeight[t - 1] = taps[t].weight;
            }
            v4f carry = zero;
            bool haveCarry = false;
            for (int i = 0; i < w; ++i) {
                const int x = reversed ? w - 1 - i : i;
                v4f px;
                std::memcpy(&px, &line[size_t(x) * 4], sizeof px);
                const float A = px[3];
                if (!(A > 0.0f)) {
                    o[x] = transparent;
                    haveCarry = false;
                    continue;
                }
                const float f = m ? strength * (float(m[x]) * kInvByte) : strength;
                const v4f v = adjustedColor(px, f, haveCarry ? carry : here[x]);
                const bool alphaHere = diffuseAlpha && A < 1.0f;
                const float A2 = alphaHere ? v[3] : A;
                const v4i c = __builtin_convertvector(v * cells, v4i);
                uint8_t& slot = guess[(size_t(c[0]) << 14) | (size_t(c[1]) << 7) | size_t(c[2])];
                uint8_t& coarseSlot = coarseGuess[(size_t(c[0] >> 2) << 10) |
                                                  (size_t(c[1] >> 2) << 5) | size_t(c[2] >> 2)];
                const int guessed = slot != 0xFF ? slot : coarseSlot;
                v4f err = entryError(v, A2, alphaHere, entryLinear[size_t(guessed)]);
                v4f ahead = here[x + step] + err * w0;

                const v4f q = queryPoint(v, A2, weights, ctx.alphaWeight);
                const bool opaque = A >= 1.0f;
                int k = guessed;
                if (!opaque || !search.grid.surelyNearest(q, k)) k = search.nearest(q, opaque);
                slot = uint8_t(k);
                coarseSlot = uint8_t(k);
                if (k != guessed) {
                    err = entryError(v, A2, alphaHere, entryLinear[size_t(k)]);
                    ahead = here[x + step] + err * w0;
                }
                o[x] = uint8_t(k);
                carry = ahead;
                haveCarry = true;
                below[0][x] += err * belowWeight[0];
                below[1][x] += err * belowWeight[1];
                if (threeBelow) below[2][x] += err * belowWeight[2];
            }
            rows.nextRow();
        }
        return report(progress, 1.0f);
    }

    // Every other kernel through the shared row loop.
    int repeats = w;  // pixels of the last row that took the previous pixel's entry
    int last = 0;
    bool tryLast = false;
    uint8_t* o = out;
    return detail::diffuseRows(
        image, alpha, options.serpentine, taps, [&](int y) { return mask.row(y); }, strength,
        progress,
        [&](int y) __attribute__((always_inline)) {
            o = out + int64_t(y) * outStride;
            last = 0;
            tryLast = 2 * repeats > w;
            repeats = 0;
        },
        [&](int x) __attribute__((always_inline)) { o[x] = transparent; },
        [&](int x, v4f px, float f, v4f error) __attribute__((always_inline)) {
            const float A = px[3];
            const v4f v = adjustedColor(px, f, error);
            const bool alphaHere = diffuseAlpha && A < 1.0f;
            const float A2 = alphaHere ? v[3] : A;
            const v4f q = queryPoint(v, A2, weights, ctx.alphaWeight);
            // On flat renders neighbouring pixels mostly map to the same
            // entry: when the last one is certainly the nearest, the search
            // is skipped and the next pixel's error need not wait for it.
            // Rows where that was rare (photographs) skip the test itself.
            const bool opaque = A >= 1.0f;
            int k = last;
            if (!tryLast || !opaque || !search.grid.surelyNearest(q, k))
                k = search.nearest(q, opaque);
            repeats += k == last;
            last = k;
            o[x] = uint8_t(k);
            return entryError(v, A2, alphaHere, entryLinear[size_t(k)]);
        });
}

bool remapOrdered(const ImageView& image, const RemapContext& ctx, const Options& options,
                  uint8_t* out, int64_t outStride, const ProgressFn& progress) {
    if (ctx.count == 0) return false;
    const AlphaSettings alpha = alphaSettingsOf(options);
    Searcher search(ctx);
    const int w = image.width, h = image.height;
    const ThresholdMatrix matrix = thresholdMatrix(options.dither);
    const int64_t n = matrix.size;
    MaskRows mask(options.adaptive, image, alpha, ctx, search);
    const float strength = clampf(options.ditherStrength, 0.0f, 1.0f);
    const bool diffuseAlpha = alphaDiffused(options);
    const uint8_t transparent = uint8_t(ctx.transparentIndex);
    ColorMap<int> nearestCache;
    ColorMap<uint32_t> patternCache[8];
    std::vector<uint8_t> store;
    std::vector<PatternJob> jobs;
    const uint32_t kPendingPattern = 0xFFFFFFFFu;
    std::vector<uint32_t> row(static_cast<size_t>(w));
    // Threshold slot (0..15) per matrix column of the current row.
    std::vector<uint8_t> slots(static_cast<size_t>(n));

    for (int y = 0; y < h; ++y) {
        if (y % 16 == 0 && !report(progress, float(y) / float(h))) return false;
        readRowRgba8(image, y, alpha, row.data());
        const int64_t my = wrapMod(int64_t(options.patternOffsetY) + y, n);
        for (int64_t j = 0; j < n; ++j) {
            float t = matrix.values[size_t(j + n * my)];
            slots[size_t(j)] =
                uint8_t(std::min(int(t * float(kPatternLength)), kPatternLength - 1));
        }
        const int64_t mx0 = wrapMod(int64_t(options.patternOffsetX), n);
        const uint8_t* m = mask.row(y);
        uint8_t* o = out + int64_t(y) * outStride;
        auto levelAt = [&](int x) { return m ? (int(m[x]) * 7 + 127) / 255 : 7; };
        const bool patterned = strength > 0.0f;
        // First the patterns this row lacks, built in groups, then the
        // indices.
        jobs.clear();
        for (int x = 0; x < w && patterned; ++x) {
            const uint32_t c = row[size_t(x)];
            const int level = levelAt(x);
            if (chanA(c) == 0 || level == 0) continue;
            uint32_t& slot = patternCache[level].findOrInsert(c);
            if (slot == 0) {
                slot = kPendingPattern;
                jobs.push_back({c, level});
            }
        }
        for (size_t j = 0; j < jobs.size(); j += 4) {
            const int count = int(std::min<size_t>(4, jobs.size() - j));
            uint32_t offsets[4];
            patternBatch(&jobs[j], count, strength, diffuseAlpha, ctx, search, store, offsets);
            for (int k = 0; k < count; ++k)
                patternCache[jobs[j + size_t(k)].level].findOrInsert(jobs[j + size_t(k)].color) =
                    offsets[k] + 1;
        }
        for (int x = 0; x < w; ++x) {
            const uint32_t c = row[size_t(x)];
            if (chanA(c) == 0) {
                o[x] = transparent;
                continue;
            }
            const int level = levelAt(x);
            if (level == 0 || !patterned) {
                o[x] = uint8_t(cachedNearest(c, nearestCache, search, ctx));
                continue;
            }
            const uint32_t offset = *patternCache[level].find(c) - 1;
            o[x] = store[offset + slots[size_t((mx0 + x) % n)]];
        }
    }
    return report(progress, 1.0f);
}

bool remap(const ImageView& image, const Palette& palette, const Options& options, uint8_t* out,
           int64_t outStride, const ProgressFn& progress) {
    if (isEmptyView(image) || palette.colors.empty() || !out) return false;
    if (outStride != 0 && outStride < image.width) return false;
    return remap(image, RemapContext(palette, options), options, out, outStride, progress);
}

bool remap(const ImageView& image, const RemapContext& ctx, const Options& options, uint8_t* out,
           int64_t outStride, const ProgressFn& progress) {
    if (isEmptyView(image) || ctx.count == 0 || !out) return false;
    if (outStride == 0) outStride = image.width;
    if (outStride < image.width) return false;  // rows would overlap or run backwards
    const float strength = clampf(options.ditherStrength, 0.0f, 1.0f);
    if (options.dither == 0 || !(strength > 0.0f) || ctx.count == 1)
        return remapNearest(image, ctx, options, out, outStride, progress);
    if (isOrderedDither(options.dither))
        return remapOrdered(image, ctx, options, out, outStride, progress);
    return remapDiffusion(image, ctx, options, out, outStride, progress);
}

}  // namespace vl
