/*
 * Stateless helpers over ImGui's immediate mode. The layout helpers read the current window, style
 * and last item, so they work only inside a window, and those that measure the last item must
 * directly follow it. Width fitting instead comes before the item it sizes, as the percent slider
 * does for itself. Packed colours hold red in the lowest byte and alpha in the highest, both when
 * built and when printed.
 */
#include "widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

void helpMarker(const char* text) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// For example, 0x80FF0000 gives "#0000FF80" with alpha and "#0000FF" without.
std::string colorCode(uint32_t color, bool withAlpha) {
    char text[16];
    const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    if (withAlpha)
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", r, g, b, color >> 24);
    else
        std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

bool sliderPercent(const char* label, float& value, float maximum, int low, int high) {
    // A zero maximum (or a value that is not a number) shows as 0 rather than
    // handing the slider an undefined integer.
    const float ratio = maximum != 0.0f ? value / maximum * 100.0f : 0.0f;
    int n = std::isfinite(ratio) ? static_cast<int>(std::lround(ratio)) : 0;
    fitNextItemToLabel(label);
    if (!ImGui::SliderInt(label, &n, low, high, "%d", ImGuiSliderFlags_AlwaysClamp)) return false;
    // Written only on a change: with maximum 1, a value of 0.337 shows as 34 but stays 0.337 until
    // the slider moves.
    value = static_cast<float>(n) / 100.0f * maximum;
    return true;
}

void sameLineIfFits(float width, float spacing) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float gap = spacing < 0.0f ? style.ItemSpacing.x : spacing;
    // The content region is relative to the window, item rectangles to the screen, so the window
    // position is added before comparing.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + gap + width <= right) ImGui::SameLine(0.0f, gap);
}

float buttonWidth(const char* label) {
    // The true leaves out any "##" suffix, which is part of the ID and not drawn.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void fitNextItemToLabel(const char* label) {
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    if (labelWidth <= 0.0f) return;
    // Room for a "(?)" after the label too, which most controls have.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float help = style.ItemSpacing.x + ImGui::CalcTextSize("(?)").x;
    const float room =
        ImGui::GetContentRegionAvail().x - labelWidth - style.ItemInnerSpacing.x - help;
    // With 250 pixels available and 94 taken by label, gaps and "(?)", room is 156, so a width of
    // 200 becomes 156. The floor of four font sizes keeps the item usable when room is tiny or
    // negative.
    if (room < ImGui::CalcItemWidth())
        ImGui::SetNextItemWidth(std::max(room, 4.0f * ImGui::GetFontSize()));
}

void comboValueTooltip(const char* label, const char* value) {
    if (!value || !ImGui::IsItemHovered()) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The item is the frame and, when shown, the label beside it.
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    const float frame = ImGui::GetItemRectSize().x -
                        (labelWidth > 0.0f ? labelWidth + style.ItemInnerSpacing.x : 0);
    // The arrow button is a square as wide as the frame is high.
    const float room = frame - ImGui::GetFrameHeight() - style.FramePadding.x;
    if (ImGui::CalcTextSize(value).x > room) ImGui::SetTooltip("%s", value);
}

void textWrapped(const char* text, const float* colour) {
    const ImVec4 c = colour ? ImVec4(colour[0], colour[1], colour[2], colour[3])
                            : ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

uint32_t packColor(float r, float g, float b, float a) {
    auto channel = [](float v) -> uint32_t {
        if (!(v > 0.0f)) return 0;  // also NaN
        // Capped before scaling, so infinity gives 255; 0.5 gives 127.5, stored as 128.
        return static_cast<uint32_t>(std::lround(std::min(v, 1.0f) * 255.0f));
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16 | channel(a) << 24;
}
