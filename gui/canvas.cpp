#include "canvas.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app.h"
#include "widgets.h"

const char* const kStageNames[kStageCount] = {"縮小前", "減色前", "減色後", "背景除去後"};
const char* const kViewNames[kViewCount] = {
    "比較（スライダー）",
    "並べて表示",
    "減色結果",
    "減色前（前処理後）",
    "背景除去（原寸）",
    "比較（縮小前 ↔ 減色後）",
    "並べて表示（縮小前・減色前・減色後）",
};
const int32_t kViewMenuOrder[kViewCount] = {0, 5, 1, 6, 2, 3, 4};
const char* const kBackgroundNames[kBackgroundCount] = {"市松", "濃いグレー", "白",
                                                        "黒",   "マゼンタ",   "緑"};
const uint32_t kBackgroundColors[kBackgroundCount] = {
    0, 0xFF483E3Au, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF00FFu, 0xFF00C800u,
};
const float kZoomSteps[kZoomStepCount] = {0.05f, 0.0625f, 0.083f, 0.1f,   0.125f, 0.167f, 0.2f,
                                          0.25f, 0.333f,  0.5f,   0.667f, 1.0f,   1.5f,   2.0f,
                                          3.0f,  4.0f,    5.0f,   6.0f,   8.0f,   10.0f,  12.0f,
                                          16.0f, 20.0f,   24.0f,  32.0f,  48.0f,  64.0f};
const char* const kToolHints[kToolCount] = {
    "",
    "隙間をクリックすると背景として消します",
    "ドラッグで重要領域を塗る",
    "ドラッグで重要領域を消す",
    "クリックで色を取得",
};

float fitZoom(float canvasWidth, float canvasHeight, int32_t totalWidth, int32_t height) {
    if (totalWidth <= 0 || height <= 0) return 1.0f;
    float z = std::min((canvasHeight - 24.0f) / static_cast<float>(height),
                       (canvasWidth - 24.0f) / static_cast<float>(totalWidth));
    if (z >= 1.0f) z = std::floor(z);
    return std::clamp(z, 0.02f, 64.0f);
}

float zoomStep(float zoom, bool up) {
    int32_t i = kZoomStepCount - 1;
    for (int32_t k = 0; k < kZoomStepCount - 1; ++k) {
        if (kZoomSteps[k] >= zoom - 0.0001f) {
            i = k;
            break;
        }
    }
    if (up) {
        if (kZoomSteps[i] <= zoom + 0.0001f && i < kZoomStepCount - 1) ++i;
    } else if (i > 0) {
        --i;
    }
    return kZoomSteps[i];
}

int32_t panelGap(int32_t width, int32_t panels) {
    return panels <= 1 ? 0 : std::max(2, width / 24);
}

std::string groupThousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string stageLabel(int32_t stage, const Result& result) {
    const uint64_t count = stage == ImageStage::Prepped   ? result.preppedColors
                           : stage == ImageStage::Reduced ? result.outputColors
                                                          : result.originalColors;
    return std::string(kStageNames[stage]) + "（" + groupThousands(count) + "色）";
}

bool backgroundViewAvailable(const App& app) {
    return app.hasResult && (app.result.afterBackground || app.video);
}

