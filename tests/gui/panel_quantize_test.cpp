// The colour-reduction section driven headlessly: each control edits its
// setting and marks the document dirty, tools and the brush mark nothing,
// controls show by mode and value, values the engine clamps show clamped,
// the fixed-colour rows work with the colour editor, and the two buttons
// that ask first are disabled while there is nothing to do.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "panel_driver.h"
#include "video_worker.h"

namespace {

// Members are initialised in declaration order and the last two read `d`, so `d` must come first.
// GoogleTest builds a new fixture, and with it a new App, for each test; inside a test the App is
// shared by all table rows.
struct QuantizePanel : ::testing::Test {
    PanelDriver d;
    App& app = d.app;
    WidgetId w = d.window();

    void SetUp() override {
        d.panel = [this] { app.drawQuantizePanel(); };
        d.frames(2);
    }
    // Puts back the state that the table rows change, so that a row does not depend on the one
    // before it. brushSize, status and eyedropperTarget are left as they are: a test that relies
    // on one of them sets it itself or starts from the fixture's fresh App.
    void reset() {
        app.options = vl::Options();
        app.direct = false;
        app.directPreset = 1;
        app.bits = 0;
        app.tool = 0;
        app.importance.clear();
        app.externalPalette.reset();
        app.editorOpen = false;
        app.hasResult = false;
        app.result = Result();
    }
    // A shown palette result: transparent at 0, then red, green and blue.
    void giveResult(bool direct = false) {
        // Even with `direct` set the palette is filled in, so a panel that treats the two kinds of
        // result differently must do so by the flag and not by an empty palette.
        app.result = Result();
        app.result.direct = direct;
        app.result.indexed.palette.colors = {0x00000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
        app.result.indexed.palette.transparentIndex = 0;
        app.hasResult = true;
    }
};

bool near(float a, float b) {
    return std::fabs(a - b) < 1e-6f;
}

TEST_F(QuantizePanel, EachControlEditsItsSettingAndMarksDirty) {
    // Rows without a set-up start from the defaults of vl::Options and expect one step away from
    // them, such as 81 for quality, so changing a default changes the numbers here. Rows that
    // start out of range follow the clamp: 999 colours show as 256 and a step left stores 255; a
    // minimum distance of 0.5 shows as 15 and a step left stores 0.14.
    const ControlCase cases[] = {
        {"direct mode", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "ビット深度だけ削減"); },
         [](const App& a) { return a.direct; }},
        {"palette mode", [](App& a) { a.direct = true; },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "パレット"); },
         [](const App& a) { return !a.direct; }},
        {"direct format: row 3 is RGBA4444", [](App& a) { a.direct = true; },
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "形式", 3, "RGBA4444"); },
         [](const App& a) { return a.directPreset == 4; }},
        {"colour count", [](App& a) { a.options.colors = 16; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "色数"); },
         [](const App& a) { return a.options.colors == 17; }},
        {"a colour count above 256 shows as 256", [](App& a) { a.options.colors = 999; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "色数", -1); },
         [](const App& a) { return a.options.colors == 255; }},
        {"quick colour count", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "32##c"); },
         [](const App& a) { return a.options.colors == 32; }},
        {"dropping the external palette",
         [](App& a) {
             // An empty palette is enough here, since what the row needs is a pointer that is set;
             // the release button is shown while there is one.
             a.externalPalette = std::make_shared<vl::Palette>();
             a.externalPaletteName = "retro.act";
         },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "解除"); },
         [](const App& a) { return !a.externalPalette; }},
        {"palette format", nullptr,
         [](PanelDriver& d, const WidgetId& w) {
             // The row's text is hashed into its id together with its number, so number and label
             // must both match the panel's list exactly.
             d.choose(w / "パレット形式", 2, "RGB555（SFC/GBA/DS）");
         },
         [](const App& a) { return a.bits == 2; }},
        {"order", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "並び順", 2, "色相順"); },
         [](const App& a) { return a.options.order == 2; }},
        {"quality", nullptr, [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "画質"); },
         [](const App& a) { return a.options.quality == 81; }},
        {"small-colour protection", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "小さな色の保護"); },
         [](const App& a) { return near(a.options.detail, 0.51f); }},
        {"lightness against hue", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "明度↔色相", -1); },
         [](const App& a) { return near(a.options.balance, -0.01f); }},
        {"flat areas first", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "平坦部を優先"); },
         [](const App& a) { return near(a.options.smooth, 0.01f); }},
        {"near colours, in hundredths", [](App& a) { a.options.minDistance = 0.05f; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "近い色をまとめる"); },
         [](const App& a) { return near(a.options.minDistance, 0.06f); }},
        {"a minimum distance above 0.15 shows as 15", [](App& a) { a.options.minDistance = 0.5f; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "近い色をまとめる", -1); },
         [](const App& a) { return near(a.options.minDistance, 0.14f); }},
        {"clearing the importance map",
         [](App& a) {
             // Two circles, so that a button removing just the last one would fail the check.
             a.importance = {{1, 2, 3}, {4, 5, 6}};
         },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "全消去##imp"); },
         [](const App& a) { return a.importance.empty(); }},
        {"a slot typed above 255 is clamped",
         [](App& a) {
             // The rows of the list push their position as an integer, so `w / 0` leads to the
             // first colour's controls. Typing 300 must store 255, the highest slot.
             a.options.fixedColors = {{0xFF112233u, -1}};
         },
         [](PanelDriver& d, const WidgetId& w) { d.typeInt(w / 0 / "番号", "300"); },
         [](const App& a) { return a.options.fixedColors[0].index == 255; }},
        {"a slot typed below -1 is clamped",
         [](App& a) {
             // It starts at slot 4 so that the change shows. The lowest value is -1, which stands
             // for any slot, and so -5 ends there.
             a.options.fixedColors = {{0xFF112233u, 4}};
         },
         [](PanelDriver& d, const WidgetId& w) { d.typeInt(w / 0 / "番号", "-5"); },
         [](const App& a) { return a.options.fixedColors[0].index == -1; }},
        {"deleting a fixed colour",
         [](App& a) {
             // The two colours differ, so the one that is left tells which row was deleted.
             a.options.fixedColors = {{0xFF112233u, -1}, {0xFF445566u, 2}};
         },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / 0 / "削除"); },
         [](const App& a) {
             // The size is tested first: the && then keeps element 0 from being read when the list
             // is empty.
             return a.options.fixedColors.size() == 1 &&
                    a.options.fixedColors[0].rgba == 0xFF445566u;
         }},
        {"adding opaque black at any slot", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "追加"); },
         [](const App& a) {
             // The colour is compared with all four bytes, since black without the 0xFF on top
             // would be a transparent one.
             return a.options.fixedColors.size() == 1 &&
                    a.options.fixedColors[0].rgba == 0xFF000000u &&
                    a.options.fixedColors[0].index == -1;
         }},
        {"alpha mode", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "透明度", 1, "2値（抜き色のみ）"); },
         [](const App& a) { return a.options.alphaMode == 1; }},
        {"alpha threshold (binary)", [](App& a) { a.options.alphaMode = 1; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "しきい値"); },
         [](const App& a) { return a.options.alphaThreshold == 129; }},
        {"alpha snap (full)", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "完全透明/不透明の幅"); },
         [](const App& a) { return a.options.alphaSnap == 9; }},
        {"alpha priority (full)", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "アルファ優先度"); },
         [](const App& a) { return near(a.options.alphaPriority, 0.51f); }},
        {"alpha dithering (full)", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "アルファもディザ"); },
         [](const App& a) { return a.options.ditherAlpha; }},
        {"transparent entry last", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "透明色の位置", 1, "末尾"); },
         [](const App& a) { return !a.options.transparentFirst; }},
        {"transparent entry reserved", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "透明色を常に確保"); },
         [](const App& a) { return a.options.reserveTransparent; }},
        {"dither method", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "方式", 10, "パターン Bayer 4×4"); },
         [](const App& a) { return a.options.dither == 10; }},
        {"dither strength", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "強さ", -1); },
         [](const App& a) { return near(a.options.ditherStrength, 0.99f); }},
        {"adaptive dithering", nullptr,
         [](PanelDriver& d, const WidgetId& w) {
             d.activate(w / "適応ディザ（輪郭・ベタ塗りを保護）");
         },
         [](const App& a) { return !a.options.adaptive; }},
        {"serpentine scan", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "蛇行走査"); },
         [](const App& a) { return !a.options.serpentine; }},
    };
    for (const ControlCase& c : cases) {
        // The reset has to come before runControlCase, which applies the row's set-up, draws,
        // clears the dirty mark and then acts. In that order the mark checked at the end comes
        // from the control and not from the preparation.
        reset();
        runControlCase(d, w, c);
    }
}

