#include "partition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace vl {
namespace {

constexpr int kPowerIterations = 24;

// Projections as unsigned keys whose order is the float order (-0 and +0
// made equal first), paired with the sample index for a total order.
uint64_t projectionKey(float p, int32_t index) {
    p += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return uint64_t(bits) << 32 | uint32_t(index);
}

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
    double mean[4];
    for (int c = 0; c < 4; ++c)
        mean[c] = box.sum[c] / box.weight;
    // Weighted covariance, not divided by the weight.
    double cov[4][4] = {};
    for (int32_t p = box.begin; p < box.end; ++p) {
        const Sample& s = samples[size_t(perm[size_t(p)])];
        double d[4] = {double(s.L) - mean[0], double(s.a) - mean[1], double(s.b) - mean[2],
                       double(s.alpha) - mean[3]};
        double w = s.weight;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j)
                cov[i][j] += w * (d[i] * d[j]);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            cov[i][j] = cov[j][i];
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

    std::vector<uint64_t> keys(static_cast<size_t>(count));
    for (int32_t p = box.begin; p < box.end; ++p) {
        int32_t idx = perm[size_t(p)];
        const Sample& s = samples[size_t(idx)];
        float proj = float(double(s.L) * v[0] + double(s.a) * v[1] + double(s.b) * v[2] +
                           double(s.alpha) * v[3]);
        projection[size_t(idx)] = proj;
        keys[size_t(p - box.begin)] = projectionKey(proj, idx);
    }
    std::sort(keys.begin(), keys.end());
    for (int32_t p = box.begin; p < box.end; ++p)
        perm[size_t(p)] = int32_t(uint32_t(keys[size_t(p - box.begin)]));

    double lw = 0, ls[4] = {0, 0, 0, 0}, lsq = 0;
    double bestCost = 0;
    int32_t bestH = -1;
    for (int32_t h = 1; h < count; ++h) {
        const Sample& s = samples[size_t(perm[size_t(box.begin + h - 1)])];
        double sw = s.weight, x0 = s.L, x1 = s.a, x2 = s.b, x3 = s.alpha;
        lw += sw;
        ls[0] += x0 * sw;
        ls[1] += x1 * sw;
        ls[2] += x2 * sw;
        ls[3] += x3 * sw;
        lsq += (x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3) * sw;
        if (!(projection[size_t(perm[size_t(box.begin + h - 1)])] !=
              projection[size_t(perm[size_t(box.begin + h)])]))
            continue;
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
        }
    }
    if (bestH < 0) return false;
    left = Box{};
    right = Box{};
    left.begin = box.begin;
    left.end = box.begin + bestH;
    right.begin = box.begin + bestH;
    right.end = box.end;
    boxStats(samples, perm, left);
    boxStats(samples, perm, right);
    return true;
}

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
    std::vector<float> projection(n, 0.0f);
    std::vector<Box> boxes;
    std::vector<int32_t> boxClass;
    int32_t perClass[2] = {0, 0};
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
        if (splitBox(samples, perm, projection, boxes[size_t(best)], left, right)) {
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
