/*
 * Draws the preview canvas with Dear ImGui and turns mouse and key input on it into changes of the
 * App state. App::drawCanvas runs the whole path each frame: toolbar, an invisible button that
 * claims the mouse, a fresh Layout, view input, hover and tool handling, and then the drawing from
 * back to front. Zoom, pan, split and tool persist in App, while Layout, Panels, Original and
 * Hover are rebuilt as locals. Layout::place has to run again after a change of zoom, pan or
 * split, because the hover, tool and drawing steps read positions from Layout. The drawing helpers
 * take App as const, so edits to settings happen before the panels are drawn.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app.h"
#include "widgets.h"

// Indexed directly by ImageStage values, so the order must match that enumeration.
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
// View numbers in the order the menu lists them, which differs from their numeric order. Each view
// has to appear exactly once: a missing number could not be chosen from the menu.
const int32_t kViewMenuOrder[kViewCount] = {0, 5, 1, 6, 2, 3, 4};
const char* const kBackgroundNames[kBackgroundCount] = {"市松", "濃いグレー", "白",
                                                        "黒",   "マゼンタ",   "緑"};
// Packed like ImU32 with alpha in the top byte, then blue, green and red, so 0xFF483E3A is red 58,
// green 62, blue 72. Entry 0 is a placeholder: drawPanels paints the checkerboard for index 0 and
// does not read it.
const uint32_t kBackgroundColors[kBackgroundCount] = {
    0, 0xFF483E3Au, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF00FFu, 0xFF00C800u,
};
// Must stay in ascending order, because zoomStep takes the first entry that is not below the
// current zoom.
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

// Leaves 12 pixels on each side of the image and takes the tighter axis. An image without size
// gives 1, which avoids a division by zero.
float fitZoom(float canvasWidth, float canvasHeight, int32_t totalWidth, int32_t height) {
    if (totalWidth <= 0 || height <= 0) return 1.0f;
    float z = std::min((canvasHeight - 24.0f) / static_cast<float>(height),
                       (canvasWidth - 24.0f) / static_cast<float>(totalWidth));
    // Enlargements drop to a whole factor so that image pixels cover equal numbers of screen
    // pixels; reductions stay fractional. A 100 x 100 image in a 1024 x 600 canvas gives min(5.76,
    // 10) = 5.76, hence 5.
    if (z >= 1.0f) z = std::floor(z);
    // A canvas smaller than the margin makes the quotient negative, and the lower bound turns that
    // into a usable positive zoom.
    return std::clamp(z, 0.02f, 64.0f);
}

// Finds the first step at or above the zoom, then moves from there. From 5.5 that step is 6, so up
// gives 6 and down gives 5; from exactly 4 up gives 5 and down gives 3.
float zoomStep(float zoom, bool up) {
    // The last step is the default, so the loop can leave it out, and a zoom above the other steps
    // still has a valid index.
    int32_t i = kZoomStepCount - 1;
    for (int32_t k = 0; k < kZoomStepCount - 1; ++k) {
        if (kZoomSteps[k] >= zoom - 0.0001f) {
            i = k;
            break;
        }
    }
    if (up) {
        // Advances only when the found step equals the zoom; otherwise that step is already the
        // next larger one. The 0.0001 tolerance absorbs float rounding in the comparison.
        if (kZoomSteps[i] <= zoom + 0.0001f && i < kZoomStepCount - 1) ++i;
    } else if (i > 0) {
        --i;
    }
    return kZoomSteps[i];
}

// The gap is in image pixels and therefore grows with the zoom. A width of 240 gives 10, and a
// width of 30 gives 1, raised to the minimum of 2. A single panel has none.
int32_t panelGap(int32_t width, int32_t panels) {
    return panels <= 1 ? 0 : std::max(2, width / 24);
}

std::string groupThousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits from it to the end is a multiple
        // of three. For 1234567 that holds at i = 1 (six left) and i = 4 (three left), giving
        // 1,234,567. The test on i prevents a leading comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string stageLabel(int32_t stage, const Result& result) {
    // Stages other than Prepped and Reduced take the original count. drawLabels runs for
    // comparisons and multi-panel views, and panelsOf puts no AfterBackground stage in those.
    const uint64_t count = stage == ImageStage::Prepped   ? result.preppedColors
                           : stage == ImageStage::Reduced ? result.outputColors
                                                          : result.originalColors;
    return std::string(kStageNames[stage]) + "（" + groupThousands(count) + "色）";
}

const char* const kTextureFailedText = "プレビューを表示できません（テクスチャを作成できません）";

// For a video the view can be chosen even while no after-background image exists; panelsOf then
// shows the prepared stage in its place.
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
    // With compare set, left and right share one panel and are divided by the comparison line;
    // without it they stay unused and stages alone decides what is drawn.
    bool compare = false;
    int32_t left = 0;
    int32_t right = 0;
    int32_t stages[3] = {};
    // At least 1 after panelsOf, also for a comparison, where stages[0] repeats left. updateHover
    // relies on this when it clamps a panel index to count - 1.
    int32_t count = 0;
};

Panels panelsOf(int32_t view, bool hasAfterBackground) {
    Panels p;
    // Appends to the fixed array without a bounds check, so a view may list at most three stages.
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

// Indexes the hint table unchecked, so the caller has to pass a valid tool number. The
// eyedropper's hint also names the stages on show, since the colour taken depends on which stage
// is clicked.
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

// Where the canvas and its image lie on screen in this frame, and how the
// prepared pixels map to source pixels.
struct Layout {
    float cx = 0, cy = 0, cw = 0, ch = 0;  // the canvas rectangle
    int32_t w = 0, h = 0;                  // one panel, in image pixels
    int32_t n = 1, gap = 0;                // panels and the image pixels between them
    float W = 0;                           // all panels with their gaps, in image pixels
    float zoom = 1;
    float ox = 0, oy = 0;  // the image origin
    float splitX = 0;      // the comparison line
    vl::PrepInfo info;

    // Distance between the left edges of neighbouring panels, in image pixels. With w = 240 and
    // gap = 10 it is 250, so at zoom 2 and ox = 100 panel 1 starts at screen x = 600.
    float pitch() const { return static_cast<float>(w + gap); }
    float x0(int32_t panel) const { return ox + static_cast<float>(panel) * pitch() * zoom; }
    float panelWidth() const { return static_cast<float>(w) * zoom; }
    float panelHeight() const { return static_cast<float>(h) * zoom; }
    // Puts the centre of the whole panel row at the canvas centre plus the pan. With cx = 0, cw =
    // 800, W = 100, zoom 4 and no pan, ox is 400 - 200 = 200, and a split of 0.5 lies at 400. The
    // canvas rectangle, W and h must be set first.
    void place(const App& app) {
        zoom = app.zoom;
        ox = cx + cw / 2 + app.panX - zoom * W / 2;
        oy = cy + ch / 2 + app.panY - zoom * static_cast<float>(h) / 2;
        splitX = ox + W * app.compareSplit * zoom;
    }
    // A point of a panel's prepared image in source pixels.
    double sourceX(double x) const { return (info.marginX + x) * info.scaleX + info.cropX; }
    double sourceY(double y) const { return (info.marginY + y) * info.scaleY + info.cropY; }
    // A source point in a panel's prepared pixels.
    double preparedX(double sx) const { return (sx - info.cropX) / info.scaleX - info.marginX; }
    double preparedY(double sy) const { return (sy - info.cropY) / info.scaleY - info.marginY; }
};

// The image the original-stage panels show, and how many source pixels
// (factor x factor) one of its pixels covers.
struct Original {
    // A borrowed pointer into an image that App holds, null when there is nothing to show. It is
    // meant for use within one frame.
    const vl::Image8* image = nullptr;
    int32_t factor = 1;
};

Original originalOf(const App& app) {
    Original o;
    if (app.video) {
        o.image = app.frameImage.get();
        // A factor of 2 means that a 960-pixel-wide frame image stands for 1920 source pixels. The
        // lower bound of 1 keeps the divisions in updateHover valid.
        o.factor = std::max(1, app.frameScale);
    } else {
        // For a still picture, the image after background removal takes the place of the source
        // when there is one, so the comparison and the eyedropper both use it.
        o.image =
            app.result.afterBackground ? app.result.afterBackground.get() : app.sourceImage.get();
    }
    // An image without size is treated as absent, so later code needs to test only the pointer.
    if (o.image && (o.image->width <= 0 || o.image->height <= 0)) o.image = nullptr;
    return o;
}

// What the mouse is over: the stage and the point in its panel's image.
struct Hover {
    // Stays -1 until updateHover runs. It indexes kStageNames, so code that uses it first checks,
    // through hoveredColor, that a pixel is hovered.
    int32_t stage = -1;
    float fx = 0, fy = 0;
};

// The toolbar's controls continue its line while they fit and move to the
// next one in a narrow window; the tool hint wraps, so its exit hint at the
// end stays in view.
void drawToolbar(App& app, const Panels& panels) {
    const float font = ImGui::GetFontSize();
    ImGui::SetNextItemWidth(16.0f * font);
    const bool known = app.view >= 0 && app.view < kViewCount;
    // An out-of-range view number shows an empty name instead of reading past the table; panelsOf
    // draws such a view as the reduced result.
    const char* viewName = known ? kViewNames[app.view] : "";
    if (ImGui::BeginCombo("##view", viewName)) {
        for (int32_t v : kViewMenuOrder) {
            ImGui::BeginDisabled(v == ViewMode::BackgroundRemoved && !backgroundViewAvailable(app));
            if (ImGui::Selectable(kViewNames[v], app.view == v)) {
                app.view = v;
                // Views differ in panel count and so in total width, which makes the old zoom
                // unsuitable. The request is only recorded here; drawCanvas carries it out once it
                // knows the canvas size.
                app.fitRequested = true;
            }
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    comboValueTooltip("##view", viewName);
    sameLineIfFits(6.0f * font);
    ImGui::SetNextItemWidth(6.0f * font);
    ImGui::Combo("##bg", &app.background, kBackgroundNames, kBackgroundCount);
    if (app.background >= 0 && app.background < kBackgroundCount)
        comboValueTooltip("##bg", kBackgroundNames[app.background]);
    sameLineIfFits(buttonWidth("全体"));
    if (ImGui::Button("全体")) app.fitRequested = true;
    sameLineIfFits(buttonWidth("100%"));
    if (ImGui::Button("100%")) {
        app.zoom = 1.0f;
        app.panX = app.panY = 0.0f;
    }
    char zoomText[32];
    std::snprintf(zoomText, sizeof zoomText, "%.0f%%", app.zoom * 100.0f);
    sameLineIfFits(ImGui::CalcTextSize(zoomText).x);
    ImGui::TextUnformatted(zoomText);
    // Skips the hint when no tool is on and also guards the unchecked table lookup in toolHint.
    if (app.tool > CanvasTool::None && app.tool < kToolCount) {
        static const float kHintColour[4] = {1.0f, 0.8f, 0.3f, 1.0f};
        const std::string hint = toolHint(app.tool, panels) + "（右クリック / Esc で終了）";
        sameLineIfFits(ImGui::CalcTextSize(hint.c_str()).x);
        textWrapped(hint.c_str(), kHintColour);
    }
}

// The wheel, F and 1, the comparison line, panning, and ending a tool.
void handleViewInput(App& app, Layout& L, const Panels& panels, bool hovered, bool activated,
                     bool active) {
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x, my = io.MousePos.y;
    // Keeps an F or 1 typed into a text field, or a key pressed while a dialog is up, from
    // changing the view.
    const bool keysFree = !io.WantTextInput && !dialogActive();
    if (hovered) {
        if (io.MouseWheel != 0.0f) {
            // One step a frame, keeping the image point under the cursor.
            const float z = zoomStep(app.zoom, io.MouseWheel > 0.0f);
            // Solves for the image origin at the new zoom. With mx = 300, ox = 200 and zoom 4 the
            // cursor is on image x = 25; at zoom 5 the origin becomes 300 - 125 = 175, and (300 -
            // 175) / 5 is 25 again.
            const float ox = mx - (mx - L.ox) / app.zoom * z;
            const float oy = my - (my - L.oy) / app.zoom * z;
            app.zoom = z;
            // App stores the pan, not the origin, so this inverts the formula in Layout::place.
            // With W = 100 and the canvas centre at 400, an origin of 175 gives 250 + 175 - 400 =
            // 25. Change both formulas together.
            app.panX = z * L.W / 2 + ox - (L.cx + L.cw / 2);
            app.panY = z * static_cast<float>(L.h) / 2 + oy - (L.cy + L.ch / 2);
        }
        if (keysFree) {
            // drawCanvas has already tested the flag by this point, so the fit happens in the next
            // frame.
            if (ImGui::IsKeyPressed('F', true)) app.fitRequested = true;
            if (ImGui::IsKeyPressed('1', true)) {
                app.zoom = 1.0f;
                app.panX = app.panY = 0.0f;
            }
        }
        // Refreshes splitX and the origin, so that the grab test below uses the line's position
        // after a zoom.
        L.place(app);
    }

    const bool noTool = app.tool == CanvasTool::None;
    // Starts a split drag only if the press began on the canvas, within 8 pixels of the line. The
    // flag then holds until release, so a quick movement that leaves the line behind does not turn
    // into a pan.
    if (activated && ImGui::IsMouseClicked(0) && panels.compare && noTool &&
        std::fabs(mx - L.splitX) < 8.0f)
        app.draggingSplit = true;
    if (!ImGui::IsMouseDown(0)) app.draggingSplit = false;
    // Cleared on release only. While the right button stays down after ending a tool, the flag
    // keeps the same press from becoming a pan in later frames, when noTool is already true.
    if (!ImGui::IsMouseDown(1)) app.rightPressEndedTool = false;
    // The button stays active while the mouse is held, so a drag continues even when the cursor
    // leaves the canvas.
    if (active) {
        bool pan = false;
        // The left button pans only without a tool, since a tool needs it for its own clicks and
        // strokes. The middle button below pans with a tool on as well.
        if (ImGui::IsMouseDragging(0, 1.0f) && noTool && !app.draggingSplit)
            pan = true;
        else if (app.draggingSplit)
            app.compareSplit = std::clamp((mx - L.ox) / (L.W * app.zoom), 0.0f, 1.0f);
        else
            pan = ImGui::IsMouseDragging(2, 0.0f) ||
                  (noTool && !app.rightPressEndedTool && ImGui::IsMouseDragging(1, 1.0f));
        if (pan) {
            app.panX += io.MouseDelta.x;
            app.panY += io.MouseDelta.y;
        }
        L.place(app);
    }
    // A right press that ends a tool never pans, not even once the tool is off.
    if (hovered && ImGui::IsMouseClicked(1) && !noTool) {
        app.tool = CanvasTool::None;
        app.rightPressEndedTool = true;
    }
    if (keysFree && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
        app.tool = CanvasTool::None;
}

// Rebuilds the hover state from the mouse; returns what it is over.
Hover updateHover(App& app, const Layout& L, const Panels& panels, const Original& original) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    Hover hv;
    hv.fx = (mouse.x - L.ox) / L.zoom;
    hv.fy = (mouse.y - L.oy) / L.zoom;
    // Each panel owns its own width plus the gap after it, and positions outside the row clamp to
    // the first or last panel. With w = 240 and gap = 10, x = 495 falls in panel 1 at 245, which
    // lies in the gap and fails the range test below.
    const int32_t p = std::clamp(static_cast<int32_t>(std::floor(hv.fx / L.pitch())), 0, L.n - 1);
    hv.fx -= static_cast<float>(p) * L.pitch();
    // A comparison has a single panel, so the side of the line decides the stage, and a point
    // exactly on the line counts as right.
    hv.stage =
        panels.compare ? (mouse.x >= L.splitX ? panels.right : panels.left) : panels.stages[p];
    if (hv.fx >= 0.0f && hv.fx < static_cast<float>(L.w) && hv.fy >= 0.0f &&
        hv.fy < static_cast<float>(L.h)) {
        // Only ever set here; drawCanvas clears both hover flags earlier in the frame. hoverX and
        // hoverY are pixels of the panel's own image, whichever panel the mouse is over.
        app.hoverValid = true;
        app.hoverX = static_cast<int32_t>(hv.fx);
        app.hoverY = static_cast<int32_t>(hv.fy);
    }
    if (hv.stage == ImageStage::Original && app.hoverValid && original.image) {
        const double sx = std::floor(L.sourceX(hv.fx));
        const double sy = std::floor(L.sourceY(hv.fy));
        const vl::Image8& img = *original.image;
        // A margin makes some prepared pixels map outside the source, so a hovered pixel does not
        // guarantee an original one. The test comes before the casts, which keeps them in range.
        if (sx >= 0 && sx < static_cast<double>(original.factor) * img.width && sy >= 0 &&
            sy < static_cast<double>(original.factor) * img.height) {
            app.origHoverValid = true;
            app.origHoverX = static_cast<int32_t>(sx);
            app.origHoverY = static_cast<int32_t>(sy);
            // The hover position is in source pixels, while the image may be smaller by the
            // factor: source x = 101 with factor 2 reads column 50.
            const size_t at = static_cast<size_t>(app.origHoverY / original.factor) * img.width +
                              static_cast<size_t>(app.origHoverX / original.factor);
            // Guards against a pixel buffer shorter than width times height; opaque black stands
            // in for the missing value.
            app.origHoverColor = at < img.pixels.size() ? img.pixels[at] : 0xFF000000u;
        }
    }
    return hv;
}

// The hovered pixel's colour in its stage's own image (never the highlight
// image); false when no pixel is hovered.
bool hoveredColor(const App& app, const Layout& L, const Hover& hv, uint32_t& color) {
    color = 0xFF000000u;
    if (!app.hoverValid) return false;
    // The original has its own size and scale, so updateHover has already looked up its colour,
    // and the row arithmetic below would not fit it.
    if (hv.stage == ImageStage::Original) {
        color = app.origHoverColor;
        return app.origHoverValid;
    }
    const std::vector<uint32_t>* pixels = nullptr;
    if (hv.stage == ImageStage::AfterBackground && app.result.afterBackground)
        pixels = &app.result.afterBackground->pixels;
    else if (hv.stage == ImageStage::Reduced)
        pixels = &app.result.rgba;
    else if (hv.stage == ImageStage::Prepped && app.result.prepped)
        pixels = &app.result.prepped->pixels;
    // Uses the panel width as the row length for the remaining stages. An index beyond the chosen
    // buffer is reported as no colour.
    const size_t at = static_cast<size_t>(app.hoverY) * L.w + app.hoverX;
    if (!pixels || at >= pixels->size()) return false;
    color = (*pixels)[at];
    return true;
}

void pickColor(App& app, uint32_t color, int32_t stage) {
    const uint32_t alpha = color >> 24;
    if (alpha == 0) {
        app.status = "透明な画素なので取得しませんでした";
        return;
    }
    const std::string from =
        std::string(kStageNames[stage]) + "から " + colorCode(color, alpha != 255);
    // Target -3 sends the colour to the colour being edited and returns before this function
    // touches the fixed colours, the tool or the dirty mark.
    if (app.eyedropperTarget == -3) {
        app.editColor = color;
        app.applyColorEdit();
        app.status = from + " を取得しました";
        return;
    }
    std::vector<vl::FixedColor>& fixed = app.options.fixedColors;
    // A target that is negative or no longer in the list adds a new entry: index 3 in a list of
    // two appends. Replacing writes only rgba, so the entry's other field is kept.
    if (app.eyedropperTarget >= 0 && app.eyedropperTarget < static_cast<int32_t>(fixed.size()))
        fixed[app.eyedropperTarget].rgba = color;
    else
        fixed.push_back({color, -1});
    app.status = from + " を固定色にしました";
    app.tool = CanvasTool::None;
    app.markDirty();
}

// The eyedropper, the background seeds and the importance brush.
void useTool(App& app, const Layout& L, const Hover& hv, bool backgroundPanel) {
    if (app.tool == CanvasTool::Eyedropper) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        uint32_t color = 0;
        if (hoveredColor(app, L, hv, color) && ImGui::IsMouseClicked(0))
            pickColor(app, color, hv.stage);
    } else if (app.tool == CanvasTool::BackgroundSeed) {
        // Seeds are pixels of the after-background image, so clicks count only in the view that
        // shows it. Each seed is two consecutive numbers, x then y, and drawSeeds depends on that
        // pairing.
        if (app.hoverValid && backgroundPanel && ImGui::IsMouseClicked(0)) {
            app.prep.seeds.push_back(app.hoverX);
            app.prep.seeds.push_back(app.hoverY);
            app.markDirty();
        }
    } else if (app.tool == CanvasTool::ImportancePaint || app.tool == CanvasTool::ImportanceErase) {
        if (!app.hoverValid || backgroundPanel || !ImGui::IsMouseDown(0)) return;
        // Strokes are kept in source pixels, so they stay on the same part of the picture when the
        // size, crop or margin of the prepared image changes.
        const float sx = static_cast<float>(L.sourceX(hv.fx));
        const float sy = static_cast<float>(L.sourceY(hv.fy));
        std::vector<ImportanceCircle>& circles = app.importance;
        if (app.tool == CanvasTool::ImportancePaint) {
            // Adds a circle only after the mouse has moved more than 0.3 of the brush size from
            // the last one, so a brush of 20 needs over 6 source pixels. Without this, holding the
            // button still would add a circle and mark the settings dirty every frame.
            if (circles.empty() ||
                distance(circles.back().x, circles.back().y, sx, sy) > 0.3f * app.brushSize) {
                circles.push_back({sx, sy, app.brushSize});
                app.markDirty();
            }
        } else {
            const size_t before = circles.size();
            // Removes whole circles that the brush overlaps instead of cutting them: a brush of 20
            // takes out a circle of radius 10 once the centres are less than 30 apart.
            std::erase_if(circles, [&](const ImportanceCircle& c) {
                return distance(c.x, c.y, sx, sy) < app.brushSize + c.radius;
            });
            // The button is held across many frames, so the settings are marked dirty only when
            // something was really removed.
            if (circles.size() != before) app.markDirty();
        }
    }
}

// In place of a preview the driver refused, so the panel is not just empty.
void drawMissingTexture(ImDrawList* draw, ImVec2 p0, ImVec2 p1) {
    const char* text = kTextureFailedText;
    const ImVec2 size = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2((p0.x + p1.x - size.x) / 2, (p0.y + p1.y - size.y) / 2),
                  IM_COL32(255, 115, 100, 255), text);
}

// One stage's image into a panel at `pos`, clipped to the span between
// spanLeft and spanRight (the two sides of a comparison).
void drawStageImage(const App& app, const Layout& L, const Original& original, ImDrawList* draw,
                    int32_t stage, ImVec2 pos, float spanLeft, float spanRight) {
    // Limits drawing to both the canvas and the given span. It must be matched by the final
    // PopClipRect, so an early return between them would leave the clip on the draw list.
    draw->PushClipRect(ImVec2(std::max(L.cx, spanLeft), L.cy),
                       ImVec2(std::min(L.cx + L.cw, spanRight), L.cy + L.ch), true);
    const ImVec2 end(pos.x + L.panelWidth(), pos.y + L.panelHeight());
    if (stage == ImageStage::Original) {
        if (original.image && app.originalTexture.failed) {
            drawMissingTexture(draw, pos, end);
        } else if (original.image && app.originalTexture.view) {
            // Placed so that its pixels lie over the prepared pixels they
            // became; the texture is mip-mapped and drawn filtered.
            auto at = [&](double sx, double sy) {
                return ImVec2(pos.x + static_cast<float>(L.preparedX(sx)) * L.zoom,
                              pos.y + static_cast<float>(L.preparedY(sy)) * L.zoom);
            };
            // The original can reach beyond its panel where the preparation cropped it. With crop
            // 10, scale 4 and margin 2, its left edge lies at prepared x = -4.5, which would
            // otherwise cover the neighbouring panel or the canvas.
            draw->PushClipRect(pos, end, true);
            const ImVec2 p0 = at(0, 0);
            const ImVec2 p1 = at(static_cast<double>(original.factor) * original.image->width,
                                 static_cast<double>(original.factor) * original.image->height);
            drawTexture(draw, app.originalTexture, p0.x, p0.y, p1.x, p1.y);
            draw->PopClipRect();
        }
    } else {
        // The highlight replaces the reduced image only when a colour is selected and its texture
        // exists; until then the plain result stays visible.
        const Texture& reduced = app.selectedIndex >= 0 && app.highlightTexture.view
                                     ? app.highlightTexture
                                     : app.resultTexture;
        // The removed image is the prepared one itself when nothing followed
        // the removal; its texture is then uploaded once, as the prepared.
        const bool removedIsPrepped = app.result.afterBackground == app.result.prepped;
        const Texture& texture = stage == ImageStage::Prepped   ? app.preppedTexture
                                 : stage == ImageStage::Reduced ? reduced
                                 : removedIsPrepped             ? app.preppedTexture
                                                                : app.afterBackgroundTexture;
        // A texture that has neither failed nor got a view draws nothing, which leaves just the
        // panel background.
        if (texture.failed)
            drawMissingTexture(draw, pos, end);
        else if (texture.view)
            drawTexture(draw, texture, pos.x, pos.y, end.x, end.y);
    }
    draw->PopClipRect();
}

// Each panel's background (where it meets the canvas) and its image.
void drawPanels(const App& app, const Layout& L, const Panels& panels, const Original& original,
                ImDrawList* draw) {
    const bool checker = app.background <= 0 || app.background >= kBackgroundCount;
    for (int32_t i = 0; i < L.n; ++i) {
        const float x0 = L.x0(i);
        // Cutting the panel down to the canvas first bounds the tile loops below by the canvas
        // size, however large the zoomed panel is.
        const float left = std::max(x0, L.cx), top = std::max(L.oy, L.cy);
        const float right = std::min(x0 + L.panelWidth(), L.cx + L.cw);
        const float bottom = std::min(L.oy + L.panelHeight(), L.cy + L.ch);
        if (left < right && top < bottom) {
            if (!checker) {
                draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                                    kBackgroundColors[app.background]);
            } else if (app.checkerTexture.view) {
                // 64-pixel screen tiles keep the squares 8 pixels at any zoom.
                for (float ty = top; ty < bottom; ty += 64.0f) {
                    const float th = std::min(64.0f, bottom - ty);
                    for (float tx = left; tx < right; tx += 64.0f) {
                        // The last tile of a row is cut and its texture range shrinks with it: 20
                        // remaining pixels use 20 / 64 = 0.3125 of the texture, so the squares are
                        // not squeezed.
                        const float tw = std::min(64.0f, right - tx);
                        draw->AddImage(app.checkerTexture.view, ImVec2(tx, ty),
                                       ImVec2(tx + tw, ty + th), ImVec2(0, 0),
                                       ImVec2(tw / 64.0f, th / 64.0f));
                    }
                }
            }
        }
        const ImVec2 pos(x0, L.oy);
        if (panels.compare) {
            // Both stages are drawn at the same position and clipped to opposite sides of the
            // line, so matching pixels line up across it.
            drawStageImage(app, L, original, draw, panels.left, pos, x0, L.splitX);
            drawStageImage(app, L, original, draw, panels.right, pos, L.splitX,
                           x0 + L.panelWidth());
        } else {
            drawStageImage(app, L, original, draw, panels.stages[i], pos, x0, x0 + L.panelWidth());
        }
    }
}

// The pixel grid over the prepared and reduced pixels that meet the canvas.
void drawGrid(const Layout& L, const Panels& panels, ImDrawList* draw) {
    const float z = L.zoom;
    for (int32_t i = 0; i < L.n; ++i) {
        const float x0 = L.x0(i);
        float startX = x0;
        if (panels.compare) {
            // The original's pixels do not follow the prepared grid, so in such a comparison the
            // lines begin at the split; a panel showing only the original is skipped.
            if (panels.left == ImageStage::Original) startX = std::max(L.splitX, x0);
        } else if (panels.stages[i] == ImageStage::Original) {
            continue;
        }
        // Restricts the loops to columns and rows on the canvas. With x0 = -60, the canvas at 100
        // and z = 8, drawing starts at column 20. The added 1 below covers a partly visible last
        // column.
        const int32_t c0 = std::max(0, static_cast<int32_t>((std::max(startX, L.cx) - x0) / z));
        const int32_t c1 = std::min(L.w, static_cast<int32_t>((L.cx + L.cw - x0) / z) + 1);
        const int32_t r0 = std::max(0, static_cast<int32_t>((L.cy - L.oy) / z));
        const int32_t r1 = std::min(L.h, static_cast<int32_t>((L.cy + L.ch - L.oy) / z) + 1);
        const float top = L.oy + static_cast<float>(r0) * z;
        const float bottom = L.oy + static_cast<float>(r1) * z;
        // Inclusive, because a column has a line on both sides; w columns need w + 1 lines.
        for (int32_t c = c0; c <= c1; ++c) {
            const float x = x0 + static_cast<float>(c) * z;
            // Column c0 is rounded down, so its left line can lie before the split or the canvas
            // edge.
            if (x >= startX) draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), kGridLine, 1.0f);
        }
        const float left = std::max(startX, x0 + static_cast<float>(c0) * z);
        const float right = x0 + static_cast<float>(c1) * z;
        for (int32_t r = r0; r <= r1; ++r) {
            const float y = L.oy + static_cast<float>(r) * z;
            draw->AddLine(ImVec2(left, y), ImVec2(right, y), kGridLine, 1.0f);
        }
    }
}

void drawComparisonLine(const Layout& L, ImDrawList* draw) {
    draw->AddLine(ImVec2(L.splitX, std::max(L.oy, L.cy)),
                  ImVec2(L.splitX, std::min(L.oy + L.panelHeight(), L.cy + L.ch)), kAccent, 2.0f);
    draw->AddCircleFilled(
        ImVec2(L.splitX, std::clamp(L.oy + L.panelHeight() / 2, L.cy + 12.0f, L.cy + L.ch - 12.0f)),
        7.0f, kAccent);
}

// The stage labels: above the image when there is room, else below it, else
// inside its top edge.
void drawLabels(const App& app, const Layout& L, const Panels& panels, ImDrawList* draw) {
    const float font = ImGui::GetFontSize();
    // Text height plus 6 pixels towards the image and 6 towards the canvas edge. With a 16-pixel
    // font this needs 28 pixels, and a label above the image starts 22 above it.
    const float need = font + 12.0f;
    float y = 0.0f, inset = 0.0f;
    if (L.oy - L.cy >= need) {
        y = L.oy - font - 6.0f;
    } else if (L.cy + L.ch - (L.oy + L.panelHeight()) >= need) {
        y = L.oy + L.panelHeight() + 6.0f;
    } else {
        y = std::max(L.oy + 6.0f, L.cy + 6.0f);
        inset = 8.0f;
    }
    auto drawLabelBox = [&](float x, const std::string& text) {
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        draw->AddRectFilled(ImVec2(x - 4, y - 2), ImVec2(x + size.x + 4, y + size.y + 2),
                            IM_COL32(0, 0, 0, 150), 3.0f);
        draw->AddText(ImVec2(x, y), IM_COL32(255, 255, 255, 230), text.c_str());
        // Returns the right end of the text, which callers use to keep the next label from
        // overlapping.
        return x + size.x;
    };
    if (panels.compare) {
        const float leftEnd =
            drawLabelBox(std::max(L.ox + inset, L.cx + 8.0f), stageLabel(panels.left, app.result));
        const std::string right = stageLabel(panels.right, app.result);
        const float tw = ImGui::CalcTextSize(right.c_str()).x;
        // Aligns the right label with the nearer of the image's and the canvas's right edge, but
        // keeps it 12 pixels clear of the left one: if the left ends at 180 and alignment asks for
        // 150, it goes to 192.
        drawLabelBox(std::max(std::min(L.cx + L.cw - 8.0f - tw, L.ox + L.panelWidth() - inset - tw),
                              leftEnd + 12.0f),
                     right);
    } else {
        float end = 0.0f;
        for (int32_t i = 0; i < L.n; ++i) {
            float x = std::max(L.x0(i) + inset, L.cx + 8.0f);
            // On narrow panels the previous label can reach past this panel's left edge, so this
            // one is pushed further right.
            if (i > 0) x = std::max(x, end + 12.0f);
            end = drawLabelBox(x, stageLabel(panels.stages[i], app.result));
        }
    }
}

// The importance strokes on every panel, and the brush ring at the mouse.
void drawImportance(const App& app, const Layout& L, bool hovered, ImDrawList* draw) {
    for (int32_t j = 0; j < L.n; ++j) {
        for (const ImportanceCircle& c : app.importance) {
            const ImVec2 centre(
                static_cast<float>(
                    (j * static_cast<double>(L.pitch()) + L.preparedX(c.x)) * L.zoom + L.ox),
                static_cast<float>(L.oy + L.preparedY(c.y) * L.zoom));
            draw->AddCircleFilled(centre, static_cast<float>(c.radius / L.info.scaleX) * L.zoom,
                                  IM_COL32(255, 200, 0, 60));
        }
    }
    if (hovered)
        draw->AddCircle(ImGui::GetIO().MousePos,
                        static_cast<float>(app.brushSize / L.info.scaleX) * L.zoom,
                        IM_COL32(255, 220, 80, 220), 0, 1.5f);
}

// The eyedropper's marker on the hovered pixel and its box with the stage
// name, a swatch and the colour code.
void drawEyedropperReadout(const App& app, const Layout& L, const Panels& panels, const Hover& hv,
                           uint32_t color, ImDrawList* draw) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float mx = mouse.x, my = mouse.y, z = L.zoom;
    // An original pixel has no cell in the prepared grid, so a small ring at the mouse marks it
    // instead of a frame.
    if (hv.stage == ImageStage::Original) {
        draw->AddCircle(mouse, 4.0f, IM_COL32(0, 0, 0, 255), 0, 3.0f);
        draw->AddCircle(mouse, 4.0f, IM_COL32(255, 255, 255, 255), 0, 1.5f);
    } else if (z >= 3.0f) {
        // Repeats the panel calculation of updateHover, because Hover does not keep the panel
        // number; the two have to agree or the frame would appear in another panel.
        const int32_t q =
            panels.compare
                ? 0
                : std::clamp(static_cast<int32_t>(std::floor((mx - L.ox) / z / L.pitch())), 0,
                             L.n - 1);
        const ImVec2 p(L.x0(q) + static_cast<float>(app.hoverX) * z,
                       L.oy + static_cast<float>(app.hoverY) * z);
        draw->AddRect(ImVec2(p.x - 1, p.y - 1), ImVec2(p.x + z + 1, p.y + z + 1),
                      IM_COL32(0, 0, 0, 255), 0.0f, 0, 1.0f);
        draw->AddRect(p, ImVec2(p.x + z, p.y + z), IM_COL32(255, 255, 255, 255), 0.0f, 0, 1.0f);
    }
    const uint32_t alpha = color >> 24;
    const char* name = kStageNames[hv.stage];
    const std::string code = colorCode(color, alpha != 255);
    const float s = 2.0f * ImGui::GetFontSize();
    const ImVec2 nameSize = ImGui::CalcTextSize(name);
    const ImVec2 codeSize = ImGui::CalcTextSize(code.c_str());
    // The 18 is three spaces of 6 pixels: before the swatch, between swatch and text, and after
    // the text. With a 16-pixel font and 80-pixel text the box is 80 + 32 + 18 = 130 wide.
    const float bw = std::max(nameSize.x, codeSize.x) + s + 18.0f;
    const float bh = s + 12.0f;
    float bx = mx + 20.0f, by = my + 20.0f;
    // Moves the box to the other side of the mouse when it would cross the canvas edge, since the
    // clip would cut it off there.
    if (bx + bw > L.cx + L.cw) bx = mx - 20.0f - bw;
    if (by + bh > L.cy + L.ch) by = my - 20.0f - bh;
    draw->AddRectFilled(ImVec2(bx, by), ImVec2(bx + bw, by + bh), IM_COL32(20, 22, 28, 235), 4.0f);
    draw->AddRect(ImVec2(bx, by), ImVec2(bx + bw, by + bh), IM_COL32(255, 210, 80, 200), 4.0f, 0,
                  1.0f);
    const ImVec2 swatch(bx + 6.0f, by + 6.0f);
    const ImVec2 swatchEnd(swatch.x + s, swatch.y + s);
    // Drawn before the colour, so that a translucent colour lets the squares show through.
    if (alpha != 255 && app.checkerTexture.view)
        draw->AddImage(app.checkerTexture.view, swatch, swatchEnd, ImVec2(0, 0),
                       ImVec2(s / 64.0f, s / 64.0f));
    draw->AddRectFilled(swatch, swatchEnd, color);
    draw->AddRect(swatch, swatchEnd, IM_COL32(255, 255, 255, 120), 0.0f, 0, 1.0f);
    draw->AddText(ImVec2(swatchEnd.x + 6.0f, by + 6.0f), IM_COL32(255, 210, 80, 255), name);
    draw->AddText(ImVec2(swatchEnd.x + 6.0f, swatchEnd.y - codeSize.y),
                  IM_COL32(235, 235, 235, 255), code.c_str());
}

void drawSeeds(const App& app, const Layout& L, ImDrawList* draw) {
    const std::vector<int32_t>& seeds = app.prep.seeds;
    // Reads pairs; testing k + 1 skips an unpaired last number. The 0.5 centres the ring on the
    // pixel: seed 10 at zoom 4 with ox = 200 gives 242. L.ox is enough because the background view
    // has one panel.
    for (size_t k = 0; k + 1 < seeds.size(); k += 2)
        draw->AddCircle(ImVec2(L.ox + (static_cast<float>(seeds[k]) + 0.5f) * L.zoom,
                               L.oy + (static_cast<float>(seeds[k + 1]) + 0.5f) * L.zoom),
                        6.0f, IM_COL32(255, 60, 60, 255), 0, 2.0f);
}

}  // namespace

const char* App::canvasPlaceholder() const {
    // Videos are decided first and do not reach the checks on source and failed jobs below.
    if (video) {
        if (!videoLoaded) return "動画を読み込み中...";
        return videoWorking() ? "処理中..." : "";
    }
    if (!source) return "画像・動画をドラッグ＆ドロップ、または「ファイル → 開く」";
    // Job number 0 stands for no failure. Only a failure of the latest job counts: if job 7 failed
    // and the latest is 8, the text still says that work is in progress.
    const bool failed = failedJobId != 0 && failedJobId == worker.latestJobId.load();
    // A failure with no newer change leaves the canvas blank; once the settings are dirty, the
    // progress text returns.
    return failed && !dirty ? "" : "処理中...";
}

void App::drawCanvas() {
    // Taken before the toolbar is drawn, so that its height, which varies as it wraps, can be
    // subtracted below.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Panels panels = panelsOf(view, hasResult && result.afterBackground != nullptr);
    // The background panel view: view 4 with an after-background image.
    const bool backgroundPanel =
        !panels.compare && panels.count == 1 && panels.stages[0] == ImageStage::AfterBackground;
    drawToolbar(*this, panels);

    // The canvas item.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // An available height of 600 and a toolbar of 40 leave 560. The minimum of 10 keeps the size
    // positive, which InvisibleButton requires.
    const ImVec2 size(std::max(avail.x, 10.0f), std::max(avail.y - (pos.y - start.y), 10.0f));
    ImGui::InvisibleButton("##img", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    // These queries refer to the item submitted last, so they must directly follow the button.
    const bool hovered = ImGui::IsItemHovered();
    const bool activated = ImGui::IsItemActivated();
    const bool active = ImGui::IsItemActive();
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(pos, end, kCanvasFill);
    // Cleared before the early return below, so that a hovered pixel from an earlier frame does
    // not outlive its image.
    hoverValid = false;
    origHoverValid = false;

    // Sets the panel size for the whole layout. Every view except the one with the removed
    // background uses the prepared image's dimensions, including the original, which is scaled
    // onto them.
    const vl::Image8* panelImage =
        backgroundPanel ? result.afterBackground.get() : result.prepped.get();
    // Layout divides by sizes taken from this image, so it has to have a positive width and
    // height. A pending fitRequested survives this return and is carried out when an image is
    // available.
    if (!hasResult || !panelImage || panelImage->width <= 0 || panelImage->height <= 0) {
        const char* text = canvasPlaceholder();
        const ImVec2 textSize = ImGui::CalcTextSize(text);
        draw->AddText(ImVec2(pos.x + (size.x - textSize.x) / 2, pos.y + (size.y - textSize.y) / 2),
                      IM_COL32(200, 200, 200, 255), text);
        return;
    }

    Layout L;
    L.cx = pos.x;
    L.cy = pos.y;
    L.cw = size.x;
    L.ch = size.y;
    L.w = panelImage->width;
    L.h = panelImage->height;
    L.n = panels.count;
    L.gap = panelGap(L.w, L.n);
    // Gaps lie only between panels: three of 240 with gaps of 10 make 740.
    const int32_t totalWidth = L.n * L.w + (L.n - 1) * L.gap;
    L.W = static_cast<float>(totalWidth);
    L.info = result.prepInfo;
    const Original original = originalOf(*this);

    // Runs before place, so a fit requested in the toolbar already applies to this frame.
    if (fitRequested) {
        zoom = fitZoom(L.cw, L.ch, totalWidth, L.h);
        panX = panY = 0.0f;
        fitRequested = false;
    }
    L.place(*this);
    handleViewInput(*this, L, panels, hovered, activated, active);
    Hover hv;
    // Comes after the view input, so the pixel is looked up at the new zoom and pan, and a tool
    // that was just ended no longer acts. Running before the drawing makes a new stroke or seed
    // visible at once.
    if (hovered) {
        hv = updateHover(*this, L, panels, original);
        useTool(*this, L, hv, backgroundPanel);
    }

    draw->PushClipRect(pos, end, true);
    drawPanels(*this, L, panels, original, draw);
    // Grid lines are drawn from zoom 8 upwards; on smaller pixels they would hide much of the
    // picture.
    if (grid && zoom >= 8.0f) drawGrid(L, panels, draw);
    if (panels.compare) drawComparisonLine(L, draw);
    if (panels.compare || L.n >= 2) drawLabels(*this, L, panels, draw);
    const bool brush = tool == CanvasTool::ImportancePaint || tool == CanvasTool::ImportanceErase;
    if (brush && !backgroundPanel) drawImportance(*this, L, hovered, draw);
    uint32_t picked = 0;
    // The tool is tested again because a pick earlier in this frame may have switched it off.
    // hoveredColor also guarantees that hv.stage is a valid index for the readout.
    if (hovered && tool == CanvasTool::Eyedropper && hoveredColor(*this, L, hv, picked))
        drawEyedropperReadout(*this, L, panels, hv, picked, draw);
    if (backgroundPanel) drawSeeds(*this, L, draw);
    draw->PopClipRect();
}
