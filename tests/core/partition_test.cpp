/*
 * Checks how weighted four-component samples are cut into boxes and reduced to one mean point per
 * box. The first tests exercise the parts alone: the error formula, the sums that boxStats fills
 * in, and splitBox, which reads those sums and reorders the shared perm. The later ones run
 * initialPartition as a whole and compare the returned points with the parallel out vector of
 * classes. A Box needs its range set and its stats computed before it is split.
 */
#include "partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "images.h"
#include "synth.h"

namespace {

using fixture::sample;

TEST(Partition, BoxErrorIsNeverNegative) {
    const double sum[4] = {1, 2, 3, 4};
    EXPECT_EQ(vl::boxError(0, sum, 10), 0);
    EXPECT_EQ(vl::boxError(-1, sum, 10), 0);
    EXPECT_EQ(vl::boxError(1, sum, 29.999999), 0);  // rounding below the mean
    // The squares in sum add up to 30, so the error is 20 - 30 / 2 = 5.
    EXPECT_DOUBLE_EQ(vl::boxError(2, sum, 20), 5);
}

TEST(Partition, BoxStatsSumsTheRange) {
    std::vector<vl::Sample> s = {sample(1, 0, 0, 1, 1), sample(3, 0, 0, 1, 3),
                                 sample(9, 9, 9, 9, 100)};
    // The box spans perm slots 0 and 1, that is samples 1 and 0; the heavy sample 2 sits outside,
    // so a range read wrongly would show in the sums.
    std::vector<int32_t> perm = {1, 0, 2};
    vl::Box b;
    b.begin = 0;
    b.end = 2;
    vl::boxStats(s, perm, b);
    EXPECT_EQ(b.weight, 4);
    // Sums are weighted: 1 * 1 + 3 * 3 = 10 on the first component.
    EXPECT_EQ(b.sum[0], 10);
    EXPECT_EQ(b.sum[3], 4);
    EXPECT_EQ(b.sumSq, 2 + 3 * 10);
    // The squared length of sum is 10 * 10 + 4 * 4 = 116, which leaves an error of 32 - 29 = 3.
    EXPECT_DOUBLE_EQ(b.error, 32 - 116.0 / 4);
    EXPECT_TRUE(b.splittable);
}

TEST(Partition, SplitCutsAtTheLargestGap) {
    // On one axis: a tight group near 0 and one near 10.
    std::vector<vl::Sample> s = {sample(10, 0, 0, 1, 1), sample(0, 0, 0, 1, 1),
                                 sample(10.5f, 0, 0, 1, 1), sample(0.5f, 0, 0, 1, 2),
                                 sample(1, 0, 0, 1, 1)};
    std::vector<int32_t> perm = {0, 1, 2, 3, 4};
    std::vector<float> proj(s.size(), 0.0f);
    vl::Box box;
    box.end = 5;
    vl::boxStats(s, perm, box);
    vl::Box left, right;
    ASSERT_TRUE(vl::splitBox(s, perm, proj, box, left, right));
    EXPECT_EQ(left.begin, 0);
    // In order the samples lie at 0, 0.5, 1, 10 and 10.5, so the widest gap is the 9 between 1 and
    // 10 and the cut falls after three.
    EXPECT_EQ(left.end, 3);
    EXPECT_EQ(right.begin, 3);
    EXPECT_EQ(right.end, 5);
    // Ascending along the axis: the low group first, ties by index.
    EXPECT_EQ(perm, (std::vector<int32_t>{1, 3, 4, 0, 2}));
    EXPECT_EQ(left.weight, 4);
    EXPECT_EQ(right.weight, 2);
    EXPECT_EQ(right.sum[0], 20.5);
    EXPECT_EQ(proj[1], 0.0f);
}

TEST(Partition, UnsplittableBoxes) {
    std::vector<float> proj(4, 0.0f);
    vl::Box left, right;
    // One sample; equal samples; equal projections along the only axis of
    // spread are impossible to cut.
    struct Case {
        const char* name;
        std::vector<vl::Sample> samples;
    } cases[] = {
        {"single", {sample(1, 2, 3, 1, 1)}},
        {"equal", {sample(1, 2, 3, 1, 1), sample(1, 2, 3, 1, 5), sample(1, 2, 3, 1, 2)}},
        {"zero weight", {sample(0, 0, 0, 1, 0), sample(1, 0, 0, 1, 0)}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> perm(c.samples.size());
        for (size_t i = 0; i < perm.size(); ++i)
            perm[i] = int32_t(i);
        vl::Box box;
        box.end = int32_t(c.samples.size());
        vl::boxStats(c.samples, perm, box);
        EXPECT_FALSE(vl::splitBox(c.samples, perm, proj, box, left, right)) << c.name;
        std::vector<int32_t> classes(c.samples.size(), 0), out;
        // At most one box, not exactly one, leaves open what a set without any weight returns.
        EXPECT_LE(vl::initialPartition(c.samples, classes, 8, {8, 8}, out).size(), 1u) << c.name;
    }
}

TEST(Partition, ClassesStayApartAndQuotasHold) {
    std::vector<vl::Sample> s;
    std::vector<int32_t> classes;
    synth::Rng rng(3);
    for (int i = 0; i < 200; ++i) {
        bool translucent = i % 4 == 0;
        s.push_back(sample(rng.unit(), rng.unit() - 0.5f, rng.unit() - 0.5f,
                           translucent ? 0.5f * rng.unit() : 1.0f, 1 + rng.unit()));
        classes.push_back(translucent ? 1 : 0);
    }
    // Of the 200 samples 150 are class 0 and 50 class 1. In the first case class 1 stops at its
    // quota of 3 and class 0 takes the other 13; in the third both quotas fill and the 4 + 2 boxes
    // stay below the target of 16.
    struct Case {
        int target, quota0, quota1, expect0, expect1;
    } cases[] = {{16, 16, 3, 13, 3}, {16, 4, 16, 4, 12}, {16, 4, 2, 4, 2}, {2, 2, 2, 1, 1}};
    for (const Case& c : cases) {
        std::vector<int32_t> out;
        std::vector<vl::Point4> pts =
            vl::initialPartition(s, classes, c.target, {c.quota0, c.quota1}, out);
        ASSERT_EQ(pts.size(), out.size());
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), c.expect0) << c.target << " " << c.quota0;
        EXPECT_EQ(std::count(out.begin(), out.end(), 1), c.expect1) << c.target << " " << c.quota1;
        for (size_t i = 0; i < pts.size(); ++i) {
            if (out[i] == 0) {
                EXPECT_EQ(pts[i][3], 1.0f);
            } else {
                // The translucent alphas are drawn as half of a unit value, so a mean of 0.5 or
                // more would point to opaque samples mixed in.
                EXPECT_LT(pts[i][3], 0.5f);
            }
        }
    }
}

