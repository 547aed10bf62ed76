// The settings column: the preset bar, pre-processing, the animation section
// and the output format. The colour-reduction section between the last two
// is in panel_quantize.cpp.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app.h"
#include "panel_common.h"
#include "widgets.h"

namespace {

// Row 0 is the placeholder shown while no preset is current.
const char* const kBuiltinPresetNames[] = {
    "（プリセットを選択）",
    "標準 256色（誤差拡散）",
    "スプライト 16色（抜き色・線を残す）",
    "スプライト 32色（抜き色・線を残す）",
    "スプライト 256色（半透明あり）",
    "レトロ 16色（パターンディザ）",
    "ハイカラー RGB565（誤差拡散）",
    "RGBA4444（誤差拡散）",
};

// The row number is the stored prep.bgMode, and drawPrepPanel tests modes 1, 2 and 3 by number, so
// rows cannot be reordered without changing those tests and the meaning of existing files.
const char* const kBackgroundModeNames[] = {
    "なし",
    "自動",
    "クロマキー（グリーンバック等）",
    "単色背景（外周から塗りつぶし）",
};
// The applied mode as the short text after "適用: ".
const char* const kAppliedModeNames[] = {"なし", "自動", "クロマキー", "塗りつぶし"};

// The row is stored as prep.resize.filter. visitSettings clamps that key to 0..4, so a new filter
// needs a wider range there as well as a new row here and a larger count in the combo call.
const char* const kResizeFilterNames[] = {
    "ニアレストネイバー", "面積平均", "バイリニア", "Mitchell（なめらか）", "Lanczos3（シャープ）",
};

const char* const kSizeModeNames[] = {"縮小しない", "高さを指定", "幅を指定", "倍率（%）"};

// Row 3 is the one format without a palette; drawOutputPanel compares against that number to hide
// the palette options.
const char* const kOutputFormatNames[] = {
    "PNG（インデックス）",
    "BMP（インデックス）",
    "TGA（インデックス）",
    "PNG（32bit RGBA）",
};

// Serves as both the title and the popup identifier. OpenPopup, IsPopupOpen and BeginPopupModal
// must get the same string at the same ID stack level, otherwise the dialog is opened under one ID
// and looked up under another.
const char* const kSavePopup = "プリセットを保存";

// Copies a name into a fixed buffer, cut to whole UTF-8 characters.
void copyName(char* out, size_t size, const std::string& name) {
    // One byte is kept for the terminator, so size must be at least 1. If the cut lands inside a
    // character, the loop below steps back to its lead byte: a 9-byte name of three 3-byte
    // characters in an 8-byte buffer starts at n = 7, finds a continuation byte there, and stops
    // at 6, leaving two whole characters.
    size_t n = std::min(name.size(), size - 1);
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// A combo over a name table, editing an integer code stored in any integer
// type; a code outside the table shows an empty preview.
template <typename T>
bool comboCode(const char* label, T& code, const char* const* names, int count) {
    // Works on a copy, so a code outside the table stays as stored until the user picks a row.
    int row = int(code);
    fitNextItemToLabel(label);
    const bool changed = ImGui::Combo(label, &row, names, count);
    comboValueTooltip(label, row >= 0 && row < count ? names[row] : nullptr);
    if (!changed) return false;
    code = T(row);
    return true;
}

// An integer slider over value x scale, rounded half away from zero; the
// shown number, and a typed one, are kept inside the slider's range.
bool sliderScaled(const char* label, float& value, float scale, int low, int high,
                  const char* format = "%d") {
    // The clamped number is a copy: drawing alone never changes value, and a stored 0.333 shown as
    // 33 keeps its precision until the slider is moved. With scale 100, moving to 45 stores 0.45.
    int n = std::clamp(int(std::lround(value * scale)), low, high);
    fitNextItemToLabel(label);
    if (!ImGui::SliderInt(label, &n, low, high, format, ImGuiSliderFlags_AlwaysClamp)) return false;
    value = float(n) / scale;
    return true;
}

}  // namespace

void App::drawSettingsPanel() {
    const ImGuiStyle& style = ImGui::GetStyle();
    float saveWidth = ImGui::CalcTextSize("保存").x + style.FramePadding.x * 2.0f;
    float deleteWidth = ImGui::CalcTextSize("削除").x + style.FramePadding.x * 2.0f;
    // The combo takes what is left of the row after the two buttons and the two gaps between the
    // three items, so the buttons end at the right edge of the column.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - saveWidth - deleteWidth -
                            style.ItemSpacing.x * 2.0f);
    std::string preview = currentPresetName.empty() ? std::string(kBuiltinPresetNames[0])
                                                    : "プリセット: " + currentPresetName;
    if (ImGui::BeginCombo("##preset", preview.c_str())) {
        // The list is refreshed on the frame the combo opens, not on each frame it stays open.
        if (ImGui::IsWindowAppearing()) refreshPresetList();
        for (int i = 1; i <= 7; ++i) {
            if (ImGui::Selectable(kBuiltinPresetNames[i], false)) {
                applyBuiltinPreset(i);
                // No saved preset is current after a built-in one, so the preview returns to the
                // placeholder row.
                currentPresetName.clear();
                markDirty();
            }
        }
        separatorText("保存したプリセット");
        if (presetNames.empty())
            ImGui::TextDisabled("（まだありません。「保存」で今の設定を保存できます）");
        for (size_t i = 0; i < presetNames.size(); ++i) {
            // A copy, because loadPreset is handed this name while it is free to change the list
            // or the current name.
            std::string name = presetNames[i];
            // The ID scope keeps a saved preset that has the same name as a built-in row from
            // sharing that row's widget ID.
            ImGui::PushID(name.c_str());
            // The && makes loadPreset run on a click alone, and the picture is marked for
            // re-processing only when the load reports success.
            if (ImGui::Selectable(name.c_str(), name == currentPresetName) && loadPreset(name))
                markDirty();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    comboValueTooltip("##preset", preview.c_str());

    ImGui::SameLine();
    if (ImGui::Button("保存")) {
        // Starts the dialog with the current preset's name, so saving again under that name is the
        // default. With no current preset the field starts empty.
        copyName(presetNameEdit, sizeof presetNameEdit, currentPresetName);
        ImGui::OpenPopup(kSavePopup);
    }
    itemTooltip(
        "今の設定（前処理・減色・保存形式・固定色・チラつき抑制）をプリセットとして保存します");
    ImGui::SameLine();
    if (ImGui::Button("削除")) {
        refreshPresetList();
        ImGui::OpenPopup("##deletePreset");
    }

    if (ImGui::BeginPopup("##deletePreset")) {
        ImGui::TextDisabled("削除するプリセット");
        if (presetNames.empty()) ImGui::TextDisabled("（保存したプリセットはありません）");
        for (size_t i = 0; i < presetNames.size(); ++i) {
            if (ImGui::Selectable(presetNames[i].c_str())) {
                // The name is copied and the loop left right after the deletion, since
                // deletePreset may change the list that the loop indexes.
                std::string name = presetNames[i];
                ImGui::CloseCurrentPopup();
                deletePreset(name);
                break;
            }
        }
        ImGui::EndPopup();
    }

    // Saving over an existing preset asks first, and the answer comes in a
    // later frame. The dialog waits for it with the status line cleared: a
    // successful save writes its own status text, so a status that is still
    // empty means the overwrite was refused or the write failed, and the
    // dialog stays (it is opened again if the question's window replaced it).
    bool saved = false;
    if (presetSaveAsked && !dialogActive()) {
        presetSaveAsked = false;
        saved = !status.empty() && error.empty();
        if (!saved) {
            // Puts back the status text that was cleared while waiting, unless the attempt has
            // written a message of its own.
            if (status.empty()) status = presetSaveStatus;
            if (!ImGui::IsPopupOpen(kSavePopup)) ImGui::OpenPopup(kSavePopup);
        }
    }
    ImGui::SetNextWindowBgAlpha(1.0f);
    if (ImGui::BeginPopupModal(kSavePopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // CloseCurrentPopup acts on the popup being drawn, so the answer found above is carried
        // here in saved rather than acted on at once.
        if (saved) ImGui::CloseCurrentPopup();
        ImGui::TextUnformatted("名前");
        // Focus goes to the next item submitted, so this must stay ahead of the name field. Doing
        // it on the first frame only leaves the user free to move to the buttons afterwards.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 18.0f);
        bool enter = ImGui::InputText("##name", presetNameEdit, sizeof presetNameEdit,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::TextDisabled("保存先: presets フォルダ（exe と同じ場所）");
        bool save = ImGui::Button("保存", ImVec2(100.0f, 0.0f)) || enter;
        // Ignores a second press or Enter while an overwrite question is still unanswered.
        if (save && !presetSaveAsked) {
            // Taken before savePreset, which may write its own status text.
            std::string before = status;
            // There are three outcomes. True closes the dialog; false with a dialog showing means
            // the overwrite question is up, so the block near the top of this function finishes
            // the job in a later frame; false without one leaves this dialog open for another try.
            if (savePreset(std::string(presetNameEdit))) {
                ImGui::CloseCurrentPopup();
            } else if (dialogActive()) {
                presetSaveAsked = true;
                presetSaveStatus = before;
                status.clear();
            }
        }
        ImGui::SameLine();
        // Escape belongs to the overwrite question while it is up.
        if (ImGui::Button("キャンセル", ImVec2(100.0f, 0.0f)) ||
            (!presetSaveAsked && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    ImGui::Spacing();
    // Gives the widgets of the panels below a common width, leaving the rest of the column for
    // labels. It must be matched by the PopItemWidth after the last panel.
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.55f);
    drawPrepPanel();
    if (video) {
        if (ImGui::CollapsingHeader("アニメーション（動画）", ImGuiTreeNodeFlags_DefaultOpen)) {
            if (sliderScaled("チラつき抑制", stabilize, 100.0f, 0, 100)) markDirty();
            helpMarker(
                "on のフレームを再生順に処理して、コマ間の細かなチラつきを抑えます。\n"
                "・前後のコマとの小さな違い（陰影の描き直しなど）をならします\n"
                "・前のコマとほぼ同じ色の画素は、前のコマと同じパレット色を使います"
                "（輪郭の抜き/残しも同様）\n"
                "上げすぎると、髪の揺れなど本当の動きまで止まって見えます。0 で無効。");
        }
    }
    drawQuantizePanel();
    drawOutputPanel();
    ImGui::PopItemWidth();
}

void App::drawPrepPanel() {
    if (!ImGui::CollapsingHeader("前処理（背景除去・縮小）", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    // Collects edits from the whole panel. `|=` does not short-circuit, so every widget is still
    // drawn after one has changed, and markDirty runs at most once per frame.
    bool changed = false;

    changed |= comboCode("背景除去", prep.bgMode, kBackgroundModeNames, 4);
    helpMarker(video ? "動画では全フレームに同じ設定をかけます（キー色の自動検出はフレームごと）。"
                     : "アルファ付き画像はそのまま使います。\n"
                       "グリーンバック等はクロマキー、白背景は外周から塗りつぶして消します。\n"
                       "白背景で髪の輪の内側などが残ったら「囲まれた背景を消す」で"
                       "その場所をクリックしてください。");

    // Read after the combo, so the controls below already follow a mode picked in this frame.
    const int mode = prep.bgMode;
    // Automatic mode that removed nothing in the last result shows one line instead of the
    // controls, which would have no background to act on.
    if (mode == 1 && hasResult && result.prepInfo.backgroundMode == 0) {
        textWrapped("    自動: 除去なし（アルファ付き、または単色の背景なし）");
    } else if (mode != 0) {
        ImGui::Indent();
        if (hasResult && result.afterBackground && !video) {
            // Caps the reported mode at the last row of the four-entry name table.
            int applied = std::min<int>(result.prepInfo.backgroundMode, 3);
            ImGui::TextDisabled("適用: %s", kAppliedModeNames[applied]);
            if (applied != 0) {
                uint32_t key = result.prepInfo.keyColor;
                ImGui::SameLine();
                ImGui::ColorButton("##key", colorVec(key), ImGuiColorEditFlags_NoTooltip,
                                   ImVec2(14.0f, 14.0f));
                ImGui::SameLine();
                ImGui::TextDisabled("%s", colorCode(key, false).c_str());
            }
        }
        changed |= ImGui::Checkbox("キー色を外周から自動検出", &prep.autoKey);
        if (!prep.autoKey) {
            ImVec4 c = colorVec(prep.keyColor);
            float rgb[3] = {c.x, c.y, c.z};
            if (ImGui::ColorEdit3("キー色", rgb, ImGuiColorEditFlags_NoInputs)) {
                prep.keyColor = packColor(rgb[0], rgb[1], rgb[2], 1.0f);
                changed = true;
            }
        }
        changed |= sliderPercent("許容値", prep.tolerance, 0.5f, 0, 100);
        helpMarker("背景色とみなす色の幅。背景が残るなら上げ、キャラが欠けるなら下げます。");
        // Softness belongs to modes 1 and 3, edge width and despill to modes 1 and 2. Automatic
        // mode therefore shows both groups.
        if (mode == 1 || mode == 3)
            changed |= sliderPercent("境界のぼかし", prep.softness, 0.5f, 0, 100);
        if (mode == 1 || mode == 2) {
            int edge = std::clamp(prep.edge, 0, 8);
            fitNextItemToLabel("縁の幅(px)");
            if (ImGui::SliderInt("縁の幅(px)", &edge, 0, 8, "%d", ImGuiSliderFlags_AlwaysClamp)) {
                prep.edge = edge;
                changed = true;
            }
            changed |= sliderPercent("かぶり除去", prep.despill, 1.0f, 0, 100);
        }
        if (!video) {
            // Taken before the button is drawn. The press below changes tool, and testing tool
            // again at the pop would leave the style stack unbalanced on that frame.
            bool seeding = tool == 1;
            if (seeding)
                ImGui::PushStyleColor(ImGuiCol_Button,
                                      ImGui::GetStyle().Colors[ImGuiCol_ButtonActive]);
            bool pressed =
                ImGui::Button(seeding ? "囲まれた背景を消す: クリック中" : "囲まれた背景を消す...");
            if (seeding) ImGui::PopStyleColor();
            if (pressed) {
                if (seeding) {
                    tool = 0;
                } else {
                    tool = 1;
                    // Shows the view where the clicks are made, provided the last result holds
                    // that picture. Turning the tool off again leaves the view as it is.
                    if (hasResult && result.afterBackground) {
                        view = 4;
                        fitRequested = true;
                    }
                    if (background == 0 || background == 2) background = 1;
                }
            }
            helpMarker(
                "背景除去（原寸）表示で、消したい隙間をクリックします。"
                "塗りつぶし系の背景除去で使えます。");
            // The points and their buttons on a line of their own: beside
            // the tool's button they would run past the column.
            if (!prep.seeds.empty()) {
                // Seeds are stored flat, two numbers to a point: six numbers read as 3 points, and
                // one undo leaves four.
                ImGui::TextDisabled("%d 点", int(prep.seeds.size() / 2));
                ImGui::SameLine();
                if (ImGui::SmallButton("元に戻す")) {
                    // The size test keeps the unsigned subtraction from wrapping if a lone number
                    // is left.
                    prep.seeds.resize(prep.seeds.size() >= 2 ? prep.seeds.size() - 2 : 0);
                    changed = true;
                }
                ImGui::SameLine();
                if (ImGui::SmallButton("全消去##seeds")) {
                    prep.seeds.clear();
                    changed = true;
                }
            }
        }
        ImGui::Unindent();
    }

    ImGui::Spacing();
    changed |= ImGui::Checkbox(
        video ? "余白を切り詰める（全フレーム共通の枠）" : "余白を切り詰める", &prep.trim);
    helpMarker(video ? "onの全フレームの見えている部分を合わせた枠で切り抜きます。"
                       "全フレームが同じサイズ・同じ位置になります。"
                     : "透明な余白を切り落とし、指定サイズをキャラ本体の大きさにします。");
    if (prep.trim) {
        const float marginWidth = ImGui::GetFontSize() * 4.5f;
        sameLineIfFits(marginWidth + ImGui::GetStyle().ItemInnerSpacing.x +
                       ImGui::CalcTextSize("周囲(px)").x);
        ImGui::SetNextItemWidth(marginWidth);
        int margin = prep.margin;
        if (ImGui::InputInt("周囲(px)", &margin, 1, 4)) {
            // InputInt does not limit typed numbers, so the range is applied here; it is the one
            // visitSettings uses for "margin".
            prep.margin = std::clamp(margin, 0, 64);
            changed = true;
        }
    }

    changed |= comboCode("縮小", sizeMode, kSizeModeNames, 4);
    if (sizeMode != 0) {
        ImGui::Indent();
        // Pixels and percent share this one number, and changing the mode does not convert it: 128
        // px becomes 128 %.
        int value = sizeValue;
        if (ImGui::InputInt(sizeMode == 3 ? "倍率(%)" : "サイズ(px)", &value, 1, 16)) {
            sizeValue = std::clamp(value, 1, 8192);
            changed = true;
        }
        if (sizeMode != 3) {
            static const int kQuickSizes[8] = {32, 48, 64, 96, 128, 160, 192, 256};
            for (int k = 0; k < 8; ++k) {
                if (k % 4 != 0) ImGui::SameLine();
                char id[32];
                // The text after ## is part of the ID and is not shown, so the button reads "32"
                // while its ID is "32##q0".
                std::snprintf(id, sizeof id, "%d##q%d", kQuickSizes[k], k);
                if (ImGui::SmallButton(id)) {
                    sizeValue = kQuickSizes[k];
                    changed = true;
                }
            }
        }
        changed |= comboCode("フィルタ", prep.resize.filter, kResizeFilterNames, 5);
        changed |= ImGui::Checkbox("リニア光で縮小", &prep.resize.linear);
        helpMarker("オフ（sRGB）の方が細い暗い線が痩せにくく、イラストのスプライト化に向きます。");
        changed |= sliderScaled("シャープ", prep.resize.sharpen, 100.0f, 0, 100);
        changed |= sliderScaled("線を残す", prep.resize.lines, 100.0f, 0, 100);
        helpMarker(
            "大きく縮小すると消えてしまう輪郭線・線画を、1px の線として残します。\n"
            "スプライトでは 30〜50 程度がおすすめ。上げすぎると顔が暗くなります。");
        // Scale 200 maps the slider's 0..100 onto 0..0.5, the range stored for
        // "resize.lineContrast": 50 on the slider is 0.25. The control appears only while line
        // keeping is above zero.
        if (prep.resize.lines > 0.0f)
            changed |= sliderScaled("線の判定", prep.resize.lineContrast, 200.0f, 0, 100);
        ImGui::Unindent();
    }

    if (changed) markDirty();
}

void App::drawOutputPanel() {
    if (!ImGui::CollapsingHeader("保存形式")) return;
    // Nothing here changes the picture: no re-processing.
    comboCode("形式##out", output.format, kOutputFormatNames, 4);
    if (output.format != 3) {
        static const char* const kDepthRows[] = {"自動（色数に合わせて最小）", "8bit 固定"};
        // Any stored depth other than 8 is shown as the automatic row, and is replaced only when
        // the user picks a row.
        int depth = output.bitDepth == 8 ? 1 : 0;
        if (ImGui::Combo("ビット深度", &depth, kDepthRows, 2)) output.bitDepth = depth == 1 ? 8 : 0;
        comboValueTooltip("ビット深度", kDepthRows[depth]);

        static const char* const kPadRows[] = {"しない", "16色分", "256色分"};
        static const int kPadValues[] = {0, 16, 256};
        int pad = output.pad == 16 ? 1 : output.pad == 256 ? 2 : 0;
        if (ImGui::Combo("パレットを埋める", &pad, kPadRows, 3)) output.pad = kPadValues[pad];
        comboValueTooltip("パレットを埋める", kPadRows[pad]);

        ImVec4 c = colorVec(output.key);
        float rgb[3] = {c.x, c.y, c.z};
        if (ImGui::ColorEdit3("透明色のRGB", rgb, ImGuiColorEditFlags_NoInputs))
            output.key = packColor(rgb[0], rgb[1], rgb[2], 1.0f) & 0x00FFFFFFu;
        helpMarker(
            "透明インデックスに書き込む色。BMP などアルファの無い形式での抜き色になります。");
    }
    if (ImGui::Button("保存...", ImVec2(ImGui::GetContentRegionAvail().x, 0.0f))) saveResult(true);
}
