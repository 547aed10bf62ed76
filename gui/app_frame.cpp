// The frame root: results in, the re-processing debounce, the global keys,
// the full-window root with its three columns, the menus and the status line.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app.h"
#include "canvas.h"
#include "video_worker.h"

namespace {

constexpr const char* kVersion = "1.2.0";
// Settings still for longer than this (seconds) are processed.
constexpr double kDebounceSeconds = 0.12;

// Looks the named key up in the backend's key map. With repeat false a held key counts once; with
// true it fires again at the keyboard repeat rate.
bool keyPressed(ImGuiKey key, bool repeat) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

// The open dialog of Ctrl+O and File > Open: the first chosen path is opened.
void showOpenDialog(App& app) {
    // The callback holds a reference to the app, so the app must still exist when a file is
    // chosen. An empty list leaves the document alone.
    openFilesDialog(
        kOpenFileFilters, false,
        [&app](std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) app.openFile(paths.front());
        },
        app.openStartFolder());
}

// "No frame is on" is stale the moment a frame is on again, however it came
// on (buttons, painting, the every-N-th tool).
void clearNoOnFrameText(App& app) {
    // Without a video, or while no flag in frameOn is 1, the message still holds and stays.
    if (!app.video || std::find(app.frameOn.begin(), app.frameOn.end(), 1) == app.frameOn.end())
        return;
    // Compares by content, so any other message is kept. Both strings are tested because the text
    // may stand in either.
    if (app.status == kNoOnFrameText) app.status.clear();
    if (app.error == kNoOnFrameText) app.error.clear();
}

// The frame's recovery after an exception is expected, not worth a log line.
void ignoreRecovery(void*, const char*, ...) {}

}  // namespace

void App::frame() {
    try {
        drawFrame();
    } catch (...) {
        // A failed allocation anywhere in the frame costs that frame only:
        // the windows it left open are closed so that the frame can end,
        // and the document stays as it was.
        if (ImGui::GetCurrentContext()) ImGui::ErrorCheckEndFrameRecover(ignoreRecovery);
        error = failureText();
    }
}

