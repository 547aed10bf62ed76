// Palette refinement: the blocked nearest-two search over centroids, the
// weighted k-means run in its steps, the swap search and the merging of
// close colours.
#include "kmeans.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <optional>

#include "dispatch.h"

namespace vl {
namespace {

constexpr float kFloatMax = FLT_MAX;  // 3.4028235e38
constexpr float kInf = INFINITY;

// Eight floats processed together; GCC and Clang lower it to whatever the
// target offers, lane for lane with the same IEEE operations as scalar code.
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));
// Unaligned views of eight lanes, allowed to alias the element type.
typedef float V8u __attribute__((vector_size(32), aligned(4), may_alias));
typedef int32_t V8iu __attribute__((vector_size(32), aligned(4), may_alias));
#define VL_LOAD8(p) (*reinterpret_cast<const V8u*>(p))
#define VL_MIN(x, y) ((y) < (x) ? (y) : (x))

inline float dist2(float x0, float x1, float x2, float x3, const Point4& c) {
    float d0 = x0 - c[0], d1 = x1 - c[1], d2 = x2 - c[2], d3 = x3 - c[3];
    return d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
}

inline float dist2(const Point4& p, const Point4& c) {
    return dist2(p[0], p[1], p[2], p[3], c);
}

inline float dist2(const Sample& s, const Point4& c) {
    return dist2(s.L, s.a, s.b, s.alpha, c);
}

inline bool samePoint(const Point4& p, const Point4& q) {
    return std::memcmp(p.data(), q.data(), sizeof(Point4)) == 0;
}

// Samples as separate component arrays.
struct SampleArrays {
    std::vector<float> x[4];
    std::vector<float> w;
    explicit SampleArrays(const std::vector<Sample>& s) {
        for (auto& v : x)
            v.resize(s.size());
        w.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            x[0][i] = s[i].L;
            x[1][i] = s[i].a;
            x[2][i] = s[i].b;
            x[3][i] = s[i].alpha;
            w[i] = s[i].weight;
        }
    }
    size_t size() const { return w.size(); }
};

// Centroids sorted along their axis of largest spread, as component arrays
// in blocks of eight with each block's range on that axis. Padding lies so
// far away that its distances are infinite.
struct CentroidBlocks {
    size_t count = 0;
    size_t blocks = 0;
    int axis = 0;
    std::vector<float> c[4];
    std::vector<int32_t> id;       // original index of each sorted position
    std::vector<float> axisKeys;   // the axis component of each real position
    std::vector<float> low, high;  // axis range of each block
    static constexpr size_t kStartBuckets = 512;
    uint16_t startTable[kStartBuckets] = {};
    float lowKey = 0, scale = 0;

    size_t startBlock(float a) const {
        float t = (a - lowKey) * scale;
        if (!(t >= 0)) return startTable[0];  // below the range, or NaN
        return t < float(kStartBuckets) ? startTable[size_t(t)] : startTable[kStartBuckets - 1];
    }

    explicit CentroidBlocks(const std::vector<Point4>& pts)
        : count(pts.size()), blocks((pts.size() + 7) / 8) {
        double mean[4] = {0, 0, 0, 0}, var[4] = {0, 0, 0, 0};
        for (const Point4& p : pts)
            for (int k = 0; k < 4; ++k)
                mean[k] += p[size_t(k)];
        for (double& m : mean)
            m /= double(std::max<size_t>(count, 1));
        for (const Point4& p : pts)
            for (int k = 0; k < 4; ++k) {
                double d = p[size_t(k)] - mean[k];
                var[k] += d * d;
            }
        for (int k = 1; k < 4; ++k)
            if (var[k] > var[axis]) axis = k;
        std::vector<int32_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        // NaN sorts as infinity, so the order stays strict.
        auto key = [&](int32_t j) {
            float v = pts[size_t(j)][size_t(axis)];
            return v == v ? v : kInf;
        };
        std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
            float kx = key(x), ky = key(y);
            return kx != ky ? kx < ky : x < y;
        });
        for (auto& v : c)
            v.assign(blocks * 8, 1e30f);
        id.assign(blocks * 8, INT32_MAX);
        axisKeys.resize(count);
        for (size_t j = 0; j < count; ++j) {
            const Point4& p = pts[size_t(order[j])];
            for (int k = 0; k < 4; ++k)
                c[k][j] = p[size_t(k)];
            id[j] = order[j];
            axisKeys[j] = p[size_t(axis)];
        }
        // Axis values to a nearby block, for the start of a search.
        if (count > 0) {
            lowKey = axisKeys.front();
            const float span = axisKeys.back() - lowKey;
            scale = span > 0 ? float(kStartBuckets) / span : 0.0f;
            for (size_t t = 0, j = 0; t < kStartBuckets; ++t) {
                const float edge = lowKey + float(t) / (scale > 0 ? scale : 1.0f);
                while (j < count && axisKeys[j] < edge)
                    ++j;
                startTable[t] = uint16_t(std::min(j / 8, blocks - 1));
            }
        }
        low.resize(blocks);
        high.resize(blocks);
        for (size_t b = 0; b < blocks; ++b) {
            low[b] = axisKeys[b * 8];
            high[b] = axisKeys[std::min(count, b * 8 + 8) - 1];
        }
    }
};

