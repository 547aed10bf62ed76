// The real window (GLFW, OpenGL, the UI font) with the App set up in one of
// the states below, drawn until its result settles. Then it checks from Dear
// ImGui's own records that nothing the settings, canvas and side columns
// draw runs past the column's right edge, that the named controls of the
// state lie inside their column, and that the floating windows are opaque;
// it writes the screenshot and, beside it, the columns' rectangles
// (<shot>.json) for check_layout.py's pixel check.
// Run under Xvfb by shot_run.py:
//   layout_probe --shot PATH --state NAME --image FILE [--size WxH]
// Exits 2 when a check fails, 1 when the shell cannot start or the
// arguments are wrong.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "dialogs.h"
#include "platform.h"
#include "shell.h"

namespace fs = std::filesystem;

namespace {

int g_failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "layout_probe: %s\n", what.c_str());
    ++g_failures;
}

struct State {
    const char* name;
    std::function<void(App&)> before;        // settings, before the image is opened
    std::function<void(App&)> after;         // tools, view, seeds, windows: after it
    std::vector<const char*> settingsItems;  // must be inside the settings column
    std::vector<const char*> canvasItems;    // must be inside the canvas column
    std::vector<const char*> opaqueWindows;  // floating windows that must be opaque
};

const State kStates[] = {
    {"palette",
     [](App& a) {
         a.prep.bgMode = 1;
         a.prep.trim = true;
         a.sizeMode = 1;
         a.sizeValue = 48;
         a.prep.resize.lines = 0.4f;
         a.options.alphaMode = 0;
         a.options.dither = 1;
         a.bits = 0;
         a.options.fixedColors = {{0xFF2040C0u, -1}, {0x80FFFFFFu, 12}};
     },
     [](App& a) {
         a.importance = {{10.0f, 10.0f, 24.0f}};
         a.tool = 2;
     },
     {"保存", "削除", "周囲(px)", "256##q7", "全消去##imp", "消しゴム", "すべてクリア##fixed",
      "現在の色をすべて追加", "保存..."},
     {"全体", "100%"},
     {}},
    {"direct",
     [](App& a) {
         a.direct = true;
         a.options.alphaMode = 1;
         a.options.dither = 12;
     },
     nullptr,
     {"保存", "削除", "保存..."},
     {"全体", "100%"},
     {}},
    {"background_none", [](App& a) { a.prep.bgMode = 0; }, nullptr, {"保存..."}, {}, {}},
    {"background_chroma",
     [](App& a) {
         a.prep.bgMode = 2;
         a.prep.autoKey = false;
     },
     nullptr,
     {"囲まれた背景を消す..."},
     {},
     {}},
    {"background_fill_seeds",
     [](App& a) { a.prep.bgMode = 3; },
     [](App& a) {
         a.tool = 1;
         a.view = 4;
         a.background = 1;
         a.prep.seeds = {1, 1, 2, 2, 3, 3};
     },
     {"囲まれた背景を消す: クリック中", "元に戻す", "全消去##seeds"},
     {"全体", "100%"},
     {}},
    {"eyedropper_compare",
     nullptr,
     [](App& a) {
         a.tool = 4;
         a.view = 5;
     },
     {},
     {"##view", "##bg", "全体", "100%"},
     {}},
    {"eyedropper_three",
     nullptr,
     [](App& a) {
         a.tool = 4;
         a.view = 6;
     },
     {},
     {"全体", "100%"},
     {}},
    {"erase", nullptr, [](App& a) { a.tool = 3; }, {"消しゴム中"}, {"全体", "100%"}, {}},
    {"floating",
     nullptr,
     [](App& a) {
         a.showBatchWindow = true;
         a.showAbout = true;
         a.editorOpen = a.editorFocus = true;
         a.editFixedIndex = -1;
         a.editPaletteIndex = 1;
         a.editColor = a.editOriginal = 0xFF336699u;
     },
     {},
     {},
     {"バッチ処理", "Vellomar について", "###coloredit"}},
};

ImGuiWindow* childWindow(const char* id) {
    const std::string part = std::string("/") + id + "_";
    for (ImGuiWindow* w : GImGui->Windows)
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) && std::strstr(w->Name, part.c_str()))
            return w;
    return nullptr;
}

void frame(App& app) {
    shellPollEvents();
    shellBeginFrame();
    app.frame();
    drawDialogs();
    shellRender();
}

// The screen rectangle of an item of `w`, found as keyboard navigation
// finds it (one frame); false when the item was not drawn.
bool itemRect(App& app, ImGuiWindow* w, ImGuiID id, ImRect& rect) {
    ImGui::SetFocusID(id, w);
    frame(app);
    shellPresent();
    if (GImGui->NavId != id || !GImGui->NavIdIsAlive) return false;
    rect = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    return true;
}

