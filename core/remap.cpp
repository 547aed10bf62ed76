// Remapping onto a palette: nearest colour, error diffusion and pattern
// dithering, with the adaptive strength masks they share with direct
// bit-depth reduction.
#include "remap.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dispatch.h"
#include "dither_detail.h"
#include "histogram.h"

namespace vl {

namespace {

using detail::report;
using detail::v4f;
using detail::v4i;
using detail::wrapMod;

using detail::kInvByte;
using detail::kPatternLength;

constexpr float kFarAway = 1e30f;  // padding: its squared distance is infinite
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

// Merges four lanes of (distance, index) into the first minimum: smallest
// distance, then smallest index. Returns the lane's pair through the refs.
inline void firstMinimum(v4f d, v4i id, float& best, int& bestId) {
    v4f d2 = __builtin_shufflevector(d, d, 2, 3, 0, 1);
    v4i id2 = __builtin_shufflevector(id, id, 2, 3, 0, 1);
    v4i take = (d2 < d) | ((d2 == d) & (id2 < id));
    d = take ? d2 : d;
    id = take ? id2 : id;
    d2 = __builtin_shufflevector(d, d, 1, 0, 3, 2);
    id2 = __builtin_shufflevector(id, id, 1, 0, 3, 2);
    take = (d2 < d) | ((d2 == d) & (id2 < id));
    d = take ? d2 : d;
    id = take ? id2 : id;
    best = d[0];
    bestId = id[0];
}

bool alphaDiffused(const Options& o) {
    return o.ditherAlpha && alphaModeOf(o.alphaMode) == AlphaMode::Full;
}

// Exact nearest entry of one search set, laid out for speed: the set's
// sorted order in structure-of-arrays form, padded to blocks of four, and a
// distance loop over whole blocks. Each lane keeps its own first minimum
// (smallest distance, then smallest palette index) and the lanes are merged
// at the end, so the answer is that of ColorSearch::nearest: the squared
// distances are computed with the same operations in the same order, and a
// block is skipped only when its gap along the sort axis alone exceeds the
// best distance, which no entry of it can then reach or tie.
struct FastSet {
    int32_t axis = 0;
    int32_t count = 0;
    int32_t blocks = 0;
    std::vector<float> keys;  // sort-axis component per position, padded
    std::vector<v4f> comp;    // blocks x 4 components: comp[block * 4 + k]
    std::vector<v4i> ids;     // palette index per lane, INT_MAX on padding

    void build(const ColorSearch& set) {
        axis = set.axis;
        count = int32_t(set.ids.size());
        blocks = (count + 3) / 4;
        keys.assign(size_t(blocks) * 4, kFarAway);
        comp.assign(size_t(blocks) * 4, v4f{kFarAway, kFarAway, kFarAway, kFarAway});
        ids.assign(size_t(blocks), v4i{INT_MAX, INT_MAX, INT_MAX, INT_MAX});
        for (int32_t i = 0; i < count; ++i) {
            keys[size_t(i)] = set.keys[size_t(i)];
            for (int k = 0; k < 4; ++k)
                comp[size_t(i / 4) * 4 + size_t(k)][i % 4] = set.points[size_t(i)][size_t(k)];
            ids[size_t(i / 4)][i % 4] = set.ids[size_t(i)];
        }
    }

