// The canvas driven through a headless App: fit and wheel zoom, panning and
// the comparison line, the hovered pixel, and the tools (eyedropper,
// background seeds, importance painting and erasing).
#include <gtest/gtest.h>

#include "app_driver.h"

namespace {

constexpr int kLeft = 0, kRight = 1, kMiddle = 2;

// A driver showing `image` as a palette result in `view`, fitted.
struct CanvasFixture : ::testing::Test {
    AppDriver d;
    App& app = d.app;

    void showImage(const vl::Image8& image, int32_t view = ViewMode::ResultOnly) {
        app.view = view;
        d.frames(2);
        d.show(paletteResult(image));
        d.frame();
    }
    // Centre of pixel (x, y) of panel `panel` of `panels`.
    ImVec2 pixel(int panel, float x, float y, int panels = 1) const {
        return d.screenOf(panel, x + 0.5f, y + 0.5f, panels);
    }
};

}  // namespace

TEST_F(CanvasFixture, WithoutAResultNothingIsHandled) {
    d.frames(2);
    const float zoom = app.zoom;
    d.moveTo(d.canvasCentre());
    d.wheel(1.0f);
    d.key('1');
    EXPECT_EQ(app.zoom, zoom);
    EXPECT_FALSE(app.hoverValid);
    EXPECT_TRUE(app.fitRequested);  // kept for the first result
}

TEST_F(CanvasFixture, FitsWhenTheResultArrivesAndOnRequest) {
    showImage(coordinateImage(100, 50));
    const ImRect c = AppDriver::canvasRect();
    EXPECT_FLOAT_EQ(app.zoom, fitZoom(c.GetWidth(), c.GetHeight(), 100, 50));
    EXPECT_FALSE(app.fitRequested);

    // Side by side fits both panels and the gap between them.
    app.view = ViewMode::SideBySide;
    app.fitRequested = true;
    d.frame();
    EXPECT_FLOAT_EQ(app.zoom, fitZoom(c.GetWidth(), c.GetHeight(), 2 * 100 + 4, 50));
    EXPECT_EQ(app.panX, 0.0f);
}

TEST_F(CanvasFixture, TheWheelStepsOnceAFrameAboutTheCursor) {
    showImage(coordinateImage(100, 50));
    const float fitted = app.zoom;
    const ImVec2 s = d.screenOf(0, 30.25f, 20.5f);
    const ImVec2 p(std::floor(s.x), std::floor(s.y));
    d.moveTo(p);
    const ImVec2 under = d.imageOf(p);
    d.wheel(1.0f);
    EXPECT_FLOAT_EQ(app.zoom, zoomStep(fitted, true));
    EXPECT_NEAR(d.imageOf(p).x, under.x, 1e-3f);
    EXPECT_NEAR(d.imageOf(p).y, under.y, 1e-3f);

    const float before = app.zoom;
    d.wheel(5.0f);  // one step whatever the amount
    EXPECT_FLOAT_EQ(app.zoom, zoomStep(before, true));
    d.wheel(-1.0f);
    EXPECT_FLOAT_EQ(app.zoom, before);
    EXPECT_EQ(app.hoverX, 30);
    EXPECT_EQ(app.hoverY, 20);
}

TEST_F(CanvasFixture, KeysFAndOneActOnlyOverTheCanvasWithoutTextFocus) {
    showImage(coordinateImage(100, 50));
    const float fitted = app.zoom;
    app.zoom = 20.0f;
    app.panX = 15.0f;

    d.moveTo(ImVec2(100, 500));  // over the settings column
    d.key('1');
    EXPECT_EQ(app.zoom, 20.0f);

    // A focused text field keeps the keys.
    FocusedField field;
    d.before = [&] { field.draw(); };
    d.frames(2);
    d.moveTo(d.canvasCentre());
    ASSERT_TRUE(d.h.io().WantTextInput);
    d.key('1');
    d.key('F');
    EXPECT_EQ(app.zoom, 20.0f);
    EXPECT_FALSE(app.fitRequested);
    d.before = nullptr;
    d.frames(2);

    d.key('1');
    EXPECT_EQ(app.zoom, 1.0f);
    EXPECT_EQ(app.panX, 0.0f);
    d.key('F');
    EXPECT_FLOAT_EQ(app.zoom, fitted);
}

