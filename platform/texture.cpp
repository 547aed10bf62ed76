// Preview textures on OpenGL, the mip chain of the filtered source view, and
// the screenshot of the back buffer.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <new>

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

int32_t g_sizeLimit = 0;

// Largest power of two not above n (n >= 1).
int32_t floorPowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p <= n / 2)
        p *= 2;
    return p;
}

// The largest border of a mip-mapped tile; its log2 + 1 is the most levels
// such a tile keeps.
constexpr int32_t kMaxTileBorder = 128;

// One direction of a tile layout: where a tile draws and what its texture
// holds, and how many levels that direction allows.
struct Span {
    int32_t at = 0, extent = 0;
    int32_t texAt = 0, texExtent = 0;
    int32_t levels = 0;
};

std::vector<Span> splitSpans(int32_t extent, int32_t maxSize, int32_t mipLevels) {
    if (maxSize <= 0 || extent <= maxSize) return {Span{0, extent, 0, extent, mipLevels}};
    // Plain tiles: no border, no alignment.
    int32_t border = 0, step = maxSize, levelCap = 1;
    if (mipLevels > 1) {
        border = std::min(kMaxTileBorder, floorPowerOfTwo(std::max(1, maxSize / 4)));
        // Every tile and texture starts on a multiple of the border, so on a
        // texel boundary of each level up to log2(border).
        step = (maxSize - 2 * border) / border * border;
        levelCap = 1;
        while ((border >> (levelCap - 1)) > 1)
            ++levelCap;
        if (step <= 0) {  // a limit too small for any border
            border = 0;
            step = maxSize;
            levelCap = 1;
        }
    }
    std::vector<Span> spans;
    for (int32_t at = 0; at < extent; at += spans.back().extent) {
        Span s;
        s.at = at;
        s.extent = std::min(step, extent - at);
        // A tail narrower than the border joins this tile, so that every
        // tile but the last has its whole border on both sides.
        if (extent - (at + s.extent) < border) s.extent = extent - at;
        s.texAt = std::max(0, at - border);
        s.texExtent = std::min(extent, at + s.extent + border) - s.texAt;
        s.levels = 0;
        while (s.levels < std::min(levelCap, mipLevels) && (s.texExtent >> s.levels) >= 1)
            ++s.levels;
        spans.push_back(s);
    }
    return spans;
}

// Deletes every tile made so far and empties the record; `failed` tells a
// refusal by the driver from the headless case.
bool giveUp(Texture& t, bool failed) {
    t.release();
    t.failed = failed;
    return false;
}

// Writes the tiles' part of `pixels` (rows `rowLength` pixels long) at `level`.
void specifyLevel(const TextureTile& tile, int32_t level, const uint32_t* pixels,
                  int32_t rowLength) {
    const TileRect r = tileMipRect(tile, level);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, r.y);
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, r.width, r.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
}

// Creates the layout's tiles, each level's pixels from levelPixels(level)
// with rows of levelWidth(level); true when the driver took all of them.
template <typename LevelPixels, typename LevelWidth>
bool createTiles(Texture& t, int32_t w, int32_t h, std::vector<TextureTile> layout, bool filtered,
                 LevelPixels levelPixels, LevelWidth levelWidth) {
    for (TextureTile& tile : layout) {
        GLuint name = makeTexture(tile.levels, filtered);
        if (name == 0) return giveUp(t, true);
        for (int32_t k = 0; k < tile.levels; ++k)
            specifyLevel(tile, k, levelPixels(k), levelWidth(k));
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return giveUp(t, true);
        }
        tile.texture = name;
        tile.view = reinterpret_cast<void*>(uintptr_t(name));
        t.tiles.push_back(tile);
        ++g_stats.creates;
    }
    t.texture = t.tiles.front().texture;
    t.view = t.tiles.front().view;
    t.levels = t.tiles.front().levels;
    t.width = w;
    t.height = h;
    return true;
}

}  // namespace

std::vector<TextureTile> tileLayout(int32_t width, int32_t height, int32_t maxSize,
                                    int32_t mipLevels) {
    std::vector<TextureTile> tiles;
    if (width <= 0 || height <= 0) return tiles;
    const int32_t levels = std::max(1, mipLevels);
    const std::vector<Span> columns = splitSpans(width, maxSize, levels);
    for (const Span& row : splitSpans(height, maxSize, levels)) {
        for (const Span& column : columns) {
            TextureTile tile;
            tile.x = column.at;
            tile.y = row.at;
            tile.width = column.extent;
            tile.height = row.extent;
            tile.texX = column.texAt;
            tile.texY = row.texAt;
            tile.texWidth = column.texExtent;
            tile.texHeight = row.texExtent;
            tile.levels = std::min(column.levels, row.levels);
            tiles.push_back(tile);
        }
    }
    return tiles;
}

