#include "resize.h"

namespace vl {

bool resize(const ImageView&, const ResizeOptions&, Image8&) {
    return false;
}
std::vector<FilterTaps> filterContributions(int32_t, int32_t, uint8_t) {
    return {};
}
void gaussianBlur(std::vector<float>&, int32_t, int32_t, float) {}
double sinc(double) {
    return 1.0;
}

}  // namespace vl
