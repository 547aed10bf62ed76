// The histogram: exact colour counts gathered a stretch at a time, the
// switch to Oklab bins and their coarsening, and the extraction of samples.
#include "histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "contrast.h"
#include "dispatch.h"

namespace vl {
namespace {

// Past this level every colour channel is 0 and the alpha bins are 1 and
// 255, so coarsening changes nothing more.
constexpr int kLastLevel = 8;

uint32_t coarserAlphaBin(uint32_t abin) {
    return abin == 0 || abin == 255 ? abin : ((abin - 1) >> 1) + 1;
}

uint32_t coarserKey(uint32_t key) {
    uint32_t r = chanR(key) >> 1, g = chanG(key) >> 1, b = chanB(key) >> 1;
    return r | g << 8 | b << 16 | coarserAlphaBin(chanA(key)) << 24;
}

void addSums(BinSums& s, double x, const float o[4]) {
    s.weight += x;
    s.sumL += x * o[0];
    s.sumA += x * o[1];
    s.sumB += x * o[2];
    s.sumAlpha += x * o[3];
}

void addSums(BinSums& s, const BinSums& t) {
    s.weight += t.weight;
    s.sumL += t.sumL;
    s.sumA += t.sumA;
    s.sumB += t.sumB;
    s.sumAlpha += t.sumAlpha;
}

// Hints the cache lines that adding `color` will touch.
void prefetchAdd(const Histogram& h, uint32_t color) {
    if (h.level == 0) {
        size_t s = h.exact.slotOf(color);
        __builtin_prefetch(h.exact.keys.data() + s);
        __builtin_prefetch(h.exact.values.data() + s);
    } else {
        size_t s = h.bins.slotOf(binKey(color, h.level));
        __builtin_prefetch(h.bins.keys.data() + s);
        __builtin_prefetch(h.bins.values.data() + s);
    }
}

// Adds one row's (colour, weight) pairs in order. The map accesses are
// random, so the slots of later pairs are requested ahead of use.
void addPairs(Histogram& h, const std::vector<std::pair<uint32_t, double>>& pairs) {
    constexpr size_t kAhead = 16;
    const size_t n = pairs.size();
    for (size_t i = 0; i < std::min(n, kAhead); ++i)
        prefetchAdd(h, pairs[i].first);
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) prefetchAdd(h, pairs[i + kAhead].first);
        h.add(pairs[i].first, pairs[i].second);
    }
}

// Plain pixel counts of a stretch of rows, gathered in a small table that
// stays in cache before they go to the big exact map. Counts are whole
// numbers, so summing them first gives the same values, and keys reach the
// map in the order of their first appearance, so the map is laid out as if
// every run had been added one by one. A stretch that could cross the switch
// to bins is replayed run by run instead.
struct CountBatch {
    static constexpr int kBits = 16;
    static constexpr size_t kCapacity = 24576;                 // distinct colours per stretch
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 31;  // keeps counts in 32 bits
    struct Slot {
        uint32_t key = kEmptyColorKey;
        uint32_t count = 0;
    };
    std::vector<Slot> table;
    std::vector<uint32_t> order;                    // distinct colours by first appearance
    std::vector<uint32_t> slots;                    // their table slots
    std::vector<std::pair<uint32_t, double>> runs;  // the stretch as added, when kept
    uint64_t pixels = 0;
    bool keepRuns = true;

    CountBatch() : table(size_t(1) << kBits) {}

    // Runs are kept only while a flush might have to replay them.
    void start(const Histogram& h) {
        keepRuns = h.level > 0 || h.exact.count + kCapacity > kMaxExactColors;
    }

    // Called once per run: kept inline, with the rare work out of line.
    __attribute__((always_inline)) void add(Histogram& h, uint32_t color, uint32_t count) {
        if (keepRuns) runs.push_back({color, double(count)});
        constexpr uint32_t mask = (uint32_t(1) << kBits) - 1;
        Slot* t = table.data();
        uint32_t s = colorHash(color, kBits);
        while (t[s].key != color && t[s].key != kEmptyColorKey)
            s = (s + 1) & mask;
        Slot& slot = t[s];
        pixels += count;
        if (slot.key == color) {
            slot.count += count;
            if (pixels >= kMaxPixels) flush(h);
        } else {
            insert(h, slot, color, count, s);
        }
    }

