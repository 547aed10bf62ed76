#include "kmeans.h"

namespace vl {

void KMeansState::assignSample(const std::vector<Point4>&, size_t) {}
Point4 KMeansState::snapToFormat(const Point4& p) const {
    return p;
}
double weightedKMeans(KMeansState&, std::vector<Point4>&, int32_t, double, const ProgressFn&, float,
                      float, bool&) {
    return 0;
}
double swapSearch(KMeansState&, std::vector<Point4>&, double cost, int32_t, int32_t, double, bool&,
                  const ProgressFn&, float, float) {
    return cost;
}
void mergeCloseColors(KMeansState&, std::vector<Point4>&, std::vector<uint8_t>&, float, int32_t,
                      double) {}
void unscaleCentroids(const KMeansState&, const std::vector<Point4>& c, std::vector<Point4>& out) {
    out = c;
}
std::vector<double> entryUsage(const std::vector<Sample>&, const std::vector<Point4>& c) {
    return std::vector<double>(c.size(), 0.0);
}

}  // namespace vl
