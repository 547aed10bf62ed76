// Colour bleeding and the mip chain of the filtered source view, and the
// texture calls without a graphics device (the headless case).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform.h"

namespace {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

}  // namespace

TEST(BleedAlpha, SpreadsTwoPixelsAndNoFurther) {
    // One opaque pixel at the left of a transparent row: the first pass
    // colours x = 1 only (x = 2 sees no pixel that was set at its start),
    // the second pass x = 2; x = 3 keeps its own colour.
    std::vector<uint32_t> row = {rgba(90, 60, 30, 255), rgba(1, 2, 3, 0), rgba(4, 5, 6, 0),
                                 rgba(7, 8, 9, 0)};
    bleedAlpha(row.data(), 4, 1);
    EXPECT_EQ(row[0], rgba(90, 60, 30, 255));
    EXPECT_EQ(row[1], rgba(90, 60, 30, 0));
    EXPECT_EQ(row[2], rgba(90, 60, 30, 0));
    EXPECT_EQ(row[3], rgba(7, 8, 9, 0));
}

TEST(BleedAlpha, AveragesTheSetNeighboursTruncating) {
    // 3 x 3, transparent centre; opaque neighbours (10), (21) and one
    // with alpha 1 (red 0): the average of the three is 31 / 3 = 10.
    std::vector<uint32_t> px(9, rgba(200, 200, 200, 0));
    px[0] = rgba(10, 0, 0, 255);
    px[2] = rgba(21, 3, 0, 128);
    px[8] = rgba(0, 0, 7, 1);
    bleedAlpha(px.data(), 3, 3);
    EXPECT_EQ(px[4], rgba(10, 1, 2, 0));
    // Alpha never changes.
    EXPECT_EQ(px[2] >> 24, 128u);
    EXPECT_EQ(px[1] >> 24, 0u);
}

TEST(BleedAlpha, FullyTransparentImageIsLeftAlone) {
    std::vector<uint32_t> px = {rgba(1, 2, 3, 0), rgba(4, 5, 6, 0), rgba(7, 8, 9, 0)};
    std::vector<uint32_t> before = px;
    bleedAlpha(px.data(), 3, 1);
    EXPECT_EQ(px, before);
}

TEST(MipChain, LevelSizesHalveDownToOne) {
    struct Case {
        int32_t w, h;
        std::vector<std::pair<int32_t, int32_t>> sizes;
    };
    const Case cases[] = {
        {1, 1, {{1, 1}}},
        {3, 1, {{3, 1}, {1, 1}}},
        {5, 2, {{5, 2}, {2, 1}, {1, 1}}},
        {64, 64, {{64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> px(size_t(c.w * c.h), rgba(10, 20, 30, 255));
        std::vector<MipLevel> chain = buildMipChain(px.data(), c.w, c.h);
        ASSERT_EQ(chain.size(), c.sizes.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].width, c.sizes[i].first);
            EXPECT_EQ(chain[i].height, c.sizes[i].second);
            EXPECT_EQ(chain[i].pixels.size(), size_t(chain[i].width * chain[i].height));
        }
    }
}

TEST(MipChain, AlphaWeightedRoundedAverage) {
    // 2 x 2: two transparent pixels (their colour must not count), red 200
    // at alpha 255 and green 100 at alpha 85: A = 340,
    // R = (200 * 255 + 170) / 340 = 150, G = (100 * 85 + 170) / 340 = 25,
    // alpha = (340 + 2) / 4 = 85.
    std::vector<uint32_t> px = {rgba(200, 0, 0, 255), rgba(0, 100, 0, 85), rgba(255, 255, 255, 0),
                                rgba(255, 255, 255, 0)};
    std::vector<MipLevel> chain = buildMipChain(px.data(), 2, 2);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].pixels[0], rgba(150, 25, 0, 85));
    // Level 0 is the input with bled colours; the source is untouched.
    EXPECT_EQ(chain[0].pixels[0], px[0]);
    EXPECT_EQ(chain[0].pixels[2] >> 24, 0u);
    EXPECT_NE(chain[0].pixels[2], px[2]);
    EXPECT_EQ(px[2], rgba(255, 255, 255, 0));
}

TEST(MipChain, OddSizesReadClampedIntegerHalves) {
    // 3 x 1 gives 1 x 1 from columns 0 and 1 only (rows clamp to 0).
    std::vector<uint32_t> px = {rgba(10, 0, 0, 255), rgba(30, 0, 0, 255), rgba(250, 250, 250, 255)};
    std::vector<MipLevel> chain = buildMipChain(px.data(), 3, 1);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].pixels[0], rgba(20, 0, 0, 255));
}

