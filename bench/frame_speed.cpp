// vl-frame-speed: how long one frame of the windowed program takes with a
// 4-megapixel result (2048 x 2048) in the slider comparison at 1600 x 1000:
// App::frame, the GUI render and the buffer swap, in the unattended mode
// (no vertical sync). Also counts the texture work: the result's uploads,
// and those of view, zoom and background changes (which must be none).
//
//   vl-frame-speed [FRAMES]      (needs a display; bench/frame-speed gives
//                                 it a private Xvfb)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app.h"
#include "platform.h"
#include "shell.h"
#include "synth.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median, min, max;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// The result the worker would hand over for the picture: prepared image,
// reduced pixels (here the picture with its low bits dropped) and indices.
Result resultOf(const synth::Rgba& picture) {
    Result r;
    r.ok = true;
    r.prepped = std::make_shared<vl::Image8>();
    r.prepped->width = picture.width;
    r.prepped->height = picture.height;
    r.prepped->pixels = picture.pixels;
    r.rgba = picture.pixels;
    for (uint32_t& c : r.rgba)
        c &= 0xFFE0E0E0u;
    r.indexed.width = picture.width;
    r.indexed.height = picture.height;
    r.indexed.palette.colors.assign(256, 0xFF808080u);
    r.indexed.indices.resize(r.rgba.size());
    for (size_t i = 0; i < r.rgba.size(); ++i)
        r.indexed.indices[i] = uint8_t(r.rgba[i] >> 5);
    r.preppedColors = 1000000;
    r.outputColors = 256;
    r.originalColors = 1000000;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    ShellConfig config;
    config.screenshotMode = true;
    config.width = 1600;
    config.height = 1000;
    if (!startShell(config)) {
        std::fputs("vl-frame-speed: no display\n", stderr);
        return 1;
    }
    {
        App app(false);
        const synth::Rgba picture = synth::photo(2048, 2048);
        app.sourceImage = std::make_shared<vl::Image8>();
        app.sourceImage->width = picture.width;
        app.sourceImage->height = picture.height;
        app.sourceImage->pixels = picture.pixels;
        app.view = 0;

        const TextureStats before = textureStats();
        app.setResult(resultOf(picture));
        const TextureStats afterResult = textureStats();

        // The mouse rests over the canvas, so the hover and its readout run.
        auto oneFrame = [&] {
            shellBeginFrame(830, 500);
            app.frame();
            drawDialogs();
            shellRender();
            shellPresent();
        };
        for (int i = 0; i < 20; ++i)
            oneFrame();

        // Frames with the result alternate with frames of the same window
        // without one (the canvas shows only its hint), so both see the same
        // machine load.
        std::vector<double> total, appOnly, empty;
        for (int i = 0; i < 2 * frames; ++i) {
            const bool shown = i % 2 == 0;
            app.hasResult = shown;
            const Clock::time_point start = Clock::now();
            shellBeginFrame(830, 500);
            const Clock::time_point appStart = Clock::now();
            app.frame();
            if (shown) appOnly.push_back(msSince(appStart));
            drawDialogs();
            shellRender();
            shellPresent();
            (shown ? total : empty).push_back(msSince(start));
        }
        app.hasResult = true;

        // Every view, the zoom steps and every background, a few frames each.
        const TextureStats beforeChanges = textureStats();
        for (int view = 0; view < 7; ++view) {
            app.view = view;
            app.fitRequested = true;
            for (int i = 0; i < 3; ++i)
                oneFrame();
        }
        for (float zoom : {0.1f, 0.5f, 1.0f, 4.0f, 16.0f, 64.0f}) {
            app.zoom = zoom;
            for (int i = 0; i < 3; ++i)
                oneFrame();
        }
        for (int background = 0; background < 6; ++background) {
            app.background = background;
            for (int i = 0; i < 3; ++i)
                oneFrame();
        }
        const TextureStats afterChanges = textureStats();

        const Figures t = figures(total), a = figures(appOnly), e = figures(empty);
        std::printf(
            "frame (App::frame + render + swap), 2048 x 2048 result, view 0, 1600 x 1000, "
            "%d frames:\n",
            frames);
        std::printf("  median %.2f ms, min %.2f ms, max %.2f ms\n", t.median, t.min, t.max);
        std::printf("the same window without a result: median %.2f ms, min %.2f ms, max %.2f ms\n",
                    e.median, e.min, e.max);
        std::printf(
            "App::frame alone (with the result): median %.3f ms, min %.3f ms, max %.3f ms\n",
            a.median, a.min, a.max);
        std::printf("textures for the result: %llu created, %llu updated in place\n",
                    static_cast<unsigned long long>(afterResult.creates - before.creates),
                    static_cast<unsigned long long>(afterResult.updates - before.updates));
        std::printf("textures for view, zoom and background changes: %llu created, %llu updated\n",
                    static_cast<unsigned long long>(afterChanges.creates - beforeChanges.creates),
                    static_cast<unsigned long long>(afterChanges.updates - beforeChanges.updates));
    }
    stopShell();
    return 0;
}