namespace {

constexpr ImU32 kCanvasFill = IM_COL32(38, 40, 46, 255);
constexpr ImU32 kAccent = IM_COL32(255, 210, 80, 230);
constexpr ImU32 kGridLine = IM_COL32(0, 0, 0, 40);

// What one view shows: a comparison of two stages in one panel, or one to
// three panels side by side.
struct Panels {
    bool compare = false;
    int32_t left = 0;
    int32_t right = 0;
    int32_t stages[3] = {};
    int32_t count = 0;
};

Panels panelsOf(int32_t view, bool hasAfterBackground) {
    Panels p;
    auto list = [&p](std::initializer_list<int32_t> stages) {
        for (int32_t s : stages)
            p.stages[p.count++] = s;
    };
    switch (view) {
        case ViewMode::Compare:
            p.compare = true;
            p.left = ImageStage::Prepped;
            p.right = ImageStage::Reduced;
            list({p.left});
            break;
        case ViewMode::CompareOriginal:
            p.compare = true;
            p.left = ImageStage::Original;
            p.right = ImageStage::Reduced;
            list({p.left});
            break;
        case ViewMode::SideBySide:
            list({ImageStage::Prepped, ImageStage::Reduced});
            break;
        case ViewMode::SideBySideAll:
            list({ImageStage::Original, ImageStage::Prepped, ImageStage::Reduced});
            break;
        case ViewMode::PreppedOnly:
            list({ImageStage::Prepped});
            break;
        case ViewMode::BackgroundRemoved:
            list({hasAfterBackground ? ImageStage::AfterBackground : ImageStage::Prepped});
            break;
        default:  // ResultOnly, and any number no view has
            list({ImageStage::Reduced});
            break;
    }
    return p;
}

std::string toolHint(int32_t tool, const Panels& panels) {
    std::string hint = kToolHints[tool];
    if (tool != CanvasTool::Eyedropper) return hint;
    if (panels.compare) {
        hint += std::string("（黄色い線の左: ") + kStageNames[panels.left] +
                " / 右: " + kStageNames[panels.right] + "）";
    } else if (panels.count >= 2) {
        hint += "（左から";
        for (int32_t i = 0; i < panels.count; ++i)
            hint += std::string(i == 0 ? " " : "・") + kStageNames[panels.stages[i]];
        hint += "）";
    }
    return hint;
}

float distance(float ax, float ay, float bx, float by) {
    return std::hypot(ax - bx, ay - by);
}

}  // namespace

