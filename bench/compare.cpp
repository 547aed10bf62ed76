// vl-compare: how far one image is from another. Prints the size and the
// PSNR and Oklab differences of B against A on one line, for scripts:
//   width W height H psnr P deltaE E maxDeltaE M blurDeltaE B
#include <cstdio>
#include <string>

#include "image_reader.h"
#include "metrics.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vl-compare REFERENCE IMAGE\n");
        return 2;
    }
    vlio::Image a, b;
    std::string error;
    if (!vlio::loadImage(argv[1], a, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!vlio::loadImage(argv[2], b, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "%s: size %dx%d differs from %dx%d\n", argv[2], b.width, b.height,
                     a.width, a.height);
        return 1;
    }
    vl::Metrics m = vl::computeMetrics(a.view(), b.view());
    std::printf("width %d height %d psnr %.4f deltaE %.4f maxDeltaE %.4f blurDeltaE %.4f\n",
                a.width, a.height, m.psnr, m.meanDeltaE, m.maxDeltaE, m.blurDeltaE);
    return 0;
}
