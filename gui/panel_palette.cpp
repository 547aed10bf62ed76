// The side column (the result's palette, information about the result and
// the colour under the cursor), the colour editor window, committing its
// edits into the fixed colours, and the highlight of one palette entry.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app.h"
#include "panel_common.h"
#include "video_worker.h"
#include "widgets.h"

namespace {

// Amber frame for swatches in the palette grid. The selected swatch and the one being edited share
// this colour and differ in how far the frame stands out: 1 px for selected, 2 px for edited.
constexpr ImU32 kMarkColor = IM_COL32(255, 210, 80, 255);

// One readout row: a swatch and "stage #RRGGBBAA", with the palette index
// when there is one.
void cursorColorRow(const char* id, const char* stage, uint32_t color, int index) {
    ImGui::ColorButton(id, colorVec(color), ImGuiColorEditFlags_AlphaPreviewHalf,
                       ImVec2(16.0f, 16.0f));
    ImGui::SameLine();
    std::string code = colorCode(color, true);
    // A negative index means the pixel has no palette entry to name, as for images before
    // reduction or a direct-mode result.
    if (index >= 0)
        ImGui::Text("%s %s  [%d]", stage, code.c_str(), index);
    else
        ImGui::Text("%s %s", stage, code.c_str());
}

// Compares the whole packed value, so the same RGB with a different alpha is a different colour.
// The slot an entry is pinned to plays no part.
bool isFixed(const std::vector<vl::FixedColor>& fixed, uint32_t c) {
    return std::any_of(fixed.begin(), fixed.end(),
                       [c](const vl::FixedColor& f) { return f.rgba == c; });
}

}  // namespace