TEST_F(QuantizePanel, TypedSliderValuesStayInsideTheirRange) {
    // The typed texts are in the slider's units and the lines in the file's: 150 typed for the
    // protection is cut to 100 and saved as 1. For near colours 40 is cut to 15 and saved as
    // 0.150000006, the nearest float to 0.15 written with nine digits. The set-ups bring up
    // sliders that depend on another value, such as the threshold, which needs binary alpha.
    const TypedCase cases[] = {
        {"色数", nullptr, "1", "colors=2", "999", "colors=256"},
        {"画質", nullptr, "-1", "quality=0", "101", "quality=100"},
        {"小さな色の保護", nullptr, "-5", "detail=0", "150", "detail=1"},
        {"明度↔色相", nullptr, "-500", "balance=-1", "500", "balance=1"},
        {"平坦部を優先", nullptr, "-2", "smooth=0", "101", "smooth=1"},
        {"近い色をまとめる", nullptr, "-3", "minDistance=0", "40", "minDistance=0.150000006"},
        {"しきい値", [](App& a) { a.options.alphaMode = 1; }, "0", "alpha.threshold=1", "300",
         "alpha.threshold=255"},
        {"完全透明/不透明の幅", [](App& a) { a.options.alphaMode = 0; }, "-1", "alpha.snap=0", "99",
         "alpha.snap=64"},
        {"アルファ優先度", [](App& a) { a.options.alphaMode = 0; }, "-9", "alpha.priority=0", "300",
         "alpha.priority=1"},
        {"強さ", [](App& a) { a.options.dither = 1; }, "-10", "dither.strength=0", "200",
         "dither.strength=1"},
    };
    for (const TypedCase& c : cases) {
        // runTypedCase types the low text and then the high one on the same App, so the second
        // entry also proves that the slider can leave its lower end.
        reset();
        runTypedCase(d, w, c);
    }

    // The brush is no setting of the file, but it is used the same way.
    reset();
    // The brush slider is hidden while no painting tool is chosen and no circle exists, so a tool
    // is picked before typing into it.
    app.tool = 2;
    d.frames(2);
    d.typeIntoSlider(w / "ブラシ(元画像px)", "1");
    // The brush size is read from the App and not from a settings line. Its range is 2 to 200, so
    // 1 rises to 2 and 900 falls to 200.
    EXPECT_EQ(app.brushSize, 2.0f);
    d.typeIntoSlider(w / "ブラシ(元画像px)", "900");
    EXPECT_EQ(app.brushSize, 200.0f);
}

