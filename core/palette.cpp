// Palette building: quality settings, sample classes refined one by one,
// fixed colours placed, the transparent entry, bit-format snapping, the
// ordering of the entries and their shares of the image.
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include "colormap.h"
#include "kmeans.h"
#include "partition.h"

namespace vl {
namespace {

// Turns a colour histogram and the reduction options into at most 256 ordered palette entries with
// their shares of the image. buildPalette runs the stages in order: fixed colours first, then
// either the image's own colours or clustering per opacity class, then a usage tally, pruning and
// slot assignment. The stages share the list of entries, the budget of free entries and the flag
// that a transparent entry is needed, which several stages may still raise. Samples and entries
// are compared in the same weighted Oklab space, while entries themselves stay packed colours. The
// key functions supply the sort orders used just before slots are assigned.
struct QualitySettings {
    size_t sampleLimit;
    int32_t iterations;
    double epsilon;
    int32_t swapRoundsSmall;  // classes of at most 64 centroids
    int32_t swapRoundsLarge;
};

// Expects q already clamped to 0..100. For q = 80 this gives 131072 samples, 21 iterations,
// epsilon 1e-5 and 16 or 3 swap rounds; below 20 no swap rounds are run at all.
QualitySettings qualitySettings(int q) {
    QualitySettings s;
    s.sampleLimit = q >= 90 ? 262144 : q >= 70 ? 131072 : q >= 40 ? 65536 : 32768;
    s.iterations = q / 4 + 1;
    s.epsilon = q >= 50 ? 1e-5 : 1e-3;
    s.swapRoundsSmall = q >= 80 ? 16 : q >= 50 ? 6 : q >= 20 ? 2 : 0;
    s.swapRoundsLarge = q >= 80 ? 3 : q >= 50 ? 1 : 0;
    return s;
}

// Compared with the full centroid count of a class, locked ones included, to choose between the
// two swap round settings.
constexpr size_t kSmallClass = 64;

// A palette colour before it has a slot. Locked entries come from the fixed colours and survive
// pruning; fixedIndex is the slot asked for, -1 for no wish; usage sums the weights of the samples
// nearest to the entry.
struct Entry {
    uint32_t color = 0;
    bool locked = false;
    int32_t fixedIndex = -1;
    double usage = 0;
};

// Replaces the top byte, so a must lie in 0..255. The shift binds tighter than the bitwise or,
// which is why it needs no parentheses.
uint32_t withAlpha(uint32_t c, uint32_t a) {
    return (c & 0x00FFFFFFu) | a << 24;
}

// Applies the same chroma and alpha factors that buildPalette puts on its samples. Distances
// between entries and samples mean something only while both use identical factors.
Point4 metricPoint(uint32_t color, float cw, float aw) {
    std::array<float, 4> o = rgbaToOklab(color);
    return {o[0], o[1] * cw, o[2] * cw, o[3] * aw};
}

}  // namespace

// The position is kept so that the comparisons below can break every tie between equal colours.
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

// Falls back from lightness to alpha to position. With distinct positions no two keys compare
// equal, so std::sort gives one definite order although it is not stable.
bool lumaLess(const EntryKey& i, const EntryKey& j) {
    if (i.L != j.L) return i.L < j.L;
    if (i.alpha != j.alpha) return i.alpha < j.alpha;
    return i.position < j.position;
}

// Colours with chroma below 0.03 have no dependable hue, so they form a group of their own at the
// front, sorted by lightness. The rest follow by angle from -pi to pi: a = 0.1, b = -0.1 (about
// -0.79) comes before a = 0.1, b = 0.1 (about 0.79).
bool hueLess(const EntryKey& i, const EntryKey& j) {
    const bool greyI = std::hypot(i.a, i.b) < 0.03f, greyJ = std::hypot(j.a, j.b) < 0.03f;
    if (greyI != greyJ) return greyI;
    if (!greyI) {
        float hi = std::atan2(i.b, i.a), hj = std::atan2(j.b, j.a);
        if (hi != hj) return hi < hj;
    }
    return lumaLess(i, j);
}

namespace {

// The state of one palette build, in the order the steps fill it.
struct PaletteBuild {
    // The options after the clamps.
    AlphaMode mode = AlphaMode::Full;
    int alphaThreshold = 128;
    int snapWidth = 0;
    int colors = 256;
    float cw = 1.0f;
    float aw = 1.0f;
    double detailWeight = 0.0;
    QualitySettings qs{};
    uint32_t format = 0;  // bit format of the entries
    bool snap = false;    // any of its counts differs from 8

