// Palette building: quality settings, sample classes refined one by one,
// fixed colours placed, the transparent entry, bit-format snapping, the
// ordering of the entries and their shares of the image.
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "colormap.h"
#include "kmeans.h"
#include "partition.h"

namespace vl {
namespace {

struct QualitySettings {
    size_t sampleLimit;
    int32_t iterations;
    double epsilon;
    int32_t swapRoundsSmall;  // classes of at most 64 centroids
    int32_t swapRoundsLarge;
};

QualitySettings qualitySettings(int q) {
    QualitySettings s;
    s.sampleLimit = q >= 90 ? 262144 : q >= 70 ? 131072 : q >= 40 ? 65536 : 32768;
    s.iterations = q / 4 + 1;
    s.epsilon = q >= 50 ? 1e-5 : 1e-3;
    s.swapRoundsSmall = q >= 80 ? 16 : q >= 50 ? 6 : q >= 20 ? 2 : 0;
    s.swapRoundsLarge = q >= 80 ? 3 : q >= 50 ? 1 : 0;
    return s;
}

constexpr size_t kSmallClass = 64;

struct Entry {
    uint32_t color = 0;
    bool locked = false;
    int32_t fixedIndex = -1;
    double usage = 0;
};

uint32_t withAlpha(uint32_t c, uint32_t a) {
    return (c & 0x00FFFFFFu) | a << 24;
}

Point4 metricPoint(uint32_t color, float cw, float aw) {
    std::array<float, 4> o = rgbaToOklab(color);
    return {o[0], o[1] * cw, o[2] * cw, o[3] * aw};
}

}  // namespace

EntryKey entryKey(uint32_t color, int32_t position) {
    EntryKey k;
    std::array<float, 3> lab = rgbToOklab(color);
    k.L = lab[0];
    k.a = lab[1];
    k.b = lab[2];
    k.alpha = int32_t(chanA(color));
    k.position = position;
    return k;
}

bool lumaLess(const EntryKey& i, const EntryKey& j) {
    if (i.L != j.L) return i.L < j.L;
    if (i.alpha != j.alpha) return i.alpha < j.alpha;
    return i.position < j.position;
}

bool hueLess(const EntryKey& i, const EntryKey& j) {
    const bool greyI = std::hypot(i.a, i.b) < 0.03f, greyJ = std::hypot(j.a, j.b) < 0.03f;
    if (greyI != greyJ) return greyI;
    if (!greyI) {
        float hi = std::atan2(i.b, i.a), hj = std::atan2(j.b, j.a);
        if (hi != hj) return hi < hj;
    }
    return lumaLess(i, j);
}

bool buildPalette(std::unique_ptr<Histogram>& histogram, const Options& options, Palette& out,
                  const ProgressFn& progress) {
    out = Palette{};
    auto report = [&](float f) { return !progress || progress(f); };
    static const Histogram kEmpty;
    const Histogram& h = histogram ? *histogram : kEmpty;

    const AlphaMode mode = alphaModeOf(options.alphaMode);
    const int t = clampi(options.alphaThreshold, 1, 255);
    const int snapWidth = clampi(options.alphaSnap, 0, 127);
    const int q = clampi(options.quality, 0, 100);
    const int C = clampi(options.colors, 1, 256);
    const float cw = chromaWeight(options.balance);
    const float aw = alphaWeight(options.alphaPriority);
    const double detailWeight = 4.0 * double(clampf(options.detail, 0.0f, 1.0f));
    const QualitySettings qs = qualitySettings(q);
    uint32_t F = options.paletteBits;
    if (mode != AlphaMode::Full) F = (F & 0x00FFFFFFu) | 8u << 24;
    bool snap = false;
    for (int k = 0; k < 4; ++k)
        snap = snap || ((F >> (8 * k)) & 0xFF) != 8;

    // Fixed colours under the alpha rule and the bit format.
    std::vector<Entry> fixed;
    bool transparentRequested = false;
    int32_t fixedTransparentSlot = -1;
    // The colours already listed, so that a preset of many fixed colours
    // costs one look-up each (no fixed colour is transparent, so none is
    // the map's empty key).
    std::optional<ColorMap<uint8_t>> listed;
    if (!options.fixedColors.empty()) listed.emplace();
    for (const FixedColor& fc : options.fixedColors) {
        uint32_t a = chanA(fc.rgba);
        if (mode == AlphaMode::Binary)
            a = int(a) >= t ? 255 : 0;
        else if (mode == AlphaMode::Ignore)
            a = 255;
        else
            a = int(a) >= 255 - snapWidth ? 255 : int(a) <= snapWidth ? 0 : a;
        uint32_t c = roundToBitFormat(withAlpha(fc.rgba, a), F);
        int32_t index = fc.index >= 0 && fc.index < C ? fc.index : -1;
        if (chanA(c) == 0) {
            transparentRequested = true;
            if (index >= 0 && fixedTransparentSlot < 0) fixedTransparentSlot = index;
            continue;
        }
        uint8_t& seen = listed->findOrInsert(c);
        if (seen) continue;
        seen = 1;
        fixed.push_back({c, true, index, 0});
    }

    bool needed = mode != AlphaMode::Ignore &&
                  (h.transparentCount > 0 || options.reserveTransparent || transparentRequested);
    int B = C - (needed ? 1 : 0);
    if (int(fixed.size()) > B) fixed.resize(size_t(std::max(B, 0)));
    int freeBudget = B - int(fixed.size());

    if (!report(0.0f)) return false;
    bool exact = false;
    const std::vector<Sample> samples = h.extractSamples(qs.sampleLimit, &exact);
    if (!report(0.1f)) return false;

    std::vector<Entry> entries = fixed;
    bool cluster = !samples.empty() && freeBudget > 0;

    if (cluster && exact) {
        // The image's own colours, when they fit.
        ColorMap<int> seen;
        seen.reset(12);
        for (const Entry& e : fixed)
            seen.findOrInsert(e.color) = 1;
        std::vector<uint32_t> collected;
        bool fits = true;
        for (const Sample& s : samples) {
            uint32_t c = roundToBitFormat(s.color, F);
            if (chanA(c) == 0) {
                // A colour the palette cannot hold but as transparent.
                if (!needed) {
                    needed = true;
                    --B;
                    --freeBudget;
                }
            } else {
                int& mark = seen.findOrInsert(c);
                if (mark == 0) {
                    mark = 1;
                    collected.push_back(c);
                }
            }
            if (int(collected.size()) > freeBudget) {
                fits = false;
                break;
            }
        }
        if (fits) {
            for (uint32_t c : collected)
                entries.push_back({c, false, -1, 0});
            cluster = false;
        } else if (freeBudget <= 0) {
            cluster = false;
        }
    }

    // Metric-space samples, used by the clustering and the usage tally.
    std::vector<Sample> metric(samples);
    for (Sample& s : metric) {
        s.a *= cw;
        s.b *= cw;
        s.alpha *= aw;
    }

    if (cluster) {
        std::vector<int32_t> classes(metric.size());
        double W = 0, Wt = 0;
        for (size_t i = 0; i < metric.size(); ++i) {
            classes[i] = metric[i].opaque ? 0 : 1;
            W += metric[i].weight;
            if (classes[i]) Wt += metric[i].weight;
        }
        const int translucentQuota =
            std::max(1, int(std::ceil(double(B) * std::min(1.0, 1.5 * Wt / std::max(W, 1e-9)))));
        std::vector<int32_t> startClasses;
        std::vector<Point4> starts =
            initialPartition(metric, classes, B, {B, translucentQuota}, startClasses);
        for (const Entry& f : fixed) {
            if (int(starts.size()) <= freeBudget) break;
            Point4 p = metricPoint(f.color, cw, aw);
            int32_t cls = chanA(f.color) == 255 ? 0 : 1;
            int victim = -1;
            float best = 0;
            for (size_t j = 0; j < starts.size(); ++j) {
                if (startClasses[j] != cls) continue;
                const Point4& c = starts[j];
                float d0 = p[0] - c[0], d1 = p[1] - c[1], d2 = p[2] - c[2], d3 = p[3] - c[3];
                float d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
                if (victim < 0 || d < best) {
                    victim = int(j);
                    best = d;
                }
            }
            if (victim < 0) victim = 0;
            starts.erase(starts.begin() + victim);
            startClasses.erase(startClasses.begin() + victim);
        }
        while (int(starts.size()) > freeBudget) {
            starts.pop_back();
            startClasses.pop_back();
        }
        if (!report(0.2f)) return false;

        const float kmeansRange[2][2] = {{0.2f, 0.5f}, {0.7f, 0.82f}};
        const float swapRange[2][2] = {{0.5f, 0.7f}, {0.82f, 0.9f}};
        for (int cls = 0; cls < 2; ++cls) {
            std::vector<Sample> classSamples;
            for (size_t i = 0; i < metric.size(); ++i)
                if (classes[i] == cls) classSamples.push_back(metric[i]);
            std::vector<Point4> centroids;
            std::vector<uint8_t> locked;
            for (const Entry& f : fixed) {
                if ((chanA(f.color) == 255 ? 0 : 1) != cls) continue;
                centroids.push_back(metricPoint(f.color, cw, aw));
                locked.push_back(1);
            }
            const size_t fixedCount = centroids.size();
            for (size_t j = 0; j < starts.size(); ++j) {
                if (startClasses[j] != cls) continue;
                centroids.push_back(starts[j]);
                locked.push_back(0);
            }
            if (classSamples.empty() || centroids.size() == fixedCount) continue;

            KMeansState state;
            state.samples = &classSamples;
            state.locked = &locked;
            state.bitFormat = F;
            state.snap = snap;
            state.forceOpaque = cls == 0;
            state.chromaWeight = cw;
            state.alphaWeight = aw;
            state.detailWeight = detailWeight;
            state.detailScale = kDetailScale;
            for (size_t j = fixedCount; j < centroids.size(); ++j)
                centroids[j] = state.snapToFormat(centroids[j]);

            bool cancelled = false;
            double cost = weightedKMeans(state, centroids, qs.iterations, qs.epsilon, progress,
                                         kmeansRange[cls][0], kmeansRange[cls][1], cancelled);
            if (cancelled) return false;
            const int32_t rounds =
                centroids.size() <= kSmallClass ? qs.swapRoundsSmall : qs.swapRoundsLarge;
            swapSearch(state, centroids, cost, rounds, 8, qs.epsilon, cancelled, progress,
                       swapRange[cls][0], swapRange[cls][1]);
            if (cancelled) return false;
            if (options.minDistance > 0)
                mergeCloseColors(state, centroids, locked, options.minDistance, 8, qs.epsilon);

            std::vector<Point4> plain;
            unscaleCentroids(state, centroids, plain);
            for (size_t j = fixedCount; j < centroids.size(); ++j) {
                uint32_t c = oklabToRgba(plain[j].data(), F);
                if (cls == 0 || mode != AlphaMode::Full) c = withAlpha(c, 255);
                if (cls == 1 && chanA(c) == 0) {
                    needed = mode != AlphaMode::Ignore;
                    continue;
                }
                bool present = false;
                for (const Entry& e : entries)
                    present = present || e.color == c;
                if (!present) entries.push_back({c, false, -1, 0});
            }
        }
    }

    // Usage of every entry by the nearest-entry search.
    double M = 0;
    if (!entries.empty()) {
        std::vector<Point4> points(entries.size());
        std::vector<int32_t> all(entries.size()), opaque;
        for (size_t i = 0; i < entries.size(); ++i) {
            points[i] = metricPoint(entries[i].color, cw, aw);
            all[i] = int32_t(i);
            if (chanA(entries[i].color) == 255) opaque.push_back(int32_t(i));
        }
        ColorSearch allSet, opaqueSet;
        allSet.build(points, all);
        opaqueSet.build(points, opaque.empty() ? all : opaque);
        // The nearest entries of all samples at once by the blocked search;
        // it answers as the per-sample search does wherever the distance is
        // an ordinary number, and the rare others go through that search.
        const std::vector<int32_t>& opaqueIds = opaque.empty() ? all : opaque;
        std::vector<Point4> opaquePoints(opaqueIds.size());
        for (size_t i = 0; i < opaqueIds.size(); ++i)
            opaquePoints[i] = points[size_t(opaqueIds[i])];
        std::vector<int32_t> opaqueList, otherList;
        for (size_t i = 0; i < metric.size(); ++i)
            (metric[i].opaque ? opaqueList : otherList).push_back(int32_t(i));
        std::vector<int32_t> nearestIndex(metric.size(), 0);
        std::vector<float> nearestDist(metric.size(), 0.0f);
        nearestPoints(metric, opaqueList, opaquePoints, nearestIndex, nearestDist);
        for (int32_t i : opaqueList)
            nearestIndex[size_t(i)] = opaqueIds[size_t(nearestIndex[size_t(i)])];
        nearestPoints(metric, otherList, points, nearestIndex, nearestDist);
        for (size_t i = 0; i < metric.size(); ++i) {
            const Sample& s = metric[i];
            int idx = nearestIndex[i];
            if (!(nearestDist[i] < 1e30f)) {
                const float p[4] = {s.L, s.a, s.b, s.alpha};
                idx = (s.opaque ? opaqueSet : allSet).nearest(p);
            }
            if (idx < 0) continue;
            entries[size_t(idx)].usage += s.weight;
            M += s.weight;
        }
    }

    // Pruning.
    for (size_t i = entries.size(); i-- > 0;)
        if (!entries[i].locked && !(entries[i].usage > 0)) entries.erase(entries.begin() + long(i));
    if (needed && !entries.empty() && C < int(entries.size()) + 1) {
        int least = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].locked &&
                (least < 0 || entries[i].usage < entries[size_t(least)].usage))
                least = int(i);
        if (least >= 0) entries.erase(entries.begin() + least);
    }

    const int E = int(entries.size());
    int S = needed ? E + 1 : E;
    for (const Entry& e : entries)
        S = std::max(S, e.fixedIndex + 1);
    if (fixedTransparentSlot >= 0) S = std::max(S, fixedTransparentSlot + 1);
    S = std::min(S, 256);

    std::vector<int32_t> perm(static_cast<size_t>(E));
    std::iota(perm.begin(), perm.end(), 0);
    const auto order = options.order <= 3 ? PaletteOrder(options.order) : PaletteOrder::None;
    if (order == PaletteOrder::Luma || order == PaletteOrder::Hue) {
        std::vector<EntryKey> keys(static_cast<size_t>(E));
        for (int i = 0; i < E; ++i)
            keys[size_t(i)] = entryKey(entries[size_t(i)].color, i);
        auto less = order == PaletteOrder::Luma ? lumaLess : hueLess;
        std::sort(perm.begin(), perm.end(),
                  [&](int32_t x, int32_t y) { return less(keys[size_t(x)], keys[size_t(y)]); });
    } else if (order == PaletteOrder::Freq) {
        std::sort(perm.begin(), perm.end(), [&](int32_t x, int32_t y) {
            double ux = entries[size_t(x)].usage, uy = entries[size_t(y)].usage;
            if (ux != uy) return ux > uy;
            return x < y;
        });
    }

    // Slots: the transparent entry, then pinned entries, then the rest in order.
    constexpr int kUnassigned = -1, kTransparent = -2;
    std::vector<int> slot(static_cast<size_t>(S), kUnassigned);
    std::vector<bool> placed(static_cast<size_t>(E), false);
    if (needed && S > 0) {
        int ts = fixedTransparentSlot >= 0  ? fixedTransparentSlot
                 : options.transparentFirst ? 0
                                            : S - 1;
        slot[size_t(ts)] = kTransparent;
        out.transparentIndex = ts;
    }
    for (int i = 0; i < E; ++i) {
        int fi = entries[size_t(i)].fixedIndex;
        if (fi >= 0 && fi < S && slot[size_t(fi)] == kUnassigned) {
            slot[size_t(fi)] = i;
            placed[size_t(i)] = true;
        }
    }
    size_t next = 0;
    for (int sIdx = 0; sIdx < S; ++sIdx) {
        if (slot[size_t(sIdx)] != kUnassigned) continue;
        while (next < perm.size() && placed[size_t(perm[next])])
            ++next;
        if (next == perm.size()) break;
        slot[size_t(sIdx)] = perm[next];
        placed[size_t(perm[next])] = true;
    }

    const double pixels = double(std::max<uint64_t>(h.pixelCount, 1));
    const double T = h.transparentCount / pixels;
    out.colors.assign(size_t(S), 0xFF000000u);
    out.shares.assign(size_t(S), 0.0f);
    for (int sIdx = 0; sIdx < S; ++sIdx) {
        int e = slot[size_t(sIdx)];
        if (e == kTransparent) {
            out.colors[size_t(sIdx)] = 0;
            out.shares[size_t(sIdx)] = float(T);
        } else if (e >= 0) {
            out.colors[size_t(sIdx)] = entries[size_t(e)].color;
            out.shares[size_t(sIdx)] =
                M > 0 ? float(entries[size_t(e)].usage / M * (1.0 - T)) : 0.0f;
        }
    }
    if (S == 0) {
        out.colors.assign(1, 0xFF000000u);
        out.shares.assign(1, 0.0f);
        out.transparentIndex = -1;
    }
    return report(1.0f);
}

}  // namespace vl