TEST_F(CanvasFixture, ButtonsPanByToolRules) {
    showImage(coordinateImage(100, 50));
    const ImVec2 a = d.canvasCentre();
    const ImVec2 b(a.x + 30, a.y + 20);

    d.drag(kRight, a, b);  // no tool: the right button pans
    EXPECT_FLOAT_EQ(app.panX, 30.0f);
    EXPECT_FLOAT_EQ(app.panY, 20.0f);
    d.drag(kLeft, b, a);  // and so does the left
    EXPECT_FLOAT_EQ(app.panX, 0.0f);
    EXPECT_FLOAT_EQ(app.panY, 0.0f);

    app.tool = CanvasTool::ImportancePaint;
    d.drag(kMiddle, a, b);  // the middle button pans with a tool too
    EXPECT_FLOAT_EQ(app.panX, 30.0f);
    EXPECT_EQ(app.tool, CanvasTool::ImportancePaint);

    app.tool = CanvasTool::BackgroundSeed;
    d.drag(kLeft, b, a);  // a tool's left button never pans
    EXPECT_FLOAT_EQ(app.panX, 30.0f);
    d.drag(kRight, b, a);  // the right press ends the tool and the drag does not pan
    EXPECT_EQ(app.tool, CanvasTool::None);
    EXPECT_FLOAT_EQ(app.panX, 30.0f);
    EXPECT_FLOAT_EQ(app.panY, 20.0f);
}

TEST_F(CanvasFixture, TheComparisonLineDragsNearItAndPansAwayFromIt) {
    showImage(coordinateImage(100, 50), ViewMode::Compare);
    const ImVec2 line = d.screenOf(0, 50.0f, 25.0f);
    d.drag(kLeft, ImVec2(line.x + 5, line.y), ImVec2(line.x + 5 + 4 * app.zoom, line.y));
    EXPECT_NEAR(app.compareSplit, (50.0f + 5 / app.zoom + 4) / 100.0f, 1e-5f);
    EXPECT_EQ(app.panX, 0.0f);
    EXPECT_FALSE(app.draggingSplit);

    // Beyond 8 pixels of the line the press pans; the line stays where it is.
    const float split = app.compareSplit;
    const ImVec2 far = d.screenOf(0, 100.0f * split, 10.0f);
    d.drag(kLeft, ImVec2(far.x + 12, far.y), ImVec2(far.x + 52, far.y));
    EXPECT_EQ(app.compareSplit, split);
    EXPECT_FLOAT_EQ(app.panX, 40.0f);

    // It is dragged to the image's ends and no further.
    const ImVec2 now = d.screenOf(0, 100.0f * split, 10.0f);
    d.drag(kLeft, ImVec2(now.x - 3, now.y), ImVec2(now.x - 3000, now.y));
    EXPECT_EQ(app.compareSplit, 0.0f);
}

TEST_F(CanvasFixture, HoverFindsThePanelPixelAndNothingInTheGap) {
    // 10 pixels wide side by side: a gap of 2 image pixels.
    showImage(coordinateImage(10, 8), ViewMode::SideBySide);
    struct Case {
        float x, y;  // in panel 0's image coordinates, panels included
        bool valid;
        int32_t hx, hy;
    } cases[] = {
        {3.5f, 2.5f, true, 3, 2},   {10.5f, 2.5f, false, 0, 0}, {11.9f, 2.5f, false, 0, 0},
        {12.1f, 4.5f, true, 0, 4},  {21.9f, 7.9f, true, 9, 7},  {-0.5f, 2.5f, false, 0, 0},
        {22.5f, 2.5f, false, 0, 0}, {5.0f, 8.2f, false, 0, 0},
    };
    for (const Case& c : cases) {
        d.moveTo(d.screenOf(0, c.x, c.y, 2));
        ASSERT_EQ(app.hoverValid, c.valid) << c.x << ", " << c.y;
        if (c.valid) {
            EXPECT_EQ(app.hoverX, c.hx) << c.x;
            EXPECT_EQ(app.hoverY, c.hy) << c.y;
        }
    }
}