    int nearest(const float q[4], float* bestDistance2) const {
        if (count == 0) return -1;
        const float a = q[axis];
        const int p = int(std::lower_bound(keys.begin(), keys.begin() + count, a) - keys.begin());
        const v4f q0 = {q[0], q[0], q[0], q[0]}, q1 = {q[1], q[1], q[1], q[1]};
        const v4f q2 = {q[2], q[2], q[2], q[2]}, q3 = {q[3], q[3], q[3], q[3]};
        float best = kSearchStartDistance2;
        v4f vbest = {best, best, best, best};
        v4i vid = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
        auto visit = [&](int b) {
            const v4f* c = &comp[size_t(b) * 4];
            v4f d0 = q0 - c[0], d1 = q1 - c[1], d2 = q2 - c[2], d3 = q3 - c[3];
            v4f d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
            v4i id = ids[size_t(b)];
            v4i take = (d < vbest) | ((d == vbest) & (id < vid));
            vbest = take ? d : vbest;
            vid = take ? id : vid;
            v4f m = vbest < __builtin_shufflevector(vbest, vbest, 2, 3, 0, 1)
                        ? vbest
                        : __builtin_shufflevector(vbest, vbest, 2, 3, 0, 1);
            best = std::min(m[0], m[1]);
        };
        const int start = std::min(p / 4, blocks - 1);
        visit(start);
        int up = start + 1, down = start - 1;
        bool upAlive = up < blocks, downAlive = down >= 0;
        while (upAlive || downAlive) {
            if (upAlive) {
                float g = keys[size_t(up) * 4] - a;
                if (g * g > best) {
                    upAlive = false;
                } else {
                    visit(up);
                    upAlive = ++up < blocks;
                }
            }
            if (downAlive) {
                float g = a - keys[size_t(down) * 4 + 3];
                if (g * g > best) {
                    downAlive = false;
                } else {
                    visit(down);
                    downAlive = --down >= 0;
                }
            }
        }
        float bestOut;
        int result;
        firstMinimum(vbest, vid, bestOut, result);
        if (result == INT_MAX) {
            // Only a query with NaN or infinite components compares with
            // nothing; answer the lowest index like ColorSearch does.
            result = INT_MAX;
            for (int b = 0; b < blocks; ++b)
                for (int l = 0; l < 4; ++l)
                    result = std::min(result, int(ids[size_t(b)][l]));
        }
        if (bestDistance2) *bestDistance2 = bestOut;
        return result;
    }
};

// Nearest entry for queries that share one alpha value with every entry of
// a set (opaque pixels against the opaque entries), where the distance
// reduces to L, a and b. The query space is cut into cubic cells; each cell
// lists, once it is first queried, the entries that could be nearest to any
// point in it: U is the smallest over the entries of their largest distance
// to the cell, and an entry stays only when its smallest distance to the
// cell does not exceed U. The bounds are taken in double on a slightly
// enlarged cell with a relative margin far above the rounding of the single-
// precision distances, so an entry left out is strictly farther than the
// best listed one, and the listed ones are compared with the same
// operations and tie rule as everywhere else.
struct GridSet {
    bool usable = false;
    float alpha = 0.0f;  // the shared fourth component
    float origin[3] = {0, 0, 0};
    float invCell = 0.0f;
    double cell = 0.0;
    int dims[3] = {0, 0, 0};
    std::vector<Point4> entries;
    std::vector<int32_t> entryIds;
    std::vector<double> coords[3];                // the entries' L, a and b, one array each
    std::vector<double> scratchNear, scratchFar;  // per entry, while building a cell
    v4f originV = {0, 0, 0, 0};
    v4f dimsV = {0, 0, 0, 0};
    size_t strideL = 0;
    struct Cell {
        int32_t first = -1;  // first block of the cell's list, -1 = not built
        int32_t blocks = 0;
    };
    std::vector<Cell> cells;
    std::vector<v4f> comp;  // 3 per block: L, a, b lanes
    std::vector<v4i> ids;