// Redraws the column from the current result each frame. Clicks compute nothing here: they either
// change options.fixedColors and call markDirty, or fill the edit fields that drawColorEditor and
// applyColorEdit work from. A direct-mode result skips the palette grid but still gets the
// information and cursor sections.
void App::drawSidePanel() {
    if (!hasResult) {
        ImGui::TextDisabled("まだ結果がありません");
        return;
    }

    if (!result.direct) {
        const vl::Palette& palette = result.indexed.palette;
        separatorText("パレット");
        // Sixteen swatches have 15 gaps of 2 px, hence the 30, and 0.0625 is 1/16. With 350 px
        // available, (350 - 30) / 16 gives 20 px swatches. The floor of 10 px keeps them clickable
        // in a narrow column.
        float s = std::max(std::floor((ImGui::GetContentRegionAvail().x - 30.0f) * 0.0625f), 10.0f);
        size_t total = result.indexed.indices.size();
        std::vector<vl::FixedColor>& fixed = options.fixedColors;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        for (int i = 0; i < int(palette.colors.size()); ++i) {
            const uint32_t c = palette.colors[i];
            const bool transparent = i == palette.transparentIndex;
            // Entries 0, 16, 32 and so on stay on a new line; the others join the row before them.
            if (i % 16 != 0) ImGui::SameLine(0.0f, 2.0f);
            // Makes "##sw" and "##ctx" distinct per entry, since the same strings are reused on
            // each pass.
            ImGui::PushID(i);
            const bool isFixedEntry = isFixed(fixed, c);

            if (ImGui::ColorButton(
                    "##sw", colorVec(c),
                    ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_AlphaPreviewHalf,
                    ImVec2(s, s))) {
                // Clicking the selected swatch again clears the selection to -1, for which
                // updateHighlight returns without building anything.
                selectedIndex = selectedIndex == i ? -1 : i;
                updateHighlight();
            }
            if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0) && !transparent) {
                // A colour that is already fixed is edited in its own entry; if several entries
                // hold it, the last one wins. With no match, -1 stays and applyColorEdit adds an
                // entry on the first change.
                editFixedIndex = -1;
                for (int k = 0; k < int(fixed.size()); ++k)
                    if (fixed[k].rgba == c) editFixedIndex = k;
                editPaletteIndex = i;
                editColor = editOriginal = c;
                editorOpen = editorFocus = true;
                tool = 4;
                // The target -3 means the colour editor. A target of 0 or more is a position in
                // the fixed list, and -1 is set by the button that adds a new fixed colour.
                eyedropperTarget = -3;
            }

            // These read the last submitted item, so they have to come before the tooltip and the
            // popup submit items of their own.
            ImVec2 min = ImGui::GetItemRectMin();
            ImVec2 max = ImGui::GetItemRectMax();
            // The frame stays on the swatch until the edit has become a fixed colour; from then on
            // editFixedIndex is set and the fixed list draws the frame instead.
            if (editorOpen && editPaletteIndex == i && editFixedIndex < 0)
                draw->AddRect(ImVec2(min.x - 2.0f, min.y - 2.0f),
                              ImVec2(max.x + 2.0f, max.y + 2.0f), kMarkColor, 0.0f, 0, 2.0f);
            if (selectedIndex == i)
                draw->AddRect(ImVec2(min.x - 1.0f, min.y - 1.0f),
                              ImVec2(max.x + 1.0f, max.y + 1.0f), kMarkColor, 0.0f, 0, 2.0f);
            // A small white triangle in the top right corner marks a colour that is in the fixed
            // list.
            if (isFixedEntry)
                draw->AddTriangleFilled(ImVec2(max.x - 5.0f, min.y), ImVec2(max.x, min.y),
                                        ImVec2(max.x, min.y + 5.0f), IM_COL32_WHITE);

            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::Text("%d: %s  α%d", i, colorCode(c, false).c_str(), int(vl::chanA(c)));
                if (transparent) ImGui::TextUnformatted("透明色");
                // The counts may be shorter than the palette, and a zero total would divide by
                // zero, so both are checked. For example, 250 of 10000 pixels shows as 2.50%.
                if (size_t(i) < indexCounts.size() && total > 0)
                    ImGui::Text("使用 %.2f%%（%zu px）",
                                double(indexCounts[i]) * 100.0 / double(total),
                                size_t(indexCounts[i]));
                ImGui::TextDisabled(
                    "クリック: この色の画素を強調 / ダブルクリック: 色を編集 / 右クリック: "
                    "メニュー");
                ImGui::EndTooltip();
            }

            if (ImGui::BeginPopupContextItem("##ctx")) {
                // The transparent entry cannot be fixed or released here, so its menu holds just
                // the copy command.
                if (!transparent) {
                    if (isFixedEntry) {
                        if (ImGui::MenuItem("固定を解除")) {
                            // Removes all entries of this colour, so duplicates pinned to
                            // different slots go together.
                            fixed.erase(std::remove_if(
                                            fixed.begin(), fixed.end(),
                                            [c](const vl::FixedColor& f) { return f.rgba == c; }),
                                        fixed.end());
                            // Erasing moves later entries down, so editFixedIndex could now name
                            // another colour. The editor is closed, and the eyedropper is put away
                            // if it was serving the editor.
                            if (editorOpen) {
                                editorOpen = false;
                                if (tool == 4 && eyedropperTarget == -3) tool = 0;
                            }
                            markDirty();
                        }
                    } else {
                        if (ImGui::MenuItem("固定色にする")) {
                            // Slot -1 lets the colour land anywhere in the palette; the next menu
                            // item pins it to this entry's number instead.
                            fixed.push_back({c, -1});
                            markDirty();
                        }
                        if (ImGui::MenuItem("この番号に固定する")) {
                            fixed.push_back({c, i});
                            markDirty();
                        }
                    }
                }
                if (ImGui::MenuItem("色コードをコピー"))
                    ImGui::SetClipboardText(colorCode(c, vl::chanA(c) != 255).c_str());
                ImGui::EndPopup();
            }
            ImGui::PopID();
        }
        // Counts the entries that at least one pixel uses, which can be fewer than the palette
        // holds.
        size_t used = size_t(std::count_if(indexCounts.begin(), indexCounts.end(),
                                           [](uint64_t n) { return n != 0; }));
        ImGui::Text("%d 色（使用 %zu 色）", int(palette.colors.size()), used);
        if (palette.transparentIndex >= 0) {
            ImGui::SameLine();
            ImGui::TextDisabled("透明: %d番", palette.transparentIndex);
        }
    }

    separatorText("情報");
    if (source)
        ImGui::Text("元画像: %d × %d %s%s", source->width, source->height, source->format.c_str(),
                    source->is16 ? " 16bit" : "");
    if (video) {
        ImGui::Text("動画: %d × %d  %.3g fps", video->width.load(), video->height.load(),
                    video->fps.load());
        // shownFrame counts from 0 and is printed from 1, so frame 0 of 24 reads 1 / 24.
        if (shownFrame >= 0 && shownFrame < int(frameOn.size()))
            ImGui::Text("表示中: フレーム %d / %d（%s）", shownFrame + 1, int(frameOn.size()),
                        frameOn[size_t(shownFrame)] ? "on" : "off");
    }
    // Without a prepared image the width becomes 0, which makes the hoverX < pw tests below fail
    // and so skips those rows.
    const int pw = result.prepped ? result.prepped->width : 0;
    const int ph = result.prepped ? result.prepped->height : 0;
    ImGui::Text("減色前: %d × %d（%zu 色）", pw, ph, size_t(result.preppedColors));
    ImGui::Text("PSNR %.2f dB", result.metrics.psnr);
    ImGui::Text("ΔE 平均 %.2f / 最大 %.1f", result.metrics.meanDeltaE, result.metrics.maxDeltaE);
    helpMarker("ΔE は Oklab での色差 ×100。平均 1 前後なら目視でほぼ差がありません。");
    ImGui::Text("ΔE（ぼかし後）%.2f", result.metrics.blurDeltaE);
    helpMarker(
        "少しぼかしてから比べた色差。ディザの粒が遠目にどれだけ元の色に見えるかの目安です。");
    ImGui::Text("処理時間 %.0f ms", result.seconds * 1000.0);

    if (hoverValid) {
        separatorText("カーソル位置");
        ImGui::Text("(%d, %d)", hoverX, hoverY);
        const vl::Image8* after = result.afterBackground.get();
        // View 4 has an image with its own width, so its offset must not be computed from pw.
        if (view == 4 && after) {
            size_t k = size_t(hoverY) * size_t(after->width) + size_t(hoverX);
            if (hoverX < after->width && k < after->pixels.size())
                cursorColorRow("##k", "背景除去後", after->pixels[k], -1);
        } else {
            if (origHoverValid) {
                ImGui::SameLine();
                ImGui::TextDisabled("縮小前 (%d, %d)", origHoverX, origHoverY);
                cursorColorRow("##o", "縮小前", origHoverColor, -1);
            }
            // Row-major offset: at width 100, pixel (5, 2) is 2 * 100 + 5 = 205. The separate test
            // of hoverX matters because an x past the right edge would still give a valid offset,
            // but in the next row.
            size_t k = size_t(hoverY) * size_t(pw) + size_t(hoverX);
            if (result.prepped && hoverX < pw && k < result.prepped->pixels.size())
                cursorColorRow("##a", "減色前", result.prepped->pixels[k], -1);
            if (hoverX < pw && k < result.rgba.size()) {
                int index = -1;
                if (!result.direct && k < result.indexed.indices.size())
                    index = result.indexed.indices[k];
                cursorColorRow("##b", "減色後", result.rgba[k], index);
            }
        }
    }
}