    __attribute__((noinline)) void insert(Histogram& h, Slot& slot, uint32_t color, uint32_t count,
                                          uint32_t s) {
        slot.key = color;
        slot.count = count;
        order.push_back(color);
        slots.push_back(s);
        if (order.size() >= kCapacity || pixels >= kMaxPixels) flush(h);
    }

    __attribute__((noinline)) void flush(Histogram& h) {
        if (!keepRuns || (h.level == 0 && h.exact.count + order.size() <= kMaxExactColors)) {
            constexpr size_t kAhead = 16;
            const size_t n = order.size();
            for (size_t i = 0; i < n; ++i) {
                if (i + kAhead < n) prefetchAdd(h, order[i + kAhead]);
                h.exact.findOrInsert(order[i]) += double(table[slots[i]].count);
            }
        } else {
            addPairs(h, runs);
        }
        for (uint32_t s : slots)
            table[s] = Slot{};
        order.clear();
        slots.clear();
        runs.clear();
        pixels = 0;
        start(h);
    }
};

// Calls visit(colors, weights, lab, n) for the exact colours in slot order,
// up to 256 at a time, with their Oklab (four floats each) converted in one go.
template <typename Visit>
void forExactColorBlocks(const ColorMap<double>& exact, Visit visit) {
    constexpr size_t kBlock = 256;
    uint32_t colors[kBlock];
    double weights[kBlock];
    float lab[4 * kBlock];
    const size_t slots = exact.keys.size();
    for (size_t from = 0; from < slots;) {
        size_t n = 0;
        for (; from < slots && n < kBlock; ++from) {
            if (exact.keys[from] == kEmptyColorKey) continue;
            colors[n] = exact.keys[from];
            weights[n] = exact.values[from];
            ++n;
        }
        oklabOfColors(colors, n, lab);
        visit(colors, weights, lab, n);
    }
}

// Level-1 bins of the exact colours as Histogram::binExactColors makes
// them: colours met in slot order, so every bin's sums are added in the same
// order, and bin keys listed in order of first appearance (the order in
// which that function inserts them). A compact key-to-position table keeps
// the random accesses in cache, where a map of the sums would not be.
void denseLevel1Bins(const ColorMap<double>& exact, std::vector<uint32_t>& keys,
                     std::vector<BinSums>& sums) {
    struct Slot {
        uint32_t key;
        uint32_t pos;
    };
    int bits = 12;
    std::vector<Slot> table(size_t(1) << bits, Slot{kEmptyColorKey, 0});
    auto slotOf = [&](uint32_t key) { return size_t(colorHash(key, bits)); };
    auto place = [&](uint32_t key, uint32_t pos) {
        const size_t mask = table.size() - 1;
        size_t t = slotOf(key);
        while (table[t].key != kEmptyColorKey)
            t = (t + 1) & mask;
        table[t] = Slot{key, pos};
    };
    constexpr size_t kAhead = 32;
    uint32_t binKeys[256];
    forExactColorBlocks(
        exact, [&](const uint32_t* colors, const double* weights, const float* lab, size_t n) {
            for (size_t j = 0; j < n; ++j)
                binKeys[j] = binKey(colors[j], 1);
            for (size_t j = 0; j < n; ++j) {
                if (j + kAhead < n) __builtin_prefetch(table.data() + slotOf(binKeys[j + kAhead]));
                const uint32_t key = binKeys[j];
                const size_t mask = table.size() - 1;
                size_t t = slotOf(key);
                while (table[t].key != key && table[t].key != kEmptyColorKey)
                    t = (t + 1) & mask;
                uint32_t pos = table[t].pos;
                if (table[t].key != key) {
                    pos = uint32_t(keys.size());
                    keys.push_back(key);
                    sums.push_back(BinSums{});
                    if (2 * keys.size() > table.size()) {
                        ++bits;
                        table.assign(size_t(1) << bits, Slot{kEmptyColorKey, 0});
                        for (size_t p = 0; p < keys.size(); ++p)
                            place(keys[p], uint32_t(p));
                    } else {
                        table[t] = Slot{key, pos};
                    }
                }
                addSums(sums[pos], weights[j], lab + 4 * j);
            }
        });
}