// Query points as component arrays.
struct Queries {
    const float* x[4];
};

// One block of eight centroids against the query (x0..x3): per lane the
// smallest distance with the lowest index at it and the second smallest.
// VL_BOUND then gives a bound of the second smallest overall: no more than
// any lane's second smallest, nor than the larger of two lanes' smallest.
// A bound from before the latest visits is larger, so still safe.
#define VL_VISIT(blockIndex)                                       \
    do {                                                           \
        const size_t o = (blockIndex)*8;                           \
        V8 e0 = x0 - VL_LOAD8(c0 + o), e1 = x1 - VL_LOAD8(c1 + o); \
        V8 e2 = x2 - VL_LOAD8(c2 + o), e3 = x3 - VL_LOAD8(c3 + o); \
        V8 d = e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;              \
        V8i id = *reinterpret_cast<const V8iu*>(ids + o);          \
        V8i take = (d < m1) | ((d == m1) & (id < at));             \
        V8 loser = d < m1 ? m1 : d;                                \
        m2 = loser < m2 ? loser : m2;                              \
        m1 = take ? d : m1;                                        \
        at = take ? id : at;                                       \
    } while (0)

#define VL_BOUND()                                                       \
    do {                                                                 \
        V8 r4 = __builtin_shufflevector(m1, m1, 4, 5, 6, 7, 0, 1, 2, 3); \
        V8 w = r4 > m1 ? r4 : m1;                                        \
        w = m2 < w ? m2 : w;                                             \
        V8 w4 = __builtin_shufflevector(w, w, 4, 5, 6, 7, 0, 1, 2, 3);   \
        w = w4 < w ? w4 : w;                                             \
        V8 w2 = __builtin_shufflevector(w, w, 2, 3, 0, 1, 6, 7, 4, 5);   \
        w = w2 < w ? w2 : w;                                             \
        V8 w1 = __builtin_shufflevector(w, w, 1, 0, 3, 2, 5, 4, 7, 6);   \
        w = w1 < w ? w1 : w;                                             \
        bound = w[0];                                                    \
    } while (0)

