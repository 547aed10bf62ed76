/*
 * Exercises an open-addressing hash map keyed by packed colours and a nearest-point search over a
 * chosen subset of 4D points. The map tests pin down its power-of-two capacity, the moment it
 * grows, and linear probing that wraps at the end. The search tests call build with a point list
 * and a list of ids, then query; an answer is an id into the full point list, and ties go to the
 * lowest id. Randomised queries are checked against a plain scan.
 */
#include "colormap.h"

#include <gtest/gtest.h>

#include <limits>

#include "synth.h"

namespace {

TEST(ColorMap, GrowsWhenHalfFull) {
    vl::ColorMap<int> m;
    EXPECT_EQ(m.bits, 12);
    for (uint32_t k = 1; k <= 2048; ++k)
        m.findOrInsert(k * 7919u) = int(k);
    EXPECT_EQ(m.keys.size(), 4096u);
    EXPECT_EQ(m.count, 2048u);
    // At 2^12 = 4096 slots, 2048 entries still fit; the next new key doubles the table. This key
    // exceeds 2048 * 7919 = 16218112, so it cannot repeat an earlier one.
    m.findOrInsert(0xABCDEF01u) = -1;
    EXPECT_EQ(m.keys.size(), 8192u);
    EXPECT_EQ(m.bits, 13);
    for (uint32_t k = 1; k <= 2048; ++k)
        ASSERT_EQ(m.findOrInsert(k * 7919u), int(k));
    EXPECT_EQ(m.count, 2049u);
}

TEST(ColorMap, AbsentKeyReadsZeroAndIsThenPresent) {
    vl::ColorMap<double> m;
    m.reset(4);
    EXPECT_EQ(m.find(5u), nullptr);
    // Unlike find, findOrInsert adds the missing key with a zero value, which is why the count is
    // 1 afterwards.
    EXPECT_EQ(m.findOrInsert(5u), 0.0);
    EXPECT_EQ(m.count, 1u);
    ASSERT_NE(m.find(5u), nullptr);
    m.findOrInsert(5u) += 2.5;
    EXPECT_EQ(*m.find(5u), 2.5);
}

TEST(ColorMap, CollidingKeysProbeAndWrap) {
    vl::ColorMap<int> m;
    m.reset(4);
    // Find keys that all hash to the last slot.
    std::vector<uint32_t> last;
    for (uint32_t k = 1; last.size() < 3; ++k)
        if (m.slotOf(k) == 15) last.push_back(k);
    // Three entries stay below half of the 16 slots, so no growth moves them. Inserted in order,
    // they land in slots 15, 0 and 1.
    for (size_t i = 0; i < last.size(); ++i)
        m.findOrInsert(last[i]) = int(i + 1);
    EXPECT_EQ(m.keys[15], last[0]);
    EXPECT_EQ(m.keys[0], last[1]);
    EXPECT_EQ(m.keys[1], last[2]);
    for (size_t i = 0; i < last.size(); ++i)
        EXPECT_EQ(m.findOrInsert(last[i]), int(i + 1));
}

// Reference for ColorSearch::nearest. The tie rule compares ids, so the order of the list does not
// matter; result < 0 lets the first id in whatever its distance.
int bruteNearest(const std::vector<vl::Point4>& pts, const std::vector<int32_t>& ids,
                 const float q[4], float* best) {
    int result = -1;
    float bd = 0;
    for (int32_t id : ids) {
        const vl::Point4& p = pts[size_t(id)];
        float d0 = q[0] - p[0], d1 = q[1] - p[1], d2 = q[2] - p[2], d3 = q[3] - p[3];
        float d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
        if (result < 0 || d < bd || (d == bd && id < result)) {
            result = id;
            bd = d;
        }
    }
    *best = bd;
    return result;
}

TEST(ColorSearch, EmptySetAndTies) {
    vl::ColorSearch s;
    s.build({}, {});
    float q[4] = {0, 0, 0, 0};
    float best = 123;
    EXPECT_EQ(s.nearest(q, &best), -1);
    EXPECT_EQ(best, 123);

    // Two entries at the same distance; the one with the lower index lies
    // farther along the sort axis.
    std::vector<vl::Point4> pts = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {-1, 0, 0, 0}, {2, 0, 0, 0}};
    s.build(pts, {0, 1, 2, 3});
    EXPECT_EQ(s.axis, 0);
    EXPECT_EQ(s.nearest(q, &best), 0);
    EXPECT_EQ(best, 0.25f);

    // Identical points: the lowest index.
    std::vector<vl::Point4> same(5, vl::Point4{0.1f, 0.2f, 0.3f, 1});
    // The ids are listed out of order, so the answer 2 is the lowest id and not the first one
    // listed.
    s.build(same, {4, 2, 3});
    EXPECT_EQ(s.axis, 0);
    EXPECT_EQ(s.nearest(q, nullptr), 2);
}

TEST(ColorSearch, NonFiniteQueryStillNamesAnEntry) {
    std::vector<vl::Point4> pts = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.2f, 0.1f, 1}};
    vl::ColorSearch s;
    s.build(pts, {2, 1});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float q1[4] = {nan, 0, 0, 0}, q2[4] = {inf, inf, 0, 0}, q3[4] = {0, nan, nan, nan};
    // No distance here is finite, so no comparison can pick a winner; the lowest listed id is
    // still returned. Id 0 is not in the set.
    EXPECT_EQ(s.nearest(q1), 1);
    EXPECT_EQ(s.nearest(q2), 1);
    EXPECT_EQ(s.nearest(q3), 1);
}

TEST(ColorSearch, MatchesBruteForce) {
    synth::Rng rng(99);
    for (int round = 0; round < 40; ++round) {
        int n = 1 + int(rng.next() % 256);
        std::vector<vl::Point4> pts(static_cast<size_t>(n));
        // Coarse coordinates make many exact ties.
        bool coarse = round % 2 == 0;
        for (auto& p : pts)
            for (float& c : p)
                c = coarse ? float(rng.next() % 5) * 0.25f : rng.unit() * 2 - 1;
        std::vector<int32_t> ids;
        // The ids.empty() test always admits id 0, so the set is never empty.
        for (int i = 0; i < n; ++i)
            if (rng.next() % 4 != 0 || ids.empty()) ids.push_back(i);
        vl::ColorSearch s;
        s.build(pts, ids);
        for (int k = 0; k < 300; ++k) {
            float q[4];
            for (float& c : q)
                c = coarse ? float(rng.next() % 9) * 0.125f : rng.unit() * 2 - 1;
            float b1 = 0, b2 = 0;
            int want = bruteNearest(pts, ids, q, &b1);
            ASSERT_EQ(s.nearest(q, &b2), want) << "round " << round;
            ASSERT_EQ(b1, b2);
        }
    }
}

}  // namespace