// Sorts (key, value) pairs by key in ascending order. Keys are distinct, so
// the order is the one any sort gives; a radix sort of three digits finds it
// without comparisons, passing over a digit that every key shares.
template <typename T>
void sortByKey(std::vector<std::pair<uint32_t, T>>& items) {
    const size_t n = items.size();
    if (n < 256) {
        std::sort(items.begin(), items.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        return;
    }
    constexpr int kShift[3] = {0, 11, 22};
    constexpr uint32_t kMask[3] = {0x7FF, 0x7FF, 0x3FF};
    std::vector<uint32_t> counts(3 * 2048, 0);
    for (const auto& item : items)
        for (int d = 0; d < 3; ++d)
            ++counts[size_t(d) * 2048 + ((item.first >> kShift[d]) & kMask[d])];
    std::vector<std::pair<uint32_t, T>> buffer(n);
    for (int d = 0; d < 3; ++d) {
        uint32_t* c = counts.data() + size_t(d) * 2048;
        if (c[(items[0].first >> kShift[d]) & kMask[d]] == n) continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < 2048; ++b) {
            const uint32_t v = c[b];
            c[b] = sum;
            sum += v;
        }
        for (const auto& item : items)
            buffer[c[(item.first >> kShift[d]) & kMask[d]]++] = item;
        items.swap(buffer);
    }
}

// Replaces the exact colours by their level-1 bins, coarsened while there
// are too many: the maps binExactColors and coarsen would give, slot for
// slot and sum for sum. The sums are gathered densely and placed in the map
// only once the exact colours are gone, and a level-1 map that is coarsened
// at once is never made: its layout is taken from a map of positions, which
// receives the same keys in the same order, so its slot order is the same.
void switchToBins(Histogram& h) {
    std::vector<uint32_t> keys;
    std::vector<BinSums> sums;
    keys.reserve(h.exact.count);
    sums.reserve(h.exact.count);
    denseLevel1Bins(h.exact, keys, sums);
    h.exact = ColorMap<double>{};
    ColorMap<uint32_t> where;
    where.reset(12);
    for (size_t i = 0; i < keys.size(); ++i)
        where.findOrInsert(keys[i]) = uint32_t(i);
    keys = std::vector<uint32_t>{};
    h.level = 1;
    if (where.count > kMaxBins) {
        ColorMap<BinSums> coarser;
        coarser.reset(12);
        for (size_t i = 0; i < where.keys.size(); ++i) {
            const uint32_t k = where.keys[i];
            if (k != kEmptyColorKey)
                addSums(coarser.findOrInsert(coarserKey(k)), sums[where.values[i]]);
        }
        where = ColorMap<uint32_t>{};
        sums = std::vector<BinSums>{};
        h.bins = std::move(coarser);
        ++h.level;
        while (h.bins.count > kMaxBins)
            h.coarsen();
        return;
    }
    h.bins = ColorMap<BinSums>{};
    h.bins.bits = where.bits;
    h.bins.count = where.count;
    h.bins.values.assign(where.keys.size(), BinSums{});
    for (size_t i = 0; i < where.keys.size(); ++i)
        if (where.keys[i] != kEmptyColorKey) h.bins.values[i] = sums[where.values[i]];
    h.bins.keys = std::move(where.keys);
}

}  // namespace

uint32_t binKey(uint32_t color, int level) {
    uint32_t a = chanA(color);
    uint32_t abin = a == 0 || a == 255 ? a : ((a - 1) >> level) + 1;
    return (chanR(color) >> level) | (chanG(color) >> level) << 8 | (chanB(color) >> level) << 16 |
           abin << 24;
}

