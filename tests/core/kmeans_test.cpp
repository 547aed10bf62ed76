/*
 * Tests weighted k-means over 4D colour samples and the steps built around it: swap search,
 * merging of close centroids, usage counts and a batch nearest-point search. The centroids are
 * passed in and changed in place, while a KMeansState keeps the assignments and distance bounds
 * between calls. swapSearch continues from the state, centroids and cost that weightedKMeans left.
 * Costs are checked by recomputing them from the final centroids, and ties go to the lower index
 * throughout.
 */
#include "kmeans.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "images.h"
#include "synth.h"

namespace {

using vl::Point4;

using fixture::sample;

// Owns the samples and lock flags that state points to, so it has to outlive any use of state, and
// a copy of it would still point into the original. Locks may be set after construction, since
// state sees the same vector. No centroid is locked at first.
struct Fixture {
    std::vector<vl::Sample> samples;
    std::vector<uint8_t> locked;
    vl::KMeansState state;
    explicit Fixture(std::vector<vl::Sample> s, size_t centroids, double detail = 0)
        : samples(std::move(s)), locked(centroids, 0) {
        state.samples = &samples;
        state.locked = &locked;
        state.detailWeight = detail;
    }
};

// Samples of a small photo in premultiplied Oklab.
std::vector<vl::Sample> photoSamples(int size, uint32_t seed) {
    synth::Rgba img = synth::photo(size, size, seed);
    std::vector<vl::Sample> s;
    // Takes every third pixel, with weights that cycle through 1 to 5, so that weighted and
    // unweighted results differ.
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        auto o = vl::rgbaToOklab(img.pixels[i]);
        s.push_back(sample(o[0], o[1], o[2], o[3], 1 + float(i % 5)));
    }
    return s;
}

// Recomputes the cost from nothing but samples and centroids, so a stale assignment or bound in
// the state shows up as a difference. Distances are squared floats, as sampleCost expects, and the
// total is a double.
double bruteCost(const std::vector<vl::Sample>& s, const std::vector<Point4>& c, double detail) {
    double total = 0;
    for (const vl::Sample& x : s) {
        float best = FLT_MAX;
        for (const Point4& p : c) {
            float d0 = x.L - p[0], d1 = x.a - p[1], d2 = x.b - p[2], d3 = x.alpha - p[3];
            best = std::min(best, d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3);
        }
        total += vl::sampleCost(x.weight, best, detail, vl::kDetailScale);
    }
    return total;
}

TEST(KMeans, AssignSampleBoundsAndTies) {
    Fixture f({sample(0, 0, 0, 1, 1)}, 3);
    // assignSample is called here without weightedKMeans before it, so the arrays it writes are
    // sized by hand.
    f.state.assignment.resize(1);
    f.state.upperBound.resize(1);
    f.state.lowerBound.resize(1);
    // Centroids 1 and 2 tie for nearest: the first wins, the tie is second.
    std::vector<Point4> c = {{3, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}};
    // The distances are 3, 2 and 2. The bounds hold plain distances, not squares: the upper one to
    // the nearest centroid, the lower one to the second nearest.
    f.state.assignSample(c, 0);
    EXPECT_EQ(f.state.assignment[0], 1);
    EXPECT_EQ(f.state.upperBound[0], 2.0f);
    EXPECT_EQ(f.state.lowerBound[0], 2.0f);
    c = {{0, 0, 4, 1}};
    f.state.assignSample(c, 0);
    EXPECT_EQ(f.state.assignment[0], 0);
    EXPECT_EQ(f.state.upperBound[0], 4.0f);
    // A lone centroid has no runner-up, so the lower bound is FLT_MAX and can never suggest a
    // closer rival.
    EXPECT_EQ(f.state.lowerBound[0], FLT_MAX);
}

