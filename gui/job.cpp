#include "job.h"

bool runJob(const Job&, Result& out, const ProgressFn&, PrepCache*) {
    out = Result{};
    return false;
}
std::string prepKey(const vl::PrepOptions&) {
    return {};
}
bool prepNeeded(const vl::PrepOptions&) {
    return false;
}
uint64_t countColors(const std::vector<uint32_t>&) {
    return 0;
}
vl::ImageView toImageView(const vl::Image8& image) {
    vl::ImageView v;
    v.pixels = image.pixels.data();
    v.width = image.width;
    v.height = image.height;
    return v;
}
