// The colour-reduction section of the settings column: palette or direct
// bit-depth mode, the palette's size and weighting, the importance tools,
// the fixed colours, alpha and dithering.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "methods.h"
#include "panel_common.h"
#include "remap.h"
#include "widgets.h"

namespace {

// The row number is stored as options.alphaMode, so the order is fixed: 0 full, 1 binary, 2
// ignore. The tests on alpha further down rely on it.
const char* const kAlphaModeNames[] = {"フル（半透明パレット）", "2値（抜き色のみ）",
                                       "無視（不透明）"};
// Rows are stored directly as options.order; reordering the names would change what a stored value
// selects.
const char* const kPaletteOrderNames[] = {"明るさ順", "使用頻度順", "色相順", "生成順"};

// Combo callback that looks the label up by row. It does no range check, so the item count passed
// to Combo must not exceed the table.
bool bitFormatLabel(void*, int row, const char** text) {
    *text = vl::kBitDepthFormats[row].label;
    return true;
}
// The direct-mode rows skip row 0, the unlimited format.
bool directFormatLabel(void*, int row, const char** text) {
    *text = vl::kBitDepthFormats[row + 1].label;
    return true;
}
bool ditherLabel(void*, int row, const char** text) {
    *text = vl::kDitherMethods[row].label;
    return true;
}

// An integer slider whose shown value is kept inside its range, so a value
// the engine clamps (from the command line) shows as the engine uses it; a
// typed value (Ctrl+click) is clamped too, so the slider never stores what it
// cannot show.
template <typename T>
bool sliderCode(const char* label, T& value, int low, int high) {
    // Works on a clamped copy: a stored 300 with a limit of 256 shows as 256 and stays 300 until
    // the slider is moved.
    int n = std::clamp(int(value), low, high);
    fitNextItemToLabel(label);
    if (!ImGui::SliderInt(label, &n, low, high, "%d", ImGuiSliderFlags_AlwaysClamp)) return false;
    // Converts back to the option's own type, so low and high must both fit in T.
    value = T(n);
    return true;
}

// Alpha takes part in the comparison, and the pinned slot does not.
bool sameColor(const std::vector<vl::FixedColor>& fixed, uint32_t c) {
    return std::any_of(fixed.begin(), fixed.end(),
                       [c](const vl::FixedColor& f) { return f.rgba == c; });
}

}  // namespace

