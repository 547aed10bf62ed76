// Drives one of the App's panels headlessly: the panel is drawn in a plain
// window of its own ("panel"), widgets are found by their Dear ImGui id and
// worked through Dear ImGui's own activation, keyboard and mouse paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

#include "app.h"
#include "dialogs.h"
#include "imgui_harness.h"

// An id as Dear ImGui builds it: a window's name, then labels and pushed
// integers, each hashed onto the one before.
class WidgetId {
public:
    explicit WidgetId(const char* windowName) : id_(ImHashStr(windowName)) {}
    explicit WidgetId(ImGuiID id) : id_(id) {}
    WidgetId operator/(const char* label) const { return WidgetId(ImHashStr(label, 0, id_)); }
    WidgetId operator/(const std::string& label) const { return *this / label.c_str(); }
    WidgetId operator/(int n) const { return WidgetId(ImHashData(&n, sizeof n, id_)); }
    ImGuiID id() const { return id_; }
    operator ImGuiID() const { return id_; }

private:
    ImGuiID id_;
};

// The id of row `row` of an ImGui::Combo whose popup is open: each row is
// pushed as an integer inside the combo's popup window.
inline ImGuiID comboRow(int row, const char* text) {
    return WidgetId("##Combo_00") / row / text;
}

// The window that BeginPopup / BeginPopupContextItem opens for `popupId`.
inline WidgetId popupWindow(ImGuiID popupId) {
    char name[20];
    ImFormatString(name, sizeof name, "##Popup_%08x", popupId);
    return WidgetId(name);
}

struct PanelDriver {
    ImGuiHarness harness{1600.0f, 3000.0f};
    App app{false};
    float panelWidth = 360.0f;
    std::function<void()> panel;  // drawn inside the window "panel"
    std::function<void()> after;  // drawn after it, outside any window

    WidgetId window() const { return WidgetId("panel"); }

    void frame(float dt = 1.0f / 60.0f) {
        harness.frame(
            [&] {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(ImVec2(panelWidth, 2900.0f));
                ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
                if (panel) panel();
                ImGui::End();
                if (after) after();
            },
            dt);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }

    // Presses a button, checkbox, selectable or combo as keyboard navigation
    // would (two frames: the press, then the frame that shows its effect).
    void activate(ImGuiID id) {
        ImGui::ActivateItem(id);
        frames(2);
    }

    // Whether the item was submitted in the last frame, and its rectangle.
    bool find(ImGuiID id, const char* windowName, ImRect* rect = nullptr) {
        ImGuiWindow* w = ImGui::FindWindowByName(windowName);
        if (!w) return false;
        ImGui::SetFocusID(id, w);
        frame();
        ImGuiContext& g = *GImGui;
        bool alive = g.NavId == id && g.NavIdIsAlive;
        if (alive && rect) *rect = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
        return alive;
    }
    bool present(ImGuiID id) { return find(id, "panel"); }