TEST_F(CanvasFixture, TheOriginalPanelMapsToSourcePixelsThroughThePrepInfo) {
    app.sourceImage = std::make_shared<vl::Image8>(coordinateImage(24, 20));
    app.view = ViewMode::SideBySideAll;
    d.frames(2);
    Result r = paletteResult(coordinateImage(10, 6));
    r.prepInfo.scaleX = r.prepInfo.scaleY = 2.0;
    r.prepInfo.cropX = 4;
    r.prepInfo.cropY = 2;
    r.prepInfo.marginX = r.prepInfo.marginY = 1;
    d.show(r);
    d.frame();

    // (1 + 3.6) x 2 + 4 = 13.2, (1 + 2.25) x 2 + 2 = 8.5.
    d.moveTo(d.screenOf(0, 3.6f, 2.25f, 3));
    ASSERT_TRUE(app.origHoverValid);
    EXPECT_EQ(app.origHoverX, 13);
    EXPECT_EQ(app.origHoverY, 8);
    EXPECT_EQ(app.origHoverColor, 0xFF000000u | 8u << 8 | 13u);

    // (1 + 9.5) x 2 + 4 = 25 lies right of the 24-pixel source.
    d.moveTo(d.screenOf(0, 9.5f, 2.25f, 3));
    EXPECT_TRUE(app.hoverValid);
    EXPECT_FALSE(app.origHoverValid);

    // The prepared panel has no original pixel.
    d.moveTo(d.screenOf(1, 3.5f, 2.25f, 3));
    EXPECT_TRUE(app.hoverValid);
    EXPECT_FALSE(app.origHoverValid);
}

namespace {

// Prepared pixels opaque grey with red x; reduced ones the same with blue
// 0x80, but column 0 transparent and column 1 half transparent.
Result eyedropperResult() {
    vl::Image8 prepped = coordinateImage(20, 10);
    Result r = paletteResult(prepped);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint32_t& c = r.rgba[size_t(y) * 20 + x];
            c = 0xFF800000u | uint32_t(x);
            if (x == 0) c = 0;
            if (x == 1) c = 0x80800001u;
        }
    return r;
}

}  // namespace

TEST_F(CanvasFixture, TheEyedropperReportsAndStoresByTarget) {
    app.view = ViewMode::SideBySide;
    d.frames(2);
    d.show(eyedropperResult());
    d.frame();
    struct Case {
        int32_t target;
        int panel, x;
        std::vector<vl::FixedColor> fixedBefore;
        std::vector<vl::FixedColor> fixedAfter;
        int32_t toolAfter;
        const char* status;
    } cases[] = {
        {-1,
         0,
         5,
         {},
         {{0xFF000305u, -1}},
         CanvasTool::None,
         "減色前から #050300 を固定色にしました"},
        {-1,
         1,
         5,
         {},
         {{0xFF800005u, -1}},
         CanvasTool::None,
         "減色後から #050080 を固定色にしました"},
        {0,
         1,
         7,
         {{0xFF112233u, 4}},
         {{0xFF800007u, 4}},
         CanvasTool::None,
         "減色後から #070080 を固定色にしました"},
        {3,
         1,
         7,
         {{0xFF112233u, 4}},
         {{0xFF112233u, 4}, {0xFF800007u, -1}},
         CanvasTool::None,
         "減色後から #070080 を固定色にしました"},
        {-1,
         1,
         1,
         {},
         {{0x80800001u, -1}},
         CanvasTool::None,
         "減色後から #01008080 を固定色にしました"},
        {-1, 1, 0, {}, {}, CanvasTool::Eyedropper, "透明な画素なので取得しませんでした"},
    };
    for (const Case& c : cases) {
        app.options.fixedColors = c.fixedBefore;
        app.tool = CanvasTool::Eyedropper;
        app.eyedropperTarget = c.target;
        app.status.clear();
        app.dirty = false;
        d.click(pixel(c.panel, c.x, 3, 2));
        EXPECT_EQ(app.status, c.status) << c.target << " " << c.x;
        EXPECT_EQ(app.tool, c.toolAfter) << c.status;
        ASSERT_EQ(app.options.fixedColors.size(), c.fixedAfter.size()) << c.status;
        for (size_t i = 0; i < c.fixedAfter.size(); ++i) {
            EXPECT_EQ(app.options.fixedColors[i].rgba, c.fixedAfter[i].rgba) << c.status;
            EXPECT_EQ(app.options.fixedColors[i].index, c.fixedAfter[i].index) << c.status;
        }
        EXPECT_EQ(app.dirty, !c.fixedAfter.empty()) << c.status;
    }
}

TEST_F(CanvasFixture, TheEditorsEyedropperSetsTheEditedColourAndStaysOn) {
    app.view = ViewMode::Compare;
    d.frames(2);
    d.show(eyedropperResult());
    d.frame();
    app.tool = CanvasTool::Eyedropper;
    app.eyedropperTarget = -3;
    app.editorOpen = true;
    app.editPaletteIndex = 2;

    d.click(pixel(0, 15, 3));  // right of the line: the result
    EXPECT_EQ(app.editColor, 0xFF80000Fu);
    EXPECT_EQ(app.status, "減色後から #0F0080 を取得しました");
    EXPECT_EQ(app.tool, CanvasTool::Eyedropper);

    d.click(pixel(0, 4, 3));  // left of it: the prepared image
    EXPECT_EQ(app.editColor, 0xFF000304u);
    EXPECT_EQ(app.status, "減色前から #040300 を取得しました");
    EXPECT_EQ(app.tool, CanvasTool::Eyedropper);
}

