// Entry point of Vellomar: the command line, the shell, the App, the main
// loop with its unattended screenshot mode, and the shutdown in reverse.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app.h"
#include "dialogs.h"
#include "file_util.h"
#include "launch.h"
#include "platform.h"
#include "shell.h"

namespace {

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs until the window closes or, in screenshot mode, until the run has
// settled and its export and screenshot are written. False when "--export"
// wrote nothing or failed (its error is on standard error).
bool runLoop(App& app, const LaunchOptions& o) {
    const bool shot = o.screenshotMode();
    ShotSettle settle;
    bool exported = true;
    for (;;) {
        if (!shellPollEvents()) return true;
        if (!shot && shellOccluded()) {
            pause(10);
            continue;
        }
        if (shot)
            shellBeginFrame(o.mouseX, o.mouseY);
        else
            shellBeginFrame();
        app.frame();
        drawDialogs();
        shellRender();
        if (!shot) {
            shellPresent();
            continue;
        }
        bool done = settleFrame(settle, !o.inputPath.empty(), screenshotIdle(app));
        if (done) {
            if (!o.exportFolder.empty() && !app.exportFrameSequence(o.exportFolder, false)) {
                std::fprintf(stderr, "%s\n", app.error.c_str());
                exported = false;
            }
            saveScreenshot(o.shotPath);  // taken before the frame is presented
        }
        shellPresent();
        pause(5);
        if (done) return exported;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Quitting by a signal during a write leaves no temporary file behind.
    vlio::installWriteCleanup();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const LaunchOptions options = parseLaunchOptions(args);

    ShellConfig config;
    config.screenshotMode = options.screenshotMode();
    config.width = options.shotWidth;
    config.height = options.shotHeight;
    if (!startShell(config)) {
        std::fputs("OpenGL を初期化できませんでした。\n", stderr);
        return 1;
    }
    bool exported = true;
    {
        App app(!options.screenshotMode());
        setDropHandler(
            [&app](const std::vector<std::filesystem::path>& paths) { dropFiles(app, paths); });
        applyLaunchOptions(app, options);
        exported = runLoop(app, options);
        setDropHandler(nullptr);
        discardDialogs();  // their callbacks would reach into the App
    }                      // the App goes first: batch, settings file, video, textures, worker
    stopShell();
    return exported ? 0 : 1;
}
