// vl-speed-input: writes one generated benchmark image as an RGBA PNG, at a
// chosen size, for the speed benchmark and for profiling runs.
//
//   vl-speed-input photo|ui|sprites WIDTH HEIGHT OUT.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_writer.h"
#include "synth.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vl-speed-input photo|ui|sprites WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "vl-speed-input: size out of range\n");
        return 2;
    }
    synth::Rgba img;
    if (std::strcmp(argv[1], "photo") == 0) {
        img = synth::photo(width, height);
    } else if (std::strcmp(argv[1], "ui") == 0) {
        img = synth::uiRender(width, height);
    } else if (std::strcmp(argv[1], "sprites") == 0) {
        img = synth::spriteSheet(width, height);
    } else {
        std::fprintf(stderr, "vl-speed-input: unknown kind %s\n", argv[1]);
        return 2;
    }
    std::string error;
    if (!vlio::writeRgbaPng(argv[4], img.width, img.height,
                            reinterpret_cast<const uint8_t*>(img.pixels.data()), error)) {
        std::fprintf(stderr, "%s: %s\n", argv[4], error.c_str());
        return 1;
    }
    return 0;
}