// Nearest centroid (first minimum by index), its squared distance and the
// second smallest squared distance (a tie with the nearest counts; infinite
// with one centroid) for each listed query, or for queries 0..count-1 when
// list is null. Results are stored at the query's index.
//
// Blocks are visited outwards from the query's place on the sort axis; a
// direction ends once the gap along the axis alone exceeds a bound of the
// second smallest distance so far. Every centroid that could be nearest or
// second nearest is still compared, so the answer is that of a full scan.
VL_CLONES void nearestTwo(const CentroidBlocks& cb, const Queries& q, const int32_t* list,
                          size_t count, int32_t* outIndex, float* outD1, float* outD2) {
    const size_t blocks = cb.blocks;
    if (blocks == 0) return;
    const float* c0 = cb.c[0].data();
    const float* c1 = cb.c[1].data();
    const float* c2 = cb.c[2].data();
    const float* c3 = cb.c[3].data();
    const int32_t* ids = cb.id.data();
    const int axis = cb.axis;
    for (size_t n = 0; n < count; ++n) {
        const size_t i = list ? size_t(list[n]) : n;
        const float x0 = q.x[0][i], x1 = q.x[1][i], x2 = q.x[2][i], x3 = q.x[3][i];
        const float a = q.x[axis][i];
        // Per lane: smallest distance, the lowest index with it, and the
        // second smallest (a repeat of the smallest counts).
        V8 m1 = V8{} + kInf, m2 = m1;
        V8i at = V8i{} + INT32_MAX;
        // At least the second smallest distance so far.
        float bound = kInf;
        // Any starting block gives the same answer; a near one is quicker.
        size_t start = cb.startBlock(a);
        VL_VISIT(start);
        VL_BOUND();
        size_t up = start + 1;
        ptrdiff_t down = ptrdiff_t(start) - 1;
        bool upAlive = up < blocks, downAlive = down >= 0;

        for (bool first = true; upAlive || downAlive; first = false) {
            if (!first) VL_BOUND();
            if (upAlive) {
                float g = cb.low[up] - a;
                if (g > 0 && g * g > bound) {
                    upAlive = false;
                } else {
                    VL_VISIT(up);
                    upAlive = ++up < blocks;
                }
            }
            if (downAlive) {
                float g = a - cb.high[size_t(down)];
                if (g > 0 && g * g > bound) {
                    downAlive = false;
                } else {
                    VL_VISIT(size_t(down));
                    downAlive = --down >= 0;
                }
            }
        }
        // Across lanes: the smallest distance, the lowest index with it, and
        // the second smallest (the best lane's second, any other lane's first).
        V8 best = m1;
        best = VL_MIN(best, __builtin_shufflevector(best, best, 4, 5, 6, 7, 0, 1, 2, 3));
        best = VL_MIN(best, __builtin_shufflevector(best, best, 2, 3, 0, 1, 6, 7, 4, 5));
        best = VL_MIN(best, __builtin_shufflevector(best, best, 1, 0, 3, 2, 5, 4, 7, 6));
        const V8i tie = m1 == best;
        V8i low = tie ? at : V8i{} + INT32_MAX;
        low = VL_MIN(low, __builtin_shufflevector(low, low, 4, 5, 6, 7, 0, 1, 2, 3));
        low = VL_MIN(low, __builtin_shufflevector(low, low, 2, 3, 0, 1, 6, 7, 4, 5));
        low = VL_MIN(low, __builtin_shufflevector(low, low, 1, 0, 3, 2, 5, 4, 7, 6));
        V8 second = (tie & (at == low)) ? m2 : m1;
        second = VL_MIN(second, __builtin_shufflevector(second, second, 4, 5, 6, 7, 0, 1, 2, 3));
        second = VL_MIN(second, __builtin_shufflevector(second, second, 2, 3, 0, 1, 6, 7, 4, 5));
        second = VL_MIN(second, __builtin_shufflevector(second, second, 1, 0, 3, 2, 5, 4, 7, 6));
        // Only non-finite points leave every lane at infinity.
        outIndex[i] = best[0] < kInf && low[0] != INT32_MAX ? low[0] : 0;
        outD1[i] = best[0];
        outD2[i] = second[0];
    }
}

VL_CLONES void nearestTwo(const CentroidBlocks& cb, const SampleArrays& s, const int32_t* list,
                          size_t count, int32_t* outIndex, float* outD1, float* outD2) {
    Queries q = {{s.x[0].data(), s.x[1].data(), s.x[2].data(), s.x[3].data()}};
    nearestTwo(cb, q, list, count, outIndex, outD1, outD2);
}

// Half the distance from each centroid to its nearest other centroid; the
// largest float when there is no other.
void halfDistances(const std::vector<Point4>& centroids, const CentroidBlocks& cb,
                   std::vector<float>& half) {
    const size_t k = centroids.size();
    half.resize(k);
    if (k == 1) {
        half[0] = kFloatMax;
        return;
    }
    // Each centroid is at distance 0 from itself, so the second smallest
    // distance is the smallest to any other.
    std::vector<float> x[4];
    for (int c = 0; c < 4; ++c) {
        x[c].resize(k);
        for (size_t j = 0; j < k; ++j)
            x[c][j] = centroids[j][size_t(c)];
    }
    Queries q = {{x[0].data(), x[1].data(), x[2].data(), x[3].data()}};
    std::vector<int32_t> index(k);
    std::vector<float> d1(k), d2(k);
    nearestTwo(cb, q, nullptr, k, index.data(), d1.data(), d2.data());
    for (size_t c = 0; c < k; ++c)
        half[c] = 0.5f * std::sqrt(d2[c]);
}

