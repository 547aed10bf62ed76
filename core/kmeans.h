// Refinement of the centroids of one sample class: weighted k-means with
// Hamerly bounds and reseeding, a greedy swap search, and the merging of
// centroids closer than the minimum colour distance. Centroids and samples
// are points of the palette metric space; locked centroids never move.
#pragma once

#include <cstdint>
#include <vector>

#include "colormap.h"
#include "histogram.h"
#include "options.h"

namespace vl {

// 1 / (0.05 x 0.05) as double arithmetic gives it.
inline constexpr double kDetailScale = 399.99999999999994;

struct KMeansState {
    const std::vector<Sample>* samples = nullptr;  // one class, metric space
    std::vector<uint8_t>* locked = nullptr;        // one flag per centroid
    uint32_t bitFormat = 0x08080808u;
    bool snap = false;         // snap centroids to bitFormat
    bool forceOpaque = false;  // snapped centroids get alpha 1
    float chromaWeight = 1;
    float alphaWeight = 1;
    double detailWeight = 0;  // s = 4 x detail
    double detailScale = kDetailScale;
    std::vector<int32_t> assignment;
    std::vector<float> upperBound;  // distance to the assigned centroid, at most
    std::vector<float> lowerBound;  // distance to every other centroid, at least

    // Nearest centroid (first minimum) of sample i with both bounds.
    void assignSample(const std::vector<Point4>& centroids, size_t i);
    // The point snapped to the bit format and/or made opaque; unchanged when
    // neither applies.
    Point4 snapToFormat(const Point4& p) const;
};

// Lloyd iterations with Hamerly bounds under the detail-weighted cost.
// Replaces centroids by the best set met and returns its cost. progress
// (may be empty) is called with values from start to end; cancelled is set
// only when it answers false.
double weightedKMeans(KMeansState& state, std::vector<Point4>& centroids, int32_t limit,
                      double epsilon, const ProgressFn& progress, float start, float end,
                      bool& cancelled);

// Moves the least useful free centroid onto the worst-served sample while
// that lowers the cost by more than a millionth, at most `rounds` times.
// cost is the cost of the given centroids; returns the cost on return.
double swapSearch(KMeansState& state, std::vector<Point4>& centroids, double cost, int32_t rounds,
                  int32_t candidateIterations, double epsilon, bool& cancelled,
                  const ProgressFn& progress, float start, float end);

// Merges centroids closer than minDistance (plain coordinates); while there
// are at most 64 centroids the freed one is reseeded where it helps most.
// locked is the vector state.locked points to; entries are erased with
// their centroids.
void mergeCloseColors(KMeansState& state, std::vector<Point4>& centroids,
                      std::vector<uint8_t>& locked, float minDistance, int32_t iterations,
                      double epsilon);

// Plain coordinates (premultiplied Oklab, alpha 0..1) of the centroids.
void unscaleCentroids(const KMeansState& state, const std::vector<Point4>& centroids,
                      std::vector<Point4>& out);

// Summed sample weight of each centroid, every sample going to its nearest
// centroid (first minimum).
std::vector<double> entryUsage(const std::vector<Sample>& samples,
                               const std::vector<Point4>& centroids);

// For each sample listed in `list` (indices into samples): the nearest of
// `points` (first minimum by index) and its squared distance, exactly as a
// full scan finds them; index 0 and an infinite distance where no distance
// is finite. Results are stored at the sample's index of index and dist2,
// which hold one entry per sample.
void nearestPoints(const std::vector<Sample>& samples, const std::vector<int32_t>& list,
                   const std::vector<Point4>& points, std::vector<int32_t>& index,
                   std::vector<float>& dist2);

// Weighted cost of a sample at squared distance d: w d (1 + s k d).
inline double sampleCost(double w, double d, double s, double k) {
    return w * d * (1.0 + s * k * d);
}

}  // namespace vl
