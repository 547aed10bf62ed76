#include "widgets.h"

void helpMarker(const char*) {}
std::string colorCode(uint32_t, bool) {
    return {};
}
bool sliderPercent(const char*, float&, float, int, int) {
    return false;
}
uint32_t packColor(float, float, float, float) {
    return 0;
}
