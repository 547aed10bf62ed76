// The nearest-entry search set: points sorted along their axis of largest
// spread, searched outwards from the query with exact pruning.
#include "colormap.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vl {

// Fills keys, points and ids as parallel arrays sorted along the chosen axis; nearest relies on
// that order for its pruning. The entries of includeIds must be valid positions in allPoints.
void ColorSearch::build(const std::vector<Point4>& allPoints,
                        const std::vector<int32_t>& includeIds) {
    const size_t n = includeIds.size();
    double mean[4] = {0, 0, 0, 0};
    for (int32_t id : includeIds)
        for (int k = 0; k < 4; ++k)
            mean[k] += allPoints[size_t(id)][size_t(k)];
    const double denom = double(std::max<size_t>(n, 1));
    for (double& m : mean)
        m /= denom;
    double var[4] = {0, 0, 0, 0};
    for (int32_t id : includeIds)
        for (int k = 0; k < 4; ++k) {
            double d = allPoints[size_t(id)][size_t(k)] - mean[k];
            var[k] += d * d;
        }
    axis = 0;
    for (int k = 1; k < 4; ++k)
        if (var[k] > var[axis]) axis = k;

    std::vector<int32_t> order(includeIds);
    const int ax = axis;
    // Equal keys fall back to the id, so the result does not depend on how includeIds was
    // arranged.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        float ka = allPoints[size_t(a)][size_t(ax)], kb = allPoints[size_t(b)][size_t(ax)];
        if (ka != kb) return ka < kb;
        return a < b;
    });
    keys.resize(n);
    points.resize(n);
    ids.resize(n);
    for (size_t i = 0; i < n; ++i) {
        points[i] = allPoints[size_t(order[i])];
        keys[i] = points[i][size_t(ax)];
        ids[i] = order[i];
    }
}

int ColorSearch::nearest(const float q[4], float* bestDistance2) const {
    const int n = int(ids.size());
    if (n == 0) return -1;
    const float a = q[axis];
    // p is the first key not below the query's; up walks from there to larger keys and down to
    // smaller ones.
    const int p = int(std::lower_bound(keys.begin(), keys.end(), a) - keys.begin());
    int up = p, down = p - 1;
    float best = kSearchStartDistance2;
    int result = INT_MAX;
    auto visit = [&](int j) {
        const Point4& pt = points[size_t(j)];
        float d0 = q[0] - pt[0], d1 = q[1] - pt[1], d2 = q[2] - pt[2], d3 = q[3] - pt[3];
        float d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
        // Equal distances go to the lowest id, whatever the visiting order.
        if (d < best || (d == best && ids[size_t(j)] < result)) {
            result = ids[size_t(j)];
            best = d;
        }
    };
    bool upAlive = up < n, downAlive = down >= 0;
    while (upAlive || downAlive) {
        if (upAlive) {
            float g = keys[size_t(up)] - a;
            // Keys only move away from the query on this side, so once the gap on this one axis
            // exceeds the best distance, nothing further can win: with best 0.04, a gap of 0.3
            // gives 0.09 and stops. The test is strict so that an equally near point with a lower
            // id is still visited.
            if (g * g > best) {
                upAlive = false;
            } else {
                visit(up);
                if (++up >= n) upAlive = false;
            }
        }
        if (downAlive) {
            float g = a - keys[size_t(down)];
            if (g * g > best) {
                downAlive = false;
            } else {
                visit(down);
                if (--down < 0) downAlive = false;
            }
        }
    }
    if (result == INT_MAX) {
        // Nothing compared (a query with NaN or infinite components): answer
        // the lowest id so a non-empty set always names an entry.
        result = *std::min_element(ids.begin(), ids.end());
    }
    // After the fallback above this is still the starting bound, not a measured distance. An empty
    // set has already returned without writing it.
    if (bestDistance2) *bestDistance2 = best;
    return result;
}

}  // namespace vl