// Samples in descending cost, equal costs by ascending index, sorted only
// as far as it is read.
struct CostOrder {
    const std::vector<double>& cost;
    std::vector<int32_t> order;
    size_t sorted = 0;
    explicit CostOrder(const std::vector<double>& c) : cost(c), order(c.size()) {
        std::iota(order.begin(), order.end(), 0);
    }
    bool before(int32_t x, int32_t y) const {
        // NaN counts as the lowest cost, so the order stays strict.
        double cx = cost[size_t(x)], cy = cost[size_t(y)];
        if (cx != cx) cx = -INFINITY;
        if (cy != cy) cy = -INFINITY;
        if (cx != cy) return cx > cy;
        return x < y;
    }
    int32_t at(size_t pos) {
        if (pos >= sorted) {
            size_t end = std::min(order.size(), std::max({pos + 1, sorted * 2, size_t(64)}));
            auto cmp = [this](int32_t x, int32_t y) { return before(x, y); };
            if (end < order.size())
                std::nth_element(order.begin() + long(sorted), order.begin() + long(end),
                                 order.end(), cmp);
            std::sort(order.begin() + long(sorted), order.begin() + long(end), cmp);
            sorted = end;
        }
        return order[pos];
    }
};

Point4 samplePoint(const Sample& s) {
    return {s.L, s.a, s.b, s.alpha};
}

Point4 plainOf(const KMeansState& st, const Point4& p) {
    return {p[0], p[1] / st.chromaWeight, p[2] / st.chromaWeight, p[3] / st.alphaWeight};
}

}  // namespace

void KMeansState::assignSample(const std::vector<Point4>& centroids, size_t i) {
    const Sample& s = (*samples)[i];
    float best = kInf, second = kInf;
    int32_t idx = 0;
    for (size_t j = 0; j < centroids.size(); ++j) {
        float d = dist2(s, centroids[j]);
        if (d < best) {
            second = best;
            best = d;
            idx = int32_t(j);
        } else if (d < second) {
            second = d;
        }
    }
    assignment[i] = idx;
    upperBound[i] = std::sqrt(best);
    lowerBound[i] = centroids.size() > 1 ? std::sqrt(second) : kFloatMax;
}

Point4 KMeansState::snapToFormat(const Point4& p) const {
    if (!snap && !forceOpaque) return p;
    Point4 q = plainOf(*this, p);
    if (forceOpaque) q[3] = 1.0f;
    if (snap) {
        uint32_t c = oklabToRgba(q.data(), bitFormat);
        if (forceOpaque) c = (c & 0x00FFFFFFu) | 0xFF000000u;
        q = rgbaToOklab(c);
    }
    return {q[0], q[1] * chromaWeight, q[2] * chromaWeight, q[3] * alphaWeight};
}

