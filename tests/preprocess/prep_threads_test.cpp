// Background removal and resizing share nothing between calls: eight
// threads on the same input get exactly the single-threaded result.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "background.h"
#include "color.h"
#include "resize.h"
#include "synth.h"

namespace {

// Takes one single-threaded result of vl::removeBackground and vl::resize as the reference, then
// lets eight threads repeat both calls three times on the same view and options. Each thread
// writes only to its own slots, and these are read after all threads have joined, so a difference
// points to state shared inside the calls.
TEST(PrepThreads, EightThreadsMatchOne) {
    // Sprites on a green screen: exercises the key, band, un-mixing and despill.
    synth::Rgba sheet = synth::spriteSheet(256, 128);
    for (uint32_t& px : sheet.pixels) {
        uint32_t a = vl::chanA(px);
        // Lays the sprite over green: alpha 0 gives (0, 255, 0) and alpha 255 keeps the sprite's
        // colour.
        uint32_t r = (vl::chanR(px) * a) / 255, g = (vl::chanG(px) * a + 255 * (255 - a)) / 255;
        uint32_t b = (vl::chanB(px) * a) / 255;
        px = vl::packRgba(r, g, b, 255);
    }
    vl::ImageView view{sheet.pixels.data(), sheet.width, sheet.height};
    vl::PrepOptions prep;
    prep.bgMode = 1;
    prep.bgLines = 2;
    vl::ResizeOptions sizing;
    sizing.width = 101;
    sizing.sharpen = 0.5f;
    sizing.lines = 1.0f;

    vl::Image8 wantBg, wantSized;
    uint8_t mode = 0;
    ASSERT_TRUE(vl::removeBackground(view, prep, wantBg, &mode));
    // Guards the test itself: had the automatic mode chosen no removal, the keying code would not
    // be exercised.
    ASSERT_EQ(mode, 2);
    ASSERT_TRUE(vl::resize(view, sizing, wantSized));

    constexpr int kThreads = 8;
    std::vector<vl::Image8> bg(kThreads), sized(kThreads);
    // The element type matters: std::vector<bool> packs neighbours into shared storage, which
    // threads must not write at the same time.
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                bool a = vl::removeBackground(view, prep, bg[t]);
                bool b = vl::resize(view, sizing, sized[t]);
                ok[t] += a && b;
            }
        });
    }
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ok[t], 3);
        EXPECT_EQ(bg[t].pixels, wantBg.pixels);
        EXPECT_EQ(sized[t].pixels, wantSized.pixels);
    }
}

}  // namespace