TEST_F(QuantizePanel, ToolsAndTheBrushSizeMarkNothing) {
    reset();
    d.frames(2);
    // The dirty mark is cleared once here and checked once at the end, so a step anywhere between
    // that set it would fail the test.
    d.clean();
    d.activate(w / "重要領域を塗る");
    EXPECT_EQ(app.tool, 2);
    d.nudge(w / "ブラシ(元画像px)");
    EXPECT_NE(app.brushSize, 24.0f);
    // While the tool is on, the button carries another label and therefore another id, so it has
    // to be addressed by the new text. Pressing it again returns to tool 0.
    d.activate(w / "重要領域: 塗り中");
    EXPECT_EQ(app.tool, 0);
    d.activate(w / "消しゴム");
    EXPECT_EQ(app.tool, 3);
    d.activate(w / "重要領域を塗る");  // another tool replaces the eraser
    EXPECT_EQ(app.tool, 2);

    // Written straight into the options, which leaves the dirty mark alone. The second colour is
    // the one used below, so a row number mistaken for 0 would show.
    app.options.fixedColors = {{0xFF112233u, -1}, {0x80445566u, 7}};
    d.frames(2);
    d.activate(w / 1 / "スポイト");
    EXPECT_EQ(app.tool, 4);
    EXPECT_EQ(app.eyedropperTarget, 1);
    EXPECT_TRUE(d.present(w / 1 / "取得中"));
    // There is one eyedropper target at a time: arming the button that appends moves it from row 1
    // to -1, and the "being picked" label moves along with it.
    d.activate(w / "スポイトで追加");
    EXPECT_EQ(app.eyedropperTarget, -1);
    EXPECT_TRUE(d.present(w / "取得中##add"));

    // A fixed colour's swatch opens the colour editor on it, eyedropper armed.
    app.tool = 0;
    d.frames(2);
    d.activate(w / 1 / "##c");
    EXPECT_TRUE(app.editorOpen);
    EXPECT_TRUE(app.editorFocus);
    EXPECT_EQ(app.editFixedIndex, 1);
    // No palette entry stands behind a colour opened from its row, which -1 records; the fixed
    // colour is known by editFixedIndex instead.
    EXPECT_EQ(app.editPaletteIndex, -1);
    EXPECT_EQ(app.editColor, 0x80445566u);
    EXPECT_EQ(app.editOriginal, 0x80445566u);
    EXPECT_EQ(app.tool, 4);
    EXPECT_EQ(app.eyedropperTarget, -3);
    EXPECT_FALSE(app.dirty);
}

