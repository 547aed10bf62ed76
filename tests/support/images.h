// Small fixtures shared by the tests: filled images, rectangles, pixel
// access, views over owned pixels and clustering samples.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"
#include "histogram.h"
#include "synth.h"

namespace fixture {

inline vl::Image8 filled(int w, int h, uint32_t c) {
    vl::Image8 img;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * size_t(h), c);
    return img;
}

inline void fillRect(vl::Image8& img, int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            img.pixels[size_t(y) * img.width + x] = c;
}

inline uint32_t at(const vl::Image8& img, int x, int y) {
    return img.pixels[size_t(y) * img.width + x];
}

// Tight Rgba8 view over packed pixels.
inline vl::ImageView viewOf(const std::vector<uint32_t>& px, int w, int h) {
    vl::ImageView v;
    v.pixels = px.data();
    v.width = w;
    v.height = h;
    return v;
}

inline vl::ImageView view(const vl::Image8& img) {
    return vl::viewOf(img);
}

// Tight Rgba8 view over a generated image.
inline vl::ImageView viewOf(const synth::Rgba& img) {
    return viewOf(img.pixels, img.width, img.height);
}

// A clustering sample at a point of the metric space with a weight.
inline vl::Sample sample(float L, float a, float b, float alpha, float weight) {
    vl::Sample s;
    s.L = L;
    s.a = a;
    s.b = b;
    s.alpha = alpha;
    s.weight = weight;
    return s;
}

}  // namespace fixture