    // The fixed colours, and the transparent entry with the budget it leaves.
    std::vector<Entry> fixed;
    bool transparentRequested = false;
    int32_t fixedTransparentSlot = -1;
    bool needed = false;  // the transparent entry
    int budget = 0;
    int freeBudget = 0;

    // The samples, plain (until they move into the metric space) and in the
    // metric space, and the entries.
    std::vector<Sample> samples;
    bool exact = false;
    std::vector<Sample> metric;
    std::vector<Entry> entries;
    bool cluster = false;

    // The starting centroids of the clustering and the class of each sample.
    std::vector<int32_t> classes;
    std::vector<Point4> starts;
    std::vector<int32_t> startClasses;

    // The weight of the samples the entries' usage counts.
    double usageTotal = 0;
};

// The steps of one palette build, in the order buildPalette takes them.

void clampOptions(PaletteBuild& b, const Options& options) {
    b.mode = alphaModeOf(options.alphaMode);
    b.alphaThreshold = clampi(options.alphaThreshold, 1, 255);
    b.snapWidth = clampi(options.alphaSnap, 0, 127);
    const int q = clampi(options.quality, 0, 100);
    b.colors = clampi(options.colors, 1, 256);
    b.cw = chromaWeight(options.balance);
    b.aw = alphaWeight(options.alphaPriority);
    b.detailWeight = 4.0 * double(clampf(options.detail, 0.0f, 1.0f));
    b.qs = qualitySettings(q);
    b.format = options.paletteBits;
    if (b.mode != AlphaMode::Full) b.format = (b.format & 0x00FFFFFFu) | 8u << 24;
    for (int k = 0; k < 4; ++k)
        b.snap = b.snap || ((b.format >> (8 * k)) & 0xFF) != 8;
}

// Fixed colours under the alpha rule and the bit format, each colour once.
void listFixedColours(PaletteBuild& b, const Options& options) {
    // The colours already listed, so that a preset of many fixed colours
    // costs one look-up each (no fixed colour is transparent, so none is
    // the map's empty key).
    std::optional<ColorMap<uint8_t>> listed;
    if (!options.fixedColors.empty()) listed.emplace();
    for (const FixedColor& fc : options.fixedColors) {
        uint32_t a = chanA(fc.rgba);
        if (b.mode == AlphaMode::Binary)
            a = int(a) >= b.alphaThreshold ? 255 : 0;
        else if (b.mode == AlphaMode::Ignore)
            a = 255;
        else
            a = int(a) >= 255 - b.snapWidth ? 255 : int(a) <= b.snapWidth ? 0 : a;
        uint32_t c = roundToBitFormat(withAlpha(fc.rgba, a), b.format);
        int32_t index = fc.index >= 0 && fc.index < b.colors ? fc.index : -1;
        if (chanA(c) == 0) {
            b.transparentRequested = true;
            if (index >= 0 && b.fixedTransparentSlot < 0) b.fixedTransparentSlot = index;
            continue;
        }
        uint8_t& seen = listed->findOrInsert(c);
        if (seen) continue;
        seen = 1;
        b.fixed.push_back({c, true, index, 0});
    }
}

// Whether the transparent entry is needed, and the budgets it leaves.
void reserveTransparentEntry(PaletteBuild& b, const Histogram& h, const Options& options) {
    b.needed = b.mode != AlphaMode::Ignore &&
               (h.transparentCount > 0 || options.reserveTransparent || b.transparentRequested);
    b.budget = b.colors - (b.needed ? 1 : 0);
    if (int(b.fixed.size()) > b.budget) b.fixed.resize(size_t(std::max(b.budget, 0)));
    b.freeBudget = b.budget - int(b.fixed.size());
}

// The image's own colours, when they fit.
void takeExactColours(PaletteBuild& b) {
    ColorMap<int> seen;
    seen.reset(12);
    for (const Entry& e : b.fixed)
        seen.findOrInsert(e.color) = 1;
    std::vector<uint32_t> collected;
    bool fits = true;
    for (const Sample& s : b.samples) {
        uint32_t c = roundToBitFormat(s.color, b.format);
        if (chanA(c) == 0) {
            // A colour the palette cannot hold but as transparent.
            if (!b.needed) {
                b.needed = true;
                --b.budget;
                --b.freeBudget;
            }
        } else {
            int& mark = seen.findOrInsert(c);
            if (mark == 0) {
                mark = 1;
                collected.push_back(c);
            }
        }
        if (int(collected.size()) > b.freeBudget) {
            fits = false;
            break;
        }
    }
    if (fits) {
        for (uint32_t c : collected)
            b.entries.push_back({c, false, -1, 0});
        b.cluster = false;
    } else if (b.freeBudget <= 0) {
        b.cluster = false;
    }
}

// Metric-space samples, used by the clustering and the usage tally; the
// plain samples are read no more.
void toMetricSpace(PaletteBuild& b) {
    b.metric = std::move(b.samples);
    for (Sample& s : b.metric) {
        s.a *= b.cw;
        s.b *= b.cw;
        s.alpha *= b.aw;
    }
}

// The classes of the samples and the starting centroids: the partition,
// less the one nearest to each fixed colour of its class, less the last
// ones, down to the free budget.
void startingCentroids(PaletteBuild& b) {
    const std::vector<Sample>& metric = b.metric;
    b.classes.resize(metric.size());
    double W = 0, Wt = 0;
    for (size_t i = 0; i < metric.size(); ++i) {
        b.classes[i] = metric[i].opaque ? 0 : 1;
        W += metric[i].weight;
        if (b.classes[i]) Wt += metric[i].weight;
    }
    const int B = b.budget;
    const int translucentQuota =
        std::max(1, int(std::ceil(double(B) * std::min(1.0, 1.5 * Wt / std::max(W, 1e-9)))));
    b.starts = initialPartition(metric, b.classes, B, {B, translucentQuota}, b.startClasses);
    std::vector<Point4>& starts = b.starts;
    std::vector<int32_t>& startClasses = b.startClasses;
    for (const Entry& f : b.fixed) {
        if (int(starts.size()) <= b.freeBudget) break;
        Point4 p = metricPoint(f.color, b.cw, b.aw);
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
    while (int(starts.size()) > b.freeBudget) {
        starts.pop_back();
        startClasses.pop_back();
    }
}

// One class of samples (0 opaque, 1 translucent) refined from its fixed
// colours and starting centroids: k-means, swap search, merging; its free
// centroids become entries. False when the progress callback cancelled.
bool refineClass(PaletteBuild& b, const Options& options, int cls, const ProgressFn& progress) {
    constexpr float kmeansRange[2][2] = {{0.2f, 0.5f}, {0.7f, 0.82f}};
    constexpr float swapRange[2][2] = {{0.5f, 0.7f}, {0.82f, 0.9f}};
    std::vector<Sample> classSamples;
    for (size_t i = 0; i < b.metric.size(); ++i)
        if (b.classes[i] == cls) classSamples.push_back(b.metric[i]);
    std::vector<Point4> centroids;
    std::vector<uint8_t> locked;
    for (const Entry& f : b.fixed) {
        if ((chanA(f.color) == 255 ? 0 : 1) != cls) continue;
        centroids.push_back(metricPoint(f.color, b.cw, b.aw));
        locked.push_back(1);
    }
    const size_t fixedCount = centroids.size();
    for (size_t j = 0; j < b.starts.size(); ++j) {
        if (b.startClasses[j] != cls) continue;
        centroids.push_back(b.starts[j]);
        locked.push_back(0);
    }
    if (classSamples.empty() || centroids.size() == fixedCount) return true;

    KMeansState state;
    state.samples = &classSamples;
    state.locked = &locked;
    state.bitFormat = b.format;
    state.snap = b.snap;
    state.forceOpaque = cls == 0;
    state.chromaWeight = b.cw;
    state.alphaWeight = b.aw;
    state.detailWeight = b.detailWeight;
    state.detailScale = kDetailScale;
    for (size_t j = fixedCount; j < centroids.size(); ++j)
        centroids[j] = state.snapToFormat(centroids[j]);

    const QualitySettings& qs = b.qs;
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
        uint32_t c = oklabToRgba(plain[j].data(), b.format);
        if (cls == 0 || b.mode != AlphaMode::Full) c = withAlpha(c, 255);
        if (cls == 1 && chanA(c) == 0) {
            b.needed = b.mode != AlphaMode::Ignore;
            continue;
        }
        bool present = false;
        for (const Entry& e : b.entries)
            present = present || e.color == c;
        if (!present) b.entries.push_back({c, false, -1, 0});
    }
    return true;
}

// Usage of every entry by the nearest-entry search.
void tallyUsage(PaletteBuild& b) {
    std::vector<Entry>& entries = b.entries;
    const std::vector<Sample>& metric = b.metric;
    std::vector<Point4> points(entries.size());
    std::vector<int32_t> all(entries.size()), opaque;
    for (size_t i = 0; i < entries.size(); ++i) {
        points[i] = metricPoint(entries[i].color, b.cw, b.aw);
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
        b.usageTotal += s.weight;
    }
}

// Drops the free entries no sample uses, and the least used one when the
// transparent entry would not fit beside them.
void pruneEntries(PaletteBuild& b) {
    std::vector<Entry>& entries = b.entries;
    for (size_t i = entries.size(); i-- > 0;)
        if (!entries[i].locked && !(entries[i].usage > 0)) entries.erase(entries.begin() + long(i));
    if (b.needed && !entries.empty() && b.colors < int(entries.size()) + 1) {
        int least = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].locked &&
                (least < 0 || entries[i].usage < entries[size_t(least)].usage))
                least = int(i);
        if (least >= 0) entries.erase(entries.begin() + least);
    }
}