    void build(const ColorSearch& set, float chroma) {
        usable = false;
        if (set.ids.empty()) return;
        alpha = set.points[0][3];
        for (const Point4& p : set.points)
            if (p[3] != alpha) return;
        entries = set.points;
        entryIds = set.ids;
        for (int k = 0; k < 3; ++k) {
            coords[k].resize(entries.size());
            for (size_t i = 0; i < entries.size(); ++i)
                coords[k][i] = entries[i][size_t(k)];
        }
        // The gamut of clamped linear RGB in Oklab, with room to spare, and
        // every entry.
        double lo[3] = {-0.01, -0.30 * chroma, -0.36 * chroma};
        double hi[3] = {1.01, 0.33 * chroma, 0.25 * chroma};
        for (const Point4& p : entries) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], double(p[size_t(k)]) - 0.01);
                hi[k] = std::max(hi[k], double(p[size_t(k)]) + 0.01);
            }
        }
        cell = 1.0 / 40.0;
        invCell = 40.0f;
        size_t total = 1;
        for (int k = 0; k < 3; ++k) {
            origin[k] = float(lo[k]);
            dims[k] = int(std::ceil((hi[k] - double(origin[k])) / cell)) + 1;
            total *= size_t(dims[k]);
        }
        if (total > (size_t(1) << 20)) return;  // extreme entries: keep the sorted search
        cells.assign(total, Cell{});
        originV = v4f{origin[0], origin[1], origin[2], 0.0f};
        dimsV = v4f{float(dims[0]), float(dims[1]), float(dims[2]), 1.0f};
        strideL = size_t(dims[1]) * size_t(dims[2]);
        comp.clear();
        ids.clear();
        usable = true;
    }

    // Per palette index, what it takes to be sure the entry is the one the
    // search answers for a query: its kNear closest other entries, against
    // which the query's distances are compared with the search's own
    // operations and tie rule, and a squared radius beyond which none of the
    // others can come: less than a quarter of the squared distance to the
    // closest entry not among them (within half that distance, every such
    // entry is farther by the triangle inequality), with a margin far above
    // the rounding of the single-precision distances on both sides.
    // Radius -1 for indices outside the set.
    static constexpr int kNear = 8;
    static constexpr int kNearBlocks = kNear / 4;
    struct Sure {
        v4f point = {0, 0, 0, 0};   // the entry's metric-space point
        v4f comp[kNearBlocks * 3];  // its closest entries: L, a, b lanes per block
        v4i tieWins[kNearBlocks];   // -1 in lanes whose entry has a higher index
        float radius2 = -1.0f;
    };
    std::vector<Sure> sure;  // per palette index

    void buildSureRadii(const ColorSearch& set) {
        int32_t top = 0;
        for (int32_t id : set.ids)
            top = std::max(top, id + 1);
        Sure blank;
        for (v4f& c : blank.comp)
            c = v4f{kFarAway, kFarAway, kFarAway, kFarAway};
        for (v4i& t : blank.tieWins)
            t = v4i{-1, -1, -1, -1};
        sure.assign(size_t(top), blank);
        const size_t n = set.ids.size();
        std::vector<std::pair<double, size_t>> others;
        for (size_t i = 0; i < n; ++i) {
            const Point4& p = set.points[i];
            others.clear();
            for (size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                double d = 0.0;
                for (int k = 0; k < 3; ++k) {
                    double t = double(p[size_t(k)]) - double(set.points[j][size_t(k)]);
                    d += t * t;
                }
                others.push_back({d, j});
            }
            const size_t nearCount = std::min<size_t>(kNear, others.size());
            std::partial_sort(others.begin(), others.begin() + nearCount, others.end());
            Sure& s = sure[size_t(set.ids[i])];
            for (size_t t = 0; t < nearCount; ++t) {
                const size_t j = others[t].second, b = t / 4;
                for (int k = 0; k < 3; ++k)
                    s.comp[b * 3 + size_t(k)][t % 4] = set.points[j][size_t(k)];
                s.tieWins[b][t % 4] = set.ids[i] < set.ids[j] ? -1 : 0;
            }
            float r = __builtin_inff();
            if (others.size() > nearCount) {
                double closest = others[nearCount].first;
                for (size_t t = nearCount + 1; t < others.size(); ++t)
                    closest = std::min(closest, others[t].first);
                const double radius2 = closest * 0.25 * (1.0 - 1e-4) - 1e-30;
                r = radius2 > 0.0 ? float(radius2) : -1.0f;
                if (r > 0.0f && double(r) > radius2) r = std::nextafter(r, 0.0f);
            }
            s.radius2 = r;
            s.point = v4f{p[0], p[1], p[2], p[3]};
        }
    }

    // True when entry `k` is certainly the nearest of the set to `q`, so the
    // search would answer `k` (always false before buildSureRadii).
    __attribute__((always_inline)) bool surelyNearest(v4f q, int k) const {
        if (!usable || q[3] != alpha || size_t(k) >= sure.size()) return false;
        const Sure& s = sure[size_t(k)];
        const v4f d = q - s.point;
        const float dk = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(dk < s.radius2)) return false;
        const v4f q0 = __builtin_shufflevector(q, q, 0, 0, 0, 0);
        const v4f q1 = __builtin_shufflevector(q, q, 1, 1, 1, 1);
        const v4f q2 = __builtin_shufflevector(q, q, 2, 2, 2, 2);
        const v4f vk = {dk, dk, dk, dk};
        v4i wins = {-1, -1, -1, -1};
        for (int b = 0; b < kNearBlocks; ++b) {
            const v4f* e = &s.comp[b * 3];
            const v4f d0 = q0 - e[0], d1 = q1 - e[1], d2 = q2 - e[2];
            const v4f dj = d0 * d0 + d1 * d1 + d2 * d2;
            wins &= (vk < dj) | ((vk == dj) & s.tieWins[b]);
        }
#if VL_SSE2
        return __builtin_ia32_movmskps(__builtin_bit_cast(v4f, wins)) == 15;