TEST(MipChain, FullyTransparentImage) {
    std::vector<uint32_t> px(4 * 4, rgba(9, 8, 7, 0));
    std::vector<MipLevel> chain = buildMipChain(px.data(), 4, 4);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].pixels, px);  // no neighbour to bleed from
    for (size_t i = 1; i < chain.size(); ++i)
        for (uint32_t c : chain[i].pixels)
            EXPECT_EQ(c, 0u);
}

TEST(MipChain, BledLevelsKeepEdgesFreeOfBlack) {
    // A red square on transparency: the transparent ring next to it takes
    // its colour at every level, so filtering never pulls in black.
    const int32_t n = 16;
    std::vector<uint32_t> px(size_t(n * n), 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            px[size_t(y * n + x)] = rgba(220, 0, 0, 255);
    std::vector<MipLevel> chain = buildMipChain(px.data(), n, n);
    EXPECT_EQ(chain[0].pixels[size_t(3 * n + 3)], rgba(220, 0, 0, 0));
    EXPECT_EQ(chain[0].pixels[size_t(2 * n + 2)], rgba(220, 0, 0, 0));
    EXPECT_EQ(chain[0].pixels[size_t(1 * n + 1)], 0u);
    for (const MipLevel& level : chain)
        for (uint32_t c : level.pixels)
            EXPECT_TRUE((c & 0xFFFFFFu) == 0 || (c & 0xFFu) == 220) << std::hex << c;
}

TEST(TileLayout, SplitsOnlyWhatExceedsTheLimit) {
    // Images whose height fits: the columns, each as x, width, texX,
    // texWidth and levels.
    struct Case {
        int32_t w, h, maxSize, mipLevels;
        std::vector<std::vector<int32_t>> columns;
    };
    const Case cases[] = {
        // Fits: one tile with the whole chain (or one level when plain).
        {16384, 40, 16384, 15, {{0, 16384, 0, 16384, 15}}},
        {5, 3, 16384, 0, {{0, 5, 0, 5, 1}}},
        // The sprite strip, plain: the limit apart, nothing more held.
        {17000, 40, 16384, 0, {{0, 16384, 0, 16384, 1}, {16384, 616, 16384, 616, 1}}},
        // Mip-mapped: 128-pixel borders, steps of 16384 - 256, 8 levels.
        {17000, 40, 16384, 15, {{0, 16128, 0, 16256, 8}, {16128, 872, 16000, 1000, 8}}},
        // A small limit: borders of a quarter of it (2), two levels; the
        // tail keeps what fits into it.
        {30, 8, 12, 5, {{0, 8, 0, 10, 2}, {8, 8, 6, 12, 2}, {16, 8, 14, 12, 2}, {24, 6, 22, 8, 2}}},
        {9,
         1,
         4,
         3,
         {{0, 2, 0, 3, 1}, {2, 2, 1, 4, 1}, {4, 2, 3, 4, 1}, {6, 2, 5, 4, 1}, {8, 1, 7, 2, 1}}},
        // Too small for any border: plain steps, one level.
        {5, 1, 2, 3, {{0, 2, 0, 2, 1}, {2, 2, 2, 2, 1}, {4, 1, 4, 1, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<TextureTile> got = tileLayout(c.w, c.h, c.maxSize, c.mipLevels);
        ASSERT_EQ(got.size(), c.columns.size()) << c.w << "x" << c.h << " limit " << c.maxSize;
        for (size_t i = 0; i < got.size(); ++i) {
            const TextureTile& t = got[i];
            EXPECT_EQ(t.y, 0);
            EXPECT_EQ(t.texY, 0);
            EXPECT_EQ(t.height, c.h);
            EXPECT_EQ(t.texHeight, c.h);
            const std::vector<int32_t> column = {t.x, t.width, t.texX, t.texWidth, t.levels};
            EXPECT_EQ(column, c.columns[i])
                << c.w << "x" << c.h << " limit " << c.maxSize << " tile " << i;
        }
    }
    // Both ways: rows of columns, the levels the lesser of the two. The
    // last row, one pixel high, is narrower than the border: it joins the
    // row above.
    const std::vector<TextureTile> grid = tileLayout(10, 9, 8, 5);
    ASSERT_EQ(grid.size(), 6u);
    for (size_t i : {size_t(4), size_t(5)}) {
        const TextureTile& t = grid[i];
        EXPECT_EQ((std::vector<int32_t>{t.x, t.y, t.width, t.height, t.texX, t.texY, t.texWidth,
                                        t.texHeight, t.levels}),
                  (i == 4 ? std::vector<int32_t>{4, 4, 4, 5, 2, 2, 8, 7, 2}
                          : std::vector<int32_t>{8, 4, 2, 5, 6, 2, 4, 7, 2}));
    }
    EXPECT_TRUE(tileLayout(0, 5, 16, 3).empty());
}

TEST(TileLayout, TileLevelsAreBorderedSlicesOfTheWholeChain) {
    // Over an opaque image (no bleeding), each tile texture's own chain
    // must equal the slices tileMipRect cuts from the whole image's chain,
    // and at every level it keeps its drawn part must start on a texel
    // boundary with at least one texel of border towards each neighbour:
    // then filtering across a seam reads what the single texture holds.
    const int32_t w = 45, h = 23;
    std::vector<uint32_t> px(size_t(w * h));
    uint32_t seed = 12345;
    for (uint32_t& c : px) {
        seed = seed * 1103515245u + 12345u;
        c = (seed >> 8) | 0xFF000000u;
    }
    const std::vector<MipLevel> whole = buildMipChain(px.data(), w, h);
    for (int32_t limit : {8, 12, 16, 20, 32}) {
        SCOPED_TRACE(limit);
        std::vector<int> covered(px.size(), 0);
        for (const TextureTile& tile : tileLayout(w, h, limit, int32_t(whole.size()))) {
            SCOPED_TRACE(std::to_string(tile.x) + "," + std::to_string(tile.y));
            ASSERT_LE(tile.texWidth, limit);
            ASSERT_LE(tile.texHeight, limit);
            for (int32_t y = tile.y; y < tile.y + tile.height; ++y)
                for (int32_t x = tile.x; x < tile.x + tile.width; ++x)
                    ++covered[size_t(y * w + x)];
            std::vector<uint32_t> own(size_t(tile.texWidth * tile.texHeight));
            for (int32_t y = 0; y < tile.texHeight; ++y)
                for (int32_t x = 0; x < tile.texWidth; ++x)
                    own[size_t(y * tile.texWidth + x)] =
                        px[size_t((tile.texY + y) * w + tile.texX + x)];
            const std::vector<MipLevel> chain =
                buildMipChain(own.data(), tile.texWidth, tile.texHeight);
            ASSERT_GE(tile.levels, 2);
            ASSERT_GE(int32_t(chain.size()), tile.levels);
            for (int32_t k = 0; k < tile.levels; ++k) {
                SCOPED_TRACE(k);
                const int32_t step = 1 << k;
                const int32_t left = tile.x - tile.texX, top = tile.y - tile.texY;
                const int32_t right = tile.texX + tile.texWidth - (tile.x + tile.width);
                const int32_t bottom = tile.texY + tile.texHeight - (tile.y + tile.height);
                EXPECT_EQ(left % step, 0);
                EXPECT_EQ(top % step, 0);
                if (tile.x > 0) {
                    EXPECT_GE(left / step, 1);
                }
                if (tile.y > 0) {
                    EXPECT_GE(top / step, 1);
                }
                if (tile.x + tile.width < w) {
                    EXPECT_GE(right / step, 1);
                }
                if (tile.y + tile.height < h) {
                    EXPECT_GE(bottom / step, 1);
                }
                const TileRect r = tileMipRect(tile, k);
                const MipLevel& level = whole[size_t(k)];
                ASSERT_EQ(r.width, chain[size_t(k)].width);
                ASSERT_EQ(r.height, chain[size_t(k)].height);
                ASSERT_LE(r.x + r.width, level.width);
                ASSERT_LE(r.y + r.height, level.height);
                for (int32_t y = 0; y < r.height; ++y)
                    for (int32_t x = 0; x < r.width; ++x)
                        ASSERT_EQ(chain[size_t(k)].pixels[size_t(y * r.width + x)],
                                  level.pixels[size_t((r.y + y) * level.width + r.x + x)])
                            << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), ptrdiff_t(covered.size()))
            << "the drawn parts do not cover the image once";
    }
}

TEST(TextureWithoutDevice, UploadsFailAndLeaveTheRecordEmpty) {
    const TextureStats before = textureStats();
    std::vector<uint32_t> px(4, rgba(1, 2, 3, 255));
    Texture t;
    EXPECT_FALSE(t.upload(px.data(), 2, 2));
    EXPECT_FALSE(t.uploadMipmapped(px.data(), 2, 2));
    EXPECT_EQ(t.view, nullptr);
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(t.width, 0);
    t.release();
    EXPECT_EQ(textureStats().creates, before.creates);
    EXPECT_EQ(textureStats().updates, before.updates);
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgram) {
    std::filesystem::path folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "texture_test"));
}