namespace {

// Nearest-two results of every sample for a centroid set, when the caller
// already has them.
struct InitialAssignment {
    const int32_t* index;
    const float* d1;
    const float* d2;
};

// The steps of one weighted k-means run, in the order an iteration takes
// them. The run's buffers are locals of runKMeans, passed to each step.

// Squared distance of sample i to its assigned centroid: the nearest-two
// search gives it as dist2 does wherever it is finite.
inline float assignedDistance(const KMeansState& state, const SampleArrays& arrays,
                              const std::vector<Point4>& centroids, const std::vector<float>& d1,
                              size_t i) {
    return d1[i] < kInf ? d1[i]
                        : dist2(arrays.x[0][i], arrays.x[1][i], arrays.x[2][i], arrays.x[3][i],
                                centroids[size_t(state.assignment[i])]);
}

// Every sample's nearest centroid and both bounds (from the caller's results
// when given); d1 and d2 receive the two squared distances, `assigned` the
// one to the assigned centroid.
void assignAll(KMeansState& state, const SampleArrays& arrays, const std::vector<Point4>& centroids,
               const InitialAssignment* initial, std::vector<float>& d1, std::vector<float>& d2,
               std::vector<float>& assigned) {
    const size_t n = arrays.size(), k = centroids.size();
    if (initial) {
        std::copy(initial->index, initial->index + n, state.assignment.begin());
        std::copy(initial->d1, initial->d1 + n, d1.begin());
        std::copy(initial->d2, initial->d2 + n, d2.begin());
    } else {
        CentroidBlocks cb(centroids);
        nearestTwo(cb, arrays, nullptr, n, state.assignment.data(), d1.data(), d2.data());
    }
    for (size_t i = 0; i < n; ++i) {
        state.upperBound[i] = std::sqrt(d1[i]);
        state.lowerBound[i] = k > 1 ? std::sqrt(d2[i]) : kFloatMax;
        assigned[i] = assignedDistance(state, arrays, centroids, d1, i);
    }
}

// The cost of the assignment (per sample into `cost`, the total returned),
// and in the same pass the weighted sums of the update, five per centroid
// into `acc` (unused when this iteration turns out to be the last).
double costAndSums(const KMeansState& state, const SampleArrays& arrays,
                   const std::vector<float>& assigned, std::vector<double>& cost,
                   std::vector<double>& acc) {
    const size_t n = arrays.size();
    const double s = state.detailWeight, kk = state.detailScale;
    double total = 0;
    std::fill(acc.begin(), acc.end(), 0.0);
    const double g2 = 2.0 * s * kk;
    // Sums of one centroid are carried in registers while consecutive
    // samples share it; each is still added in sample order.
    size_t runCentroid = n > 0 ? size_t(state.assignment[0]) : 0;
    double r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0;
    if (n > 0) {
        const double* sums = acc.data() + 5 * runCentroid;
        r0 = sums[0], r1 = sums[1], r2 = sums[2], r3 = sums[3], r4 = sums[4];
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t a = size_t(state.assignment[i]);
        if (a != runCentroid) {
            double* out = acc.data() + 5 * runCentroid;
            out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3, out[4] = r4;
            runCentroid = a;
            const double* sums = acc.data() + 5 * a;
            r0 = sums[0], r1 = sums[1], r2 = sums[2], r3 = sums[3], r4 = sums[4];
        }
        const float x0 = arrays.x[0][i], x1 = arrays.x[1][i], x2 = arrays.x[2][i],
                    x3 = arrays.x[3][i];
        const float d = assigned[i];
        const double w = arrays.w[i];
        cost[i] = sampleCost(w, d, s, kk);
        total += cost[i];
        const double g = w * (1.0 + g2 * double(d));
        r0 += g;
        r1 += g * x0;
        r2 += g * x1;
        r3 += g * x2;
        r4 += g * x3;
    }
    if (n > 0) {
        double* out = acc.data() + 5 * runCentroid;
        out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3, out[4] = r4;
    }
    return total;
}

// `next`: each free centroid moved to the weighted mean of its samples
// (snapped), and in reseedList those to reseed: the ones without weight and,
// when snapping, the ones that snapped onto an earlier centroid.
void updateCentroids(const KMeansState& state, const std::vector<double>& acc,
                     const std::vector<Point4>& centroids, std::vector<Point4>& next,
                     std::vector<size_t>& reseedList) {
    const std::vector<uint8_t>& locked = *state.locked;
    const size_t k = centroids.size();
    auto weight = [&](size_t c) { return acc[5 * c]; };
    auto sum = [&](size_t c, int q) { return acc[5 * c + 1 + size_t(q)]; };
    next = centroids;
    reseedList.clear();
    for (size_t c = 0; c < k; ++c) {
        if (locked[c]) continue;
        const double W = weight(c);
        if (!(W > 0)) {
            reseedList.push_back(c);
            continue;
        }
        Point4 p = {float(sum(c, 0) / W), float(sum(c, 1) / W), float(sum(c, 2) / W),
                    float(sum(c, 3) / W)};
        next[c] = state.snapToFormat(p);
    }
    if (state.snap) {
        for (size_t c = 0; c < k; ++c) {
            if (locked[c] || !(weight(c) > 0)) continue;
            for (size_t j = 0; j < c; ++j)
                if (samePoint(next[c], next[j])) {
                    reseedList.push_back(c);
                    break;
                }
        }
    }
}

// Moves each centroid of reseedList onto the costliest sample not already a
// centroid; true when any moved.
bool reseed(const KMeansState& state, const std::vector<double>& cost,
            const std::vector<size_t>& reseedList, std::vector<Point4>& next) {
    if (reseedList.empty()) return false;
    const std::vector<Sample>& samples = *state.samples;
    const size_t n = samples.size(), k = next.size();
    bool reseeded = false;
    CostOrder order(cost);
    size_t cursor = 0;
    for (size_t c : reseedList) {
        bool placed = false;
        while (!placed && cursor < n) {
            Point4 cand = state.snapToFormat(samplePoint(samples[size_t(order.at(cursor))]));
            ++cursor;
            bool taken = false;
            for (size_t j = 0; j < k && !taken; ++j)
                taken = j != c && samePoint(next[j], cand);
            if (!taken) {
                next[c] = cand;
                reseeded = true;
                placed = true;
            }
        }
        if (cursor >= n && !placed) break;
    }
    return reseeded;
}

// Takes `next` as the centroids (the old ones go to `next`) and brings the
// assignment up to date: the bounds follow the movement (or are reset after
// a reseed); samples they no longer settle get their exact distance, then a
// full search. movement, half and recheck are buffers of the run.
void moveAndReassign(KMeansState& state, const SampleArrays& arrays, std::vector<Point4>& centroids,
                     std::vector<Point4>& next, bool reseeded, std::vector<float>& movement,
                     std::vector<float>& half, std::vector<int32_t>& recheck,
                     std::vector<float>& d1, std::vector<float>& d2, std::vector<float>& assigned) {
    const size_t n = arrays.size(), k = centroids.size();
    float maxMove = 0, secondMove = 0;
    size_t maxIndex = 0;
    for (size_t c = 0; c < k; ++c) {
        float m = std::sqrt(dist2(next[c], centroids[c]));
        movement[c] = m;
        if (m > maxMove) {
            secondMove = maxMove;
            maxMove = m;
            maxIndex = c;
        } else if (m > secondMove) {
            secondMove = m;
        }
    }
    centroids.swap(next);
    CentroidBlocks cb(centroids);
    halfDistances(centroids, cb, half);
    recheck.resize(n);
    size_t checks = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t a = size_t(state.assignment[i]);
        float& upper = state.upperBound[i];
        float& lower = state.lowerBound[i];
        if (reseeded) {
            upper = kFloatMax;
            lower = 0.0f;
        } else {
            upper += movement[a];
            lower -= a == maxIndex ? secondMove : maxMove;
        }
        // Without branches: most samples settle, but not predictably.
        const float z = std::max(lower, half[a]);
        const bool settled = z >= upper;
        const float d =
            dist2(arrays.x[0][i], arrays.x[1][i], arrays.x[2][i], arrays.x[3][i], centroids[a]);
        assigned[i] = d;
        const float exact = std::sqrt(d);
        upper = settled ? upper : exact;
        recheck[checks] = int32_t(i);
        checks += !settled && !(z >= exact);
    }
    recheck.resize(checks);
    if (!recheck.empty()) {
        nearestTwo(cb, arrays, recheck.data(), recheck.size(), state.assignment.data(), d1.data(),
                   d2.data());
        for (int32_t i : recheck) {
            state.upperBound[size_t(i)] = std::sqrt(d1[size_t(i)]);
            state.lowerBound[size_t(i)] = k > 1 ? std::sqrt(d2[size_t(i)]) : kFloatMax;
            assigned[size_t(i)] = assignedDistance(state, arrays, centroids, d1, size_t(i));
        }
    }
}

