#include "background.h"

namespace vl {

bool removeBackground(const ImageView&, const PrepOptions&, Image8&, uint8_t*) {
    return false;
}
uint32_t detectKeyColor(const ImageView&) {
    return 0;
}
void removeThinLines(Image8&, int32_t) {}

}  // namespace vl
