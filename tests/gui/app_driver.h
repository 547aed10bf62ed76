// Drives a headless App frame by frame: clicks, drags, keys, the canvas's
// screen geometry, and the menus found by hovering along them (each menu row
// is the run of positions that hover one item, in layout order).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app.h"
#include "canvas.h"
#include "dialogs.h"
#include "imgui_harness.h"

struct HoverRow {
    ImVec2 centre;
    ImGuiID id = 0;
    bool disabled = false;
};

// A text field that takes the keyboard focus in its first frame (the GUI
// library wants text input from the third).
struct FocusedField {
    bool focus = true;
    char text[16] = "";
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(20, 900));
        ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##t", text, sizeof text);
        ImGui::End();
    }
};

struct AppDriver {
    ImGuiHarness h;
    App app{false};
    // Drawn before the App in every frame (a text field, for example).
    std::function<void()> before;

    AppDriver() = default;
    explicit AppDriver(JobRunner runner) : app(false, std::move(runner)) {}
    // Dialogs still waiting would answer into this App after it is gone.
    ~AppDriver() { discardDialogs(); }
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    void frame(float dt = 1.0f / 60.0f) {
        h.frame(
            [&] {
                if (before) before();
                app.frame();
            },
            dt);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // The GUI library floors the mouse position to whole pixels.
    void moveTo(ImVec2 p) {
        h.mouse(p.x, p.y);
        frame();
    }
    void press(int button) {
        h.button(button, true);
        frame();
    }
    void release(int button) {
        h.button(button, false);
        frame();
    }
    void click(ImVec2 p, int button = 0) {
        moveTo(p);
        press(button);
        release(button);
    }
    // Moves with the button held in `steps` frames.
    void drag(int button, ImVec2 from, ImVec2 to, int steps = 4) {
        moveTo(from);
        press(button);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / steps;
            moveTo(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        }
        release(button);
    }
    // One key press (and release) with the given modifiers.
    void key(int glfwKey, bool ctrl = false, bool shift = false) {
        h.mods(ctrl, shift);
        h.key(glfwKey, true);
        frame();
        h.key(glfwKey, false);
        frame();
        h.mods(false, false);
    }
    void wheel(float amount) {
        h.wheel(amount);
        frame();
        h.wheel(0.0f);
    }

    // Puts a result built by hand on display.
    void show(const Result& r) { app.setResult(r); }

    // The first window whose name contains `part`.
    static ImGuiWindow* window(const char* part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find(part) != std::string::npos && w->Active) return w;
        return nullptr;
    }
    // The canvas rectangle: where its dark fill was drawn in the last frame.
    static ImRect canvasRect() {
        ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        ImGuiWindow* w = window("##canvas");
        if (!w) return ImRect();
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == IM_COL32(38, 40, 46, 255)) r.Add(v.pos);
        return r;
    }
    ImVec2 canvasCentre() const { return canvasRect().GetCenter(); }
    // Screen position of image point (x, y) of panel `panel` under the
    // current zoom and pan.
    ImVec2 screenOf(int panel, float x, float y, int panels = 1) const {
        const ImRect c = canvasRect();
        const int w = app.result.prepped->width, hh = app.result.prepped->height;
        const int gap = panelGap(w, panels);
        const float W = static_cast<float>(panels * w + (panels - 1) * gap);
        const float ox = c.Min.x + c.GetWidth() / 2 + app.panX - app.zoom * W / 2;
        const float oy = c.Min.y + c.GetHeight() / 2 + app.panY - app.zoom * hh / 2;
        return ImVec2(ox + (panel * (w + gap) + x) * app.zoom, oy + y * app.zoom);
    }

    // The image point of panel 0's coordinates at a screen position.
    ImVec2 imageOf(ImVec2 screen, int panels = 1) const {
        const ImVec2 origin = screenOf(0, 0, 0, panels);
        return ImVec2((screen.x - origin.x) / app.zoom, (screen.y - origin.y) / app.zoom);
    }

    // Hovers along a line and returns the items met, in order.
    std::vector<HoverRow> scan(ImVec2 from, ImVec2 to, float stepPixels = 2.0f) {
        std::vector<HoverRow> rows;
        const float length = std::max(std::fabs(to.x - from.x), std::fabs(to.y - from.y));
        ImVec2 first, last;
        for (float d = 0.0f; d <= length; d += stepPixels) {
            const float t = length > 0 ? d / length : 0.0f;
            const ImVec2 p(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            moveTo(p);
            ImGuiContext& g = *ImGui::GetCurrentContext();
            const ImGuiID id = g.HoveredId;
            if (id != 0 && (rows.empty() || rows.back().id != id)) {
                rows.push_back({p, id, g.HoveredIdDisabled});
                first = p;
            }
            if (id != 0 && rows.back().id == id) {
                last = p;
                rows.back().centre = ImVec2((first.x + last.x) / 2, (first.y + last.y) / 2);
            }
        }
        return rows;
    }
    // The menu bar's menus, left to right.
    std::vector<HoverRow> menus() {
        ImGuiWindow* root = window("##root");
        const ImRect bar = root->MenuBarRect();
        const float y = bar.GetCenter().y;
        return scan(ImVec2(bar.Min.x + 1, y), ImVec2(bar.Max.x - 1, y));
    }
    // Opens menu `index` (0 ファイル, 1 表示, 2 ヘルプ) and returns its rows.
    std::vector<HoverRow> openMenu(int index) {
        const std::vector<HoverRow> bar = menus();
        if (index >= static_cast<int>(bar.size())) return {};
        click(bar[index].centre);
        return popupRows("##Menu_00");
    }
    std::vector<HoverRow> popupRows(const char* name) {
        ImGuiWindow* popup = window(name);
        if (!popup) return {};
        const float x = popup->Pos.x + popup->Size.x / 2;
        return scan(ImVec2(x, popup->Pos.y + 1), ImVec2(x, popup->Pos.y + popup->Size.y - 1));
    }
    // Opens menu `menu` and clicks its row `row`; false when there is none.
    bool choose(int menu, int row) {
        const std::vector<HoverRow> rows = openMenu(menu);
        if (row >= static_cast<int>(rows.size())) return false;
        click(rows[row].centre);
        return true;
    }
    void closeMenus() { click(ImVec2(5.0f, h.io().DisplaySize.y - 5.0f)); }
};