TEST(KMeans, FirstAssignmentMatchesTheScalarSearch) {
    // Limit 0 leaves the assignment of the starting centroids; it must agree
    // with assignSample for every sample, duplicate centroids included, for
    // centroid counts around the vector width.
    std::vector<vl::Sample> s = photoSamples(40, 2);
    for (size_t k : {1u, 2u, 7u, 8u, 9u, 17u, 64u, 255u}) {
        Fixture f(s, k);
        std::vector<Point4> c;
        for (size_t j = 0; j < k; ++j) {
            const vl::Sample& x = s[(j * 37) % s.size()];
            c.push_back({x.L, x.a, x.b, x.alpha});
        }
        // The last centroid repeats centroid 1, so samples nearest to that spot have two equal
        // distances and index 1 must win.
        if (k > 3) c[k - 1] = c[1];
        bool cancelled = false;
        vl::weightedKMeans(f.state, c, 0, 1e-5, {}, 0, 1, cancelled);
        // The copy has its own assignment and bound arrays, already sized, but shares the samples
        // through the pointer. Overwriting them leaves f.state intact for the comparison.
        vl::KMeansState ref = f.state;
        for (size_t i = 0; i < s.size(); ++i) {
            ref.assignSample(c, i);
            ASSERT_EQ(ref.assignment[i], f.state.assignment[i]) << k << " " << i;
            ASSERT_EQ(ref.upperBound[i], f.state.upperBound[i]);
            ASSERT_EQ(ref.lowerBound[i], f.state.lowerBound[i]);
        }
    }
}

TEST(KMeans, LimitZeroEvaluatesOnly) {
    Fixture f({sample(0, 0, 0, 1, 2), sample(1, 0, 0, 1, 1)}, 1, 1.0);
    std::vector<Point4> c = {{0.5f, 0, 0, 1}};
    bool cancelled = false;
    double cost = vl::weightedKMeans(f.state, c, 0, 1e-5, {}, 0, 1, cancelled);
    EXPECT_EQ(c[0], (Point4{0.5f, 0, 0, 1}));
    // Weights 2 and 1 both lie at squared distance 0.25, and a detail weight of 1 multiplies each
    // cost by 1 + kDetailScale * 0.25.
    EXPECT_DOUBLE_EQ(cost, 3 * 0.25 * (1 + vl::kDetailScale * 0.25));
    EXPECT_FALSE(cancelled);
}

TEST(KMeans, ConvergesToWeightedMeans) {
    // Two well separated groups; without detail weighting the centroids end
    // at the weighted means, and the result is the brute-force optimum.
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 1), sample(0.1f, 0, 0, 1, 3),
                                 sample(0.9f, 0, 0, 1, 1), sample(1.0f, 0, 0, 1, 1)};
    Fixture f(s, 2);
    // Both start between the groups: 0 and 0.1 are nearer to 0.3, the other two to 0.4. The means
    // are then 0.1 * 3 / 4 = 0.075 and 0.95.
    std::vector<Point4> c = {{0.3f, 0, 0, 1}, {0.4f, 0, 0, 1}};
    bool cancelled = false;
    double cost = vl::weightedKMeans(f.state, c, 10, 1e-5, {}, 0, 1, cancelled);
    EXPECT_FLOAT_EQ(c[0][0], 0.075f);
    EXPECT_FLOAT_EQ(c[1][0], 0.95f);
    EXPECT_DOUBLE_EQ(cost, bruteCost(s, c, 0));
}

TEST(KMeans, DetailWeightingPullsTowardsOutliers) {
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 10), sample(0.5f, 0, 0, 1, 1)};
    float mean[2];
    for (int d = 0; d < 2; ++d) {
        // The first pass has no detail weighting and ends at the plain mean 0.5 / 11; the second
        // uses 4, which makes the distant sample count for more.
        Fixture f(s, 1, d * 4.0);
        std::vector<Point4> c = {{0.2f, 0, 0, 1}};
        bool cancelled = false;
        vl::weightedKMeans(f.state, c, 20, 1e-9, {}, 0, 1, cancelled);
        mean[d] = c[0][0];
    }
    EXPECT_FLOAT_EQ(mean[0], 0.5f / 11);
    EXPECT_GT(mean[1], mean[0] * 1.5f);
}