// Lloyd iterations with Hamerly bounds: assign, measure the cost, update,
// reseed, move, until the cost stops falling by the fraction epsilon or the
// iteration limit is reached; the best centroids met are kept. shared, when
// given, holds the samples as component arrays.
double runKMeans(KMeansState& state, std::vector<Point4>& centroids, int32_t limit, double epsilon,
                 const ProgressFn& progress, float start, float end, bool& cancelled,
                 const InitialAssignment* initial, const SampleArrays* shared) {
    const std::vector<Sample>& samples = *state.samples;
    const size_t n = samples.size(), k = centroids.size();
    state.assignment.assign(n, 0);
    state.upperBound.assign(n, 0.0f);
    state.lowerBound.assign(n, 0.0f);
    if (k == 0) return DBL_MAX;
    std::optional<SampleArrays> own;
    const SampleArrays& arrays = shared ? *shared : own.emplace(samples);
    std::vector<float> d1(n), d2(n), assigned(n);
    assignAll(state, arrays, centroids, initial, d1, d2, assigned);
    double bestCost = DBL_MAX, previous = DBL_MAX;
    std::vector<Point4> best = centroids;
    bool reseeded = false;
    std::vector<double> cost(n), acc(5 * k);
    std::vector<Point4> next;
    std::vector<size_t> reseedList;
    std::vector<float> movement(k), half(k);
    std::vector<int32_t> recheck;
    for (int32_t P = 0;; ++P) {
        if (progress) {
            float f = float(P) / float(std::max(limit, 1));
            if (!progress(start + (end - start) * std::min(f, 1.0f))) {
                cancelled = true;
                break;
            }
        }
        const double total = costAndSums(state, arrays, assigned, cost, acc);
        if (total < bestCost) {
            bestCost = total;
            best = centroids;
        }
        if (P >= limit || (!reseeded && P >= 1 && !(total < (1.0 - epsilon) * previous))) break;
        updateCentroids(state, acc, centroids, next, reseedList);
        reseeded = reseed(state, cost, reseedList, next);
        moveAndReassign(state, arrays, centroids, next, reseeded, movement, half, recheck, d1, d2,
                        assigned);
        previous = total;
    }
    centroids = best;
    return bestCost;
}

}  // namespace

double weightedKMeans(KMeansState& state, std::vector<Point4>& centroids, int32_t limit,
                      double epsilon, const ProgressFn& progress, float start, float end,
                      bool& cancelled) {
    return runKMeans(state, centroids, limit, epsilon, progress, start, end, cancelled, nullptr,
                     nullptr);
}

