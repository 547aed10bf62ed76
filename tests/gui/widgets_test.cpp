// The panels' shared helpers: colour codes, packing picker colours, and the
// percent slider's shown and stored values.
#include <gtest/gtest.h>

#include <string>

#include "imgui_harness.h"
#include "widgets.h"

// Each packed colour keeps red in its lowest byte and alpha in its highest, so the code reads the
// bytes from low to high: 0xFF0080FF gives FF, 80, 00 and then, if asked for, FF. Without the
// alpha flag the top byte is dropped, however translucent the colour is.
TEST(Widgets, ColorCodeIsUpperCaseHexWithOptionalAlpha) {
    struct Case {
        uint32_t color;
        bool alpha;
        const char* code;
    } cases[] = {
        {0xFF0080FFu, false, "#FF8000"},  {0xFF0080FFu, true, "#FF8000FF"},
        {0x80FF0000u, false, "#0000FF"},  {0x80FF0000u, true, "#0000FF80"},
        {0x00000000u, true, "#00000000"}, {0x0A0B0C0Du, false, "#0D0C0B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorCode(c.color, c.alpha), c.code) << std::hex << c.color;
}

// A channel is limited to 0..1, scaled by 255 and rounded. In the fourth case 0.501 and 1.49 both
// become 1, 0.75 x 255 = 191.25 becomes 0xBF and 0.2 x 255 becomes 0x33.
TEST(Widgets, PackColorClampsAndRoundsHalvesAwayFromZero) {
    struct Case {
        float r, g, b, a;
        uint32_t packed;
    } cases[] = {
        {1.2f, 0.5f, -0.1f, 1.0f, 0xFF0080FFu},  // 127.5 rounds up
        {0.0f, 0.0f, 0.0f, 0.0f, 0x00000000u},
        {1.0f, 1.0f, 1.0f, 1.0f, 0xFFFFFFFFu},
        {0.501f / 255.0f, 1.49f / 255.0f, 0.75f, 0.2f, 0x33BF0101u},
        {NAN, 0.0f, 0.0f, 1.0f, 0xFF000000u},  // not a number counts as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(packColor(c.r, c.g, c.b, c.a), c.packed) << c.r << " " << c.g << " " << c.b;
}

namespace {

// Written by each drawSlider call and read by openSliderEntry to aim the mouse, so one frame must
// be drawn before it is used.
ImVec2 sliderCentre;

// Draws one percent slider in a window at the top-left.
bool drawSlider(float& value, float maximum) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("slider");
    const bool changed = sliderPercent("##p", value, maximum, 0, 100);
    // The item rectangle is that of the last item submitted, so it has to be read straight after
    // the slider.
    sliderCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                          (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    ImGui::End();
    return changed;
}

// Ctrl+click opens the slider's text entry, which starts from the shown
// integer; returns that text and leaves the entry open.
std::string openSliderEntry(ImGuiHarness& h, float& value, float maximum) {
    // The first frame measures where the slider lies; the second lets it see the mouse over it
    // before the button goes down.
    h.frame([&] { drawSlider(value, maximum); });
    h.mouse(sliderCentre.x, sliderCentre.y);
    h.frame([&] { drawSlider(value, maximum); });
    h.mods(true, false);
    h.button(0, true);
    h.frame([&] { drawSlider(value, maximum); });
    h.button(0, false);
    h.mods(false, false);
    h.frame([&] { drawSlider(value, maximum); });
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    // An ID of 0 means that no text entry is active; the marker text then fails the comparison
    // with a readable message.
    return state.ID != 0 ? state.InitialTextA.Data : "(no entry)";
}

}  // namespace

TEST(Widgets, SliderPercentShowsTheRoundedPercentOfTheMaximum) {
    struct Case {
        float value, maximum;
        const char* shown;
    } cases[] = {
        {0.12f, 0.5f, "24"}, {0.125f, 1.0f, "13"}, {0.375f, 0.5f, "75"},
        {1.0f, 4.0f, "25"},  {0.0f, 1.0f, "0"},
    };
    for (const Case& c : cases) {
        // A new harness for each case, because openSliderEntry leaves its entry open.
        ImGuiHarness h;
        float value = c.value;
        EXPECT_EQ(openSliderEntry(h, value, c.maximum), c.shown) << c.value << " / " << c.maximum;
    }
}

TEST(Widgets, SliderPercentStoresTheTypedPercentThroughTheMaximum) {
    ImGuiHarness h;
    float value = 0.12f;
    ASSERT_EQ(openSliderEntry(h, value, 0.5f), "24");
    // The entry has everything selected: typing replaces it.
    h.io().AddInputCharacter('3');
    h.io().AddInputCharacter('0');
    bool changed = false;
    // The flag is gathered over all three frames, so the test does not depend on which of them
    // commits the text.
    h.frame([&] { changed |= drawSlider(value, 0.5f); });
    h.key(GLFW_KEY_ENTER, true);
    h.frame([&] { changed |= drawSlider(value, 0.5f); });
    h.key(GLFW_KEY_ENTER, false);
    h.frame([&] { changed |= drawSlider(value, 0.5f); });
    EXPECT_TRUE(changed);
    // 30 percent of the maximum 0.5 is 0.15.
    EXPECT_FLOAT_EQ(value, 0.15f);
}

TEST(Widgets, SliderPercentWithoutAMaximumShowsZero) {
    ImGuiHarness h;
    float value = 0.3f;
    // Starts true so that the check below passes only if the slider itself reported no change.
    bool changed = true;
    h.frame([&] { changed = drawSlider(value, 0.0f); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(value, 0.3f);
}

TEST(Widgets, AComboValueCutOffInItsFrameShowsInFullAsATooltip) {
    struct Case {
        const char* label;
        const char* value;
        bool tooltip;
    } cases[] = {
        {"##v", "a value far too long for a narrow combo", true},
        {"##v", "short", false},
        {"label beside it", "a value far too long for a narrow combo", true},
        {"label beside it", "short", false},  // the label's width is no part of the frame
    };
    for (const Case& c : cases) {
        ImGuiHarness h;
        ImVec2 centre;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 200));
            ImGui::Begin("combo");
            ImGui::SetNextItemWidth(120.0f);
            if (ImGui::BeginCombo(c.label, c.value)) ImGui::EndCombo();
            comboValueTooltip(c.label, c.value);
            centre = ImVec2(ImGui::GetItemRectMin().x + 40.0f,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
            ImGui::End();
        };
        h.frame(body);
        h.mouse(centre.x, centre.y);
        h.frame(body);
        h.frame(body);
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        EXPECT_EQ(tooltip && tooltip->Active, c.tooltip) << c.label << ": " << c.value;
    }
}

TEST(Widgets, SameLineIfFitsWrapsWhatWouldPassTheRightEdge) {
    struct Case {
        float width;
        bool sameLine;
    } cases[] = {{100.0f, true}, {250.0f, false}};
    for (const Case& c : cases) {
        ImGuiHarness h;
        float firstY = 0, nextY = 0, nextRight = 0, right = 0;
        h.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("row");
            ImGui::Button("first", ImVec2(120, 0));
            firstY = ImGui::GetItemRectMin().y;
            sameLineIfFits(c.width);
            ImGui::Button("next", ImVec2(c.width, 0));
            nextY = ImGui::GetItemRectMin().y;
            nextRight = ImGui::GetItemRectMax().x;
            right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            ImGui::End();
        });
        EXPECT_EQ(nextY == firstY, c.sameLine) << c.width;
        EXPECT_LE(nextRight, right) << c.width;
    }
}
