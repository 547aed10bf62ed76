// Deterministic generated test images: a photograph-like picture with smooth
// gradients, noise and hard edges (hundreds of thousands of colours), a
// flat UI / gradient render, and a sprite sheet with transparency.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

// The result of each generator below: row-major with no padding, so pixel (x, y) is pixels[y *
// width + x]. The generators set width and height and size pixels to their product; code that
// changes one must keep the three in step.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // packed R | G << 8 | B << 16 | A << 24
};

// Small, fixed PRNG (xorshift32) so images are identical everywhere.
struct Rng {
    // Must never be 0: xorshift maps 0 to itself, so every later draw would be 0. The constructor
    // therefore swaps a zero seed for a fixed one.
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x12345678u) {}
    // Each call advances the state, so the number and order of draws decide a picture. An extra
    // draw anywhere shifts all values after it and changes the image for the same seed.
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Uniform in [0, 1).
    float unit() { return float(next() >> 8) * (1.0f / 16777216.0f); }
};

// Clamps each channel to 0..255 before shifting, because a negative or too large value would spill
// into its neighbours. The generators rely on this for noise and shading that overshoot: pack(300,
// -5, 16) gives 0xFF1000FF.
inline uint32_t pack(int r, int g, int b, int a = 255) {
    auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(r) | c(g) << 8 | c(b) << 16 | c(a) << 24;
}

// Photograph-like: a sky-to-ground gradient, soft blobs, a few hard-edged
// shapes and per-pixel noise.
inline Rgba photo(int width, int height, uint32_t seed = 1) {
    Rgba img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * size_t(height));
    Rng rng(seed);
    // Centre, radius and colour of a soft spot, in pixels and 0..255 levels.
    struct Blob {
        float x, y, r, cr, cg, cb;
    };
    Blob blobs[12];
    for (Blob& b : blobs) {
        b.x = rng.unit() * width;
        b.y = rng.unit() * height;
        // The radius is 5 to 30 percent of the shorter side, so a 200 x 100 image gets radii from
        // 5 to 30 pixels.
        b.r = (0.05f + 0.25f * rng.unit()) * float(width < height ? width : height);
        b.cr = 255 * rng.unit();
        b.cg = 255 * rng.unit();
        b.cb = 255 * rng.unit();
    }
    struct Rect {
        int x0, y0, x1, y1, r, g, b;
    };
    Rect rects[6];
    for (Rect& q : rects) {
        q.x0 = int(rng.unit() * width);
        q.y0 = int(rng.unit() * height);
        // The + 1 keeps every rectangle at least one pixel wide, which the division by x1 - x0
        // further down needs. x1 may lie past the image edge, as the rectangle is only compared
        // with existing pixels.
        q.x1 = q.x0 + int(rng.unit() * width / 4) + 1;
        q.y1 = q.y0 + int(rng.unit() * height / 4) + 1;
        q.r = int(rng.next() & 255);
        q.g = int(rng.next() & 255);
        q.b = int(rng.next() & 255);
    }
    for (int y = 0; y < height; ++y) {
        // Dividing by height - 1 makes the last row exactly 1; a one-row image divides by 1
        // instead of 0.
        float fy = float(y) / float(height > 1 ? height - 1 : 1);
        for (int x = 0; x < width; ++x) {
            float fx = float(x) / float(width > 1 ? width - 1 : 1);
            float r = 60 + 150 * (1 - fy) + 30 * std::sin(fx * 6.2831853f * 1.5f);
            float g = 90 + 120 * (1 - fy) * fx + 40 * fy;
            float b = 200 * (1 - fy) + 50 * fy * (1 - fx);
            for (const Blob& bl : blobs) {
                float dx = float(x) - bl.x, dy = float(y) - bl.y;
                // Gaussian falloff: the centre moves 80 percent of the way to the blob's colour, a
                // pixel one radius away about 29 percent. Blobs blend in turn, each over the
                // result of those before it.
                float w = std::exp(-(dx * dx + dy * dy) / (bl.r * bl.r));
                r += (bl.cr - r) * w * 0.8f;
                g += (bl.cg - g) * w * 0.8f;
                b += (bl.cb - b) * w * 0.8f;
            }
            // Rectangles replace the colour instead of blending, which gives the hard edges; where
            // two overlap, the later one wins. Brightness rises from 70 percent at the left edge
            // towards 100 at the right.
            for (const Rect& q : rects) {
                if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1) {
                    float t = float(x - q.x0) / float(q.x1 - q.x0);
                    r = q.r * (0.7f + 0.3f * t);
                    g = q.g * (0.7f + 0.3f * t);
                    b = q.b * (0.7f + 0.3f * t);
                }
            }
            // One draw per pixel, from -7 up to 7, scaled per channel so that the noise is not
            // purely grey.
            float n = (rng.unit() - 0.5f) * 14.0f;
            img.pixels[size_t(y) * width + x] =
                pack(int(r + n), int(g + n * 0.8f), int(b + n * 1.2f));
        }
    }
    return img;
}