void App::drawFrame() {
    {
        // Takes at most one result per frame. The inner scope frees it before the drawing starts,
        // as it can be as large as the image.
        Result taken;
        if (worker.takeResult(taken)) {
            if (taken.ok) {
                setResult(std::move(taken));
            } else {
                // A failed job leaves the previous result and its textures on screen; just its id
                // and text are recorded.
                failedJobId = taken.id;
                error = taken.error;
            }
        }
    }
    if (video) updateVideo();
    clearNoOnFrameText(*this);

    // Each markDirty restarts the wait, so dragging a slider does not start a job per step. With
    // changes at 1.00 s and 1.10 s, the request goes out on the first frame after 1.22 s and
    // clears dirty.
    if (dirty && ImGui::GetTime() - changeTime > kDebounceSeconds) requestProcess();

    ImGuiIO& io = ImGui::GetIO();
    // With a video open the arrows and Space belong to the timeline.
    if (video)
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    else
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

    // While text is typed or a dialog is up, keys must not reach the timeline or the shortcuts: a
    // space in a name would otherwise toggle playback.
    const bool keysFree = !io.WantTextInput && !dialogActive();
    const int32_t frames = static_cast<int32_t>(frameOn.size());
    // The frames > 0 test also guards the remainders below against division by zero.
    if (video && videoLoaded && keysFree && frames > 0) {
        if (keyPressed(ImGuiKey_Space, false)) togglePlayback();
        // -1 means that no key asked for a move. If several keys arrive in one frame, the last
        // test that matches wins.
        int32_t target = -1;
        // Stepping wraps around. Adding frames keeps the left side from going negative: with 10
        // frames, 0 goes to (0 - 1 + 10) % 10 = 9, and on the right 9 goes to 0.
        if (keyPressed(ImGuiKey_LeftArrow, true)) target = (currentFrame - 1 + frames) % frames;
        if (keyPressed(ImGuiKey_RightArrow, true)) target = (currentFrame + 1) % frames;
        if (keyPressed(ImGuiKey_Home, true)) target = 0;
        if (keyPressed(ImGuiKey_End, true)) target = frames - 1;
        if (target >= 0) {
            if (playing) togglePlayback();  // stops, and shows the frame again at full size
            selectFrame(target);
        }
    }
    if (keysFree && io.KeyCtrl) {
        if (ImGui::IsKeyPressed('O', true)) showOpenDialog(*this);
        // Shift turns a plain save into "save as".
        if (ImGui::IsKeyPressed('S', true)) saveResult(io.KeyShift);
    }

    const float scale = uiScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Begin reads these two values, so they are pushed before it and popped straight after; the
    // child panels and later windows keep the normal style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    drawMenuBar();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float statusHeight = ImGui::GetFrameHeightWithSpacing();
    // Built from font and style sizes so that the strip grows with them. At scale 1 with a 13 px
    // font, 23 px rows, a 14 px scrollbar, padding 8 and spacing 4 it is 80 + 13 + 46 + 14 + 16 +
    // 8 = 177.
    const float timelineHeight = 80.0f * scale + ImGui::GetFontSize() +
                                 2.0f * ImGui::GetFrameHeightWithSpacing() + style.ScrollbarSize +
                                 2.0f * style.WindowPadding.y + 2.0f * style.ItemSpacing.y;
    const float settingsWidth = 360.0f * scale;
    const float sideWidth = 290.0f * scale;
    // A window too small for the columns still gets (tiny) columns rather
    // than sizes the GUI library reads as "fill the rest".
    const float columnHeight = std::max(
        1.0f, avail.y - statusHeight - (video ? timelineHeight + style.ItemSpacing.y : 0.0f));
    // The canvas gets what the two fixed columns and the two gaps between them leave. At scale 1,
    // 1280 px wide with spacing 8, that is 1280 - 360 - 290 - 16 = 614.
    const float canvasWidth =
        std::max(1.0f, avail.x - settingsWidth - sideWidth - 2.0f * style.ItemSpacing.x);

    ImGui::BeginChild("##settings", ImVec2(settingsWidth, columnHeight), true);
    drawSettingsPanel();
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##canvas", ImVec2(canvasWidth, columnHeight), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    drawCanvas();
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##side", ImVec2(sideWidth, columnHeight), true);
    drawSidePanel();
    ImGui::EndChild();
    // Same condition as in columnHeight, which reserved this strip's height; the two must change
    // together.
    if (video) {
        ImGui::BeginChild("##sequencer", ImVec2(avail.x, timelineHeight), true,
                          ImGuiWindowFlags_NoScrollbar);
        drawSequencer();
        ImGui::EndChild();
    }
    // Drawn after the panels, so a message they set shows in this same frame.
    drawStatusBar();
    ImGui::End();

    if (showBatchWindow) drawBatchWindow();
    if (showAbout) {
        // Height 0 fits the window to its text; the size is applied just when the window appears.
        ImGui::SetNextWindowSize(ImVec2(520.0f * scale, 0.0f), ImGuiCond_Appearing);
        ImGui::SetNextWindowBgAlpha(1.0f);
        if (ImGui::Begin("Vellomar について", &showAbout,
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
            ImGui::Text("Vellomar %s — 減色ツール", kVersion);
            ImGui::Separator();
            ImGui::TextWrapped("%s",
                               "減色アルゴリズムは独自実装です（Oklab 色空間 + 主軸分割 + 重み付き "
                               "k-means + 入れ替え探索、誤差拡散 / Knoll パターンディザ / "
                               "ブルーノイズ）。出力画像に権利上の制約はありません。");
            ImGui::Spacing();
            ImGui::TextUnformatted("使用ライブラリ:");
            ImGui::BulletText("Dear ImGui (MIT License)");
            ImGui::BulletText("lodepng (zlib License)");
            ImGui::BulletText("stb_image (Public Domain / MIT)");
            ImGui::TextDisabled("詳細は THIRD_PARTY_NOTICES.md を参照");
        }
        // End is due even when Begin returned false, so it stays outside the if.
        ImGui::End();
    }
    if (editorOpen) drawColorEditor();
}

void App::drawMenuBar() {
    if (!ImGui::BeginMenuBar()) return;
    if (ImGui::BeginMenu("ファイル")) {
        if (ImGui::MenuItem("開く...", "Ctrl+O")) showOpenDialog(*this);
        ImGui::Separator();
        // The shortcut text is a label; the key itself is handled in drawFrame.
        if (ImGui::MenuItem("保存", "Ctrl+S", false, hasResult)) saveResult(false);
        if (ImGui::MenuItem("名前を付けて保存...", "Ctrl+Shift+S", false, hasResult))
            saveResult(true);
        if (ImGui::MenuItem("前処理後の画像を保存（32bit PNG）...", nullptr, false, hasResult))
            savePrepped();
        if (video &&
            ImGui::MenuItem("onのフレームを連番で書き出す...", nullptr, false, videoLoaded))
            exportOnFrames();
        ImGui::Separator();
        // A direct result has no palette to write.
        if (ImGui::MenuItem("パレットを書き出す...", nullptr, false, hasResult && !result.direct))
            exportPalette();
        if (ImGui::MenuItem("パレットを読み込んで減色...")) importPalette();
        ImGui::Separator();
        if (ImGui::MenuItem("バッチ処理...")) showBatchWindow = true;
        ImGui::Separator();
        if (ImGui::MenuItem("終了")) requestQuit();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("表示")) {
        for (int32_t v : kViewMenuOrder) {
            // The background-removed view can be picked only while there is such an image to show.
            const bool enabled = v != ViewMode::BackgroundRemoved || backgroundViewAvailable(*this);
            if (ImGui::MenuItem(kViewNames[v], nullptr, view == v, enabled)) {
                view = v;
                fitRequested = true;
            }
        }
        ImGui::Separator();
        if (ImGui::MenuItem("全体を表示", "F")) fitRequested = true;
        if (ImGui::MenuItem("100%", "1")) {
            zoom = 1.0f;
            panX = panY = 0.0f;
        }
        ImGui::MenuItem("ピクセルグリッド", nullptr, &grid);
        if (ImGui::BeginMenu("背景")) {
            for (int32_t i = 0; i < kBackgroundCount; ++i)
                if (ImGui::MenuItem(kBackgroundNames[i], nullptr, background == i)) background = i;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("ヘルプ")) {
        if (ImGui::MenuItem("Vellomar について")) showAbout = true;
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

void App::drawStatusBar() {
    if (video) {
        if (!videoLoaded) {
            ImGui::ProgressBar(video->decodeProgress.load(), ImVec2(200.0f, 0.0f),
                               "動画を読み込み中");
            ImGui::SameLine();
        } else if (video->busy.load() || dirty) {
            // Kept in a local so that the pointer from c_str() stays valid during the call.
            const std::string stage = video->stage();
            // While dirty, the running pass belongs to settings about to be replaced, so its
            // progress is not shown.
            ImGui::ProgressBar(dirty ? 0.0f : video->progress.load(), ImVec2(200.0f, 0.0f),
                               stage.empty() ? "処理中" : stage.c_str());
            ImGui::SameLine();
        }
    } else if (worker.busy || dirty) {
        // During the debounce wait no job may be running yet; the bar then stands at 0.
        ImGui::ProgressBar(worker.busy ? worker.progress.load() : 0.0f, ImVec2(160.0f, 0.0f),
                           "処理中");
        ImGui::SameLine();
    }
    // An error hides both other texts, while a video warning shares the line with the status.
    if (!error.empty()) {
        // Passed through "%s" because the text can hold a file name with a percent sign.
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", error.c_str());
    } else if (!videoWarning.empty()) {
        ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "%s", videoWarning.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", status.c_str());
    } else {
        ImGui::TextDisabled("%s", status.c_str());
    }
}
