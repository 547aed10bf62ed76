#include "preprocess.h"

namespace vl {

bool preprocess(const ImageView&, const PrepOptions&, Image8&, PrepInfo*, Image8*) {
    return false;
}
bool trimToContent(const ImageView&, int32_t, Image8&, int32_t*, int32_t*) {
    return false;
}

}  // namespace vl
