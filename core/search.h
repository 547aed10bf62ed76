// The fast nearest-entry searches of a remap call: the sorted search set in
// blocks of four (FastSet), a grid of cells over the opaque entries (GridSet)
// and the pair of them a call uses (Searcher). Each answers exactly what
// ColorSearch::nearest, their reference, answers.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colormap.h"
#include "dispatch.h"
#include "oklab.h"
#include "remap.h"

namespace vl::detail {

inline constexpr float kFarAway = 1e30f;  // padding: its squared distance is infinite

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

    // Lays the sorted entries of `set` out in blocks of four.
    void build(const ColorSearch& set);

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

    // Sets the grid up over the gamut and the entries of `set`, every cell
    // unbuilt; `usable` stays false when the entries do not share one alpha
    // or the grid would be too large.
    void build(const ColorSearch& set, float chroma);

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

    void buildSureRadii(const ColorSearch& set);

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

    // Lists the candidates of the cell at `index`, grid position `c`.
    void buildCell(size_t index, v4i c);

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

}  // namespace vl::detail