double swapSearch(KMeansState& state, std::vector<Point4>& centroids, double cost, int32_t rounds,
                  int32_t candidateIterations, double epsilon, bool& cancelled,
                  const ProgressFn& progress, float start, float end) {
    const std::vector<Sample>& samples = *state.samples;
    const size_t n = samples.size();
    if (centroids.size() < 2 || centroids.size() >= n || rounds <= 0) return cost;
    const double s = state.detailWeight, kk = state.detailScale;
    const SampleArrays arrays(samples);
    std::vector<int32_t> nearest(n);
    std::vector<float> d1(n), d2(n);
    std::vector<double> removal;
    std::vector<int32_t> redo;
    int32_t accepted = 0;
    for (;;) {
        if (progress && !progress(start + (end - start) * float(accepted) / float(rounds))) {
            cancelled = true;
            break;
        }
        const size_t k = centroids.size();
        const std::vector<uint8_t>& locked = *state.locked;
        {
            CentroidBlocks cb(centroids);
            nearestTwo(cb, arrays, nullptr, n, nearest.data(), d1.data(), d2.data());
        }
        removal.assign(k, 0.0);
        for (size_t i = 0; i < n; ++i) {
            double t1 = double(d1[i]) * (1.0 + s * kk * double(d1[i]));
            double t2 = double(d2[i]) * (1.0 + s * kk * double(d2[i]));
            removal[size_t(nearest[i])] += double(arrays.w[i]) * (t2 - t1);
        }
        int victim = -1;
        for (size_t c = 0; c < k; ++c)
            if (!locked[c] && (victim < 0 || removal[c] < removal[size_t(victim)])) victim = int(c);
        if (victim < 0) break;
        int target = -1;
        double targetCost = 0;
        for (size_t i = 0; i < n; ++i) {
            if (nearest[i] == victim) continue;
            double c = sampleCost(arrays.w[i], d1[i], s, kk);
            if (c > targetCost) {
                targetCost = c;
                target = int(i);
            }
        }
        if (target < 0) break;
        std::vector<Point4> candidate = centroids;
        candidate[size_t(victim)] = state.snapToFormat(samplePoint(samples[size_t(target)]));
        bool duplicate = false;
        for (size_t c = 0; c < k && !duplicate; ++c)
            duplicate = int(c) != victim && samePoint(candidate[c], candidate[size_t(victim)]);
        if (duplicate) break;
        // The candidate's first assignment follows from this one: only the
        // victim moved, so a sample whose two nearest did not include it
        // keeps them and meets the new point; the others are searched again.
        const Point4& gone = centroids[size_t(victim)];
        const Point4& added = candidate[size_t(victim)];
        redo.clear();
        for (size_t i = 0; i < n; ++i) {
            const float x0 = arrays.x[0][i], x1 = arrays.x[1][i], x2 = arrays.x[2][i],
                        x3 = arrays.x[3][i];
            if (!(dist2(x0, x1, x2, x3, gone) > d2[i])) {
                redo.push_back(int32_t(i));
                continue;
            }
            const float e = dist2(x0, x1, x2, x3, added);
            if (e < d1[i] || (e == d1[i] && victim < nearest[i])) {
                d2[i] = d1[i];
                d1[i] = e;
                nearest[i] = victim;
            } else if (e < d2[i]) {
                d2[i] = e;
            }
        }
        if (!redo.empty()) {
            CentroidBlocks cb(candidate);
            nearestTwo(cb, arrays, redo.data(), redo.size(), nearest.data(), d1.data(), d2.data());
        }
        const InitialAssignment initial = {nearest.data(), d1.data(), d2.data()};
        bool innerCancelled = false;
        double c = runKMeans(state, candidate, candidateIterations, epsilon, ProgressFn{}, 0.0f,
                             0.0f, innerCancelled, &initial, &arrays);
        if (!(c < 0.999999 * cost)) break;
        centroids = std::move(candidate);
        cost = c;
        if (++accepted >= rounds) break;
    }
    return cost;
}

void unscaleCentroids(const KMeansState& state, const std::vector<Point4>& centroids,
                      std::vector<Point4>& out) {
    out.resize(centroids.size());
    for (size_t i = 0; i < centroids.size(); ++i)
        out[i] = plainOf(state, centroids[i]);
}