TEST(KMeans, EmptyClustersTakeTheWorstServedSamples) {
    // Centroids 1 and 2 are far from everything; they move onto the two
    // most costly samples, the second one further down the cost order.
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 1), sample(0.2f, 0, 0, 1, 1),
                                 sample(0.6f, 0, 0, 1, 1), sample(0.5f, 0, 0, 1, 1)};
    Fixture f(s, 3);
    std::vector<Point4> c = {{0.1f, 0, 0, 1}, {5, 5, 5, 1}, {6, 6, 6, 1}};
    bool cancelled = false;
    // One update: centroid 0 goes to the mean of all four, the empty ones to
    // the samples at 0.6 and 0.5; the second evaluation finds that best.
    vl::weightedKMeans(f.state, c, 1, 1e-5, {}, 0, 1, cancelled);
    EXPECT_FLOAT_EQ(c[0][0], 0.325f);
    EXPECT_EQ(c[1][0], 0.6f);
    EXPECT_EQ(c[2][0], 0.5f);
    c = {{0.1f, 0, 0, 1}, {5, 5, 5, 1}, {6, 6, 6, 1}};
    // A second update leaves centroid 0 with only the samples at 0 and 0.2, so it moves on to
    // their mean, 0.1.
    vl::weightedKMeans(f.state, c, 2, 1e-5, {}, 0, 1, cancelled);
    EXPECT_FLOAT_EQ(c[0][0], 0.1f);
    EXPECT_EQ(c[1][0], 0.6f);
    EXPECT_EQ(c[2][0], 0.5f);
}

TEST(KMeans, LockedCentroidsNeverMove) {
    std::vector<vl::Sample> s = photoSamples(24, 4);
    Fixture f(s, 4);
    // Centroids 0 and 2 are locked at the same point. Neither may be reseeded, though the second
    // can serve no sample.
    f.locked = {1, 0, 1, 0};
    std::vector<Point4> c = {{0.5f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.5f, 0, 0, 1}, {5, 5, 5, 1}};
    const std::vector<Point4> start = c;
    bool cancelled = false;
    double cost = vl::weightedKMeans(f.state, c, 10, 1e-5, {}, 0, 1, cancelled);
    EXPECT_EQ(c[0], start[0]);
    EXPECT_EQ(c[2], start[2]);
    // The free centroid far from everything does get reseeded.
    EXPECT_NE(c[3], start[3]);
    // Takes the cost just returned for these centroids. Moving centroids by swapping has to
    // respect the locks as well.
    cost = vl::swapSearch(f.state, c, cost, 5, 8, 1e-5, cancelled, {}, 0, 1);
    EXPECT_EQ(c[0], start[0]);
    EXPECT_EQ(c[2], start[2]);
    EXPECT_DOUBLE_EQ(cost, bruteCost(s, c, 0));
}

TEST(KMeans, SnappedDuplicatesAreReseeded) {
    // Two free centroids that snap to the same RGB565 colour: the higher one
    // is moved away in the same iteration.
    std::vector<vl::Sample> s;
    for (int i = 0; i < 40; ++i) {
        auto o = vl::rgbaToOklab(vl::packRgba(uint32_t(i * 6), 128, 64, 255));
        s.push_back(sample(o[0], o[1], o[2], o[3], 1));
    }
    Fixture f(s, 2);
    f.state.snap = true;
    f.state.forceOpaque = true;
    f.state.bitFormat = 0x08050605u;
    auto o = vl::rgbaToOklab(vl::packRgba(100, 128, 64, 255));
    // Both start from the same colour, so they would stay identical for good if nothing moved one
    // of them away.
    std::vector<Point4> c = {{o[0], o[1], o[2], o[3]}, {o[0], o[1], o[2], o[3]}};
    bool cancelled = false;
    vl::weightedKMeans(f.state, c, 6, 1e-5, {}, 0, 1, cancelled);
    EXPECT_NE(c[0], c[1]);
    for (const Point4& p : c) {
        // Rounding leaves the colour unchanged only if the centroid already lies on the RGB565
        // grid, so this also shows that reseeded centroids are snapped.
        uint32_t rgb = vl::oklabToRgba(p.data(), 0x08080808u);
        EXPECT_EQ(vl::roundToBitFormat(rgb, 0x08050605u), rgb);
    }
}