void Histogram::add(uint32_t color, double x) {
    if (level == 0) {
        exact.findOrInsert(color) += x;
        if (exact.count > kMaxExactColors) switchToBins(*this);
        return;
    }
    if (oklabCache.empty()) oklabCache.assign(kOklabCacheSize, OklabCacheEntry{});
    addSums(bins.findOrInsert(binKey(color, level)), x, cachedOklab(oklabCache, color));
    if (bins.count > kMaxBins) coarsen();
}

void Histogram::coarsen() {
    bins = coarserBins(bins);
    ++level;
}

void Histogram::binExactColors(ColorMap<BinSums>& target) const {
    // Colours in slot order, converted in blocks; the bins are met in hash
    // order of the colours, so their slots are requested a little ahead.
    constexpr size_t kAhead = 32;
    forExactColorBlocks(
        exact, [&](const uint32_t* colors, const double* weights, const float* lab, size_t n) {
            for (size_t j = 0; j < n; ++j) {
                if (j + kAhead < n) {
                    size_t s = target.slotOf(binKey(colors[j + kAhead], 1));
                    __builtin_prefetch(target.keys.data() + s);
                    __builtin_prefetch(target.values.data() + s);
                }
                addSums(target.findOrInsert(binKey(colors[j], 1)), weights[j], lab + 4 * j);
            }
        });
}

ColorMap<BinSums> coarserBins(const ColorMap<BinSums>& bins) {
    ColorMap<BinSums> out;
    out.reset(12);
    for (size_t i = 0; i < bins.keys.size(); ++i) {
        uint32_t k = bins.keys[i];
        if (k == kEmptyColorKey) continue;
        addSums(out.findOrInsert(coarserKey(k)), bins.values[i]);
    }
    return out;
}

