// Open-addressing colour hash maps and the exact nearest-entry search set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl {

inline constexpr uint32_t kEmptyColorKey = 0x00FFFFFFu;  // never a pixel

// Multiplicative hashing of packed colours: of the product with 2654435761
// (a prime close to 2^32 / golden ratio) modulo 2^32, the top `bits` bits
// (1..31), so colours that differ in any byte land far apart.
inline constexpr uint32_t kColorHashFactor = 0x9E3779B1u;
inline uint32_t colorHash(uint32_t key, int bits) {
    return uint32_t(key * kColorHashFactor) >> (32 - bits);
}

// Map from packed colour to V with linear probing; grows by doubling so that
// at most half of the slots are occupied. No removal.
template <typename V>
struct ColorMap {
    std::vector<uint32_t> keys;
    std::vector<V> values;
    uint64_t count = 0;
    int32_t bits = 0;

    ColorMap() { reset(12); }

    void reset(int newBits) {
        bits = newBits;
        size_t n = size_t(1) << newBits;
        keys.assign(n, kEmptyColorKey);
        values.assign(n, V{});
        count = 0;
    }

    size_t slotOf(uint32_t key) const { return size_t(colorHash(key, bits)); }

    // Value of `key`, inserted with V{} when absent. Valid until the next
    // insertion.
    V& findOrInsert(uint32_t key) {
        for (;;) {
            size_t mask = keys.size() - 1;
            size_t s = slotOf(key);
            while (keys[s] != key && keys[s] != kEmptyColorKey)
                s = (s + 1) & mask;
            if (keys[s] == key) return values[s];
            if (keys.size() < 2 * count + 2) {
                grow();
                continue;
            }
            keys[s] = key;
            ++count;
            return values[s];
        }
    }

    // Pointer to the value of `key`, or null when absent. Does not insert.
    const V* find(uint32_t key) const {
        size_t mask = keys.size() - 1;
        size_t s = slotOf(key);
        while (keys[s] != kEmptyColorKey) {
            if (keys[s] == key) return &values[s];
            s = (s + 1) & mask;
        }
        return nullptr;
    }

    void grow() {
        std::vector<uint32_t> oldKeys = std::move(keys);
        std::vector<V> oldValues = std::move(values);
        reset(bits + 1);
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i] != kEmptyColorKey) findOrInsert(oldKeys[i]) = oldValues[i];
    }
};

using Point4 = std::array<float, 4>;

// Squared distance a nearest-entry search starts from: 3.4e38 in single
// precision (bits 0x7F7FC99E), just below the largest float, so that every
// finite distance beats it while a query whose distances overflow to
// infinity or are NaN meets no entry (and the lowest index answers).
inline constexpr float kSearchStartDistance2 = 3.4e38f;

// Nearest palette entry to a 4-D point, by a search along the axis of
// largest spread with exact pruning.
struct ColorSearch {
    int32_t axis = 0;
    std::vector<float> keys;
    std::vector<Point4> points;
    std::vector<int32_t> ids;

    // points are indexed by palette index; ids names the entries to include.
    void build(const std::vector<Point4>& allPoints, const std::vector<int32_t>& includeIds);
    // Palette index of the nearest included point (smallest index on ties),
    // -1 when empty. bestDistance2 receives the squared distance.
    int nearest(const float query[4], float* bestDistance2 = nullptr) const;
};

}  // namespace vl
