// Preview textures on OpenGL, the mip chain of the filtered source view, and
// the screenshot of the back buffer.
#include <GLFW/glfw3.h>

#include <algorithm>

#include "image_writer.h"
#include "platform.h"
#include "shell.h"

namespace {

// Turns packed pixels into OpenGL textures and reads the back buffer into a PNG. Both upload
// methods first check that a window and pixels exist, then save the current binding, set the
// unpack state and empty the GL error queue, so that the error check at the end speaks for this
// upload alone. The filtered path builds its levels on the CPU through buildMipChain, which calls
// bleedAlpha on each level before the next is averaged from it. GL calls here need the shell's
// context current on the calling thread; the counters below are shared by all textures.
TextureStats g_stats;

// `shift` is 0 for red, 8 for green, 16 for blue: the packed value holds red in its lowest byte
// and alpha in its highest.
inline uint32_t channel(uint32_t c, int shift) {
    return (c >> shift) & 0xFFu;
}

// Keeps the texture binding the GUI backend expects across our uploads.
struct BindingGuard {
    // Must be constructed while a context is current, so callers run canUpload first. The
    // destructor also covers the early returns of a failed upload.
    GLint previous = 0;
    BindingGuard() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous); }
    ~BindingGuard() { glBindTexture(GL_TEXTURE_2D, GLuint(previous)); }
};

// Pixel-store state belongs to the context, so a row length or skip set by other code would shear
// or offset our tightly packed rows.
void setUnpackState() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

// A new texture name bound to GL_TEXTURE_2D with `levels` levels; filtered
// through its mips (trilinear) when it has more than one level or `filtered`,
// else nearest. Clamped at the edges.
GLuint makeTexture(int32_t levels, bool filtered) {
    // Stays 0 when no name could be generated, which callers treat as failure. On success the
    // texture is left bound, and the glTexImage2D calls that follow rely on that.
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    filtered ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filtered ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is far above what is stored, and mip filtering treats a texture
    // with missing levels as incomplete. A 5 x 3 image has levels 5 x 3, 2 x 1 and 1 x 1, so this
    // is 2.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    return name;
}

bool canUpload(const uint32_t* pixels, int32_t width, int32_t height) {
    return shellWindow() != nullptr && pixels != nullptr && width > 0 && height > 0;
}

// Takes a texture whose levels were just specified: deletes it and fails
// when the driver reported an error, else records it in `t`.
bool adoptTexture(Texture& t, GLuint name, int32_t w, int32_t h, int32_t levels) {
    // `t` is written only after this check, so a failed upload leaves it as the caller's release()
    // did: empty.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return false;
    }
    t.texture = name;
    // The name is carried as a number inside the pointer; it is not an address and must not be
    // dereferenced.
    t.view = reinterpret_cast<void*>(uintptr_t(name));
    t.width = w;
    t.height = h;
    t.levels = levels;
    ++g_stats.creates;
    return true;
}

}  // namespace

bool Texture::upload(const uint32_t* pixels, int32_t w, int32_t h) {
    // A refusal here comes before release(), so the texture already held stays as it was.
    if (!canUpload(pixels, w, h)) return false;
    BindingGuard guard;
    setUnpackState();
    while (glGetError() != GL_NO_ERROR) {
    }
    // Reusing the storage keeps the name and `view` valid for whoever holds them. Any change of
    // size, or a texture with several levels, goes through release() and gets a new name.
    if (texture != 0 && width == w && height == h && levels == 1) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        ++g_stats.updates;
        return glGetError() == GL_NO_ERROR;
    }
    release();
    GLuint name = makeTexture(1, false);
    if (name == 0) return false;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return adoptTexture(*this, name, w, h, 1);
}

bool Texture::uploadMipmapped(const uint32_t* pixels, int32_t w, int32_t h) {
    if (!canUpload(pixels, w, h)) return false;
    // Built before any GL state is touched. canUpload has ruled out empty input, so the chain has
    // at least level 0.
    std::vector<MipLevel> chain = buildMipChain(pixels, w, h);
    BindingGuard guard;
    setUnpackState();
    while (glGetError() != GL_NO_ERROR) {
    }
    release();
    GLuint name = makeTexture(int32_t(chain.size()), true);
    if (name == 0) return false;
    for (size_t i = 0; i < chain.size(); ++i)
        glTexImage2D(GL_TEXTURE_2D, GLint(i), GL_RGBA8, chain[i].width, chain[i].height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, chain[i].pixels.data());
    return adoptTexture(*this, name, w, h, int32_t(chain.size()));
}

void Texture::release() {
    // Once the window is gone its context is gone too, so no GL call is made and only the record
    // is cleared. A second call finds 0 and does nothing.
    if (texture != 0 && shellWindow() != nullptr) {
        GLuint name = texture;
        glDeleteTextures(1, &name);
    }
    *this = Texture{};
}