TEST_F(CanvasFixture, SeedsAreClickedOnlyInTheBackgroundPanel) {
    d.frames(2);
    Result r = paletteResult(coordinateImage(12, 10));
    r.afterBackground = std::make_shared<vl::Image8>(coordinateImage(30, 20));
    d.show(r);
    app.tool = CanvasTool::BackgroundSeed;

    app.view = ViewMode::ResultOnly;
    app.fitRequested = true;
    d.frame();
    d.click(d.screenOf(0, 5.5f, 4.5f));
    EXPECT_TRUE(app.prep.seeds.empty());

    app.view = ViewMode::BackgroundRemoved;  // panels of 30 x 20 now
    app.fitRequested = true;
    d.frame();
    const ImRect c = AppDriver::canvasRect();
    const float ox = c.GetCenter().x - app.zoom * 30 / 2, oy = c.GetCenter().y - app.zoom * 20 / 2;
    d.click(ImVec2(ox + 25.5f * app.zoom, oy + 17.5f * app.zoom));
    EXPECT_EQ(app.prep.seeds, (std::vector<int32_t>{25, 17}));
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.tool, CanvasTool::BackgroundSeed);

    // Without an after-background image view 4 shows the prepared image and
    // takes no seeds.
    app.prep.seeds.clear();
    d.show(paletteResult(coordinateImage(12, 10)));
    d.frame();
    d.click(d.screenOf(0, 5.5f, 4.5f));
    EXPECT_TRUE(app.prep.seeds.empty());
}

TEST_F(CanvasFixture, PaintingSpacesCirclesAndErasingRemovesWhatTheBrushReaches) {
    Result r = paletteResult(coordinateImage(100, 50));
    r.prepInfo.scaleX = r.prepInfo.scaleY = 2.0;  // source pixels are twice as many
    app.view = ViewMode::ResultOnly;
    d.frames(2);
    d.show(r);
    d.frame();
    app.brushSize = 10.0f;  // new circles more than 3 source pixels from the last
    app.tool = CanvasTool::ImportancePaint;

    d.moveTo(d.screenOf(0, 10, 10));
    d.press(kLeft);
    d.frames(5);  // held still: one circle
    // Source pixels within a quarter: the mouse lies on whole screen pixels.
    ASSERT_EQ(app.importance.size(), 1u);
    EXPECT_NEAR(app.importance[0].x, 20.0f, 0.25f);
    EXPECT_NEAR(app.importance[0].y, 20.0f, 0.25f);
    EXPECT_FLOAT_EQ(app.importance[0].radius, 10.0f);
    d.moveTo(d.screenOf(0, 11.25f, 10));  // 2.5 source pixels on
    EXPECT_EQ(app.importance.size(), 1u);
    d.moveTo(d.screenOf(0, 11.75f, 10));  // 3.5
    ASSERT_EQ(app.importance.size(), 2u);
    EXPECT_NEAR(app.importance[1].x, 23.5f, 0.25f);
    d.release(kLeft);
    d.moveTo(d.screenOf(0, 12, 10));  // a new stroke near the last circle adds nothing
    d.press(kLeft);
    d.release(kLeft);
    EXPECT_EQ(app.importance.size(), 2u);

    app.importance = {{20, 20, 10}, {60, 20, 10}, {180, 80, 10}};
    app.tool = CanvasTool::ImportanceErase;
    app.dirty = false;
    d.moveTo(d.screenOf(0, 70, 45));  // (140, 90): nothing within 20
    d.press(kLeft);
    d.release(kLeft);
    EXPECT_EQ(app.importance.size(), 3u);
    EXPECT_FALSE(app.dirty);
    d.moveTo(d.screenOf(0, 19.5f, 10));  // (39, 20): 19 from the first, 21 from the second
    d.press(kLeft);
    EXPECT_TRUE(app.dirty);
    d.release(kLeft);
    ASSERT_EQ(app.importance.size(), 2u);
    EXPECT_EQ(app.importance[0].x, 60.0f);
    EXPECT_EQ(app.importance[1].x, 180.0f);

    // No painting in the background panel view.
    Result withBackground = r;
    withBackground.afterBackground = std::make_shared<vl::Image8>(coordinateImage(100, 50));
    d.show(withBackground);
    app.view = ViewMode::BackgroundRemoved;
    app.tool = CanvasTool::ImportancePaint;
    app.importance.clear();
    d.frame();
    d.click(d.screenOf(0, 50, 25));
    EXPECT_TRUE(app.importance.empty());
}