// A palette result whose prepared and reduced images are `prepped` itself:
// its palette holds the image's distinct colours in order of appearance.
inline Result paletteResult(const vl::Image8& prepped) {
    Result r;
    r.ok = true;
    r.prepped = std::make_shared<vl::Image8>(prepped);
    r.rgba = prepped.pixels;
    r.indexed.width = prepped.width;
    r.indexed.height = prepped.height;
    std::vector<uint32_t>& colors = r.indexed.palette.colors;
    for (uint32_t c : prepped.pixels) {
        size_t i = 0;
        while (i < colors.size() && colors[i] != c)
            ++i;
        if (i == colors.size()) {
            if ((c >> 24) == 0) r.indexed.palette.transparentIndex = static_cast<int32_t>(i);
            colors.push_back(c);
        }
        r.indexed.indices.push_back(static_cast<uint8_t>(i));
    }
    r.preppedColors = r.outputColors = r.originalColors = colors.size();
    return r;
}

// An image of w x h whose pixel (x, y) is opaque with red x, green y.
inline vl::Image8 coordinateImage(int w, int h) {
    vl::Image8 img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.pixels.push_back(0xFF000000u | uint32_t(y) << 8 | uint32_t(x));
    return img;
}

// Runs frames until `done` holds, for at most ten seconds of real time.
inline bool frameUntil(AppDriver& d, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        d.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
