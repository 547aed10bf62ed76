// The principal-axis partition: boxes of samples split across their
// principal axis at the cut of smallest summed error (the projections sorted
// by a radix sort of their float bits), the box means as centroids.
#include "partition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace vl {
namespace {

constexpr int kPowerIterations = 24;

// Float bits as an unsigned key with the float order (-0 and +0 made equal).
uint32_t orderedBits(float f) {
    f += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Sorts keys[0..n) (ordered projection bits above, range position below,
// so the keys start in ascending order of their low half) by their high
// half, stably: equal projections stay in position order. buffer holds n
// keys; the sorted keys end in keys. A digit that every key shares is
// skipped, since its pass would leave the order as it is.
void sortByProjection(uint64_t* keys, uint64_t* buffer, size_t n, uint32_t* counts) {
    if (n < 256) {
        std::sort(keys, keys + n);
        return;
    }
    constexpr int kDigitBits[3] = {11, 11, 10};
    constexpr int kShift[3] = {32, 43, 54};
    std::fill(counts, counts + 3 * 2048, 0u);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = keys[i];
        for (int d = 0; d < 3; ++d)
            ++counts[size_t(d) * 2048 + ((k >> kShift[d]) & ((1u << kDigitBits[d]) - 1))];
    }
    uint64_t* from = keys;
    uint64_t* to = buffer;
    for (int d = 0; d < 3; ++d) {
        uint32_t* c = counts + size_t(d) * 2048;
        const uint64_t mask = (1u << kDigitBits[d]) - 1;
        if (c[(from[0] >> kShift[d]) & mask] == n) continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < 2048; ++b) {
            uint32_t v = c[b];
            c[b] = sum;
            sum += v;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint64_t k = from[i];
            to[c[(k >> kShift[d]) & mask]++] = k;
        }
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}

// Points and weights of a range of positions, addressed from its start.
struct PointsView {
    float* x[4];
    float* w;
};

// Points and weights of a run of samples as separate arrays.
struct Points {
    std::vector<float> x[4];
    std::vector<float> w;
    // Room for n points; the arrays only grow.
    void fit(size_t n) {
        if (w.size() >= n) return;
        for (auto& v : x)
            v.resize(n);
        w.resize(n);
    }
    void set(size_t p, const Sample& s) {
        x[0][p] = s.L;
        x[1][p] = s.a;
        x[2][p] = s.b;
        x[3][p] = s.alpha;
        w[p] = s.weight;
    }
    void copyFrom(size_t p, const PointsView& o, size_t q) {
        for (int c = 0; c < 4; ++c)
            x[c][p] = o.x[c][q];
        w[p] = o.w[q];
    }
    // The arrays from position `from` on.
    PointsView view(size_t from) {
        return {{x[0].data() + from, x[1].data() + from, x[2].data() + from, x[3].data() + from},
                w.data() + from};
    }
    // The sums of boxStats over positions [from, to), in order.
    void stats(size_t from, size_t to, Box& box) const {
        double sw = 0, s0 = 0, s1 = 0, s2 = 0, s3 = 0, sq = 0;
        for (size_t p = from; p < to; ++p) {
            double ww = w[p], x0 = x[0][p], x1 = x[1][p], x2 = x[2][p], x3 = x[3][p];
            sw += ww;
            s0 += x0 * ww;
            s1 += x1 * ww;
            s2 += x2 * ww;
            s3 += x3 * ww;
            sq += (x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3) * ww;
        }
        box.weight = sw;
        box.sum[0] = s0;
        box.sum[1] = s1;
        box.sum[2] = s2;
        box.sum[3] = s3;
        box.sumSq = sq;
        box.error = boxError(sw, box.sum, sq);
    }
};

// Buffers of one split, kept across the splits of a partition so that they
// are allocated and cleared once.
struct SplitWork {
    Points pts;     // the box's samples in range order
    Points sorted;  // the same in projection order
    std::vector<float> proj, sortedProj;
    std::vector<uint64_t> keys, buffer;
    std::vector<int32_t> sortedIdx;
    std::vector<std::pair<int32_t, uint32_t>> run;
    std::vector<uint32_t> counts = std::vector<uint32_t>(3 * 2048);

    void fit(size_t n) {
        pts.fit(n);
        sorted.fit(n);
        if (proj.size() >= n) return;
        proj.resize(n);
        sortedProj.resize(n);
        keys.resize(n);
        buffer.resize(n);
        sortedIdx.resize(n);
    }
};

bool splitWith(SplitWork& work, const PointsView& pts, std::vector<int32_t>& perm,
               float* projection, const Box& box, Box& left, Box& right);

}  // namespace

double boxError(double weight, const double sum[4], double sumSq) {
    if (!(weight > 0)) return 0;
    double len2 = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] + sum[3] * sum[3];
    double e = sumSq - len2 / weight;
    return e < 0 ? 0 : e;
}

