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
    if (!ImGui::SliderInt(label, &n, low, high, "%d", ImGuiSliderFlags_AlwaysClamp)) return false;
    value = static_cast<float>(n) / 100.0f * maximum;
    return true;
}

uint32_t packColor(float r, float g, float b, float a) {
    auto channel = [](float v) -> uint32_t {
        if (!(v > 0.0f)) return 0;  // also NaN
        return static_cast<uint32_t>(std::lround(std::min(v, 1.0f) * 255.0f));
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16 | channel(a) << 24;
}
