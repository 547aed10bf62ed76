// Drawing helpers the settings column, the side panel and the colour editor
// share, where Dear ImGui 1.86 has no widget of its own.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "color.h"

// A label with a separator line running from its end to the right edge of
// the content region (Dear ImGui 1.89's SeparatorText).
inline void separatorText(const char* label) {
    ImGui::TextUnformatted(label);
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    float y = (min.y + max.y) * 0.5f;
    float x0 = max.x + ImGui::GetStyle().ItemSpacing.x;
    float x1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (x1 > x0)
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y), ImVec2(x1, y),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
}

// The tooltip of the last item while it is hovered, also when it is disabled
// (Dear ImGui 1.89's SetItemTooltip).
inline void itemTooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A packed colour (red in the low byte) as four floats 0..1.
inline ImVec4 colorVec(uint32_t c) {
    return ImVec4(float(vl::chanR(c)) / 255.0f, float(vl::chanG(c)) / 255.0f,
                  float(vl::chanB(c)) / 255.0f, float(vl::chanA(c)) / 255.0f);
}