TEST_F(CanvasFixture, EscapeAndTheRightButtonEndATool) {
    showImage(coordinateImage(20, 10));
    app.tool = CanvasTool::ImportanceErase;
    FocusedField field;  // Escape in a text field is the field's
    d.before = [&] { field.draw(); };
    d.frames(3);
    d.key(GLFW_KEY_ESCAPE);
    EXPECT_EQ(app.tool, CanvasTool::ImportanceErase);
    d.before = nullptr;
    d.frames(2);
    d.moveTo(ImVec2(100, 500));  // otherwise Escape works anywhere
    d.key(GLFW_KEY_ESCAPE);
    EXPECT_EQ(app.tool, CanvasTool::None);

    app.tool = CanvasTool::BackgroundSeed;
    d.click(ImVec2(100, 500), kRight);  // a right click off the canvas does not
    EXPECT_EQ(app.tool, CanvasTool::BackgroundSeed);
    d.click(d.canvasCentre(), kRight);
    EXPECT_EQ(app.tool, CanvasTool::None);
}

TEST(CanvasLabels, StageNamesWithGroupedColourCounts) {
    Result r;
    r.originalColors = 1234567;
    r.preppedColors = 999;
    r.outputColors = 1234;
    EXPECT_EQ(stageLabel(ImageStage::Original, r), "縮小前（1,234,567色）");
    EXPECT_EQ(stageLabel(ImageStage::Prepped, r), "減色前（999色）");
    EXPECT_EQ(stageLabel(ImageStage::Reduced, r), "減色後（1,234色）");
    EXPECT_EQ(stageLabel(ImageStage::AfterBackground, r), "背景除去後（1,234,567色）");
}

namespace {

// The x range of the grid lines drawn in the last frame (their colour is
// the grid's own); empty when none were drawn.
struct Span {
    float min = FLT_MAX, max = -FLT_MAX;
    bool empty() const { return min > max; }
};

Span gridSpan() {
    Span s;
    ImGuiWindow* w = AppDriver::window("##canvas");
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        // Anti-aliased lines fade their edge vertices to alpha 0.
        if ((v.col & 0x00FFFFFFu) == 0 && (v.col >> 24) == 40) {
            s.min = std::min(s.min, v.pos.x);
            s.max = std::max(s.max, v.pos.x);
        }
    }
    return s;
}

}  // namespace

TEST_F(CanvasFixture, TheGridStaysOffTheOriginalAndNeedsZoomEight) {
    app.sourceImage = std::make_shared<vl::Image8>(coordinateImage(20, 10));
    showImage(coordinateImage(20, 10), ViewMode::CompareOriginal);
    ASSERT_GE(app.zoom, 8.0f);
    // View 5: only right of the line, over the result.
    Span s = gridSpan();
    ASSERT_FALSE(s.empty());
    const float line = d.screenOf(0, 10.0f, 0.0f).x;
    // Lines reach up to 2.5 pixels past their position (half a pixel's
    // offset, then the anti-aliased fringe).
    EXPECT_GE(s.min, line - 3.0f);
    EXPECT_NEAR(s.max, d.screenOf(0, 20.0f, 0.0f).x, 3.0f);

    // View 6: over the prepared and reduced panels, not the original.
    app.view = ViewMode::SideBySideAll;
    app.fitRequested = true;
    d.frame();
    app.zoom = 8.0f;
    d.frame();
    s = gridSpan();
    ASSERT_FALSE(s.empty());
    EXPECT_GE(s.min, d.screenOf(1, 0.0f, 0.0f, 3).x - 3.0f);
    EXPECT_NEAR(s.max, d.screenOf(2, 20.0f, 0.0f, 3).x, 3.0f);

    // View 2 below zoom 8, or with the grid off: none.
    app.view = ViewMode::ResultOnly;
    app.zoom = 7.9f;
    d.frame();
    EXPECT_TRUE(gridSpan().empty());
    app.zoom = 8.0f;
    app.grid = false;
    d.frame();
    EXPECT_TRUE(gridSpan().empty());
}