TextureStats textureStats() {
    return g_stats;
}

void bleedAlpha(uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    // Marks pixels whose colour may be copied from: at first those with any alpha at all, later
    // also the ones a pass has filled.
    std::vector<uint8_t> mask(n);
    for (size_t i = 0; i < n; ++i)
        mask[i] = (pixels[i] >> 24) != 0;
    std::vector<uint8_t> next;
    for (int pass = 0; pass < 2; ++pass) {
        // Newly filled pixels are marked in `next`, not `mask`, so they become sources only in the
        // following pass. Otherwise colour would run along the scan direction in one sweep. It
        // also makes writing in place harmless, since a pass reads only masked pixels and writes
        // only unmasked ones.
        next = mask;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                if (mask[i]) continue;
                uint32_t r = 0, g = 0, b = 0, count = 0;
                for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
                    for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
                        const size_t j = size_t(ny) * size_t(width) + size_t(nx);
                        if (!mask[j]) continue;
                        r += channel(pixels[j], 0);
                        g += channel(pixels[j], 8);
                        b += channel(pixels[j], 16);
                        ++count;
                    }
                }
                if (count == 0) continue;
                // Plain average of the up to 8 marked neighbours. The pixel's own alpha, 0, is
                // kept, so it stays invisible but lends a sensible colour to linear filtering.
                pixels[i] =
                    (r / count) | (g / count) << 8 | (b / count) << 16 | (pixels[i] & 0xFF000000u);
                next[i] = 1;
            }
        }
        mask.swap(next);
    }
}

std::vector<MipLevel> buildMipChain(const uint32_t* pixels, int32_t width, int32_t height) {
    std::vector<MipLevel> chain;
    if (!pixels || width <= 0 || height <= 0) return chain;
    MipLevel base;
    base.width = width;
    base.height = height;
    base.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
    bleedAlpha(base.pixels.data(), width, height);
    chain.push_back(std::move(base));
    while (chain.back().width > 1 || chain.back().height > 1) {
        // This reference points into `chain`, so the push_back that may move the elements has to
        // come after the last read of `src`.
        const MipLevel& src = chain.back();
        const int32_t w = src.width, h = src.height;
        MipLevel dst;
        dst.width = std::max(1, w / 2);
        dst.height = std::max(1, h / 2);
        dst.pixels.resize(size_t(dst.width) * size_t(dst.height));
        for (int32_t y = 0; y < dst.height; ++y) {
            // The clamp matters once a side has shrunk to 1: for a 4 x 1 source both rows are row
            // 0, read twice, so the division by 4 below still holds.
            const int32_t rows[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
            for (int32_t x = 0; x < dst.width; ++x) {
                const int32_t cols[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
                uint64_t sum[3] = {0, 0, 0};
                uint32_t a = 0;
                for (int32_t ry : rows) {
                    for (int32_t cx : cols) {
                        const uint32_t c = src.pixels[size_t(ry) * size_t(w) + size_t(cx)];
                        const uint32_t ca = c >> 24;
                        sum[0] += uint64_t(channel(c, 0)) * ca;
                        sum[1] += uint64_t(channel(c, 8)) * ca;
                        sum[2] += uint64_t(channel(c, 16)) * ca;
                        a += ca;
                    }
                }
                // Alpha is the rounded mean of four, while colour is divided by the alpha sum so
                // transparent texels do not darken it. One texel with red 200 and alpha 255 beside
                // three clear ones gives alpha (255 + 2) / 4 = 64 and red (51000 + 127) / 255 =
                // 200. With `a` 0 the colour stays 0 for bleedAlpha to fill.
                uint32_t out = ((a + 2) / 4) << 24;
                if (a > 0)
                    for (int k = 0; k < 3; ++k)
                        out |= uint32_t((sum[k] + a / 2) / a) << (8 * k);
                dst.pixels[size_t(y) * size_t(dst.width) + size_t(x)] = out;
            }
        }
        bleedAlpha(dst.pixels.data(), dst.width, dst.height);
        chain.push_back(std::move(dst));
    }
    return chain;
}

bool saveScreenshot(const std::filesystem::path& path) {
    GLFWwindow* window = shellWindow();
    if (!window) return false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    std::vector<uint32_t> rows(size_t(w) * size_t(h));
    while (glGetError() != GL_NO_ERROR) {
    }
    // After a buffer swap the back buffer's contents are undefined, hence the call between
    // shellRender and shellPresent.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // GL's rows run bottom-up.
    std::vector<uint32_t> image(rows.size());
    // Flips the rows and forces alpha to opaque, because blending can leave other alpha values in
    // the back buffer that would make the PNG translucent.
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = rows.data() + size_t(h - 1 - y) * size_t(w);
        uint32_t* dst = image.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    std::string error;
    return vlio::writeRgbaPng(path, w, h, image.data(), error);
}