// Slots the palette has: the entries and the transparent one, and every
// pinned slot.
int paletteSize(const PaletteBuild& b) {
    int S = b.needed ? int(b.entries.size()) + 1 : int(b.entries.size());
    for (const Entry& e : b.entries)
        S = std::max(S, e.fixedIndex + 1);
    if (b.fixedTransparentSlot >= 0) S = std::max(S, b.fixedTransparentSlot + 1);
    return std::min(S, 256);
}

// The entry positions in the order of options.order.
std::vector<int32_t> entryOrder(const PaletteBuild& b, const Options& options) {
    const std::vector<Entry>& entries = b.entries;
    const int E = int(entries.size());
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
    return perm;
}

constexpr int kUnassigned = -1, kTransparent = -2;

// The entry of each slot: the transparent entry, then pinned entries, then
// the rest in order; out.transparentIndex names the transparent slot.
std::vector<int> assignSlots(const PaletteBuild& b, int S, const std::vector<int32_t>& perm,
                             const Options& options, Palette& out) {
    const int E = int(b.entries.size());
    std::vector<int> slot(static_cast<size_t>(S), kUnassigned);
    std::vector<bool> placed(static_cast<size_t>(E), false);
    if (b.needed && S > 0) {
        int ts = b.fixedTransparentSlot >= 0 ? b.fixedTransparentSlot
                 : options.transparentFirst  ? 0
                                             : S - 1;
        slot[size_t(ts)] = kTransparent;
        out.transparentIndex = ts;
    }
    for (int i = 0; i < E; ++i) {
        int fi = b.entries[size_t(i)].fixedIndex;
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
    return slot;
}

// The colours and shares of the slots.
void writeSlots(const PaletteBuild& b, const Histogram& h, const std::vector<int>& slot,
                Palette& out) {
    const int S = int(slot.size());
    const double M = b.usageTotal;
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
            out.colors[size_t(sIdx)] = b.entries[size_t(e)].color;
            out.shares[size_t(sIdx)] =
                M > 0 ? float(b.entries[size_t(e)].usage / M * (1.0 - T)) : 0.0f;
        }
    }
    if (S == 0) {
        out.colors.assign(1, 0xFF000000u);
        out.shares.assign(1, 0.0f);
        out.transparentIndex = -1;
    }
}

}  // namespace