void boxStats(const std::vector<Sample>& samples, const std::vector<int32_t>& perm, Box& box) {
    double w = 0, s0 = 0, s1 = 0, s2 = 0, s3 = 0, sq = 0;
    for (int32_t p = box.begin; p < box.end; ++p) {
        const Sample& s = samples[size_t(perm[size_t(p)])];
        double sw = s.weight, x0 = s.L, x1 = s.a, x2 = s.b, x3 = s.alpha;
        w += sw;
        s0 += x0 * sw;
        s1 += x1 * sw;
        s2 += x2 * sw;
        s3 += x3 * sw;
        sq += (x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3) * sw;
    }
    box.weight = w;
    box.sum[0] = s0;
    box.sum[1] = s1;
    box.sum[2] = s2;
    box.sum[3] = s3;
    box.sumSq = sq;
    box.error = boxError(w, box.sum, sq);
}

bool splitBox(const std::vector<Sample>& samples, std::vector<int32_t>& perm,
              std::vector<float>& projection, const Box& box, Box& left, Box& right) {
    const int32_t count = box.end - box.begin;
    if (count < 2 || !(box.weight > 0)) return false;
    SplitWork work;
    work.fit(size_t(count));
    for (size_t p = 0; p < size_t(count); ++p)
        work.pts.set(p, samples[size_t(perm[size_t(box.begin) + p])]);
    return splitWith(work, work.pts.view(0), perm, projection.data(), box, left, right);
}

namespace {

// splitBox on the box's points in range order (pts), which are put in the
// new order of perm along with it; projection may be null.
bool splitWith(SplitWork& work, const PointsView& pts, std::vector<int32_t>& perm,
               float* projection, const Box& box, Box& left, Box& right) {
    const int32_t count = box.end - box.begin;
    if (count < 2 || !(box.weight > 0)) return false;
    const size_t n = size_t(count);
    work.fit(n);

    double mean[4];
    for (int c = 0; c < 4; ++c)
        mean[c] = box.sum[c] / box.weight;
    // Weighted covariance, not divided by the weight.
    double c00 = 0, c01 = 0, c02 = 0, c03 = 0, c11 = 0, c12 = 0, c13 = 0, c22 = 0, c23 = 0, c33 = 0;
    for (size_t p = 0; p < n; ++p) {
        const double d0 = double(pts.x[0][p]) - mean[0], d1 = double(pts.x[1][p]) - mean[1],
                     d2 = double(pts.x[2][p]) - mean[2], d3 = double(pts.x[3][p]) - mean[3];
        const double w = pts.w[p];
        c00 += w * (d0 * d0);
        c01 += w * (d0 * d1);
        c02 += w * (d0 * d2);
        c03 += w * (d0 * d3);
        c11 += w * (d1 * d1);
        c12 += w * (d1 * d2);
        c13 += w * (d1 * d3);
        c22 += w * (d2 * d2);
        c23 += w * (d2 * d3);
        c33 += w * (d3 * d3);
    }
    const double cov[4][4] = {
        {c00, c01, c02, c03}, {c01, c11, c12, c13}, {c02, c12, c22, c23}, {c03, c13, c23, c33}};
    int m = 0;
    for (int c = 1; c < 4; ++c)
        if (cov[c][c] > cov[m][m]) m = c;
    if (!(cov[m][m] > 0)) return false;

    double v[4] = {0, 0, 0, 0};
    v[m] = 1;
    for (int it = 0; it < kPowerIterations; ++it) {
        double u[4];
        for (int i = 0; i < 4; ++i)
            u[i] = cov[i][0] * v[0] + cov[i][1] * v[1] + cov[i][2] * v[2] + cov[i][3] * v[3];
        double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + u[3] * u[3]);
        if (len <= 1e-300) break;
        for (int i = 0; i < 4; ++i)
            v[i] = u[i] / len;
    }