TEST_F(QuantizePanel, ControlsShowAndHideByModeAndValue) {
    struct Visible {
        const char* name;
        std::function<void(App&)> setup;
        // Controls are looked up by their exact label, the part after ## included, so both lists
        // have to follow the panel's wording. An entry in `hidden` whose label has changed would
        // no longer test its control.
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    // The two dither rows 8 and 9 sit on either side of a border: method 8 still offers the
    // serpentine scan and method 9 does not. Likewise the alpha rows run through modes 1, 0 and 2,
    // since each mode brings its own set of controls.
    const Visible cases[] = {
        {"direct mode keeps only the format, alpha and dithering",
         [](App& a) { a.direct = true; },
         {"形式", "透明度", "方式", "強さ"},
         {"色数", "4##c", "既存のパレットで減色...", "パレット形式", "並び順", "画質",
          "小さな色の保護", "明度↔色相", "平坦部を優先", "近い色をまとめる", "重要領域を塗る",
          "追加", "現在の色をすべて追加", "すべてクリア##fixed", "透明色の位置",
          "透明色を常に確保"}},
        {"palette mode",
         nullptr,
         {"色数", "4##c", "256##c", "既存のパレットで減色...", "パレット形式", "重要領域を塗る",
          "消しゴム", "追加", "スポイトで追加", "透明色の位置", "透明色を常に確保"},
         {"形式", "解除", "ブラシ(元画像px)", "全消去##imp"}},
        {"an external palette replaces the import button",
         [](App& a) { a.externalPalette = std::make_shared<vl::Palette>(); },
         {"解除"},
         {"既存のパレットで減色..."}},
        {"binary alpha: threshold only",
         [](App& a) { a.options.alphaMode = 1; },
         {"しきい値", "透明色の位置"},
         {"完全透明/不透明の幅", "アルファ優先度", "アルファもディザ"}},
        {"full alpha",
         nullptr,
         {"完全透明/不透明の幅", "アルファ優先度", "アルファもディザ"},
         {"しきい値"}},
        {"ignored alpha: nothing more, no transparent entry",
         [](App& a) { a.options.alphaMode = 2; },
         {},
         {"しきい値", "完全透明/不透明の幅", "透明色の位置", "透明色を常に確保"}},
        {"no dithering",
         [](App& a) { a.options.dither = 0; },
         {},
         {"強さ", "適応ディザ（輪郭・ベタ塗りを保護）", "蛇行走査"}},
        {"pattern dithering has no serpentine scan",
         [](App& a) { a.options.dither = 9; },
         {"強さ", "適応ディザ（輪郭・ベタ塗りを保護）"},
         {"蛇行走査"}},
        {"error diffusion", [](App& a) { a.options.dither = 8; }, {"蛇行走査"}, {}},
        {"the brush while painting",
         [](App& a) { a.tool = 2; },
         {"ブラシ(元画像px)"},
         {"全消去##imp"}},
        {"the brush while erasing", [](App& a) { a.tool = 3; }, {"ブラシ(元画像px)"}, {}},
        {"the brush and its clear button while circles exist",
         [](App& a) {
             // With tool 0 it is the circle that keeps the brush on show, and with it the button
             // that clears the circles.
             a.importance = {{1, 1, 1}};
         },
         {"ブラシ(元画像px)", "全消去##imp"},
         {}},
    };
    for (const Visible& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // A row without a set-up describes the panel as reset() leaves it.
        if (c.setup) c.setup(app);
        d.frames(2);
        for (const char* label : c.shown)
            EXPECT_TRUE(d.present(w / label)) << label;
        for (const char* label : c.hidden)
            EXPECT_FALSE(d.present(w / label)) << label;
    }
}

TEST_F(QuantizePanel, DeletingAFixedColourKeepsTheEditorOnItsColour) {
    reset();
    // The colours differ in their lowest byte, so the checks can follow a colour by value while
    // its position changes.
    app.options.fixedColors = {{0xFF000001u, -1}, {0xFF000002u, -1}, {0xFF000003u, -1}};
    app.editorOpen = true;
    // The editor is on the third colour. Deleting row 0 moves that colour from position 2 to 1,
    // and an index left at 2 would point past the end of the shortened list.
    app.editFixedIndex = 2;
    app.tool = 4;
    app.eyedropperTarget = -3;
    d.frames(2);
    d.activate(w / 0 / "削除");  // before the edited one: its index moves down
    EXPECT_TRUE(app.editorOpen);
    EXPECT_EQ(app.editFixedIndex, 1);
    EXPECT_EQ(app.options.fixedColors[app.editFixedIndex].rgba, 0xFF000003u);
    // Row 1 now holds the edited colour 0xFF000003, so what remains afterwards is 0xFF000002.
    d.activate(w / 1 / "削除");  // the edited one: the editor and its eyedropper end
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 0);
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, 0xFF000002u);
}