void nearestPoints(const std::vector<Sample>& samples, const std::vector<int32_t>& list,
                   const std::vector<Point4>& points, std::vector<int32_t>& index,
                   std::vector<float>& dist2) {
    if (list.empty() || points.empty()) return;
    const SampleArrays arrays(samples);
    const CentroidBlocks cb(points);
    std::vector<float> second(samples.size());
    nearestTwo(cb, arrays, list.data(), list.size(), index.data(), dist2.data(), second.data());
}

std::vector<double> entryUsage(const std::vector<Sample>& samples,
                               const std::vector<Point4>& centroids) {
    std::vector<double> usage(centroids.size(), 0.0);
    for (const Sample& s : samples) {
        float best = kFloatMax;
        int idx = -1;
        for (size_t j = 0; j < centroids.size(); ++j) {
            float d = dist2(s, centroids[j]);
            if (d < best) {
                best = d;
                idx = int(j);
            }
        }
        if (idx >= 0) usage[size_t(idx)] += s.weight;
    }
    return usage;
}

void mergeCloseColors(KMeansState& state, std::vector<Point4>& centroids,
                      std::vector<uint8_t>& locked, float minDistance, int32_t iterations,
                      double epsilon) {
    state.locked = &locked;
    const std::vector<Sample>& samples = *state.samples;
    const float t = minDistance * minDistance;
    const double s = state.detailWeight, kk = state.detailScale;
    std::vector<Point4> plain;
    unscaleCentroids(state, centroids, plain);
    std::vector<double> usage = entryUsage(samples, centroids);

    auto closestPair = [&](size_t& pi, size_t& pj) {
        float best = t;
        bool found = false;
        for (size_t i = 0; i < centroids.size(); ++i)
            for (size_t j = i + 1; j < centroids.size(); ++j) {
                if (locked[i] && locked[j]) continue;
                float d = dist2(plain[i], plain[j]);
                if (d < best) {
                    best = d;
                    pi = i;
                    pj = j;
                    found = true;
                }
            }
        return found;
    };
    // Merges the pair into the keeper; returns the index of the gone one.
    auto merge = [&](size_t i, size_t j) {
        size_t keeper = locked[j] ? j : i, gone = keeper == i ? j : i;
        if (!locked[keeper]) {
            double ku = usage[keeper], gu = usage[gone];
            double wsum = std::max(ku + gu, 1e-12);
            Point4 m;
            for (size_t c = 0; c < 4; ++c)
                m[c] = float((double(centroids[keeper][c]) * ku + double(centroids[gone][c]) * gu) /
                             wsum);
            centroids[keeper] = state.snapToFormat(m);
            plain[keeper] = plainOf(state, centroids[keeper]);
        }
        usage[keeper] += usage[gone];
        return gone;
    };
    auto erase = [&](size_t g) {
        centroids.erase(centroids.begin() + long(g));
        locked.erase(locked.begin() + long(g));
        plain.erase(plain.begin() + long(g));
        usage.erase(usage.begin() + long(g));
    };

    if (centroids.size() <= 64) {
        const int32_t limit = int32_t(2 * centroids.size());
        for (int32_t round = 0; round < limit;) {
            size_t i = 0, j = 0;
            if (!closestPair(i, j)) break;
            size_t gone = merge(i, j);
            int best = -1;
            double bestCost = 0;
            for (size_t q = 0; q < samples.size(); ++q) {
                const Sample& smp = samples[q];
                Point4 sp = plainOf(state, samplePoint(smp));
                float f = kFloatMax, e = kFloatMax;
                for (size_t c = 0; c < centroids.size(); ++c) {
                    if (c == gone) continue;
                    f = std::min(f, dist2(sp, plain[c]));
                    e = std::min(e, dist2(smp, centroids[c]));
                }
                if (f < t) continue;
                double cost = sampleCost(smp.weight, e, s, kk);
                if (cost > bestCost) {
                    bestCost = cost;
                    best = int(q);
                }
            }
            if (best >= 0) {
                centroids[gone] = state.snapToFormat(samplePoint(samples[size_t(best)]));
                plain[gone] = plainOf(state, centroids[gone]);
            } else {
                erase(gone);
            }
            if (centroids.size() < 2) return;
            bool cancelled = false;
            weightedKMeans(state, centroids, iterations, epsilon, ProgressFn{}, 0.0f, 0.0f,
                           cancelled);
            unscaleCentroids(state, centroids, plain);
            usage = entryUsage(samples, centroids);
            ++round;
        }
    }
    for (;;) {
        size_t i = 0, j = 0;
        if (!closestPair(i, j)) break;
        erase(merge(i, j));
    }
}

}  // namespace vl