    // Sort by projection; keys carry the range position, and runs of equal
    // projections are then put in sample-index order.
    float* proj = work.proj.data();
    uint64_t* keys = work.keys.data();
    for (size_t p = 0; p < n; ++p) {
        const int32_t idx = perm[size_t(box.begin) + p];
        float f = float(double(pts.x[0][p]) * v[0] + double(pts.x[1][p]) * v[1] +
                        double(pts.x[2][p]) * v[2] + double(pts.x[3][p]) * v[3]);
        proj[p] = f;
        if (projection) projection[size_t(idx)] = f;
        keys[p] = uint64_t(orderedBits(f)) << 32 | uint32_t(p);
    }
    sortByProjection(keys, work.buffer.data(), n, work.counts.data());
    int32_t* sortedIdx = work.sortedIdx.data();
    for (size_t p = 0; p < n; ++p)
        sortedIdx[p] = perm[size_t(box.begin) + uint32_t(keys[p])];
    for (size_t p = 0; p < n;) {
        size_t e = p + 1;
        while (e < n && keys[e] >> 32 == keys[p] >> 32)
            ++e;
        if (e - p > 1) {
            // Equal projections: order by sample index, positions following.
            std::vector<std::pair<int32_t, uint32_t>>& run = work.run;
            run.clear();
            for (size_t q = p; q < e; ++q)
                run.push_back({sortedIdx[q], uint32_t(keys[q])});
            std::sort(run.begin(), run.end());
            for (size_t q = p; q < e; ++q) {
                sortedIdx[q] = run[q - p].first;
                keys[q] = (keys[q] & 0xFFFFFFFF00000000ull) | run[q - p].second;
            }
        }
        p = e;
    }
    Points& sorted = work.sorted;
    float* sortedProj = work.sortedProj.data();
    for (size_t p = 0; p < n; ++p) {
        const size_t from = uint32_t(keys[p]);
        sorted.copyFrom(p, pts, from);
        sortedProj[p] = proj[from];
        perm[size_t(box.begin) + p] = sortedIdx[p];
    }
    for (int c = 0; c < 4; ++c)
        std::copy(sorted.x[c].begin(), sorted.x[c].begin() + long(n), pts.x[c]);
    std::copy(sorted.w.begin(), sorted.w.begin() + long(n), pts.w);