    // A left click with the mouse at the item's centre: the way a user
    // presses it, so a disabled item stays inert.
    void click(ImGuiID id, const char* windowName = "panel", bool doubleClick = false) {
        ImRect r;
        ASSERT_TRUE(find(id, windowName, &r)) << "no item " << id;
        harness.mouse(r.GetCenter().x, r.GetCenter().y);
        frame(0.5f);  // long enough that an earlier click makes no double-click
        for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
            harness.button(0, true);
            frame();
            harness.button(0, false);
            frame();
        }
    }
    void rightClick(ImGuiID id, const char* windowName = "panel") {
        ImRect r;
        ASSERT_TRUE(find(id, windowName, &r)) << "no item " << id;
        harness.mouse(r.GetCenter().x, r.GetCenter().y);
        frame();
        harness.button(1, true);
        frame();
        harness.button(1, false);
        frames(2);
    }
    void hover(ImGuiID id, const char* windowName = "panel") {
        ImRect r;
        ASSERT_TRUE(find(id, windowName, &r)) << "no item " << id;
        harness.mouse(r.GetCenter().x, r.GetCenter().y);
        frames(2);
    }
    void mouseAway() {
        harness.mouse(1500.0f, 2950.0f);
        frames(2);
    }

    // Moves a slider one step to the right (dir 1) or left (-1) with the
    // arrow keys, then lets it go. Ctrl (the slow tweak) makes the step one
    // unit on sliders of wide ranges; a drag steps one unit without it.
    void nudge(ImGuiID id, int dir = 1, bool slow = true) {
        ImGui::ActivateItem(id);
        frame();
        int key = dir > 0 ? GLFW_KEY_RIGHT : GLFW_KEY_LEFT;
        harness.mods(slow, false);
        harness.key(key, true);
        frame();
        harness.key(key, false);
        harness.mods(false, false);
        ImGui::ClearActiveID();
        frames(2);
    }

    // Types into the text field of an InputInt (the unnamed field inside
    // its label's id) as keyboard entry, then ends the edit.
    void typeInt(WidgetId inputInt, const char* text) {
        ImGui::ActivateItem(inputInt / "");
        frame();
        harness.io().AddInputCharactersUTF8(text);
        frame();
        ImGui::ClearActiveID();
        frames(2);
    }

    // Types a value into a slider or drag field as a user does: Ctrl+click
    // turns it into a text field (its text selected), the typed text
    // replaces it, Enter ends the edit.
    void typeIntoSlider(ImGuiID slider, const char* text, const char* windowName = "panel") {
        ImRect r;
        ASSERT_TRUE(find(slider, windowName, &r)) << "no slider " << slider;
        harness.mouse(r.GetCenter().x, r.GetCenter().y);
        frame(0.5f);
        harness.mods(true, false);
        harness.button(0, true);
        frame();
        harness.button(0, false);
        harness.mods(false, false);
        frame();
        ASSERT_EQ(GImGui->ActiveId, slider) << "Ctrl+click did not start typing";
        type(text);
        press(GLFW_KEY_ENTER);
    }

    // Text typed into the field that has the keyboard focus, and one key
    // pressed and released.
    void type(const char* text) {
        harness.io().AddInputCharactersUTF8(text);
        frame();
    }
    void press(int glfwKey) {
        harness.key(glfwKey, true);
        frame();
        harness.key(glfwKey, false);
        frames(2);
    }

    // Picks row `row` (label `text`) of the ImGui::Combo `combo`.
    void choose(ImGuiID combo, int row, const char* text) {
        activate(combo);
        // Focused, a row scrolled out of the popup's view still takes part.
        ImGuiID id = comboRow(row, text);
        if (ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00"))
            ImGui::SetFocusID(id, popup);
        activate(id);
    }

    // Answers the question at the front of the platform's queue (OK or
    // Cancel) as its buttons do; nothing when none is waiting.
    void answer(bool ok) {
        answerQuestion(ok);
        frames(2);
    }

    // Clears the dirty mark, as a re-processing request would.
    void clean() {
        app.dirty = false;
        app.changeTime = 0.0;
    }
};

// One row of a panel's control table: an optional set-up of the App, what
// the user does, and what the App must hold afterwards.
struct ControlCase {
    const char* name;
    std::function<void(App&)> setup;
    std::function<void(PanelDriver&, const WidgetId&)> act;
    std::function<bool(const App&)> check;
};

// Runs one row on a clean document: the control changes what the row checks
// and marks the document dirty with the GUI clock.
inline void runControlCase(PanelDriver& d, const WidgetId& w, const ControlCase& c) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup(d.app);
    d.frames(2);
    d.clean();
    c.act(d, w);
    EXPECT_TRUE(c.check(d.app));
    EXPECT_TRUE(d.app.dirty);
    EXPECT_GT(d.app.changeTime, 0.0);
}

// A slider typed into below and above its range: the value lands on the
// range's end, as the settings file line shows (`lowLine`, `highLine`, such
// as "colors=2"), so what the slider shows is what is used and saved.
struct TypedCase {
    const char* slider;
    std::function<void(App&)> setup;
    const char* low;
    const char* lowLine;
    const char* high;
    const char* highLine;
};

inline bool settingsLineIs(const App& app, const std::string& line) {
    const std::string text = "\n" + app.settingsText(false);
    return text.find("\n" + line + "\r\n") != std::string::npos;
}

inline void runTypedCase(PanelDriver& d, const WidgetId& w, const TypedCase& c) {
    SCOPED_TRACE(c.slider);
    if (c.setup) c.setup(d.app);
    d.frames(2);
    d.typeIntoSlider(w / c.slider, c.low);
    EXPECT_TRUE(settingsLineIs(d.app, c.lowLine)) << "typed " << c.low;
    d.typeIntoSlider(w / c.slider, c.high);
    EXPECT_TRUE(settingsLineIs(d.app, c.highLine)) << "typed " << c.high;
}
