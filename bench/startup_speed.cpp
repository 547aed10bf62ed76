// vl-startup-speed: the windowed program's start-up, step by step as
// platform/main.cpp takes it (shell: GLFW, window, GL context, Dear ImGui and
// the font; the App; the command line with an optional image; the first frame
// up to its presentation), then its frame time at 1600 x 1000 once the image
// has settled: App::frame, the dialogs, the render and the swap, without the
// screenshot mode's pause.
//
//   vl-startup-speed [IMAGE [FRAMES]]   (needs a display; bench/startup-speed
//                                        runs it under a private Xvfb)
// Prints "first-frame <ms>" as soon as the first frame is presented, so the
// script can time the whole process start too.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app.h"
#include "dialogs.h"
#include "launch.h"
#include "platform.h"
#include "shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void frame(App& app) {
    shellBeginFrame();
    app.frame();
    drawDialogs();
    shellRender();
    shellPresent();
}

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> args = {"--shot", "unused.png"};
    if (argc > 1) args.push_back(argv[1]);
    const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;
    const LaunchOptions options = parseLaunchOptions(args);

    ShellConfig config;
    config.screenshotMode = true;
    config.width = options.shotWidth;
    config.height = options.shotHeight;
    if (!startShell(config)) {
        std::fputs("vl-startup-speed: no display\n", stderr);
        return 1;
    }
    const Clock::time_point shell = Clock::now();
    {
        App app(false);
        const Clock::time_point built = Clock::now();
        applyLaunchOptions(app, options);
        const Clock::time_point applied = Clock::now();
        frame(app);
        glFinish();
        const Clock::time_point first = Clock::now();
        std::printf("first-frame %.2f\n", msBetween(start, first));
        std::printf("  shell %.2f ms, App %.2f ms, options %.2f ms, first frame %.2f ms\n",
                    msBetween(start, shell), msBetween(shell, built), msBetween(built, applied),
                    msBetween(applied, first));
        std::fflush(stdout);

        ShotSettle settle;
        const Clock::time_point settleStart = Clock::now();
        while (!settleFrame(settle, !options.inputPath.empty(), screenshotIdle(app)))
            frame(app);
        std::printf("settled after %d frames, %.2f ms\n", settle.frames,
                    msBetween(settleStart, Clock::now()));

        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            const Clock::time_point t = Clock::now();
            frame(app);
            ms.push_back(msBetween(t, Clock::now()));
        }
        std::sort(ms.begin(), ms.end());
        std::printf("frame-time %.3f %.3f %.3f\n", ms[ms.size() / 2], ms.front(), ms.back());
        discardDialogs();
    }
    stopShell();
    return 0;
}