// Edits one colour, either the fixed entry editFixedIndex or, while that is negative, the palette
// entry editPaletteIndex. Picker changes go through applyColorEdit at once; there is no confirming
// step, and editOriginal is kept for going back.
void App::drawColorEditor() {
    // The fixed list can shrink while the editor is open, so a position past its end closes the
    // window before anything uses it. A value of -1 passes.
    if (editFixedIndex >= int(options.fixedColors.size())) {
        editorOpen = false;
        if (tool == 4 && eyedropperTarget == -3) tool = 0;
        return;
    }
    // Dear ImGui 1.86 keeps no DPI font scale in its style; the platform's
    // monitor scale is the same number.
    ImGui::SetNextWindowSize(ImVec2(300.0f * uiScale(), 0.0f), ImGuiCond_Appearing);
    // One-shot request: left set, it would pull the focus back from other windows on each frame.
    if (editorFocus) {
        ImGui::SetNextWindowFocus();
        editorFocus = false;
    }
    // ImGui identifies the window by the part from ### on, so the title may switch from palette
    // entry to fixed colour in mid-edit and it stays the same window.
    std::string title =
        editFixedIndex >= 0
            ? "色の編集（固定色 " + std::to_string(editFixedIndex + 1) + "）###coloredit"
            : "色の編集（パレット " + std::to_string(editPaletteIndex) + " 番）###coloredit";
    bool open = true;
    ImGui::SetNextWindowBgAlpha(1.0f);  // it floats over the panels
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImVec4 v = colorVec(editColor);
        float picked[4] = {v.x, v.y, v.z, v.w};
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 14.0f);
        if (ImGui::ColorPicker4("##pick", picked,
                                ImGuiColorEditFlags_NoSidePreview |
                                    ImGuiColorEditFlags_AlphaPreviewHalf |
                                    ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_DisplayRGB |
                                    ImGuiColorEditFlags_DisplayHex)) {
            editColor = packColor(picked[0], picked[1], picked[2], picked[3]);
            applyColorEdit();
        }

        bool revert = false;
        float hh = ImGui::GetFrameHeight() * 1.6f;
        // Clicking the old colour reverts, like the button further down; both just raise the flag
        // that is handled once below.
        if (ImGui::ColorButton("##before", colorVec(editOriginal),
                               ImGuiColorEditFlags_AlphaPreviewHalf, ImVec2(2.0f * hh, hh)))
            revert = true;
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::ColorButton("##after", ImVec4(picked[0], picked[1], picked[2], picked[3]),
                           ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_AlphaPreviewHalf,
                           ImVec2(2.0f * hh, hh));
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::TextDisabled("左: 変更前 %s",
                            colorCode(editOriginal, vl::chanA(editOriginal) != 255).c_str());
        ImGui::TextDisabled("右: 変更後 %s",
                            colorCode(editColor, vl::chanA(editColor) != 255).c_str());
        ImGui::EndGroup();

        const bool picking = tool == 4 && eyedropperTarget == -3;
        bool pick = picking;
        // The checkbox works on a copy, so tool and target are changed together and unticking
        // returns to tool 0.
        if (ImGui::Checkbox("スポイト（画像をクリックで色を取得）", &pick)) {
            if (pick) {
                tool = 4;
                eyedropperTarget = -3;
            } else {
                tool = 0;
            }
        }
        if (picking) ImGui::TextDisabled("減色前・減色後・縮小前のどの画像からも取れます");
        if (editFixedIndex < 0)
            ImGui::TextDisabled("色を変えると、%d 番に固定した固定色になります", editPaletteIndex);
        if (ImGui::Button("元の色に戻す")) revert = true;
        ImGui::SameLine();
        if (ImGui::Button("閉じる")) open = false;

        // An unchanged colour is skipped to avoid a needless markDirty. With no fixed entry yet,
        // restoring editColor is enough; applying it would create an entry for a colour nobody
        // changed.
        if (revert && editColor != editOriginal) {
            editColor = editOriginal;
            if (editFixedIndex >= 0) applyColorEdit();
        }
    }
    // End is called even when Begin returned false, as ImGui requires.
    ImGui::End();
    if (!open) {
        editorOpen = false;
        if (tool == 4 && eyedropperTarget == -3) tool = 0;
    }
}

// The first change to a palette entry adds a fixed colour pinned to that slot and remembers its
// position; later calls overwrite it. Dragging in the picker therefore yields one entry, not one
// per frame.
void App::applyColorEdit() {
    std::vector<vl::FixedColor>& fixed = options.fixedColors;
    if (editFixedIndex >= int(fixed.size())) editFixedIndex = -1;
    if (editFixedIndex >= 0) {
        fixed[editFixedIndex].rgba = editColor;
    } else {
        fixed.push_back({editColor, editPaletteIndex});
        editFixedIndex = int(fixed.size()) - 1;
    }
    markDirty();
}

// Rebuilds the highlight texture for selectedIndex. When there is nothing to highlight it returns
// early and leaves the texture as it was.
void App::updateHighlight() {
    if (!hasResult || selectedIndex < 0 || result.direct || !result.prepped) return;
    std::vector<uint32_t> dimmed = highlightPixels(result, selectedIndex);
    // The upload is given the image's width and height, so the buffer must hold exactly that many
    // pixels. The product is taken in size_t so that it cannot overflow int.
    if (dimmed.size() == size_t(result.prepped->width) * size_t(result.prepped->height))
        highlightTexture.upload(dimmed.data(), result.prepped->width, result.prepped->height);
}