TEST(KMeans, CancelReturnsTheBestSoFar) {
    std::vector<vl::Sample> s = photoSamples(24, 6);
    std::vector<Point4> start = {{0.2f, 0, 0, 1}, {0.8f, 0, 0, 1}};
    for (int stopAt : {0, 3}) {
        Fixture f(s, 2);
        std::vector<Point4> c = start;
        int calls = 0;
        std::vector<float> seen;
        vl::ProgressFn progress = [&](float v) {
            seen.push_back(v);
            // Allows stopAt calls and refuses the next, so progress is called stopAt + 1 times in
            // all.
            return calls++ < stopAt;
        };
        bool cancelled = false;
        double cost = vl::weightedKMeans(f.state, c, 8, 0, progress, 0.2f, 0.5f, cancelled);
        EXPECT_TRUE(cancelled);
        ASSERT_EQ(seen.size(), size_t(stopAt + 1));
        EXPECT_EQ(seen[0], 0.2f);
        if (stopAt == 0) {
            // Cancelled before the first evaluation, there is no cost to report: DBL_MAX comes
            // back and the centroids are untouched.
            EXPECT_EQ(cost, DBL_MAX);
            EXPECT_EQ(c, start);
        } else {
            // Progress runs from 0.2 to 0.5 in 8 equal steps, so the second value is 0.2375.
            EXPECT_FLOAT_EQ(seen[1], 0.2f + 0.3f / 8);
            // The returned cost has to belong to the centroids returned with it, not to a later or
            // half-finished update.
            EXPECT_DOUBLE_EQ(cost, bruteCost(s, c, 0));
        }
    }
}

TEST(KMeans, RerunsAreBitIdentical) {
    std::vector<vl::Sample> s = photoSamples(48, 8);
    std::vector<Point4> runs[2];
    double costs[2];
    for (int r = 0; r < 2; ++r) {
        Fixture f(s, 12, 2.0);
        std::vector<Point4> c;
        for (int j = 0; j < 12; ++j)
            c.push_back({s[size_t(j * 50)].L, s[size_t(j * 50)].a, s[size_t(j * 50)].b, 1});
        bool cancelled = false;
        double cost = vl::weightedKMeans(f.state, c, 12, 1e-5, {}, 0, 1, cancelled);
        costs[r] = vl::swapSearch(f.state, c, cost, 6, 8, 1e-5, cancelled, {}, 0, 1);
        // A swap search may find nothing better, but must not return a worse cost than it was
        // given.
        EXPECT_LE(costs[r], cost);
        runs[r] = c;
    }
    // Exact equality, not a tolerance: the same input must take the same path through every sum
    // and tie.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(costs[0], costs[1]);
}

TEST(SwapSearch, ReturnsAtOnceWhenNothingCanMove) {
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 1), sample(1, 0, 0, 1, 1)};
    // The cases are a single centroid, as many centroids as samples, and more centroids than
    // samples.
    struct Case {
        std::vector<Point4> centroids;
        int rounds;
    } cases[] = {{{{0, 0, 0, 1}}, 5},
                 {{{0, 0, 0, 1}, {1, 0, 0, 1}}, 5},
                 {{{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {1, 0, 0, 1}}, 5}};
    for (Case& c : cases) {
        Fixture f(s, c.centroids.size());
        int calls = 0;
        bool cancelled = false;
        std::vector<Point4> before = c.centroids;
        // No weightedKMeans call has filled the state, and 42 is an arbitrary cost. It must come
        // back unchanged, with no progress reported.
        double cost = vl::swapSearch(
            f.state, c.centroids, 42.0, c.rounds, 8, 1e-5, cancelled,
            [&](float) { return ++calls, true; }, 0, 1);
        EXPECT_EQ(cost, 42.0);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(c.centroids, before);
    }
    Fixture f(s, 1);
    std::vector<Point4> c = {{0, 0, 0, 1}};
    bool cancelled = false;
    EXPECT_EQ(vl::swapSearch(f.state, c, 7.0, 0, 8, 1e-5, cancelled, {}, 0, 1), 7.0);
}

TEST(SwapSearch, MovesAnUnusedCentroidToTheWorstSample) {
    // Centroid 1 serves nothing; the far group at 0.9 is served badly.
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 1), sample(0.05f, 0, 0, 1, 1),
                                 sample(0.9f, 0, 0, 1, 1), sample(0.95f, 0, 0, 1, 1)};
    Fixture f(s, 3);
    std::vector<Point4> c = {{0.025f, 0, 0, 1}, {0.026f, 0, 0, 1}, {0.5f, 0, 0, 1}};
    bool cancelled = false;
    double cost = vl::weightedKMeans(f.state, c, 0, 1e-5, {}, 0, 1, cancelled);
    std::vector<float> progress;
    double after = vl::swapSearch(
        f.state, c, cost, 4, 8, 1e-5, cancelled,
        [&](float v) { return progress.push_back(v), true; }, 0.5f, 0.7f);
    // The samples at 0.9 and 0.95 cost 0.16 and 0.2025 from the centroid at 0.5, and the other two
    // about 0.001 together. One centroid moved up there removes far more than half.
    EXPECT_LT(after, cost * 0.5);
    EXPECT_DOUBLE_EQ(after, bruteCost(s, c, 0));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], 0.5f);
    // Four rounds share the range 0.5 to 0.7, so each advances progress by 0.05.
    EXPECT_FLOAT_EQ(progress[1], 0.55f);
}