#else
        return (wins[0] & wins[1] & wins[2] & wins[3]) != 0;
#endif
    }

    void buildCell(size_t index, v4i c) {
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            double start = double(origin[k]) + double(c[k]) * cell;
            lo[k] = start - cell * 1e-3;
            hi[k] = start + cell * (1.0 + 1e-3);
        }
        const size_t n = entries.size();
        std::vector<double>& nearSq = scratchNear;
        std::vector<double>& farSq = scratchFar;
        nearSq.resize(n);
        farSq.resize(n);
        // Per axis, the distance outside the cell is whichever of lo - v and
        // v - hi is positive (they cannot both be), and the farthest side is
        // the larger of v - lo and hi - v; written without branches so that
        // the loop runs on vectors, with the same values as the plain
        // definitions.
        for (size_t i = 0; i < n; ++i) {
            double dn = 0.0, df = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double v = coords[k][i];
                const double near = std::max(lo[k] - v, 0.0) + std::max(v - hi[k], 0.0);
                const double far = std::max(v - lo[k], hi[k] - v);
                dn += near * near;
                df += far * far;
            }
            nearSq[i] = dn;
            farSq[i] = df;
        }
        double bound = 1e300;
        for (size_t i = 0; i < n; ++i)
            bound = std::min(bound, farSq[i]);
        bound = bound * (1.0 + 1e-4);
        std::vector<size_t> listed;
        for (size_t i = 0; i < n; ++i)
            if (nearSq[i] <= bound) listed.push_back(i);
        // A listed entry j is dropped when one of the few entries nearest
        // to the whole cell beats it everywhere in the cell: the difference
        // of squared distances |x - j|^2 - |x - i|^2 is linear in x, so its
        // least value over the box is at a corner, and it must exceed a
        // margin far above the rounding of the float distances (relative
        // 4e-7 of the larger of them). Such a j can never be the nearest,
        // nor tie it, at any point of the cell.
        std::vector<size_t> best = listed;
        const size_t kBeaters = std::min<size_t>(4, best.size());
        std::partial_sort(best.begin(), best.begin() + kBeaters, best.end(),
                          [&](size_t a, size_t b) {
                              return farSq[a] < farSq[b] || (farSq[a] == farSq[b] && a < b);
                          });
        auto beaten = [&](size_t j) {
            for (size_t t = 0; t < kBeaters; ++t) {
                const size_t i = best[t];
                if (i == j) continue;
                double least = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double ei = entries[i][size_t(k)], ej = entries[j][size_t(k)];
                    const double slope = 2.0 * (ei - ej);
                    least += slope * (slope > 0 ? lo[k] : hi[k]) + (ej * ej - ei * ei);
                }
                if (least > 1e-6 * (farSq[i] + farSq[j]) + 1e-30) return true;
            }
            return false;
        };
        cells[index].first = int32_t(ids.size());
        int lane = 4;
        for (size_t i : listed) {
            if (beaten(i)) continue;
            if (lane == 4) {
                for (int k = 0; k < 3; ++k)
                    comp.push_back(v4f{kFarAway, kFarAway, kFarAway, kFarAway});
                ids.push_back(v4i{INT_MAX, INT_MAX, INT_MAX, INT_MAX});
                lane = 0;
            }
            const size_t b = ids.size() - 1;
            for (int k = 0; k < 3; ++k)
                comp[b * 3 + size_t(k)][lane] = entries[i][size_t(k)];
            ids[b][lane] = entryIds[i];
            ++lane;
        }
        cells[index].blocks = int32_t(ids.size()) - cells[index].first;
    }

    // Palette index, or -1 when the query lies outside the grid or has
    // another alpha (the caller then uses the sorted search).
    __attribute__((always_inline)) int nearest(v4f q, float* bestDistance2) {
        if (!usable || q[3] != alpha) return -1;
        const v4f t = (q - originV) * invCell;
        const v4i inside = (t >= 0.0f) & (t < dimsV);
        if (!(inside[0] & inside[1] & inside[2])) return -1;
        const v4i c = __builtin_convertvector(t, v4i);
        const size_t index = size_t(c[0]) * strideL + size_t(c[1]) * size_t(dims[2]) + size_t(c[2]);
        if (cells[index].first < 0) buildCell(index, c);
        const v4f q0 = __builtin_shufflevector(q, q, 0, 0, 0, 0);
        const v4f q1 = __builtin_shufflevector(q, q, 1, 1, 1, 1);
        const v4f q2 = __builtin_shufflevector(q, q, 2, 2, 2, 2);
        const float inf = __builtin_inff();
        v4f vbest = {inf, inf, inf, inf};
        v4i vid = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
        const int first = cells[index].first, end = first + cells[index].blocks;
        for (int b = first; b < end; ++b) {
            const v4f* e = &comp[size_t(b) * 3];
            v4f d0 = q0 - e[0], d1 = q1 - e[1], d2 = q2 - e[2];
            // The fourth difference is exactly 0 and adding 0 changes nothing.
            v4f d = d0 * d0 + d1 * d1 + d2 * d2;
            v4i id = ids[size_t(b)];
            v4i take = (d < vbest) | ((d == vbest) & (id < vid));
            vbest = take ? d : vbest;
            vid = take ? id : vid;
        }
        float bestOut;
        int result;
        firstMinimum(vbest, vid, bestOut, result);
        if (result == INT_MAX) return -1;
        if (bestDistance2) *bestDistance2 = bestOut;
        return result;
    }
};