TEST_F(QuantizePanel, AskingButtonsAreDisabledWithNothingToDo) {
    struct Case {
        const char* name;
        // The set-up gets the whole fixture and not just the App, because it may call
        // giveResult().
        std::function<void(QuantizePanel&)> setup;
        // Whether a click on the button must bring up its question, first for adding the palette
        // and then for clearing the fixed colours.
        bool addAll, clearAll;
    };
    const Case cases[] = {
        {"no result, no fixed colours", [](QuantizePanel&) {}, false, false},
        {"a direct result", [](QuantizePanel& t) { t.giveResult(true); }, false, false},
        {"every opaque palette colour is fixed already",
         [](QuantizePanel& t) {
             t.giveResult();
             // These are the three opaque entries of giveResult(). Green sits at slot 3 and not at
             // its palette position 2: a colour counts as fixed by its bytes, whatever its slot.
             // The transparent entry is not missed either, so there is nothing to add.
             t.app.options.fixedColors = {{0xFF0000FFu, -1}, {0xFF00FF00u, 3}, {0xFFFF0000u, -1}};
         },
         false, true},
        {"a palette result with a colour to add", [](QuantizePanel& t) { t.giveResult(); }, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.setup(*this);
        d.frames(2);
        // Clicked with the mouse a disabled button stays inert: no question.
        d.click(w / "現在の色をすべて追加");
        EXPECT_EQ(dialogActive(), c.addAll);
        // Clears a question that the click may have raised and does nothing without one. Left
        // waiting, it would make the next dialogActive() true for the wrong button.
        d.answer(false);
        d.click(w / "すべてクリア##fixed");
        EXPECT_EQ(dialogActive(), c.clearAll);
        d.answer(false);
    }
}

TEST_F(QuantizePanel, AddingThePaletteAsksAndOnOkAddsTheColoursNotFixedYet) {
    reset();
    giveResult();
    // The palette has three opaque colours and one of them is fixed, so the question below must
    // speak of 2.
    app.options.fixedColors = {{0xFF00FF00u, 3}};  // green is fixed already
    // A marker text: if it is still there after Cancel, the refusal wrote no message.
    app.status = "before";
    d.frames(2);
    const std::string question =
        "今のパレットの 2 色を固定色に追加しますか？\n（すでに固定色にある色と透明色は除きます）";

    d.clean();
    d.activate(w / "現在の色をすべて追加");
    // An ASSERT and not an EXPECT, because the next line reads through the pointer.
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), question);
    d.answer(false);
    EXPECT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.status, "before");
    EXPECT_FALSE(app.dirty);

    d.activate(w / "現在の色をすべて追加");
    ASSERT_NE(activeQuestion(), nullptr);
    d.answer(true);
    // One colour was there and two are added behind it, in palette order: red, then blue. They
    // come in at any slot, not tied to the palette position they had.
    ASSERT_EQ(app.options.fixedColors.size(), 3u);
    EXPECT_EQ(app.options.fixedColors[1].rgba, 0xFF0000FFu);
    EXPECT_EQ(app.options.fixedColors[1].index, -1);
    EXPECT_EQ(app.options.fixedColors[2].rgba, 0xFFFF0000u);
    EXPECT_EQ(app.options.fixedColors[2].index, -1);
    EXPECT_EQ(app.status, "2 色を固定色に追加しました");
    EXPECT_TRUE(app.dirty);
}