TEST(Merge, NothingCloseChangesNothing) {
    std::vector<vl::Sample> s = photoSamples(16, 9);
    Fixture f(s, 3);
    std::vector<Point4> c = {{0.2f, 0, 0, 1}, {0.5f, 0, 0, 1}, {0.8f, 0, 0, 1}};
    const std::vector<Point4> before = c;
    // The gaps of 0.3 exceed the minimum of 0.1. The centroids are not at their samples' means, so
    // exact equality also shows that no k-means update ran.
    vl::mergeCloseColors(f.state, c, f.locked, 0.1f, 8, 1e-5);
    EXPECT_EQ(c, before);
    EXPECT_EQ(f.locked.size(), 3u);
}

TEST(Merge, CloseCentroidsMergeAndLockedPairsStay) {
    std::vector<vl::Sample> s = {sample(0.50f, 0, 0, 1, 1), sample(0.51f, 0, 0, 1, 1),
                                 sample(0.52f, 0, 0, 1, 1), sample(0.1f, 0, 0, 1, 1)};
    // Three mutually close free centroids and no sample far enough from the
    // rest to take a freed one: they merge into one.
    {
        Fixture f(s, 4);
        std::vector<Point4> c = {
            {0.1f, 0, 0, 1}, {0.50f, 0, 0, 1}, {0.51f, 0, 0, 1}, {0.52f, 0, 0, 1}};
        // The flags passed are the same vector the state points to. They must shrink together with
        // c, because both are indexed by centroid.
        vl::mergeCloseColors(f.state, c, f.locked, 0.05f, 8, 1e-5);
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(f.locked.size(), 2u);
        EXPECT_NEAR(c[1][0], 0.51f, 1e-6);
    }
    // Two locked centroids closer than the minimum both stay; a free one
    // next to them goes when no sample is far enough to take it.
    {
        // Drops the sample at 0.1. What remains lies within 0.02 of a centroid, below the minimum
        // of 0.05, so the freed centroid has nowhere to go.
        s.pop_back();
        Fixture f(s, 3);
        f.locked = {1, 1, 0};
        std::vector<Point4> c = {{0.50f, 0, 0, 1}, {0.51f, 0, 0, 1}, {0.52f, 0, 0, 1}};
        vl::mergeCloseColors(f.state, c, f.locked, 0.05f, 8, 1e-5);
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0][0], 0.50f);
        EXPECT_EQ(c[1][0], 0.51f);
        EXPECT_EQ(f.locked, (std::vector<uint8_t>{1, 1}));
    }
}

TEST(Merge, FreedSlotIsReseededWhereNeeded) {
    // Two close centroids at 0.5; a group at 0.9 is far from everything, so
    // the freed centroid goes there.
    std::vector<vl::Sample> s = {sample(0.5f, 0, 0, 1, 1), sample(0.51f, 0, 0, 1, 1),
                                 sample(0.9f, 0, 0, 1, 2), sample(0.91f, 0, 0, 1, 1)};
    Fixture f(s, 2);
    std::vector<Point4> c = {{0.5f, 0, 0, 1}, {0.51f, 0, 0, 1}};
    // The pair merges at 0.505. The sample at 0.9 is about 0.39 away, beyond the minimum of 0.1,
    // so the count stays at 2 and the freed centroid settles at the group's weighted mean.
    vl::mergeCloseColors(f.state, c, f.locked, 0.1f, 8, 1e-5);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c[0][0], 0.505f, 1e-6);
    EXPECT_NEAR(c[1][0], (0.9f * 2 + 0.91f) / 3, 1e-6);
}

