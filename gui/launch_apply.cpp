#include <imgui.h>

#include "app.h"
#include "launch.h"
#include "video_worker.h"

void applyLaunchOptions(App& app, const LaunchOptions& o) {
    const bool shot = o.screenshotMode();
    if (o.preset != 0) app.applyBuiltinPreset(o.preset);
    if (o.stabilize >= 0) app.stabilize = o.stabilize / 100.0f;
    if (o.colors > 0) app.options.colors = o.colors;
    if (o.minDistance >= 0) app.options.minDistance = o.minDistance / 100.0f;
    if (!o.loadPresetName.empty()) app.loadPreset(o.loadPresetName);
    // In screenshot mode the overwrite question is answered OK unseen.
    if (!o.savePresetName.empty()) app.savePreset(o.savePresetName);
    if (o.frame > 0 || !o.onList.empty() || o.step > 1) {
        app.cmdFrame = o.frame;
        app.cmdOn = o.onList;
        app.cmdStep = o.step;
    }
    if (!o.inputPath.empty()) app.openFile(o.inputPath);
    // Views are numbered 0..6; anything else would index past the table.
    if (o.view >= 0 && o.view <= 6) {
        app.view = o.view;
        app.fitRequested = true;
    }
    if (shot && o.pick) {
        app.tool = 4;  // eyedropper
        app.eyedropperTarget = -1;
    }
    if (o.editPalette >= 0) app.cmdEditPalette = o.editPalette;
}

void dropFiles(App& app, const std::vector<std::filesystem::path>& paths) {
    if (!dialogActive()) app.onDrop(paths);
}

bool screenshotIdle(const App& app) {
    if (app.isIdle()) return true;
    // A failed open, job, decode or video pass: nothing more will be shown,
    // so the run settles once no work is pending and the error is on screen.
    if (app.error.empty() || app.dirty || app.worker.busy.load()) return false;
    return !app.video || (!app.video->decoding.load() && !app.video->working());
}

bool screenChanging(const App& app) {
    if (app.dirty || app.worker.busy.load() || app.batch.running.load()) return true;
    if (app.video &&
        (!app.videoLoaded || app.playing || app.video->decoding.load() || app.video->working()))
        return true;
    return ImGui::GetCurrentContext() && ImGui::IsAnyMouseDown();
}

double idleWaitSeconds() {
    const bool typing = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
    return typing ? 0.4 : 2.0;
}