    double lw = 0, ls[4] = {0, 0, 0, 0}, lsq = 0;
    double bestCost = 0;
    int32_t bestH = -1;
    for (int32_t h = 1; h < count; ++h) {
        const size_t q = size_t(h - 1);
        double sw = sorted.w[q], x0 = sorted.x[0][q], x1 = sorted.x[1][q], x2 = sorted.x[2][q],
               x3 = sorted.x[3][q];
        lw += sw;
        ls[0] += x0 * sw;
        ls[1] += x1 * sw;
        ls[2] += x2 * sw;
        ls[3] += x3 * sw;
        lsq += (x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3) * sw;
        if (!(sortedProj[q] != sortedProj[q + 1])) continue;
        double leftError = boxError(lw, ls, lsq);
        double rw = box.weight - lw;
        double rightError = 0;
        if (rw > 0) {
            double r[4] = {box.sum[0] - ls[0], box.sum[1] - ls[1], box.sum[2] - ls[2],
                           box.sum[3] - ls[3]};
            double len2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3];
            rightError = std::max(0.0, (box.sumSq - lsq) - len2 / rw);
        }
        double cost = leftError + rightError;
        if (bestH < 0 || cost < bestCost) {
            bestCost = cost;
            bestH = h;
            // The running sums are the left box's statistics, added in the
            // same order as boxStats would.
            left.weight = lw;
            std::copy(ls, ls + 4, left.sum);
            left.sumSq = lsq;
            left.error = leftError;
        }
    }
    if (bestH < 0) return false;
    left.begin = box.begin;
    left.end = box.begin + bestH;
    left.splittable = true;
    right = Box{};
    right.begin = box.begin + bestH;
    right.end = box.end;
    sorted.stats(size_t(bestH), n, right);
    return true;
}

}  // namespace

std::vector<Point4> initialPartition(const std::vector<Sample>& samples,
                                     const std::vector<int32_t>& classes, int32_t target,
                                     const std::array<int32_t, 2>& quota,
                                     std::vector<int32_t>& outClasses) {
    outClasses.clear();
    const size_t n = samples.size();
    std::vector<int32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    std::stable_sort(perm.begin(), perm.end(),
                     [&](int32_t x, int32_t y) { return classes[size_t(x)] < classes[size_t(y)]; });
    std::vector<Box> boxes;
    std::vector<int32_t> boxClass;
    int32_t perClass[2] = {0, 0};
    SplitWork work;
    // The points in the order of perm, which every split keeps.
    Points inOrder;
    inOrder.fit(n);
    for (size_t p = 0; p < n; ++p)
        inOrder.set(p, samples[size_t(perm[p])]);
    for (size_t p = 0; p < n;) {
        size_t e = p + 1;
        int32_t cls = classes[size_t(perm[p])];
        while (e < n && classes[size_t(perm[e])] == cls)
            ++e;
        Box b;
        b.begin = int32_t(p);
        b.end = int32_t(e);
        boxStats(samples, perm, b);
        boxes.push_back(b);
        boxClass.push_back(cls);
        ++perClass[cls != 0];
        p = e;
    }
    while (int32_t(boxes.size()) < target) {
        int best = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            int cls = boxClass[i] != 0;
            if (!b.splittable || !(b.error > 0) || perClass[cls] >= quota[size_t(cls)]) continue;
            if (best < 0 || b.error > boxes[size_t(best)].error) best = int(i);
        }
        if (best < 0) break;
        Box left, right;
        const Box& b = boxes[size_t(best)];
        if (splitWith(work, inOrder.view(size_t(b.begin)), perm, nullptr, b, left, right)) {
            int32_t cls = boxClass[size_t(best)];
            boxes[size_t(best)] = left;
            boxes.push_back(right);
            boxClass.push_back(cls);
            ++perClass[cls != 0];
        } else {
            boxes[size_t(best)].splittable = false;
        }
    }
    if (int32_t(boxes.size()) > target) {
        std::vector<size_t> order(boxes.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return boxes[x].weight > boxes[y].weight; });
        order.resize(size_t(std::max(target, 0)));
        std::sort(order.begin(), order.end());
        std::vector<Box> keptBoxes;
        std::vector<int32_t> keptClasses;
        for (size_t i : order) {
            keptBoxes.push_back(boxes[i]);
            keptClasses.push_back(boxClass[i]);
        }
        boxes = std::move(keptBoxes);
        boxClass = std::move(keptClasses);
    }
    std::vector<Point4> points;
    points.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        points.push_back({float(b.sum[0] / b.weight), float(b.sum[1] / b.weight),
                          float(b.sum[2] / b.weight), float(b.sum[3] / b.weight)});
        outClasses.push_back(boxClass[i]);
    }
    return points;
}

}  // namespace vl