TEST(Partition, TargetBelowTheClassCountKeepsTheHeavierBox) {
    // Class 0 weighs 1 + 1 = 2 and class 1 weighs 1 + 3 = 4, so the single box goes to class 1.
    std::vector<vl::Sample> s = {sample(0.2f, 0, 0, 1, 1), sample(0.1f, 0, 0, 0.5f, 1),
                                 sample(0.3f, 0, 0, 1, 1), sample(0.4f, 0, 0, 0.5f, 3)};
    std::vector<int32_t> classes = {0, 1, 0, 1}, out;
    std::vector<vl::Point4> pts = vl::initialPartition(s, classes, 1, {1, 1}, out);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(pts[0][0], (0.1f + 3 * 0.4f) / 4);
    // Equal weights: the opaque box, which comes first.
    s[3].weight = 1;
    pts = vl::initialPartition(s, classes, 1, {1, 1}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(pts[0][0], 0.25f);
    // out still holds one entry from the call above, so this also shows that it is cleared.
    EXPECT_TRUE(vl::initialPartition(s, classes, 0, {1, 1}, out).empty());
    EXPECT_TRUE(out.empty());
}

TEST(Partition, NoSamplesNoBoxes) {
    std::vector<vl::Sample> s;
    std::vector<int32_t> classes, out = {7};
    EXPECT_TRUE(vl::initialPartition(s, classes, 16, {16, 16}, out).empty());
    EXPECT_TRUE(out.empty());
}

TEST(Partition, MeansOfSeparatedClusters) {
    // Three tight clusters: three boxes recover their weighted means exactly
    // enough, in a deterministic order.
    std::vector<vl::Sample> s;
    const float centres[3] = {0.1f, 0.5f, 0.9f};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 10; ++i)
            s.push_back(sample(centres[c] + 0.001f * float(i % 3), 0.01f * float(c), 0, 1, 1));
    std::vector<int32_t> classes(s.size(), 0), out;
    std::vector<vl::Point4> pts = vl::initialPartition(s, classes, 3, {3, 3}, out);
    ASSERT_EQ(pts.size(), 3u);
    std::vector<float> L = {pts[0][0], pts[1][0], pts[2][0]};
    std::sort(L.begin(), L.end());
    // The offsets i % 3 over ten samples add up to 9, so the mean lies 9 * 0.001 / 10 = 0.0009
    // above the centre.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(L[size_t(c)], centres[c] + 0.0009f, 1e-4);
    std::vector<int32_t> out2;
    EXPECT_EQ(vl::initialPartition(s, classes, 3, {3, 3}, out2), pts);
}

TEST(Partition, PhotoSamplesAreDeterministic) {
    synth::Rgba img = synth::photo(48, 48, 5);
    std::vector<vl::Sample> s;
    for (uint32_t c : img.pixels) {
        auto o = vl::rgbaToOklab(c);
        s.push_back(sample(o[0], o[1], o[2], o[3], 1));
    }
    std::vector<int32_t> classes(s.size(), 0), out;
    std::vector<vl::Point4> a = vl::initialPartition(s, classes, 64, {64, 1}, out);
    std::vector<vl::Point4> b = vl::initialPartition(s, classes, 64, {64, 1}, out);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, b);
}

}  // namespace