TileRect tileMipRect(const TextureTile& tile, int32_t level) {
    TileRect r;
    r.x = tile.texX >> level;
    r.y = tile.texY >> level;
    r.width = std::max(1, tile.texWidth >> level);
    r.height = std::max(1, tile.texHeight >> level);
    return r;
}

int32_t maxTextureSize() {
    if (shellWindow() == nullptr) return 0;
    static const int32_t driver = [] {
        GLint n = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &n);
        return int32_t(n);
    }();
    return g_sizeLimit > 0 ? g_sizeLimit : driver;
}

void setTextureSizeLimit(int32_t limit) {
    g_sizeLimit = std::max(0, limit);
}

bool Texture::upload(const uint32_t* pixels, int32_t w, int32_t h) {
    ++g_stats.plainUploads;
    failed = false;
    if (!canUpload(pixels, w, h)) return false;
    BindingGuard guard;
    setUnpackState();
    while (glGetError() != GL_NO_ERROR) {
    }
    std::vector<TextureTile> layout = tileLayout(w, h, maxTextureSize(), 0);
    const bool sameLayout = width == w && height == h &&
                            std::equal(tiles.begin(), tiles.end(), layout.begin(), layout.end(),
                                       [](const TextureTile& a, const TextureTile& b) {
                                           return a.levels == 1 && a.texX == b.texX &&
                                                  a.texY == b.texY && a.texWidth == b.texWidth &&
                                                  a.texHeight == b.texHeight;
                                       });
    if (sameLayout) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
        for (const TextureTile& tile : tiles) {
            glBindTexture(GL_TEXTURE_2D, tile.texture);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, tile.texX);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, tile.texY);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tile.texWidth, tile.texHeight, GL_RGBA,
                            GL_UNSIGNED_BYTE, pixels);
            ++g_stats.updates;
        }
        setUnpackState();
        if (glGetError() == GL_NO_ERROR) return true;
        return giveUp(*this, true);
    }
    release();
    const bool ok = createTiles(
        *this, w, h, std::move(layout), false, [&](int32_t) { return pixels; },
        [&](int32_t) { return w; });
    setUnpackState();
    return ok;
}

bool Texture::uploadMipmapped(const uint32_t* pixels, int32_t w, int32_t h) {
    ++g_stats.mipmappedUploads;
    failed = false;
    if (!canUpload(pixels, w, h)) return false;
    // The chain is built over the whole image, so that colour bleeding and
    // the 2 x 2 averages see across tile edges; tiles take slices of it.
    std::vector<MipLevel> chain;
    try {
        chain = buildMipChain(pixels, w, h);
    } catch (const std::bad_alloc&) {
        return giveUp(*this, true);  // no room for the chain: as if the driver refused
    }
    BindingGuard guard;
    setUnpackState();
    while (glGetError() != GL_NO_ERROR) {
    }
    release();
    const bool ok = createTiles(
        *this, w, h, tileLayout(w, h, maxTextureSize(), int32_t(chain.size())), true,
        [&](int32_t k) { return chain[size_t(k)].pixels.data(); },
        [&](int32_t k) { return chain[size_t(k)].width; });
    setUnpackState();
    return ok;
}

void Texture::release() {
    if (shellWindow() != nullptr) {
        for (const TextureTile& tile : tiles) {
            GLuint name = tile.texture;
            if (name != 0) glDeleteTextures(1, &name);
        }
    }
    *this = Texture{};
}

void drawTexture(ImDrawList* draw, const Texture& texture, float x0, float y0, float x1, float y1) {
    // Each tile's edges come from the whole rectangle by one expression, so
    // neighbours share their edge exactly: no gap or double row between
    // them. A tile draws the inside of its texture; the border around it is
    // there for the filter to read across the seam.
    const float sx = (x1 - x0) / static_cast<float>(texture.width);
    const float sy = (y1 - y0) / static_cast<float>(texture.height);
    auto edgeX = [&](int32_t x) {
        return x == texture.width ? x1 : x0 + static_cast<float>(x) * sx;
    };
    auto edgeY = [&](int32_t y) {
        return y == texture.height ? y1 : y0 + static_cast<float>(y) * sy;
    };
    for (const TextureTile& tile : texture.tiles) {
        const float tw = static_cast<float>(tile.texWidth);
        const float th = static_cast<float>(tile.texHeight);
        const ImVec2 uv0(static_cast<float>(tile.x - tile.texX) / tw,
                         static_cast<float>(tile.y - tile.texY) / th);
        const ImVec2 uv1(static_cast<float>(tile.x + tile.width - tile.texX) / tw,
                         static_cast<float>(tile.y + tile.height - tile.texY) / th);
        draw->AddImage(tile.view, ImVec2(edgeX(tile.x), edgeY(tile.y)),
                       ImVec2(edgeX(tile.x + tile.width), edgeY(tile.y + tile.height)), uv0, uv1);
    }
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
