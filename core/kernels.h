// The error-diffusion kernels and the threshold matrices (Bayer and blue
// noise) of the dither codes, shared by remapping and bit-depth reduction.
#pragma once

#include <cstdint>
#include <vector>

namespace vl {

// One tap of an error-diffusion kernel: dx along the direction of travel,
// dy rows below, weight the fraction of the error sent there.
struct KernelTap {
    int32_t dx = 0;
    int32_t dy = 0;
    float weight = 0.0f;
};

// n x n thresholds in row-major order, each strictly between 0 and 1.
struct ThresholdMatrix {
    int32_t size = 0;
    std::vector<float> values;
};

// Order values of the 64 x 64 blue-noise threshold map, row-major; a
// permutation of 0..4095 that tiles.
extern const uint16_t kBlueNoise64[4096];

// True for the pattern-dither codes 9..12.
bool isOrderedDither(uint8_t code);
// Taps of the diffusion kernel of a dither code (Floyd-Steinberg for codes
// without a kernel of their own).
std::vector<KernelTap> diffusionKernel(uint8_t code);
// Threshold matrix of a dither code: Bayer 2, 4 or 8 (the default), or the
// blue-noise map for code 12.
ThresholdMatrix thresholdMatrix(uint8_t code);
// The n x n Bayer index matrix (n a power of two), row-major.
std::vector<int32_t> bayerMatrix(int n);

}  // namespace vl
