// Draws known textures and glyphs through the real shell (GLFW, OpenGL,
// Dear ImGui, the UI font) and writes the screenshot for check_probe.py.
// Run under Xvfb by shot_run.py: gl_probe --shot PATH. Exits 2 when a
// texture call misbehaves, 1 when the shell cannot start. With --leak it
// also loses one allocation of its own, which a sanitizer build must report
// however the GL driver's allocations are suppressed.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "shell.h"

namespace {

int g_failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "gl_probe: %s\n", what);
        ++g_failures;
    }
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// 48 bytes that nothing points to once this returns.
[[gnu::noinline]] void loseAllocation() {
    volatile char* lost = new char[48];
    lost[0] = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shot") == 0) shot = argv[i + 1];
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--leak") == 0) loseAllocation();
    ShellConfig config;
    config.screenshotMode = true;
    config.width = 640;
    config.height = 360;
    if (shot.empty() || !startShell(config)) return 1;

    // A plain texture, then the same size again: updated in place.
    Texture plain;
    const uint32_t first[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255),
                               rgba(255, 255, 255)};
    const uint32_t second[4] = {rgba(255, 255, 0), rgba(0, 255, 255), rgba(255, 0, 255),
                                rgba(0, 0, 0)};
    const TextureStats before = textureStats();
    expect(plain.upload(first, 2, 2), "upload failed");
    void* view = plain.view;
    expect(plain.upload(second, 2, 2), "second upload failed");
    const TextureStats after = textureStats();
    expect(after.creates - before.creates == 1, "expected one texture creation");
    expect(after.updates - before.updates == 1, "expected one in-place update");
    expect(plain.view == view && plain.levels == 1, "in-place update changed the texture");

    // A mip-mapped texture drawn at an eighth of its size samples level 3;
    // an incomplete chain would draw black.
    std::vector<uint32_t> flat(64 * 64, rgba(200, 100, 50));
    Texture mipped;
    expect(mipped.uploadMipmapped(flat.data(), 64, 64), "uploadMipmapped failed");
    expect(mipped.levels == 7 && mipped.width == 64 && mipped.height == 64,
           "a 64 x 64 image has 7 levels");

    // Under a limit of 64 a 160 x 24 pattern takes 5 mip-mapped tiles with
    // 16-pixel borders. Drawn at a quarter, an eighth and magnified three
    // times, filtered, the tiles must give what the single texture gives
    // (check_probe.py compares them: a seam differs), and the plain tiles
    // the image itself.
    std::vector<uint32_t> pattern(160 * 24);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 160; ++x)
            pattern[y * 160 + x] = rgba((x * 37 + y * 11) % 256, (x * 13 + y * 59) % 256, 128);
    Texture wholeMip, tiledMip, tiledPlain;
    expect(wholeMip.uploadMipmapped(pattern.data(), 160, 24), "whole pattern failed");
    setTextureSizeLimit(64);
    expect(tiledMip.uploadMipmapped(pattern.data(), 160, 24), "tiled mip upload failed");
    expect(tiledPlain.upload(pattern.data(), 160, 24), "tiled plain upload failed");
    expect(tiledPlain.upload(pattern.data(), 160, 24) && tiledPlain.tiles.size() == 3,
           "tiled in-place update failed");
    setTextureSizeLimit(0);
    expect(wholeMip.tiles.size() == 1 && tiledMip.tiles.size() == 5, "expected 1 and 5 tiles");

    // A tile the driver refuses (wider than its largest texture): the
    // record is empty and says so, the tiles made before it are gone.
    const int32_t driverMax = maxTextureSize();
    setTextureSizeLimit(driverMax + 1);
    std::vector<uint32_t> wide(size_t(driverMax) + 1, rgba(1, 2, 3));
    Texture refused;
    expect(!refused.upload(wide.data(), driverMax + 1, 1) && refused.failed &&
               refused.view == nullptr && refused.tiles.empty(),
           "a refused texture is not empty and failed");
    expect(!refused.uploadMipmapped(wide.data(), driverMax + 1, 1) && refused.failed,
           "a refused mip-mapped texture is not failed");
    setTextureSizeLimit(0);
    expect(refused.upload(first, 2, 2) && !refused.failed, "a good upload keeps the failure");
    refused.release();

    // Invalid input leaves the record as it was.
    Texture empty;
    expect(!empty.upload(nullptr, 2, 2) && !empty.upload(first, 0, 2) && empty.view == nullptr,
           "invalid upload accepted");

    const char* glyphs[] = {"減", "色", "ツ", "ー", "ル", "\xe0\xb8\x81" /* Thai: never baked */};
    for (int frame = 0; frame < 3; ++frame) {
        shellBeginFrame();
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        draw->AddImage(plain.view, ImVec2(20, 100), ImVec2(84, 164));
        draw->AddImage(mipped.view, ImVec2(120, 100), ImVec2(128, 108));
        // The single texture above, the tiles below.
        for (const Texture* t : {&wholeMip, &tiledMip}) {
            const float dy = t == &wholeMip ? 0.0f : 10.0f;
            drawTexture(draw, *t, 200, 100 + dy, 240, 106 + dy);
            drawTexture(draw, *t, 250, 100 + dy, 270, 103 + dy);
            drawTexture(draw, *t, 20, 180 + 9 * dy, 500, 252 + 9 * dy);
        }
        drawTexture(draw, tiledPlain, 300, 100, 460, 124);
        for (int i = 0; i < 6; ++i)
            draw->AddText(ImVec2(float(20 + 40 * i), 20.0f), IM_COL32_WHITE, glyphs[i]);
        shellRender();
        if (frame == 2) expect(saveScreenshot(shot), "saveScreenshot failed");
        shellPresent();
    }
    plain.release();
    mipped.release();
    for (Texture* t : {&wholeMip, &tiledMip, &tiledPlain})
        t->release();
    expect(plain.view == nullptr && plain.texture == 0 && plain.width == 0, "release left data");
    stopShell();
    return g_failures == 0 ? 0 : 2;
}