std::vector<Sample> Histogram::extractSamples(size_t limit, bool* exactOut) const {
    std::vector<Sample> samples;
    if (level == 0 && exact.count <= limit) {
        if (exactOut) *exactOut = true;
        std::vector<std::pair<uint32_t, double>> colors;
        colors.reserve(exact.count);
        for (size_t i = 0; i < exact.keys.size(); ++i)
            if (exact.keys[i] != kEmptyColorKey)
                colors.emplace_back(exact.keys[i], exact.values[i]);
        sortByKey(colors);
        std::vector<uint32_t> packed(colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            packed[i] = colors[i].first;
        std::vector<float> lab(4 * colors.size());
        oklabOfColors(packed.data(), packed.size(), lab.data());
        samples.reserve(colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            const uint32_t c = colors[i].first;
            const float* o = lab.data() + 4 * i;
            samples.push_back(
                {o[0], o[1], o[2], o[3], float(colors[i].second), c, chanA(c) == 255});
        }
        return samples;
    }
    if (exactOut) *exactOut = false;
    // The bins are read where they are while no coarser level is needed.
    ColorMap<BinSums> work;
    const ColorMap<BinSums>* source = nullptr;
    std::vector<uint32_t> denseKeys;
    std::vector<BinSums> denseSums;
    int workLevel = level;
    if (level > 0) {
        if (bins.count > limit && workLevel < kLastLevel) {
            work = coarserBins(bins);
            ++workLevel;
            source = &work;
        } else {
            source = &bins;
        }
    } else {
        denseLevel1Bins(exact, denseKeys, denseSums);
        workLevel = 1;
        if (denseKeys.size() > limit && workLevel < kLastLevel) {
            // The map binExactColors would give: the same keys inserted in
            // the same order, holding the same sums.
            work.reset(12);
            for (size_t i = 0; i < denseKeys.size(); ++i)
                work.findOrInsert(denseKeys[i]) = denseSums[i];
            source = &work;
        }
    }
    if (source == &work) {
        while (work.count > limit && workLevel < kLastLevel) {
            work = coarserBins(work);
            ++workLevel;
        }
    }
    std::vector<std::pair<uint32_t, const BinSums*>> list;
    if (source) {
        list.reserve(source->count);
        for (size_t i = 0; i < source->keys.size(); ++i)
            if (source->keys[i] != kEmptyColorKey)
                list.emplace_back(source->keys[i], &source->values[i]);
    } else {
        list.reserve(denseKeys.size());
        for (size_t i = 0; i < denseKeys.size(); ++i)
            list.emplace_back(denseKeys[i], &denseSums[i]);
    }
    sortByKey(list);
    samples.reserve(list.size());
    for (const auto& [key, s] : list) {
        if (!(s->weight > 0)) continue;
        bool opaque = chanA(key) == 255;
        Sample smp;
        smp.L = float(s->sumL / s->weight);
        smp.a = float(s->sumA / s->weight);
        smp.b = float(s->sumB / s->weight);
        smp.alpha = opaque ? 1.0f : float(s->sumAlpha / s->weight);
        smp.weight = float(s->weight);
        smp.color = 0;
        smp.opaque = opaque;
        samples.push_back(smp);
    }
    return samples;
}

std::unique_ptr<Histogram> makeHistogram(const Options& options) {
    auto h = std::make_unique<Histogram>();
    h->alpha = alphaSettingsOf(options);
    h->smooth = clampf(options.smooth, 0.0f, 1.0f);
    h->level = 0;
    h->exact.reset(12);
    h->bins.reset(12);
    return h;
}

void addImage(std::unique_ptr<Histogram>& histogram, const ImageView& view, const float* importance,
              int64_t importanceStride) {
    Histogram* h = histogram.get();
    if (!h || isEmptyView(view)) return;
    const int width = view.width;
    const bool weighted = h->smooth > 0;
    // The contrast of each row as it is reached, not a map of the image.
    ContrastBands contrast;
    std::vector<uint8_t> pair;
    float table[256];
    if (weighted) {
        contrast = startContrastBands(view, h->alpha);
        pair.resize(size_t(width));
        for (int c = 0; c < 256; ++c) {
            float t = float(c) / 24.0f;
            table[c] = 1.0f / (4.0f * h->smooth * (t * t) + 1.0f);
        }
    }
    if (importanceStride == 0) importanceStride = width;
    std::vector<uint32_t> row(static_cast<size_t>(width));
    std::vector<std::pair<uint32_t, double>> pairs;
    pairs.reserve(size_t(width));
    CountBatch batch;
    batch.start(*h);
    for (int y = 0; y < view.height; ++y) {
        readRowRgba8(view, y, h->alpha, row.data());
        if (weighted) nextContrastRows(contrast, 1, nullptr, pair.data());
        const float* imp = importance ? importance + int64_t(y) * importanceStride : nullptr;
        bool pending = false;
        uint32_t pendingColor = 0;
        double pendingSum = 0;
        int transparent = 0;
        if (!weighted && !imp) {
            // Plain counting: whole runs of one colour at once, transparent
            // pixels between two runs of one colour joining them.
            const uint32_t* px = row.data();
            uint32_t runColor = 0, runCount = 0;
            int x = 0;
            while (x < width) {
                const uint32_t c = px[x];
                int e = x + 1;
                while (e < width && px[e] == c)
                    ++e;
                const uint32_t len = uint32_t(e - x);
                if (c == 0) {
                    transparent += int(len);
                } else if (c == runColor && runCount > 0) {
                    runCount += len;
                } else {
                    if (runCount > 0) batch.add(*h, runColor, runCount);
                    runColor = c;
                    runCount = len;
                }
                x = e;
            }
            if (runCount > 0) batch.add(*h, runColor, runCount);
        } else {
            for (int x = 0; x < width; ++x) {
                uint32_t c = row[size_t(x)];
                if (c == 0) {
                    ++transparent;
                    continue;
                }
                float w = weighted ? table[pair[x]] : 1.0f;
                if (imp) w *= imp[x] > 0 ? imp[x] : 0.0f;
                if (!(w > 0)) continue;
                if (pending && c == pendingColor) {
                    pendingSum += w;
                } else {
                    if (pending) pairs.push_back({pendingColor, pendingSum});
                    pending = true;
                    pendingColor = c;
                    pendingSum = w;
                }
            }
        }
        if (pending) pairs.push_back({pendingColor, pendingSum});
        addPairs(*h, pairs);
        pairs.clear();
        h->transparentCount += double(transparent);
    }
    batch.flush(*h);
    h->pixelCount += uint64_t(width) * uint64_t(view.height);
}

}  // namespace vl