// UI / gradient render: flat panels, smooth gradients, thin lines and text-
// like glyph blocks; few hundred to a few thousand colours.
inline Rgba uiRender(int width, int height, uint32_t seed = 2) {
    Rgba img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * size_t(height));
    Rng rng(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float fx = float(x) / float(width), fy = float(y) / float(height);
            int r = int(30 + 200 * fx), g = int(40 + 150 * fy), b = int(120 + 100 * (1 - fx));
            // Panel kinds repeat along diagonals: 0 keeps the gradient, 1 is light, 2 is dark.
            // Pixel (170, 130) is in column 1, row 1, so kind 2.
            int panel = ((x / 160) + (y / 120)) % 3;
            // The first nine columns and rows of a panel stay gradient and form a gutter.
            if (panel == 1 && (x % 160) > 8 && (y % 120) > 8) r = g = b = 235;
            if (panel == 2 && (x % 160) > 8 && (y % 120) > 8) {
                r = 40;
                g = 44;
                b = 52;
            }
            // Comes after the panel fills so that the grid lines stay on top.
            if (x % 160 == 0 || y % 120 == 0) r = g = b = 90;
            img.pixels[size_t(y) * width + x] = pack(r, g, b);
        }
    }
    // Glyph-like blocks.
    for (int k = 0; k < width * height / 400; ++k) {
        // The margins keep the 5 x 7 block inside the image, given a width of at least 6 and a
        // height of at least 8.
        int gx = int(rng.unit() * (width - 6)), gy = int(rng.unit() * (height - 8));
        uint32_t c = (rng.next() & 1) ? pack(20, 20, 20) : pack(250, 250, 250);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                if (rng.next() & 1) img.pixels[size_t(gy + y) * width + gx + x] = c;
    }
    return img;
}

// Sprite sheet: a grid of shaded, outlined sprites on a transparent
// background, with anti-aliased (semi-transparent) rims.
inline Rgba spriteSheet(int width, int height, uint32_t seed = 3) {
    Rgba img;
    img.width = width;
    img.height = height;
    // Starts as transparent black; whatever no sprite covers keeps the value 0.
    img.pixels.assign(size_t(width) * size_t(height), 0);
    Rng rng(seed);
    const int cell = 64;
    // Only whole cells are filled: at width 200 there are three, and the last 8 columns stay
    // transparent.
    for (int cy = 0; cy + cell <= height; cy += cell) {
        for (int cx = 0; cx + cell <= width; cx += cell) {
            int br = int(rng.next() & 255), bg = int(rng.next() & 255), bb = int(rng.next() & 255);
            // Below 28, so with the one-pixel rim a sprite never reaches its cell's border.
            float rad = 18 + 10 * rng.unit();
            for (int y = 0; y < cell; ++y) {
                for (int x = 0; x < cell; ++x) {
                    // Measured from pixel centres, which puts the middle between pixels 31 and 32
                    // and keeps the disc symmetric.
                    float dx = x - 32 + 0.5f, dy = y - 32 + 0.5f;
                    float d = std::sqrt(dx * dx + dy * dy);
                    if (d > rad + 1) continue;
                    // Lit from the top left: about 1.3 at that edge, 1 in the middle, 0.7 at the
                    // bottom right. pack() clamps the overshoot.
                    float shade = 0.55f + 0.45f * (1 - (dx + dy) / (2 * rad));
                    // Alpha falls linearly over the pixel outside the radius: with rad 20 and d
                    // 20.25 it is 191.
                    int a = d > rad ? int(255 * (rad + 1 - d)) : 255;
                    // Skipped so that a fully transparent pixel stays 0 and does not carry the
                    // outline colour with zero alpha.
                    if (a <= 0) continue;
                    uint32_t c = d > rad - 2
                                     ? pack(24, 16, 32, a)
                                     : pack(int(br * shade), int(bg * shade), int(bb * shade), a);
                    img.pixels[size_t(cy + y) * width + cx + x] = c;
                }
            }
        }
    }
    return img;
}

}  // namespace synth