// Both search sets of a context, in fast form. Lives for one call on one
// thread: the grid fills its cells as they are queried.
struct Searcher {
    FastSet opaque;
    FastSet all;
    GridSet grid;
    explicit Searcher(const RemapContext& ctx) {
        opaque.build(ctx.opaqueSet);
        all.build(ctx.allSet);
        grid.build(ctx.opaqueSet, ctx.chromaWeight);
    }
    __attribute__((always_inline)) int nearest(v4f q, bool opaqueColor, float* d2 = nullptr) {
        if (opaqueColor) {
            int k = grid.nearest(q, d2);
            if (k >= 0) return k;
        }
        float qa[4] = {q[0], q[1], q[2], q[3]};
        return opaqueColor ? opaque.nearest(qa, d2) : all.nearest(qa, d2);
    }
    int nearest(const float q[4], bool opaqueColor, float* d2 = nullptr) {
        return nearest(v4f{q[0], q[1], q[2], q[3]}, opaqueColor, d2);
    }
};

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

// Strength byte of a local-contrast value; a flat pixel (contrast 0) is
// then decided by `flatZero`.
template <typename FlatZero>
std::vector<uint8_t> maskFromContrast(const ImageView& image, const AlphaSettings& alpha,
                                      FlatZero flatZero) {
    ContrastMaps maps = localContrast(image, alpha, true, false);
    const int w = image.width, h = image.height;
    std::vector<uint8_t> mask(size_t(w) * size_t(h));
    uint8_t byContrast[256];
    for (int c = 0; c < 256; ++c) {
        float e = 1.0f - 0.8f * clampf(float(c - 16) / 64.0f, 0.0f, 1.0f);
        byContrast[c] = uint8_t(int(e * 255.0f + 0.5f));
    }
    ColorMap<uint8_t> cache;
    cache.reset(10);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const uint8_t* contrast = maps.maxDiff.data() + int64_t(y) * w;
        uint8_t* m = mask.data() + int64_t(y) * w;
        bool rowRead = false;
        uint32_t lastColor = 0;  // the last flat colour looked up, and its answer
        uint8_t lastAnswer = 0;
        for (int x = 0; x < w; ++x) {
            uint8_t c = contrast[x];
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
    return mask;
}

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

bool isOrderedDither(uint8_t code) {
    return uint8_t(code - 9) <= 3;
}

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
            return make({{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8.0f);
        default:
            return make({{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16.0f);
    }
}

std::vector<int32_t> bayerMatrix(int n) {
    if (n <= 1) return {0};
    std::vector<int32_t> half = bayerMatrix(n / 2);
    const int h = n / 2;
    std::vector<int32_t> m(size_t(n) * size_t(n));
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < h; ++j) {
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
    for (size_t i = 0; i < bayer.size(); ++i)
        t.values[i] = (float(bayer[i]) + 0.5f) / cells;
    return t;
}

namespace {

// The adaptive mask through the searcher of the remap that uses it, so that
// the grid cells built for one serve the other.
std::vector<uint8_t> maskWith(const ImageView& image, const AlphaSettings& alpha,
                              const RemapContext& ctx, Searcher& search) {
    return maskFromContrast(image, alpha, [&](uint32_t px) {
        float q[4];
        pointOfColor(px, ctx, q);
        float d2 = 0.0f;
        if (search.nearest(q, chanA(px) == 255, &d2) < 0) return false;
        return d2 < kOnPaletteDistance2;
    });
}

}  // namespace

std::vector<uint8_t> adaptiveMask(const ImageView& image, const AlphaSettings& alpha,
                                  const RemapContext& ctx) {
    Searcher search(ctx);
    return maskWith(image, alpha, ctx, search);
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
    std::vector<uint8_t> mask;
    if (options.adaptive) mask = maskWith(image, alpha, ctx, search);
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

    detail::ErrorRows rows(w, taps);
    std::vector<float> line(static_cast<size_t>(w) * 4);

    // Kernels whose only tap in the current row is the next pixel's let each
    // pixel guess its entry before the search: the guess decides the error
    // sent ahead, so the next pixel can start at once, and the search only
    // confirms it (or, when it differs, the error is taken again from the
    // entry found). The guess is the entry last found in the same cell of a
    // 128 x 128 x 128 grid over the adjusted linear colour, or else in the
    // same cell of a 32 x 32 x 32 one.
    bool guessAhead = rows.aheadFirst && (taps.size() == 3 || taps.size() == 4);
    for (size_t t = 1; t < taps.size(); ++t)
        guessAhead = guessAhead && taps[t].dy > 0;
    if (guessAhead) {
        std::vector<uint8_t> guess(size_t(1) << 21, 0xFF), coarseGuess(size_t(1) << 15, 0);
        const float w0 = taps[0].weight;
        const v4f cells = {127.99f, 127.99f, 127.99f, 0.0f};
        for (int y = 0; y < h; ++y) {
            if (y % 16 == 0 && !report(progress, float(y) / float(h))) return false;
            readRowLinear(image, y, alpha, line.data());
            const bool reversed = options.serpentine && (y & 1);
            const int step = reversed ? -1 : 1;
            const uint8_t* m = mask.empty() ? nullptr : mask.data() + int64_t(y) * w;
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

    int repeats = w;  // pixels of the last row that took the previous pixel's entry
    for (int y = 0; y < h; ++y) {
        if (y % 16 == 0 && !report(progress, float(y) / float(h))) return false;
        readRowLinear(image, y, alpha, line.data());
        const bool reversed = options.serpentine && (y & 1);
        const int step = reversed ? -1 : 1;
        const uint8_t* m = mask.empty() ? nullptr : mask.data() + int64_t(y) * w;
        uint8_t* o = out + int64_t(y) * outStride;
        rows.startRow();
        int last = 0;
        const bool tryLast = 2 * repeats > w;
        repeats = 0;
        for (int i = 0; i < w; ++i) {
            const int x = reversed ? w - 1 - i : i;
            v4f px;
            std::memcpy(&px, &line[size_t(x) * 4], sizeof px);
            const float A = px[3];
            if (!(A > 0.0f)) {
                o[x] = transparent;
                rows.skip();
                continue;
            }
            const float f = m ? strength * (float(m[x]) * kInvByte) : strength;
            const v4f v = adjustedColor(px, f, rows.at(x));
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
            rows.spread(taps, x, step, entryError(v, A2, alphaHere, entryLinear[size_t(k)]));
        }
        rows.nextRow();
    }
    return report(progress, 1.0f);
}

bool remapOrdered(const ImageView& image, const RemapContext& ctx, const Options& options,
                  uint8_t* out, int64_t outStride, const ProgressFn& progress) {
    if (ctx.count == 0) return false;
    const AlphaSettings alpha = alphaSettingsOf(options);
    Searcher search(ctx);
    const int w = image.width, h = image.height;
    const ThresholdMatrix matrix = thresholdMatrix(options.dither);
    const int64_t n = matrix.size;
    std::vector<uint8_t> mask;
    if (options.adaptive) mask = maskWith(image, alpha, ctx, search);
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
        const uint8_t* m = mask.empty() ? nullptr : mask.data() + int64_t(y) * w;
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
    if (outStride == 0) outStride = image.width;
    if (outStride < image.width) return false;  // rows would overlap or run backwards
    const RemapContext ctx(palette, options);
    const float strength = clampf(options.ditherStrength, 0.0f, 1.0f);
    if (options.dither == 0 || !(strength > 0.0f) || ctx.count == 1)
        return remapNearest(image, ctx, options, out, outStride, progress);
    if (isOrderedDither(options.dither))
        return remapOrdered(image, ctx, options, out, outStride, progress);
    return remapDiffusion(image, ctx, options, out, outStride, progress);
}

}  // namespace vl
