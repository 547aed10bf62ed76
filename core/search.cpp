// Building the fast search structures: the blocked sorted set, the grid
// and its cells, and the radii within which an entry is surely the nearest.
#include "search.h"

#include <cmath>
#include <utility>

namespace vl::detail {

void FastSet::build(const ColorSearch& set) {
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

void GridSet::build(const ColorSearch& set, float chroma) {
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

void GridSet::buildSureRadii(const ColorSearch& set) {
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

void GridSet::buildCell(size_t index, v4i c) {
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
    std::partial_sort(best.begin(), best.begin() + kBeaters, best.end(), [&](size_t a, size_t b) {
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

}  // namespace vl::detail
