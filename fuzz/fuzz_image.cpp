// Any bytes through the image decoder: PNG, stb_image's loaders and the
// checks in front of them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlio::Image image;
    std::string error;
    if (vlio::decodeImage(data, size, "input.img", image, error)) {
        // Touch the pixels so that a wrong size shows as an overrun.
        const size_t values = static_cast<size_t>(image.width) * image.height * 4;
        volatile uint32_t sum = 0;
        if (image.is16) {
            if (image.rgba16.size() != values) __builtin_trap();
            for (size_t i = 0; i < values; i += 997)
                sum = sum + image.rgba16[i];
        } else {
            if (image.rgba8.size() != values) __builtin_trap();
            for (size_t i = 0; i < values; i += 997)
                sum = sum + image.rgba8[i];
        }
        if (image.width < 1 || image.height < 1) __builtin_trap();
    } else if (error.empty() || image.width != 0 || !image.rgba8.empty()) {
        __builtin_trap();
    }
    return 0;
}