void App::drawCanvas() {
    ImGuiIO& io = ImGui::GetIO();
    const float font = ImGui::GetFontSize();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();

    // Toolbar.
    ImGui::SetNextItemWidth(16.0f * font);
    const bool viewKnown = view >= 0 && view < kViewCount;
    if (ImGui::BeginCombo("##view", viewKnown ? kViewNames[view] : "")) {
        for (int32_t v : kViewMenuOrder) {
            const bool disabled =
                v == ViewMode::BackgroundRemoved && !backgroundViewAvailable(*this);
            ImGui::BeginDisabled(disabled);
            if (ImGui::Selectable(kViewNames[v], view == v)) {
                view = v;
                fitRequested = true;
            }
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(6.0f * font);
    ImGui::Combo("##bg", &background, kBackgroundNames, kBackgroundCount);
    ImGui::SameLine();
    if (ImGui::Button("全体")) fitRequested = true;
    ImGui::SameLine();
    if (ImGui::Button("100%")) {
        zoom = 1.0f;
        panX = panY = 0.0f;
    }
    ImGui::SameLine();
    ImGui::Text("%.0f%%", zoom * 100.0f);

    const bool hasAfterBackground = hasResult && result.afterBackground != nullptr;
    const Panels panels = panelsOf(view, hasAfterBackground);
    const bool backgroundPanel =
        !panels.compare && panels.count == 1 && panels.stages[0] == ImageStage::AfterBackground;

    if (tool > CanvasTool::None && tool < kToolCount) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "%s（右クリック / Esc で終了）",
                           toolHint(tool, panels).c_str());
    }

    // The canvas item.
    const ImVec2 canvasPos = ImGui::GetCursorScreenPos();
    const ImVec2 canvasSize(std::max(avail.x, 10.0f),
                            std::max(avail.y - (canvasPos.y - start.y), 10.0f));
    ImGui::InvisibleButton("##img", canvasSize,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool activated = ImGui::IsItemActivated();
    const bool active = ImGui::IsItemActive();
    const float cx = canvasPos.x, cy = canvasPos.y, cw = canvasSize.x, ch = canvasSize.y;
    const ImVec2 canvasMax(cx + cw, cy + ch);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(canvasPos, canvasMax, kCanvasFill);
    hoverValid = false;
    origHoverValid = false;

    const vl::Image8* panelImage =
        backgroundPanel ? result.afterBackground.get() : result.prepped.get();
    if (!hasResult || !panelImage || panelImage->width <= 0 || panelImage->height <= 0) {
        const char* text = video && !videoLoaded ? "動画を読み込み中..."
                           : (source || video)
                               ? "処理中..."
                               : "画像・動画をドラッグ＆ドロップ、または「ファイル → 開く」";
        const ImVec2 size = ImGui::CalcTextSize(text);
        draw->AddText(ImVec2(cx + (cw - size.x) / 2, cy + (ch - size.y) / 2),
                      IM_COL32(200, 200, 200, 255), text);
        return;
    }

    // Geometry: w x h image pixels per panel, n panels gap pixels apart.
    const int32_t w = panelImage->width;
    const int32_t h = panelImage->height;
    const int32_t n = panels.count;
    const int32_t gap = panelGap(w, n);
    const int32_t totalWidth = n * w + (n - 1) * gap;
    const float W = static_cast<float>(totalWidth);
    const float pitch = static_cast<float>(w + gap);
    const vl::PrepInfo& info = result.prepInfo;

    // The original image the stage-0 panels show, and how many source pixels
    // one of its pixels covers.
    const vl::Image8* original = nullptr;
    int32_t factor = 1;
    if (video) {
        original = frameImage.get();
        factor = std::max(1, frameScale);
    } else {
        original = result.afterBackground ? result.afterBackground.get() : sourceImage.get();
    }
    if (original && (original->width <= 0 || original->height <= 0)) original = nullptr;

    if (fitRequested) {
        zoom = fitZoom(cw, ch, totalWidth, h);
        panX = panY = 0.0f;
        fitRequested = false;
    }
    float ox = 0.0f, oy = 0.0f;
    auto placeOrigin = [&] {
        ox = cx + cw / 2 + panX - zoom * W / 2;
        oy = cy + ch / 2 + panY - zoom * static_cast<float>(h) / 2;
    };
    placeOrigin();
    const float mx = io.MousePos.x, my = io.MousePos.y;
    const bool keysFree = !io.WantTextInput && !dialogActive();

    // Wheel zoom about the cursor; F and 1.
    if (hovered) {
        if (io.MouseWheel != 0.0f) {
            const float z = zoomStep(zoom, io.MouseWheel > 0.0f);
            const float nox = mx - (mx - ox) / zoom * z;
            const float noy = my - (my - oy) / zoom * z;
            zoom = z;
            panX = z * W / 2 + nox - (cx + cw / 2);
            panY = z * static_cast<float>(h) / 2 + noy - (cy + ch / 2);
        }
        if (keysFree) {
            if (ImGui::IsKeyPressed('F', true)) fitRequested = true;
            if (ImGui::IsKeyPressed('1', true)) {
                zoom = 1.0f;
                panX = panY = 0.0f;
            }
        }
        placeOrigin();
    }

    // The comparison line and panning.
    auto splitAt = [&] { return ox + W * compareSplit * zoom; };
    float splitX = splitAt();
    const bool noTool = tool == CanvasTool::None;
    if (activated && ImGui::IsMouseClicked(0) && panels.compare && noTool &&
        std::fabs(mx - splitX) < 8.0f)
        draggingSplit = true;
    if (!ImGui::IsMouseDown(0)) draggingSplit = false;
    if (!ImGui::IsMouseDown(1)) rightPressEndedTool = false;
    if (active) {
        bool pan = false;
        if (ImGui::IsMouseDragging(0, 1.0f) && noTool && !draggingSplit)
            pan = true;
        else if (draggingSplit)
            compareSplit = std::clamp((mx - ox) / (W * zoom), 0.0f, 1.0f);
        else
            pan = ImGui::IsMouseDragging(2, 0.0f) ||
                  (noTool && !rightPressEndedTool && ImGui::IsMouseDragging(1, 1.0f));
        if (pan) {
            panX += io.MouseDelta.x;
            panY += io.MouseDelta.y;
            placeOrigin();
        }
        splitX = splitAt();
    }
    if (hovered && ImGui::IsMouseClicked(1) && !noTool) {
        tool = CanvasTool::None;
        rightPressEndedTool = true;
    }
    if (keysFree && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
        tool = CanvasTool::None;

    // The pixel under the cursor.
    auto panelX = [&](int32_t i) { return ox + static_cast<float>(i) * pitch * zoom; };
    int32_t hoveredStage = -1;
    float fx = 0.0f, fy = 0.0f;
    if (hovered) {
        fx = (mx - ox) / zoom;
        fy = (my - oy) / zoom;
        const int32_t p = std::clamp(static_cast<int32_t>(std::floor(fx / pitch)), 0, n - 1);
        fx -= static_cast<float>(p) * pitch;
        hoveredStage =
            panels.compare ? (mx >= splitX ? panels.right : panels.left) : panels.stages[p];
        if (fx >= 0.0f && fx < static_cast<float>(w) && fy >= 0.0f && fy < static_cast<float>(h)) {
            hoverValid = true;
            hoverX = static_cast<int32_t>(fx);
            hoverY = static_cast<int32_t>(fy);
        }
        if (hoveredStage == ImageStage::Original && hoverValid && original) {
            const double sx = std::floor((info.marginX + fx) * info.scaleX + info.cropX);
            const double sy = std::floor((info.marginY + fy) * info.scaleY + info.cropY);
            if (sx >= 0 && sx < static_cast<double>(factor) * original->width && sy >= 0 &&
                sy < static_cast<double>(factor) * original->height) {
                origHoverValid = true;
                origHoverX = static_cast<int32_t>(sx);
                origHoverY = static_cast<int32_t>(sy);
                const size_t at = static_cast<size_t>(origHoverY / factor) * original->width +
                                  static_cast<size_t>(origHoverX / factor);
                origHoverColor = at < original->pixels.size() ? original->pixels[at] : 0xFF000000u;
            }
        }
    }
    // The colour of that pixel in the hovered stage's own image (never the
    // highlight image).
    auto hoveredColor = [&](uint32_t& color) {
        color = 0xFF000000u;
        if (!hoverValid) return false;
        if (hoveredStage == ImageStage::Original) {
            color = origHoverColor;
            return origHoverValid;
        }
        const std::vector<uint32_t>* pixels = nullptr;
        if (hoveredStage == ImageStage::AfterBackground && result.afterBackground)
            pixels = &result.afterBackground->pixels;
        else if (hoveredStage == ImageStage::Reduced)
            pixels = &result.rgba;
        else if (hoveredStage == ImageStage::Prepped && result.prepped)
            pixels = &result.prepped->pixels;
        const size_t at = static_cast<size_t>(hoverY) * w + hoverX;
        if (!pixels || at >= pixels->size()) return false;
        color = (*pixels)[at];
        return true;
    };

    // Tools.
    uint32_t picked = 0;
    const bool pickedValid = hovered && tool == CanvasTool::Eyedropper && hoveredColor(picked);
    if (hovered && tool == CanvasTool::Eyedropper) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (pickedValid && ImGui::IsMouseClicked(0)) {
            const uint32_t alpha = picked >> 24;
            const std::string code = colorCode(picked, alpha != 255);
            const std::string from = std::string(kStageNames[hoveredStage]) + "から ";
            if (alpha == 0) {
                status = "透明な画素なので取得しませんでした";
            } else if (eyedropperTarget == -3) {
                editColor = picked;
                applyColorEdit();
                status = from + code + " を取得しました";
            } else {
                std::vector<vl::FixedColor>& fixed = options.fixedColors;
                if (eyedropperTarget >= 0 && eyedropperTarget < static_cast<int32_t>(fixed.size()))
                    fixed[eyedropperTarget].rgba = picked;
                else
                    fixed.push_back({picked, -1});
                status = from + code + " を固定色にしました";
                tool = CanvasTool::None;
                markDirty();
            }
        }
    }
    if (tool == CanvasTool::BackgroundSeed && hoverValid && backgroundPanel &&
        ImGui::IsMouseClicked(0)) {
        prep.seeds.push_back(hoverX);
        prep.seeds.push_back(hoverY);
        markDirty();
    }
    const bool brush = tool == CanvasTool::ImportancePaint || tool == CanvasTool::ImportanceErase;
    if (brush && hoverValid && !backgroundPanel && ImGui::IsMouseDown(0)) {
        const float sx = static_cast<float>((info.marginX + fx) * info.scaleX + info.cropX);
        const float sy = static_cast<float>((info.marginY + fy) * info.scaleY + info.cropY);
        if (tool == CanvasTool::ImportancePaint) {
            if (importance.empty() ||
                distance(importance.back().x, importance.back().y, sx, sy) > 0.3f * brushSize) {
                importance.push_back({sx, sy, brushSize});
                markDirty();
            }
        } else {
            const size_t before = importance.size();
            std::erase_if(importance, [&](const ImportanceCircle& c) {
                return distance(c.x, c.y, sx, sy) < brushSize + c.radius;
            });
            if (importance.size() != before) markDirty();
        }
    }

    // Backgrounds and images, panel by panel.
    draw->PushClipRect(canvasPos, canvasMax, true);
    const Texture& reducedTexture =
        selectedIndex >= 0 && highlightTexture.view ? highlightTexture : resultTexture;
    const float panelWidth = static_cast<float>(w) * zoom;
    const float panelHeight = static_cast<float>(h) * zoom;
    auto drawStageImage = [&](int32_t stage, ImVec2 pos, float spanLeft, float spanRight) {
        draw->PushClipRect(ImVec2(std::max(cx, spanLeft), cy),
                           ImVec2(std::min(cx + cw, spanRight), cy + ch), true);
        if (stage == ImageStage::Original) {
            if (original && originalTexture.view) {
                // Placed so that its pixels lie over the prepared pixels they
                // became; the texture is mip-mapped and drawn filtered.
                auto place = [&](double sx, double sy) {
                    return ImVec2(
                        pos.x + static_cast<float>((sx - info.cropX) / info.scaleX - info.marginX) *
                                    zoom,
                        pos.y + static_cast<float>((sy - info.cropY) / info.scaleY - info.marginY) *
                                    zoom);
                };
                draw->PushClipRect(pos, ImVec2(pos.x + panelWidth, pos.y + panelHeight), true);
                draw->AddImage(originalTexture.view, place(0, 0),
                               place(static_cast<double>(factor) * original->width,
                                     static_cast<double>(factor) * original->height));
                draw->PopClipRect();
            }
        } else {
            const Texture& texture = stage == ImageStage::Prepped   ? preppedTexture
                                     : stage == ImageStage::Reduced ? reducedTexture
                                                                    : afterBackgroundTexture;
            if (texture.view)
                draw->AddImage(texture.view, pos, ImVec2(pos.x + panelWidth, pos.y + panelHeight));
        }
        draw->PopClipRect();
    };
    const bool checker = background <= 0 || background >= kBackgroundCount;
    for (int32_t i = 0; i < n; ++i) {
        const float x0 = panelX(i);
        const float left = std::max(x0, cx), top = std::max(oy, cy);
        const float right = std::min(x0 + panelWidth, cx + cw);
        const float bottom = std::min(oy + panelHeight, cy + ch);
        if (left < right && top < bottom) {
            if (!checker) {
                draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                                    kBackgroundColors[background]);
            } else if (checkerTexture.view) {
                // 64-pixel screen tiles keep the squares 8 pixels at any zoom.
                for (float ty = top; ty < bottom; ty += 64.0f) {
                    const float th = std::min(64.0f, bottom - ty);
                    for (float tx = left; tx < right; tx += 64.0f) {
                        const float tw = std::min(64.0f, right - tx);
                        draw->AddImage(checkerTexture.view, ImVec2(tx, ty),
                                       ImVec2(tx + tw, ty + th), ImVec2(0, 0),
                                       ImVec2(tw / 64.0f, th / 64.0f));
                    }
                }
            }
        }
        const ImVec2 pos(x0, oy);
        if (panels.compare) {
            drawStageImage(panels.left, pos, x0, splitX);
            drawStageImage(panels.right, pos, splitX, x0 + panelWidth);
        } else {
            drawStageImage(panels.stages[i], pos, x0, x0 + panelWidth);
        }
    }

    // Pixel grid, only over the prepared and reduced pixels.
    if (grid && zoom >= 8.0f) {
        for (int32_t i = 0; i < n; ++i) {
            const float x0 = panelX(i);
            float startX = x0;
            if (panels.compare) {
                if (panels.left == ImageStage::Original) startX = std::max(splitX, x0);
            } else if (panels.stages[i] == ImageStage::Original) {
                continue;
            }
            const int32_t c0 =
                std::max(0, static_cast<int32_t>((std::max(startX, cx) - x0) / zoom));
            const int32_t c1 = std::min(w, static_cast<int32_t>((cx + cw - x0) / zoom) + 1);
            const int32_t r0 = std::max(0, static_cast<int32_t>((cy - oy) / zoom));
            const int32_t r1 = std::min(h, static_cast<int32_t>((cy + ch - oy) / zoom) + 1);
            for (int32_t c = c0; c <= c1; ++c) {
                const float x = x0 + static_cast<float>(c) * zoom;
                if (x >= startX)
                    draw->AddLine(ImVec2(x, oy + static_cast<float>(r0) * zoom),
                                  ImVec2(x, oy + static_cast<float>(r1) * zoom), kGridLine, 1.0f);
            }
            const float lineLeft = std::max(startX, x0 + static_cast<float>(c0) * zoom);
            const float lineRight = x0 + static_cast<float>(c1) * zoom;
            for (int32_t r = r0; r <= r1; ++r) {
                const float y = oy + static_cast<float>(r) * zoom;
                draw->AddLine(ImVec2(lineLeft, y), ImVec2(lineRight, y), kGridLine, 1.0f);
            }
        }
    }

    if (panels.compare) {
        draw->AddLine(ImVec2(splitX, std::max(oy, cy)),
                      ImVec2(splitX, std::min(oy + panelHeight, cy + ch)), kAccent, 2.0f);
        draw->AddCircleFilled(
            ImVec2(splitX, std::clamp(oy + panelHeight / 2, cy + 12.0f, cy + ch - 12.0f)), 7.0f,
            kAccent);
    }

    // Stage labels with their colour counts.
    if (panels.compare || n >= 2) {
        auto stageLabel = [&](int32_t stage) { return ::stageLabel(stage, result); };
        const float need = font + 12.0f;
        float y = 0.0f, inset = 0.0f;
        if (oy - cy >= need) {
            y = oy - font - 6.0f;
        } else if (cy + ch - (oy + panelHeight) >= need) {
            y = oy + panelHeight + 6.0f;
        } else {
            y = std::max(oy + 6.0f, cy + 6.0f);
            inset = 8.0f;
        }
        auto drawLabelBox = [&](float x, const std::string& text) {
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            draw->AddRectFilled(ImVec2(x - 4, y - 2), ImVec2(x + size.x + 4, y + size.y + 2),
                                IM_COL32(0, 0, 0, 150), 3.0f);
            draw->AddText(ImVec2(x, y), IM_COL32(255, 255, 255, 230), text.c_str());
            return x + size.x;
        };
        if (panels.compare) {
            const float leftEnd =
                drawLabelBox(std::max(ox + inset, cx + 8.0f), stageLabel(panels.left));
            const std::string rightText = stageLabel(panels.right);
            const float tw = ImGui::CalcTextSize(rightText.c_str()).x;
            drawLabelBox(std::max(std::min(cx + cw - 8.0f - tw, ox + panelWidth - inset - tw),
                                  leftEnd + 12.0f),
                         rightText);
        } else {
            float end = 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                float x = std::max(panelX(i) + inset, cx + 8.0f);
                if (i > 0) x = std::max(x, end + 12.0f);
                end = drawLabelBox(x, stageLabel(panels.stages[i]));
            }
        }
    }

    // The importance strokes and the brush.
    if (brush && !backgroundPanel) {
        for (int32_t j = 0; j < n; ++j) {
            for (const ImportanceCircle& c : importance) {
                const float px =
                    static_cast<float>((j * static_cast<double>(w + gap) +
                                        (c.x - info.cropX) / info.scaleX - info.marginX) *
                                           zoom +
                                       ox);
                const float py = static_cast<float>(
                    oy + ((c.y - info.cropY) / info.scaleY - info.marginY) * zoom);
                draw->AddCircleFilled(ImVec2(px, py),
                                      static_cast<float>(c.radius / info.scaleX) * zoom,
                                      IM_COL32(255, 200, 0, 60));
            }
        }
        if (hovered)
            draw->AddCircle(ImVec2(mx, my), static_cast<float>(brushSize / info.scaleX) * zoom,
                            IM_COL32(255, 220, 80, 220), 0, 1.5f);
    }

    // The eyedropper's pixel marker and colour box (unless the click just
    // ended the tool).
    if (pickedValid && tool == CanvasTool::Eyedropper) {
        const ImVec2 mouse(mx, my);
        if (hoveredStage == ImageStage::Original) {
            draw->AddCircle(mouse, 4.0f, IM_COL32(0, 0, 0, 255), 0, 3.0f);
            draw->AddCircle(mouse, 4.0f, IM_COL32(255, 255, 255, 255), 0, 1.5f);
        } else if (zoom >= 3.0f) {
            const int32_t q =
                panels.compare
                    ? 0
                    : std::clamp(static_cast<int32_t>(std::floor((mx - ox) / zoom / pitch)), 0,
                                 n - 1);
            const ImVec2 p(panelX(q) + static_cast<float>(hoverX) * zoom,
                           oy + static_cast<float>(hoverY) * zoom);
            draw->AddRect(ImVec2(p.x - 1, p.y - 1), ImVec2(p.x + zoom + 1, p.y + zoom + 1),
                          IM_COL32(0, 0, 0, 255), 0.0f, 0, 1.0f);
            draw->AddRect(p, ImVec2(p.x + zoom, p.y + zoom), IM_COL32(255, 255, 255, 255), 0.0f, 0,
                          1.0f);
        }
        const uint32_t alpha = picked >> 24;
        const char* name = kStageNames[hoveredStage];
        const std::string code = colorCode(picked, alpha != 255);
        const float s = 2.0f * font;
        const ImVec2 nameSize = ImGui::CalcTextSize(name);
        const ImVec2 codeSize = ImGui::CalcTextSize(code.c_str());
        const float bw = std::max(nameSize.x, codeSize.x) + s + 18.0f;
        const float bh = s + 12.0f;
        float bx = mx + 20.0f, by = my + 20.0f;
        if (bx + bw > cx + cw) bx = mx - 20.0f - bw;
        if (by + bh > cy + ch) by = my - 20.0f - bh;
        draw->AddRectFilled(ImVec2(bx, by), ImVec2(bx + bw, by + bh), IM_COL32(20, 22, 28, 235),
                            4.0f);
        draw->AddRect(ImVec2(bx, by), ImVec2(bx + bw, by + bh), IM_COL32(255, 210, 80, 200), 4.0f,
                      0, 1.0f);
        const ImVec2 swatch(bx + 6.0f, by + 6.0f);
        const ImVec2 swatchEnd(swatch.x + s, swatch.y + s);
        if (alpha != 255 && checkerTexture.view)
            draw->AddImage(checkerTexture.view, swatch, swatchEnd, ImVec2(0, 0),
                           ImVec2(s / 64.0f, s / 64.0f));
        draw->AddRectFilled(swatch, swatchEnd, picked);
        draw->AddRect(swatch, swatchEnd, IM_COL32(255, 255, 255, 120), 0.0f, 0, 1.0f);
        draw->AddText(ImVec2(swatchEnd.x + 6.0f, by + 6.0f), IM_COL32(255, 210, 80, 255), name);
        draw->AddText(ImVec2(swatchEnd.x + 6.0f, swatchEnd.y - codeSize.y),
                      IM_COL32(235, 235, 235, 255), code.c_str());
    }

    // Seed points of the flood fill.
    if (backgroundPanel) {
        for (size_t k = 0; k + 1 < prep.seeds.size(); k += 2)
            draw->AddCircle(ImVec2(ox + (static_cast<float>(prep.seeds[k]) + 0.5f) * zoom,
                                   oy + (static_cast<float>(prep.seeds[k + 1]) + 0.5f) * zoom),
                            6.0f, IM_COL32(255, 60, 60, 255), 0, 2.0f);
    }
    draw->PopClipRect();
}