TEST(Merge, MinimumDistanceIsInPlainCoordinates) {
    // a scaled by a chroma weight of 2: metric distance 0.08, plain 0.04.
    std::vector<vl::Sample> s = {sample(0.5f, 0, 0, 1, 1), sample(0.5f, 0.08f, 0, 1, 1)};
    Fixture f(s, 2);
    f.state.chromaWeight = 2;
    std::vector<Point4> c = {{0.5f, 0, 0, 1}, {0.5f, 0.08f, 0, 1}};
    // The plain distance 0.04 is below the minimum of 0.05, so the two merge; comparing the scaled
    // 0.08 would keep them apart.
    vl::mergeCloseColors(f.state, c, f.locked, 0.05f, 8, 1e-5);
    EXPECT_EQ(c.size(), 1u);
    std::vector<Point4> plain;
    // The merged centroid sits at the scaled mean 0.04, and dividing by the chroma weight gives
    // 0.02.
    vl::unscaleCentroids(f.state, c, plain);
    EXPECT_FLOAT_EQ(plain[0][1], 0.02f);
}

TEST(EntryUsage, NearestCentroidTakesTheWeight) {
    std::vector<vl::Sample> s = {sample(0, 0, 0, 1, 1), sample(0.5f, 0, 0, 1, 2),
                                 sample(1, 0, 0, 1, 4)};
    std::vector<Point4> c = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
    // Needs no state. The usages add up to the total sample weight, 1 + 2 + 4 = 7, even with ties
    // and a duplicate centroid.
    std::vector<double> u = vl::entryUsage(s, c);
    // 0.5 ties between 0 and 1: the first wins; the duplicate gets nothing.
    EXPECT_EQ(u, (std::vector<double>{3, 4, 0}));
}

}  // namespace

// The blocked search against a plain scan (first minimum by index): photo
// samples on a grid of centroids with exact duplicates, so that ties and
// centroids sharing the sort axis occur, queried through a partial list.
TEST(NearestPoints, MatchesAPlainScan) {
    std::vector<vl::Sample> samples = photoSamples(48, 11);
    // Every distance from this sample is NaN and compares false, so it has to end with index 0 and
    // an infinite distance.
    samples.push_back(sample(NAN, 0, 0, 1, 1));
    for (size_t k : {1u, 7u, 8u, 9u, 40u, 130u}) {
        std::vector<Point4> points;
        for (size_t j = 0; j < k; ++j) {
            // The modulus leaves out the last sample, so NaN never gets into the centroids.
            const vl::Sample& s = samples[(j * 97) % (samples.size() - 1)];
            points.push_back({s.L, s.a, s.b, s.alpha});
        }
        if (k > 2) points[k - 1] = points[k / 2];  // a duplicate: ties go to the lower index
        std::vector<int32_t> list;
        for (size_t i = 0; i < samples.size(); i += 2)
            list.push_back(int32_t(i));
        // Adds the NaN sample whatever the parity of its index; where that is even, the list names
        // it twice.
        list.push_back(int32_t(samples.size() - 1));
        // The values -7 and -1 cannot result from a search, so they show whether an entry outside
        // the list was written.
        std::vector<int32_t> index(samples.size(), -7);
        std::vector<float> dist(samples.size(), -1.0f);
        vl::nearestPoints(samples, list, points, index, dist);
        for (size_t i = 0; i < samples.size(); ++i) {
            const bool listed = i % 2 == 0 || i + 1 == samples.size();
            if (!listed) {
                EXPECT_EQ(index[i], -7) << i;
                continue;
            }
            const vl::Sample& s = samples[i];
            float best = INFINITY;
            int32_t at = 0;
            for (size_t j = 0; j < k; ++j) {
                const float d0 = s.L - points[j][0], d1 = s.a - points[j][1],
                            d2 = s.b - points[j][2], d3 = s.alpha - points[j][3];
                // dist holds squared distances, unlike the bounds in KMeansState, and is compared
                // exactly. The strict comparison keeps the first of several equal centroids.
                const float d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
                if (d < best) {
                    best = d;
                    at = int32_t(j);
                }
            }
            EXPECT_EQ(index[i], at) << "k " << k << " sample " << i;
            if (std::isinf(best)) {
                EXPECT_TRUE(std::isinf(dist[i])) << i;
            } else {
                EXPECT_EQ(dist[i], best) << "k " << k << " sample " << i;
            }
        }
    }
}