bool buildPalette(std::unique_ptr<Histogram>& histogram, const Options& options, Palette& out,
                  const ProgressFn& progress) {
    out = Palette{};
    auto report = [&](float f) { return !progress || progress(f); };
    static const Histogram kEmpty;
    const Histogram& h = histogram ? *histogram : kEmpty;

    PaletteBuild b;
    clampOptions(b, options);
    listFixedColours(b, options);
    reserveTransparentEntry(b, h, options);

    if (!report(0.0f)) return false;
    b.samples = h.extractSamples(b.qs.sampleLimit, &b.exact);
    if (!report(0.1f)) return false;

    b.entries = b.fixed;
    b.cluster = !b.samples.empty() && b.freeBudget > 0;
    if (b.cluster && b.exact) takeExactColours(b);
    toMetricSpace(b);

    if (b.cluster) {
        startingCentroids(b);
        if (!report(0.2f)) return false;
        for (int cls = 0; cls < 2; ++cls)
            if (!refineClass(b, options, cls, progress)) return false;
    }

    if (!b.entries.empty()) tallyUsage(b);
    pruneEntries(b);

    const int S = paletteSize(b);
    const std::vector<int32_t> perm = entryOrder(b, options);
    const std::vector<int> slot = assignSlots(b, S, perm, options, out);
    writeSlots(b, h, slot, out);
    return report(1.0f);
}

}  // namespace vl