// Widgets write straight into the settings and raise a local flag, so one markDirty at the end
// covers a whole frame. Dialog callbacks cannot rely on that flag and call markDirty themselves.
// Choosing a tool or opening the colour editor changes no result and leaves the flag alone.
void App::drawQuantizePanel() {
    if (!ImGui::CollapsingHeader("減色", ImGuiTreeNodeFlags_DefaultOpen)) return;
    bool changed = false;

    if (ImGui::RadioButton("パレット", !direct)) {
        direct = false;
        changed = true;
    }
    ImGui::SameLine();
    if (ImGui::RadioButton("ビット深度だけ削減", direct)) {
        direct = true;
        changed = true;
    }
    helpMarker(
        "パレット: 256色以下のインデックスカラーを作ります。\n"
        "ビット深度削減: RGB565 や RGBA4444 などのフルカラー形式向け（パレットなし）。");

    if (direct) {
        // directPreset 1..7 maps to combo rows 0..6, because table row 0 is not offered here.
        // Preset 3 shows as row 2, and row + 1 finds its label again.
        int row = std::clamp(directPreset, 1, 7) - 1;
        if (ImGui::Combo("形式", &row, directFormatLabel, nullptr, 7)) {
            directPreset = row + 1;
            changed = true;
        }
        comboValueTooltip("形式", vl::kBitDepthFormats[row + 1].label);
    } else {
        // The |= matters: with a short-circuiting || the slider would not be drawn once changed is
        // true.
        changed |= sliderCode("色数", options.colors, 2, 256);
        helpMarker("透明色を含めた色数です（16 なら透明 + 15 色）。");
        static const int kQuickColors[] = {4, 8, 16, 32, 64, 128, 256};
        for (int k = 0; k < 7; ++k) {
            if (k > 0) ImGui::SameLine(0.0f, 3.0f);
            char id[16];
            // The "##c" suffix is part of the ID but not shown, so the button reads just "16".
            std::snprintf(id, sizeof id, "%d##c", kQuickColors[k]);
            if (ImGui::SmallButton(id)) {
                options.colors = kQuickColors[k];
                changed = true;
            }
        }

        if (externalPalette) {
            // A long file name wraps; the button then takes the next line.
            static const float kAccentText[4] = {1.0f, 0.8f, 0.3f, 1.0f};
            // The text is built before the button below can reset externalPalette, which it reads
            // for the colour count.
            const std::string text = "外部パレット: " + externalPaletteName.string() + "（" +
                                     std::to_string(externalPalette->colors.size()) + "色）";
            textWrapped(text.c_str(), kAccentText);
            sameLineIfFits(buttonWidth("解除"));
            if (ImGui::SmallButton("解除")) {
                externalPalette.reset();
                changed = true;
            }
        } else if (ImGui::SmallButton("既存のパレットで減色...")) {
            importPalette();
        }

        // Clamped because the row also indexes the format table for the tooltip; bits itself is
        // not touched until the user picks a row.
        int bitsRow = std::clamp(bits, 0, vl::kBitDepthFormatCount - 1);
        if (ImGui::Combo("パレット形式", &bitsRow, bitFormatLabel, nullptr,
                         vl::kBitDepthFormatCount)) {
            bits = bitsRow;
            changed = true;
        }
        comboValueTooltip("パレット形式", vl::kBitDepthFormats[bitsRow].label);
        helpMarker("パレットの各色を実機の色数に丸めます（例: SFC/GBA は RGB555）。");
        // A stored order above 3 would index past the four names, so it is shown as the last one.
        int order = std::min<int>(options.order, 3);
        if (ImGui::Combo("並び順", &order, kPaletteOrderNames, 4)) {
            options.order = uint8_t(order);
            changed = true;
        }
        comboValueTooltip("並び順", kPaletteOrderNames[order]);
        changed |= sliderCode("画質", options.quality, 0, 100);
        changed |= sliderPercent("小さな色の保護", options.detail, 1.0f, 0, 100);
        helpMarker("目・マーカーなど面積は小さいが目立つ色を、他の色に吸収されにくくします。");
        changed |= sliderPercent("明度↔色相", options.balance, 1.0f, -100, 100);
        helpMarker("マイナス: 明るさの再現を優先 / プラス: 色味（色相）の再現を優先");
        changed |= sliderPercent("平坦部を優先", options.smooth, 1.0f, 0, 100);
        helpMarker("グラデーションや平らな部分の色を優先し、細かい模様の色を後回しにします。");

        // The distance is stored as a fraction and shown times 100, so 0.05 reads 5. Rounding is
        // needed since the float product can fall just below a whole number, which a plain cast
        // would cut to the one beneath.
        int nearShown = std::clamp(int(std::lround(options.minDistance * 100.0f)), 0, 15);
        fitNextItemToLabel("近い色をまとめる");
        // At 0 the format string is a plain word without %d, so the slider reads as switched off.
        if (ImGui::SliderInt("近い色をまとめる", &nearShown, 0, 15,
                             nearShown != 0 ? "色差 %d 未満" : "しない",
                             ImGuiSliderFlags_AlwaysClamp)) {
            options.minDistance = float(nearShown) / 100.0f;
            changed = true;
        }
        helpMarker(
            "パレットに、この色差（ΔE ×100。2 でやっと見分けられる程度）より近い色を作りません。\n"
            "似た色が合わさり、空いた枠は目や差し色などの離れた色に回ります"
            "（回す先がなければ色数が減ります）。\n"
            "アニメーションで、近い色どうしを行き来するチラつきが減ります。目安は 5〜8。");

        // Importance map; the video pipeline has none.
        ImGui::BeginDisabled(video != nullptr);
        // Tool 2 paints and tool 3 erases. This is read before the buttons can change the tool, so
        // the brush size appears one frame after a tool is chosen.
        bool painting = tool == 2 || tool == 3;
        // Pressing the button of the active tool puts it away by returning to tool 0.
        if (ImGui::Button(tool == 2 ? "重要領域: 塗り中" : "重要領域を塗る"))
            tool = tool == 2 ? 0 : 2;
        ImGui::SameLine();
        if (ImGui::Button(tool == 3 ? "消しゴム中" : "消しゴム")) tool = tool == 3 ? 0 : 3;
        helpMarker(
            "画像の上をドラッグして、顔や目など大事な部分を塗ります。\n"
            "塗った部分の色を優先してパレットを作ります。");
        // The controls stay while the map has content, so it can still be cleared after the tool
        // has been put away.
        if (painting || !importance.empty()) {
            fitNextItemToLabel("ブラシ(元画像px)");
            ImGui::SliderFloat("ブラシ(元画像px)", &brushSize, 2.0f, 200.0f, "%.0f",
                               ImGuiSliderFlags_AlwaysClamp);
            if (!importance.empty()) {
                sameLineIfFits(buttonWidth("全消去##imp"));
                if (ImGui::SmallButton("全消去##imp")) {
                    importance.clear();
                    changed = true;
                }
            }
        }
        ImGui::EndDisabled();
        if (video) ImGui::TextDisabled("（重要領域は動画では使えません）");

        separatorText("固定色");
        std::vector<vl::FixedColor>& fixed = options.fixedColors;
        for (int i = 0; i < int(fixed.size()); ++i) {
            // The rows reuse the same labels, so the position is pushed to keep their IDs apart.
            ImGui::PushID(i);
            if (ImGui::ColorButton("##c", colorVec(fixed[i].rgba),
                                   ImGuiColorEditFlags_AlphaPreviewHalf)) {
                editorOpen = true;
                editorFocus = true;
                editFixedIndex = i;
                // The edit belongs to a list entry, not a palette slot; -1 matches no swatch in
                // the side panel.
                editPaletteIndex = -1;
                editColor = editOriginal = fixed[i].rgba;
                tool = 4;
                eyedropperTarget = -3;
            }
            if (editorOpen && editFixedIndex == i) {
                ImVec2 min = ImGui::GetItemRectMin();
                ImVec2 max = ImGui::GetItemRectMax();
                ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 2.0f, min.y - 2.0f),
                                                    ImVec2(max.x + 2.0f, max.y + 2.0f),
                                                    IM_COL32(255, 210, 80, 255), 0.0f, 0, 2.0f);
            }
            ImGui::SameLine();
            if (ImGui::SmallButton(tool == 4 && eyedropperTarget == i ? "取得中" : "スポイト")) {
                tool = 4;
                // A target of 0 or more names the entry the picked colour is meant for, and the
                // label shows which row is waiting.
                eyedropperTarget = i;
            }
            ImGui::SameLine();
            ImGui::SetNextItemWidth(ImGui::GetFontSize() * 5.0f);
            int slot = fixed[i].index;
            if (ImGui::InputInt("番号", &slot, 1, 100)) {
                // Slot -1 means any position and 0..255 a fixed one; typing 300 stores 255.
                fixed[i].index = std::clamp(slot, -1, 255);
                changed = true;
            }
            ImGui::SameLine();
            bool removed = ImGui::SmallButton("削除");
            ImGui::PopID();
            // The erase waits until after PopID, so leaving the loop does not unbalance ImGui's ID
            // stack.
            if (removed) {
                fixed.erase(fixed.begin() + i);
                if (editorOpen) {
                    // If the erased entry was being edited, the editor closes. If a later one was,
                    // its position moves down by one: when entry 2 goes, an edit of entry 4
                    // continues as entry 3.
                    if (editFixedIndex == i) {
                        editorOpen = false;
                        if (tool == 4 && eyedropperTarget == -3) tool = 0;
                    } else if (editFixedIndex > i) {
                        --editFixedIndex;
                    }
                }
                changed = true;
                // The entries after i have moved, so the remaining rows are left for the next
                // frame, which draws them with their new positions.
                break;
            }
        }
        if (ImGui::SmallButton("追加")) {
            // Opaque black, with alpha in the high byte, and no fixed slot.
            fixed.push_back({0xFF000000u, -1});
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::SmallButton(tool == 4 && eyedropperTarget < 0 ? "取得中##add"
                                                                 : "スポイトで追加")) {
            tool = 4;
            // With -1 the pick is meant to become a new entry instead of replacing one.
            eyedropperTarget = -1;
        }
        helpMarker(
            "必ずパレットに入れる色。インデックスを指定すると、その番号に置きます（-1 は自由）。\n"
            "スポイトで減色前・減色後の画像から色を取れます。パレット欄の色を右クリックしても"
            "追加できます。");

        // Rebuilt each frame from the current palette, leaving out colours with alpha 0, those
        // already fixed and repeats. With 16 distinct colours, one transparent and three others
        // already fixed, 12 remain. An empty list disables the button.
        std::vector<uint32_t> candidates;
        if (hasResult && !result.direct) {
            for (uint32_t c : result.indexed.palette.colors) {
                if (vl::chanA(c) == 0 || sameColor(fixed, c)) continue;
                if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
                    candidates.push_back(c);
            }
        }
        ImGui::BeginDisabled(candidates.empty());
        if (ImGui::SmallButton("現在の色をすべて追加")) {
            std::string text =
                "今のパレットの " + std::to_string(candidates.size()) +
                " 色を固定色に追加しますか？\n（すでに固定色にある色と透明色は除きます）";
            // The list is captured by value because the local vector is gone once this function
            // returns, while the answer may come later.
            askOkCancel(text, MessageIcon::Question, [this, candidates](bool ok) {
                if (!ok) return;
                // The list cannot change while the question is up; the
                // check only keeps a colour from being added twice.
                size_t added = 0;
                for (uint32_t c : candidates) {
                    if (sameColor(options.fixedColors, c)) continue;
                    // Added without a slot, so the colours are kept but their present numbers are
                    // not.
                    options.fixedColors.push_back({c, -1});
                    ++added;
                }
                // Reports the number really added, which the duplicate check may make smaller than
                // the number in the question.
                status = std::to_string(added) + " 色を固定色に追加しました";
                markDirty();
            });
        }
        itemTooltip(
            "減色後のパレットの色（透明色を除く）を、まとめて固定色にします。\n"
            "同じパレットを別の画像・動画でも使いたいときに便利です。");
        ImGui::EndDisabled();

        ImGui::SameLine();
        ImGui::BeginDisabled(fixed.empty());
        if (ImGui::SmallButton("すべてクリア##fixed")) {
            std::string text =
                "固定色 " + std::to_string(fixed.size()) + " 色をすべて削除しますか？";
            askOkCancel(text, MessageIcon::Warning, [this](bool ok) {
                if (!ok) return;
                options.fixedColors.clear();
                // With the list empty, the position the editor holds names nothing, so it is
                // closed and its eyedropper put away.
                if (editorOpen) {
                    editorOpen = false;
                    if (tool == 4 && eyedropperTarget == -3) tool = 0;
                }
                // An eyedropper aimed at a list entry has lost that entry. Target -1 is kept,
                // since adding a new colour still works.
                if (tool == 4 && eyedropperTarget >= 0) tool = 0;
                status = "固定色をすべて削除しました";
                markDirty();
            });
        }
        ImGui::EndDisabled();
    }

    separatorText("アルファ");
    // alphaModeOf turns the stored number into a mode, and the result is used directly as a row of
    // kAlphaModeNames.
    int alpha = int(vl::alphaModeOf(options.alphaMode));
    if (ImGui::Combo("透明度", &alpha, kAlphaModeNames, 3)) {
        options.alphaMode = uint8_t(alpha);
        changed = true;
    }
    comboValueTooltip("透明度", kAlphaModeNames[alpha]);
    helpMarker(
        "フル: 半透明の色もパレットに持ちます（PNG）。\n"
        "2値: 透明か不透明かだけ（レトロ系スプライト向き、透明色は1色）。");
    // The threshold belongs to the binary mode, and the snap width, priority and alpha dithering
    // to the full mode. Ignoring alpha shows none of them, and hidden values are kept for when the
    // mode is chosen again.
    if (alpha == 1) {
        changed |= sliderCode("しきい値", options.alphaThreshold, 1, 255);
        helpMarker("これ未満のアルファを透明にします。下げると細い髪の毛などが残ります。");
    } else if (alpha == 0) {
        changed |= sliderCode("完全透明/不透明の幅", options.alphaSnap, 0, 64);
        helpMarker(
            "0/255 からこの差以内のアルファを完全な透明・不透明にそろえます。"
            "不透明な部分に半透明が混ざるのを防ぎます。");
        changed |= sliderPercent("アルファ優先度", options.alphaPriority, 1.0f, 0, 100);
        changed |= ImGui::Checkbox("アルファもディザ", &options.ditherAlpha);
    }
    // A transparent palette slot has meaning only with a palette and with alpha in use.
    if (!direct && alpha != 2) {
        static const char* const kPlaceRows[] = {"先頭（0番）", "末尾"};
        // The combo counts the other way round from the flag: row 0 is transparentFirst true, row
        // 1 false.
        int place = options.transparentFirst ? 0 : 1;
        if (ImGui::Combo("透明色の位置", &place, kPlaceRows, 2)) {
            options.transparentFirst = place == 0;
            changed = true;
        }
        comboValueTooltip("透明色の位置", kPlaceRows[place]);
        changed |= ImGui::Checkbox("透明色を常に確保", &options.reserveTransparent);
    }

    separatorText("ディザリング");
    // A method number past the table is shown as row 0, without overwriting the stored value. The
    // local copy also decides which settings appear below.
    int dither = options.dither < vl::kDitherMethodCount ? options.dither : 0;
    if (ImGui::Combo("方式", &dither, ditherLabel, nullptr, vl::kDitherMethodCount)) {
        options.dither = uint8_t(dither);
        changed = true;
    }
    comboValueTooltip("方式", vl::kDitherMethods[dither].label);
    helpMarker(
        "誤差拡散: 静止画向き。パターン: 位置だけで決まるので動画・アニメで揺らぎません。\n"
        "スプライトは「なし」か弱めがおすすめ。");
    if (dither != 0) {
        changed |= sliderPercent("強さ", options.ditherStrength, 1.0f, 0, 100);
        changed |= ImGui::Checkbox("適応ディザ（輪郭・ベタ塗りを保護）", &options.adaptive);
        // Serpentine scanning reverses direction from row to row, which matters when error is
        // carried to neighbouring pixels. Ordered methods depend on position alone, so the box is
        // hidden for them.
        if (!vl::isOrderedDither(uint8_t(dither)))
            changed |= ImGui::Checkbox("蛇行走査", &options.serpentine);
    }

    // One call per frame, however many widgets reported a change.
    if (changed) markDirty();
}
