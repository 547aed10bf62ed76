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
#include "wake.h"

namespace {

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void drawFrame(App& app, int32_t mouseX = -1, int32_t mouseY = -1) {
    shellBeginFrame(mouseX, mouseY);
    app.frame();
    drawDialogs();
    shellRender();
}

// Runs until the window closes or a quit signal arrives. Draws while
// something on screen may change, a few frames after each input, and
// otherwise waits for the next event or wake.
void runInteractive(App& app) {
    LoopIdle idle;
    bool waiting = false;
    for (;;) {
        if (quitSignal() != 0) requestQuit();
        if (!(waiting ? shellWaitEvents(idleWaitSeconds()) : shellPollEvents())) return;
        if (shellOccluded()) {
            // Nothing is drawn until the window is shown again, which comes
            // as an event.
            waiting = true;
            continue;
        }
        drawFrame(app);
        shellPresent();
        waiting = idleAfterFrame(idle, shellTakeActivity(), screenChanging(app));
    }
}

// Runs until the run has settled and its export and screenshot are written
// (or the window is closed). False when "--export" wrote nothing or failed,
// or the screenshot could not be written (the error is on standard error).
bool runScreenshot(App& app, const LaunchOptions& o) {
    ShotSettle settle;
    bool written = true;
    for (;;) {
        if (!shellPollEvents()) return true;
        drawFrame(app, o.mouseX, o.mouseY);
        bool done = settleFrame(settle, !o.inputPath.empty(), screenshotIdle(app));
        if (done) {
            if (!o.exportFolder.empty() && !app.exportFrameSequence(o.exportFolder, false)) {
                std::fprintf(stderr, "%s\n", app.error.c_str());
                written = false;
            }
            // Taken before the frame is presented.
            if (!saveScreenshot(o.shotPath)) {
                std::fprintf(stderr, "スクリーンショットを書き込めませんでした: %s\n",
                             o.shotPath.c_str());
                written = false;
            }
        }
        shellPresent();
        pause(5);
        if (done) return written;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const LaunchOptions options = parseLaunchOptions(args);
    const bool shot = options.screenshotMode();
    // Interactive, a signal quits as File > Quit does, so the settings are
    // written. An unattended run keeps nothing: it ends of the signal at
    // once. Either way no temporary file of a write is left behind.
    if (shot)
        vlio::installWriteCleanup();
    else
        installQuitSignals();

    ShellConfig config;
    config.screenshotMode = options.screenshotMode();
    config.width = options.shotWidth;
    config.height = options.shotHeight;
    if (!startShell(config)) {
        std::fputs("OpenGL を初期化できませんでした。\n", stderr);
        return 1;
    }
    bool written = true;
    if (!shot) startQuitWatcher(shellWake);
    setWakeHandler(shellWake);
    {
        App app(!shot);
        setDropHandler(
            [&app](const std::vector<std::filesystem::path>& paths) { dropFiles(app, paths); });
        applyLaunchOptions(app, options);
        if (shot)
            written = runScreenshot(app, options);
        else
            runInteractive(app);
        setDropHandler(nullptr);
        discardDialogs();  // their callbacks would reach into the App
    }                      // the App goes first: batch, settings file, video, textures, worker
    setWakeHandler(nullptr);
    stopQuitWatcher();
    stopShell();
    endOfQuitSignal();
    return written ? 0 : 1;
}