// Nothing drawn in the column reaches past its work area: Dear ImGui keeps
// the right end of everything laid out in the window, clipped or not.
void checkColumn(const char* state, const char* id) {
    ImGuiWindow* w = childWindow(id);
    if (!w) return fail(std::string(state) + ": no column " + id);
    const float right = w->WorkRect.Max.x;
    if (w->DC.CursorMaxPos.x > right + 0.5f)
        fail(std::string(state) + ": " + id + " holds something " +
             std::to_string(w->DC.CursorMaxPos.x - right) + " px past its right edge");
}

void checkItems(App& app, const char* state, const char* column,
                const std::vector<const char*>& labels) {
    for (const char* label : labels) {
        ImGuiWindow* w = childWindow(column);
        if (!w) return fail(std::string(state) + ": no column " + column);
        ImRect r;
        if (!itemRect(app, w, ImHashStr(label, 0, w->ID), r)) {
            fail(std::string(state) + ": no item " + label + " in " + column);
            continue;
        }
        w = childWindow(column);
        if (r.Min.x < w->InnerClipRect.Min.x - 0.5f || r.Max.x > w->InnerClipRect.Max.x + 0.5f)
            fail(std::string(state) + ": " + label + " runs from x " + std::to_string(r.Min.x) +
                 " to " + std::to_string(r.Max.x) + ", outside " + column + " (" +
                 std::to_string(w->InnerClipRect.Min.x) + " to " +
                 std::to_string(w->InnerClipRect.Max.x) + ")");
    }
}

// A window's background is the first thing its draw list holds.
void checkOpaque(const char* state, const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w || !w->Active) return fail(std::string(state) + ": no window " + name);
    if (w->DrawList->VtxBuffer.Size == 0 || (w->DrawList->VtxBuffer[0].col >> 24) != 255)
        fail(std::string(state) + ": the window " + name + " lets what lies behind it show");
}

std::string rectJson(const ImRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "[%d, %d, %d, %d]", int(r.Min.x), int(r.Min.y), int(r.Max.x),
                  int(r.Max.y));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shot, stateName, image;
    ShellConfig config;
    config.screenshotMode = true;
    config.width = 1480;
    config.height = 920;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--shot") == 0) shot = argv[i + 1];
        if (std::strcmp(argv[i], "--state") == 0) stateName = argv[i + 1];
        if (std::strcmp(argv[i], "--image") == 0) image = argv[i + 1];
        if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &config.width, &config.height);
    }
    const State* state = nullptr;
    for (const State& s : kStates)
        if (stateName == s.name) state = &s;
    if (shot.empty() || image.empty() || !state) {
        std::fprintf(stderr, "layout_probe: --shot, --image and a known --state are needed\n");
        return 1;
    }
    if (!startShell(config)) return 1;
    {
        App app(false);
        if (state->before) state->before(app);
        if (!app.openFile(image)) fail("cannot open " + image);
        // Every section open: the output section starts closed.
        frame(app);
        shellPresent();
        if (ImGuiWindow* settings = childWindow("##settings"))
            settings->StateStorage.SetInt(ImHashStr("保存形式", 0, settings->ID), 1);
        if (state->after) {
            state->after(app);
            app.markDirty();
        }
        // Until the result is in and the window has settled on it.
        int idle = 0;
        for (int n = 0; n < 3000 && idle < 8; ++n) {
            frame(app);
            idle = app.isIdle() ? idle + 1 : 0;
            shellPresent();
        }
        if (idle < 8) fail("the result did not settle");

        frame(app);
        for (const char* column : {"##settings", "##canvas", "##side"})
            checkColumn(state->name, column);
        for (const char* name : state->opaqueWindows)
            checkOpaque(state->name, name);
        if (!saveScreenshot(shot)) fail("cannot write the screenshot");
        shellPresent();
        checkItems(app, state->name, "##settings", state->settingsItems);
        checkItems(app, state->name, "##canvas", state->canvasItems);

        // For the pixel check: the columns' visible areas and where the
        // canvas's toolbar ends (the top of the image item).
        ImGuiWindow* canvas = childWindow("##canvas");
        ImRect image;
        if (canvas && itemRect(app, canvas, ImHashStr("##img", 0, canvas->ID), image)) {
            std::ofstream json(shot + ".json");
            json << "{\"settings\": " << rectJson(childWindow("##settings")->InnerClipRect)
                 << ", \"canvas\": " << rectJson(childWindow("##canvas")->InnerClipRect)
                 << ", \"toolbar_bottom\": " << int(image.Min.y) << "}\n";
        } else {
            fail("no image item in the canvas");
        }
        discardDialogs();
    }
    stopShell();
    return g_failures == 0 ? 0 : 2;
}