TEST_F(QuantizePanel, ClearingTheFixedColoursAsksAndOnOkEndsTheirEditorAndEyedropper) {
    struct Case {
        const char* name;
        bool editorOpen;
        // Where the eyedropper's pick goes: -3 to the editor, -1 to a new fixed colour, and 0 or
        // more to the row of that number.
        int target;
        // The tool expected after OK. Targets that lose their colour end the eyedropper, while the
        // one that appends needs no existing colour and stays armed as tool 4.
        int toolAfter;
    };
    const Case cases[] = {
        {"the editor's eyedropper", true, -3, 0},
        {"a row's eyedropper", false, 1, 0},
        {"the eyedropper that appends stays", false, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Three colours, one of them pinned to a slot: the question must count 3, and clearing
        // must take the pinned one too.
        app.options.fixedColors = {{0xFF000001u, -1}, {0xFF000002u, 4}, {0xFF000003u, -1}};
        app.editorOpen = c.editorOpen;
        app.editFixedIndex = 1;
        app.tool = 4;
        app.eyedropperTarget = c.target;
        app.status = "before";
        d.frames(2);
        // Cleared after the set-up frames and before the first question, so the mark still being
        // off after Cancel and set after OK are both the doing of the answers.
        d.clean();

        d.activate(w / "すべてクリア##fixed");
        ASSERT_NE(activeQuestion(), nullptr);
        EXPECT_EQ(*activeQuestion(), "固定色 3 色をすべて削除しますか？");
        d.answer(false);
        EXPECT_EQ(app.options.fixedColors.size(), 3u);
        // Cancel has to leave the editor and the eyedropper as they were, which shows that they
        // end on the answer and not on the press of the button.
        EXPECT_EQ(app.editorOpen, c.editorOpen);
        EXPECT_EQ(app.tool, 4);
        EXPECT_EQ(app.status, "before");
        EXPECT_FALSE(app.dirty);

        d.activate(w / "すべてクリア##fixed");
        d.answer(true);
        EXPECT_TRUE(app.options.fixedColors.empty());
        EXPECT_FALSE(app.editorOpen);
        EXPECT_EQ(app.tool, c.toolAfter);
        EXPECT_EQ(app.status, "固定色をすべて削除しました");
        EXPECT_TRUE(app.dirty);
    }
}

TEST_F(QuantizePanel, WithAVideoTheImportanceToolsAreInert) {
    reset();
    // What counts for the panel here is that app.video is set; the test does not wait for a
    // picture from the clip.
    app.video = std::make_unique<VideoWorker>(std::filesystem::path("vl_missing_clip.mp4"));
    // A circle makes the clear button appear and gives it something to remove, so a click that got
    // through would be seen in the size.
    app.importance = {{1, 2, 3}};
    d.frames(2);
    // These are mouse clicks and not activate(), because a disabled item ignores the mouse, as it
    // does for a user.
    d.click(w / "重要領域を塗る");
    d.click(w / "消しゴム");
    EXPECT_EQ(app.tool, 0);
    d.click(w / "全消去##imp");
    EXPECT_EQ(app.importance.size(), 1u);
    EXPECT_FALSE(app.dirty);

    // The same buttons without a video.
    app.video.reset();
    d.frames(2);
    d.click(w / "重要領域を塗る");
    EXPECT_EQ(app.tool, 2);
    d.click(w / "全消去##imp");
    EXPECT_TRUE(app.importance.empty());
}

}  // namespace
