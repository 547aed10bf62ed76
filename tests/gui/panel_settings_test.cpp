// The settings column driven headlessly: every control edits the setting it
// names and marks the document dirty (the output format never does), the
// sections show and hide their controls by mode, and the seed tool switches
// the view.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "io_fixture.h"
#include "panel_driver.h"
#include "settings_text.h"
#include "video_worker.h"

namespace {

// Headless frames draw the settings panel over a real App, and the tests operate it by widget id
// and then read the App's fields back. Two fixtures share the pattern: one starts from default
// options for the controls and sections, the other adds a scratch config folder so that presets
// can be saved, listed and deleted on disk. In both, the fixture hands the driver a callback that
// draws the panel, a test changes state, runs frames where it queries widgets directly, and then
// acts or checks. Tables of cases cover the controls, reusing one App, so their loops or setups
// must put the needed mode in place. Overwriting and deleting presets also pass through a question
// that the test answers.
struct SettingsPanel : ::testing::Test {
    PanelDriver d;
    // Members are initialised in the order they are declared, so `d` has to stay above `app` and
    // `w`, which are both taken from it.
    App& app = d.app;
    WidgetId w = d.window();

    void SetUp() override {
        d.panel = [this] { app.drawSettingsPanel(); };
        app.prep = vl::PrepOptions();
        // Mode 1 is automatic removal. It keeps the key controls on the panel, which mode 0 hides,
        // so a case without a setup can still reach them.
        app.prep.bgMode = 1;
        app.sizeMode = 0;
        d.frames(2);
    }
    // A shown result whose background removal (mode `applied`) left an
    // after-background image.
    void giveResult(uint8_t applied) {
        // The images stay empty: the tests depend on whether the pointers are set, not on pixels.
        app.result.prepped = std::make_shared<vl::Image8>();
        app.result.afterBackground = std::make_shared<vl::Image8>();
        app.result.prepInfo.backgroundMode = applied;
        app.result.prepInfo.keyColor = 0xFF00FF00u;
        app.hasResult = true;
    }
};

TEST_F(SettingsPanel, EachPreProcessingControlEditsItsSettingAndMarksDirty) {
    // A case holds a name, an optional setup, the action on the panel and the check. Sliders work
    // in whole steps of what they show, not of what they store. Tolerance and softness show
    // percent of 0.5, so one step is 0.005: a stored 0.125 is shown as 25 and 0.105 as 21. Despill
    // shows percent of 1, so one step down from 1 gives 0.99.
    const ControlCase cases[] = {
        {"background mode", nullptr,
         [](PanelDriver& d, const WidgetId& w) {
             d.choose(w / "背景除去", 3, "単色背景（外周から塗りつぶし）");
         },
         [](const App& a) { return a.prep.bgMode == 3; }},
        {"automatic key", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "キー色を外周から自動検出"); },
         [](const App& a) { return !a.prep.autoKey; }},
        {"tolerance, shown in percent of 0.5", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "許容値"); },
         [](const App& a) { return std::fabs(a.prep.tolerance - 0.125f) < 1e-6f; }},
        {"softness (flood fill)", [](App& a) { a.prep.bgMode = 3; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "境界のぼかし"); },
         [](const App& a) { return std::fabs(a.prep.softness - 0.105f) < 1e-6f; }},
        {"edge width (chroma key)", [](App& a) { a.prep.bgMode = 2; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "縁の幅(px)"); },
         [](const App& a) { return a.prep.edge == 4; }},
        {"despill (chroma key)", [](App& a) { a.prep.bgMode = 2; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "かぶり除去", -1); },
         [](const App& a) { return std::fabs(a.prep.despill - 0.99f) < 1e-6f; }},
        {"trim", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "余白を切り詰める"); },
         [](const App& a) { return a.prep.trim; }},
        {"margin typed above 64 is clamped", [](App& a) { a.prep.trim = true; },
         [](PanelDriver& d, const WidgetId& w) { d.typeInt(w / "周囲(px)", "100"); },
         [](const App& a) { return a.prep.margin == 64; }},
        {"size mode", nullptr,
         [](PanelDriver& d, const WidgetId& w) { d.choose(w / "縮小", 3, "倍率（%）"); },
         [](const App& a) { return a.sizeMode == 3; }},
        {"size typed as 0 is clamped to 1", [](App& a) { a.sizeMode = 1; },
         [](PanelDriver& d, const WidgetId& w) { d.typeInt(w / "サイズ(px)", "0"); },
         [](const App& a) { return a.sizeValue == 1; }},
        {"quick size", [](App& a) { a.sizeMode = 2; },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "192##q6"); },
         [](const App& a) { return a.sizeValue == 192; }},
        {"resize filter", [](App& a) { a.sizeMode = 1; },
         [](PanelDriver& d, const WidgetId& w) {
             d.choose(w / "フィルタ", 0, "ニアレストネイバー");
         },
         [](const App& a) { return a.prep.resize.filter == 0; }},
        {"linear light", [](App& a) { a.sizeMode = 1; },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "リニア光で縮小"); },
         [](const App& a) { return a.prep.resize.linear; }},
        {"sharpen", [](App& a) { a.sizeMode = 1; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "シャープ"); },
         [](const App& a) { return std::fabs(a.prep.resize.sharpen - 0.01f) < 1e-6f; }},
        {"outline keeping", [](App& a) { a.sizeMode = 1; },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "線を残す"); },
         [](const App& a) { return std::fabs(a.prep.resize.lines - 0.01f) < 1e-6f; }},
        {"outline threshold: 0.12 shows 24, one step more stores 0.125",
         [](App& a) {
             // Two conditions are needed before the threshold slider is drawn: a resize mode other
             // than 0 and an outline strength above 0. The slider shows percent of 0.5, so 0.12 /
             // 0.5 is 24, and the next step, 25, is stored as 25% of 0.5 = 0.125.
             a.sizeMode = 1;
             a.prep.resize.lines = 0.4f;
         },
         [](PanelDriver& d, const WidgetId& w) { d.nudge(w / "線の判定"); },
         [](const App& a) { return std::fabs(a.prep.resize.lineContrast - 0.125f) < 1e-6f; }},
        {"undo the last seed point of three", [](App& a) { a.prep.seeds = {1, 2, 3, 4, 5, 6}; },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "元に戻す"); },
         [](const App& a) {
             // Seeds are a flat list with two numbers to a point. Undo therefore has to drop a
             // pair: six values become four, and removing a single value would leave half a point.
             return a.prep.seeds == std::vector<int32_t>{1, 2, 3, 4};
         }},
        {"clear the seed points", [](App& a) { a.prep.seeds = {1, 2, 3, 4, 5, 6}; },
         [](PanelDriver& d, const WidgetId& w) { d.activate(w / "全消去##seeds"); },
         [](const App& a) { return a.prep.seeds.empty(); }},
    };
    for (const ControlCase& c : cases) {
        // The cases share one App, so the options go back to a known start before each one.
        // Without this a mode set by one case would decide which controls the next one finds. The
        // size of 128 differs from both sizes the cases expect, 192 and 1, so those checks need a
        // real edit.
        app.prep = vl::PrepOptions();
        app.prep.bgMode = 1;
        app.sizeMode = 0;
        app.sizeValue = 128;
        runControlCase(d, w, c);
    }
}

// Setup changes the App's fields directly, not through the controls, so these cases test which
// widgets are drawn for a given state, separately from whether the controls can reach that state.
TEST_F(SettingsPanel, ControlsShowAndHideByModeAsTheSectionsSay) {
    struct Visible {
        const char* name;
        std::function<void(App&)> setup;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const Visible cases[] = {
        {"no background removal",
         [](App& a) { a.prep.bgMode = 0; },
         {"余白を切り詰める", "縮小"},
         {"キー色を外周から自動検出", "許容値", "囲まれた背景を消す..."}},
        {"chroma key",
         [](App& a) { a.prep.bgMode = 2; },
         {"許容値", "縁の幅(px)", "かぶり除去"},
         {"境界のぼかし"}},
        {"flood fill",
         [](App& a) { a.prep.bgMode = 3; },
         {"許容値", "境界のぼかし"},
         {"縁の幅(px)", "かぶり除去"}},
        {"the automatic key hides the key colour",
         [](App& a) { a.prep.autoKey = true; },
         {},
         {"キー色"}},
        {"no seed points: no count and no undo",
         [](App& a) { a.prep.seeds.clear(); },
         {"囲まれた背景を消す..."},
         {"元に戻す", "全消去##seeds"}},
        {"no trim: no margin", [](App& a) { a.prep.trim = false; }, {}, {"周囲(px)"}},
        {"no resize hides the resize settings",
         [](App& a) { a.sizeMode = 0; },
         {},
         {"サイズ(px)", "倍率(%)", "フィルタ", "リニア光で縮小", "シャープ", "線を残す"}},
        {"percent: its own label, no quick sizes",
         [](App& a) { a.sizeMode = 3; },
         {"倍率(%)", "フィルタ"},
         {"サイズ(px)", "32##q0", "256##q7"}},
        {"target height: quick sizes",
         [](App& a) { a.sizeMode = 1; },
         {"サイズ(px)", "32##q0", "256##q7"},
         {"線の判定"}},
        {"outline threshold only with outlines",
         [](App& a) {
             a.sizeMode = 1;
             a.prep.resize.lines = 0.3f;
         },
         {"線の判定"},
         {}},
        {"the animation section needs a video", nullptr, {}, {"チラつき抑制"}},
    };
    for (const Visible& c : cases) {
        SCOPED_TRACE(c.name);
        app.prep = vl::PrepOptions();
        app.prep.bgMode = 1;
        app.sizeMode = 0;
        // The animation case has no setup, and calling an empty std::function would throw.
        if (c.setup) c.setup(app);
        // An immediate-mode panel has no widgets until it is drawn, so frames must run between
        // changing the state and asking what is present.
        d.frames(2);
        for (const char* label : c.shown)
            EXPECT_TRUE(d.present(w / label)) << label;
        for (const char* label : c.hidden)
            EXPECT_FALSE(d.present(w / label)) << label;
    }
    // The key colour's swatch lives inside its colour edit.
    app.prep.autoKey = false;
    // The state left by the last case still applies here: automatic mode with no setup of its own.
    // Turning off the automatic key is the one change needed to bring out the swatch.
    d.frames(2);
    EXPECT_TRUE(d.present(w / "キー色" / "##ColorButton"));
}

TEST_F(SettingsPanel, AutomaticRemovalThatFoundNothingReplacesTheKeyGroup) {
    // The mode chosen in the options stays automatic throughout; what changes is the mode the
    // result says was applied. With 0 the key controls and the applied-mode line are gone, with 2
    // both are back.
    giveResult(0);
    d.frames(2);
    EXPECT_FALSE(d.present(w / "キー色を外周から自動検出"));
    EXPECT_FALSE(d.present(w / "##key"));
    giveResult(2);  // the automatic detection chose chroma key
    d.frames(2);
    EXPECT_TRUE(d.present(w / "キー色を外周から自動検出"));
    EXPECT_TRUE(d.present(w / "##key"));
}

// Starting the tool moves to view 4 and asks for a fit, but only if the result has an
// after-background image. The change of background colour doesn't depend on that image: in the
// last case the view stays at 2 while background 0 still becomes 1. Backgrounds 3 and 5 are kept.
TEST_F(SettingsPanel, TheSeedToolSwitchesToTheBackgroundViewWithoutMarkingDirty) {
    struct Case {
        const char* name;
        bool afterBackground;
        int background;
        int tool;
        int view, expectBackground;
    };
    const Case cases[] = {
        {"checker becomes dark grey", true, 0, 0, 4, 1},
        {"white becomes dark grey", true, 2, 0, 4, 1},
        {"black stays", true, 3, 0, 4, 3},
        {"from another tool", true, 5, 2, 4, 5},
        {"no after-background image: the view stays", false, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is rebuilt for each case because a case may remove the after-background
        // image, and the next one must not inherit that.
        giveResult(3);
        if (!c.afterBackground) app.result.afterBackground.reset();
        app.view = 2;
        app.fitRequested = false;
        app.background = c.background;
        app.tool = c.tool;
        d.frames(2);
        // The dirty flag is cleared after the frames and right before the click, so the checks
        // below see just what the seed button did.
        d.clean();
        d.activate(w / "囲まれた背景を消す...");
        EXPECT_EQ(app.tool, 1);
        EXPECT_EQ(app.view, c.view);
        EXPECT_EQ(app.fitRequested, c.afterBackground);
        EXPECT_EQ(app.background, c.expectBackground);
        EXPECT_FALSE(app.dirty);
        // The button carries another label while the tool is active, so the second click has to
        // look for that one. It sets the tool to 0, not to the tool used before: the case that
        // starts from tool 2 ends at 0 as well. The view is not switched back.
        d.activate(w / "囲まれた背景を消す: クリック中");
        EXPECT_EQ(app.tool, 0);
        EXPECT_EQ(app.view, c.view);
        EXPECT_FALSE(app.dirty);
    }
}

TEST_F(SettingsPanel, TheOutputFormatSectionEditsWithoutMarkingDirty) {
    d.activate(w / "保存形式");  // closed by default
    // The rest of the test works on controls inside this section, so it stops here if the section
    // did not open.
    ASSERT_TRUE(d.present(w / "形式##out"));

    app.output.bitDepth = 4;  // from a settings file: shown as automatic
    // The number passed to choose() is the row in the list, not the value stored. Row 1 stores a
    // depth of 8 here, and in the padding list below rows 1 and 2 store 16 and 256.
    d.choose(w / "ビット深度", 1, "8bit 固定");
    EXPECT_EQ(app.output.bitDepth, 8);
    d.choose(w / "ビット深度", 0, "自動（色数に合わせて最小）");
    EXPECT_EQ(app.output.bitDepth, 0);
    app.output.pad = 64;
    d.choose(w / "パレットを埋める", 2, "256色分");
    EXPECT_EQ(app.output.pad, 256);
    d.choose(w / "パレットを埋める", 1, "16色分");
    EXPECT_EQ(app.output.pad, 16);
    EXPECT_TRUE(d.present(w / "透明色のRGB" / "##ColorButton"));

    // Format 3 has no use for the palette settings, so depth, padding and the transparent colour
    // must disappear while the save button remains.
    d.choose(w / "形式##out", 3, "PNG（32bit RGBA）");
    EXPECT_EQ(app.output.format, 3);
    EXPECT_FALSE(d.present(w / "ビット深度"));
    EXPECT_FALSE(d.present(w / "パレットを埋める"));
    EXPECT_FALSE(d.present(w / "透明色のRGB" / "##ColorButton"));
    EXPECT_TRUE(d.present(w / "保存..."));
    // One check at the end covers all the edits above, because nothing in between clears the flag.
    EXPECT_FALSE(app.dirty);
}

TEST_F(SettingsPanel, TypedSliderValuesStayInsideTheirRange) {
    // A case gives the slider's label, an optional setup, then a text below the range and one
    // above it, each followed by the settings line expected. The line holds the stored value, not
    // the shown one: 500 typed for the tolerance is held at 100 percent, which is stored as 0.5.
    // The edge width is in pixels and ends at 8.
    const TypedCase cases[] = {
        {"許容値", nullptr, "-20", "key.tolerance=0", "500", "key.tolerance=0.5"},
        {"境界のぼかし", [](App& a) { a.prep.bgMode = 3; }, "-1", "key.softness=0", "101",
         "key.softness=0.5"},
        {"縁の幅(px)", [](App& a) { a.prep.bgMode = 2; }, "-3", "key.edge=0", "99", "key.edge=8"},
        {"かぶり除去", [](App& a) { a.prep.bgMode = 2; }, "-5", "key.despill=0", "300",
         "key.despill=1"},
        {"シャープ", [](App& a) { a.sizeMode = 1; }, "-1", "resize.sharpen=0", "250",
         "resize.sharpen=1"},
        {"線を残す", [](App& a) { a.sizeMode = 1; }, "-7", "resize.lines=0", "101",
         "resize.lines=1"},
        {"線の判定",
         [](App& a) {
             a.sizeMode = 1;
             a.prep.resize.lines = 0.4f;
         },
         "-1", "resize.lineContrast=0", "180", "resize.lineContrast=0.5"},
    };
    // This loop resets nothing itself, so a setup has to name the mode its control needs and
    // cannot count on the fixture's start.
    for (const TypedCase& c : cases)
        runTypedCase(d, w, c);
}

// A video worker on a file that does not exist: enough for "a video is open".
std::unique_ptr<VideoWorker> someVideo() {
    return std::make_unique<VideoWorker>(std::filesystem::path("vl_missing_clip.mp4"));
}

TEST_F(SettingsPanel, WithAVideoTheAnimationSectionShowsAndTheSeedToolDoesNot) {
    app.video = someVideo();
    app.stabilize = 1.5f;  // "--stabilize 150": shown as the 100 the video pass uses
    giveResult(3);
    d.frames(2);
    EXPECT_FALSE(d.present(w / "囲まれた背景を消す..."));
    EXPECT_FALSE(d.present(w / "##key"));  // no applied-mode line with a video
    EXPECT_FALSE(d.present(w / "余白を切り詰める"));
    EXPECT_TRUE(d.present(w / "余白を切り詰める（全フレーム共通の枠）"));

    d.clean();
    // The step counts from the shown 100, not from the stored 1.5: one down is 99, stored as 0.99.
    // Stepping from the raw value would give 1.49.
    d.nudge(w / "チラつき抑制", -1);
    EXPECT_NEAR(app.stabilize, 0.99f, 1e-6f);
    EXPECT_TRUE(app.dirty);
    d.clean();
    d.nudge(w / "チラつき抑制");
    EXPECT_NEAR(app.stabilize, 1.0f, 1e-6f);
    EXPECT_TRUE(app.dirty);

    d.typeIntoSlider(w / "チラつき抑制", "-50");
    EXPECT_TRUE(settingsLineIs(app, "video.stabilize=0"));
    d.typeIntoSlider(w / "チラつき抑制", "1000");
    EXPECT_TRUE(settingsLineIs(app, "video.stabilize=1"));

    d.activate(w / "余白を切り詰める（全フレーム共通の枠）");
    EXPECT_TRUE(app.prep.trim);
    // The worker is released while the test still runs, so the fixture is torn down with no video
    // open.
    app.video.reset();
}

// The preset bar with its files in a scratch folder.
struct PresetBar : iotest::ScratchDir {
    PanelDriver d;
    App& app = d.app;
    WidgetId w = d.window();
    // The dialog's own window, used to reach the controls inside it. Whether the dialog is open is
    // asked with a different id, the same title taken under the panel window, because ImGui
    // derives a popup's id from the window that opens it.
    WidgetId save{"プリセットを保存"};

    void SetUp() override {
        // This override replaces the base SetUp, so it has to call it, and must do so before `dir`
        // is used.
        iotest::ScratchDir::SetUp();
        app.configFolder = dir;
        d.panel = [this] { app.drawSettingsPanel(); };
        d.frames(2);
    }
    bool saveDialogOpen() { return ImGui::IsPopupOpen(ImGuiID(w / "プリセットを保存"), 0); }
    void writePreset(const std::string& name, const std::string& text) {
        // Existing folders are not an error here, so a test can write several presets in a row.
        std::filesystem::create_directories(at("presets"));
        iotest::spit(at("presets/" + name + ".ini"), text);
    }
    // The preset combo's popup: its rows are plain selectables.
    WidgetId comboPopup() const { return WidgetId("##Combo_00"); }
};

TEST_F(PresetBar, TheComboRefreshesOnOpeningAndAppliesBuiltInOrSavedPresets) {
    writePreset("mine", "colors=7\r\n");
    // The file is already on disk but the list is still empty, so the name found after the click
    // must come from opening the combo.
    EXPECT_TRUE(app.presetNames.empty());
    d.activate(w / "##preset");
    EXPECT_EQ(app.presetNames, std::vector<std::string>{"mine"});

    // A name is set first so that the built-in preset can be seen to clear it: a built-in leaves
    // no current name, while a saved preset puts its own there.
    app.currentPresetName = "mine";
    d.clean();
    d.activate(comboPopup() / "スプライト 16色（抜き色・線を残す）");
    EXPECT_EQ(app.options.colors, 16);
    EXPECT_TRUE(app.currentPresetName.empty());
    EXPECT_TRUE(app.dirty);

    d.clean();
    d.activate(w / "##preset");
    // Rows of saved presets sit one id level deeper than the built-in ones: the name is the scope
    // and then the label.
    d.activate(comboPopup() / "mine" / "mine");
    EXPECT_EQ(app.options.colors, 7);
    EXPECT_EQ(app.currentPresetName, "mine");
    EXPECT_TRUE(app.dirty);

    // A preset that vanished since the list was read: nothing applies.
    d.activate(w / "##preset");
    // The file has to go after the popup has opened. Removed earlier, it would be missing from the
    // refreshed list and there would be no row to click.
    std::filesystem::remove(at("presets/mine.ini"));
    d.clean();
    d.activate(comboPopup() / "mine" / "mine");
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.error, "プリセットを読み込めません: mine");
}

TEST_F(PresetBar, TheSaveDialogStartsFromTheCurrentNameCutToWholeCharacters) {
    struct Case {
        std::string current;
        size_t kept;
    };
    const std::string a126(126, 'a');
    // The edit field keeps at most 127 bytes, so 200 letters are cut to 127. In the last case byte
    // 127 is the first half of the é; keeping it would leave broken UTF-8, so the whole character
    // goes and 126 bytes remain.
    for (const Case& c : {Case{"sprites", 7}, Case{std::string(200, 'b'), 127},
                          Case{a126 + "é", 126}}) {  // é is two bytes: 128 in all
        SCOPED_TRACE(c.current.substr(0, 10));
        app.currentPresetName = c.current;
        d.activate(w / "保存");
        ASSERT_TRUE(saveDialogOpen());
        EXPECT_EQ(std::string(app.presetNameEdit), c.current.substr(0, c.kept));
        // Closing the dialog lets the next case open it anew, which is when the field is filled
        // from the current name.
        d.press(GLFW_KEY_ESCAPE);
        EXPECT_FALSE(saveDialogOpen());
    }
}

TEST_F(PresetBar, TheSaveDialogClosesOnlyWhenTheSaveSucceeds) {
    // The name field has the keyboard focus when the dialog opens: typing
    // and Enter save.
    d.activate(w / "保存");
    ASSERT_TRUE(saveDialogOpen());
    app.options.colors = 12;
    d.type("tiles");
    d.press(GLFW_KEY_ENTER);
    EXPECT_FALSE(saveDialogOpen());
    EXPECT_NE(iotest::slurp(at("presets/tiles.ini")).size(), 0u);
    EXPECT_EQ(app.currentPresetName, "tiles");
    EXPECT_EQ(app.status, "プリセット「tiles」を保存しました");

    // A name that sanitises to nothing fails and the dialog stays.
    app.currentPresetName.clear();
    // The field is filled from the current name on opening. With that cleared above, it holds
    // nothing but the dots typed next.
    d.activate(w / "保存");
    d.type("...");
    d.activate(save / "保存");
    EXPECT_EQ(app.error, "プリセットの名前を入力してください");
    EXPECT_TRUE(saveDialogOpen());

    // The cancel button closes without saving.
    d.activate(save / "キャンセル");
    EXPECT_FALSE(saveDialogOpen());
    // Neither the refused name nor the cancelled dialog may leave a file behind.
    EXPECT_EQ(listPresetNames(at("presets")), std::vector<std::string>{"tiles"});
}

TEST_F(PresetBar, TheDeleteListRefreshesAndShowsTheSavedNames) {
    // Written in reverse order, so that the expected list shows the names are sorted.
    writePreset("b", "");
    writePreset("a", "");
    d.activate(w / "削除");
    EXPECT_EQ(app.presetNames, (std::vector<std::string>{"a", "b"}));
    WidgetId list = popupWindow(w / "##deletePreset");
    char name[20];
    // ImGui names a plain popup's window after its id, as eight hex digits. With the 8 characters
    // of the prefix and the terminator that makes 17, which fits the 20 bytes.
    ImFormatString(name, sizeof name, "##Popup_%08x", ImGuiID(w / "##deletePreset"));
    EXPECT_TRUE(d.find(list / "a", name));
    EXPECT_TRUE(d.find(list / "b", name));
}

TEST_F(PresetBar, OverwritingWaitsForTheAnswerAndClosesTheDialogOnlyAfterASave) {
    app.persistent = true;  // screenshot mode would overwrite unasked
    writePreset("p", "colors=5\r\n");
    const iotest::Bytes old = iotest::slurp(at("presets/p.ini"));
    app.currentPresetName = "p";
    app.status = "earlier";
    // A value other than the file's 5 makes a real save change the bytes, so comparing them with
    // `old` tells whether anything was written.
    app.options.colors = 21;

    d.activate(w / "保存");
    d.activate(save / "保存");
    // The next line dereferences the pointer, so the test must stop here if no question is up.
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), "プリセット「p」を上書きしますか？");
    d.frames(3);  // the question is up over the dialog; nothing is written yet
    EXPECT_EQ(iotest::slurp(at("presets/p.ini")), old);

    // Cancel: the file stays, the dialog is back, the status line too.
    d.answer(false);
    EXPECT_EQ(iotest::slurp(at("presets/p.ini")), old);
    EXPECT_TRUE(saveDialogOpen());
    EXPECT_EQ(app.status, "earlier");

    // OK: written, and only now the dialog closes.
    d.activate(save / "保存");
    ASSERT_NE(activeQuestion(), nullptr);
    d.answer(true);
    EXPECT_FALSE(saveDialogOpen());
    EXPECT_NE(iotest::slurp(at("presets/p.ini")), old);
    EXPECT_EQ(app.status, "プリセット「p」を保存しました");
    // More frames show that the dialog stays closed and isn't opened again by a leftover request.
    d.frames(2);
    EXPECT_FALSE(saveDialogOpen());
    app.persistent = false;  // no settings file in the scratch folder at the end
}

TEST_F(PresetBar, DeletingAsksFirst) {
    writePreset("a", "");
    writePreset("b", "");
    app.currentPresetName = "a";
    d.activate(w / "削除");
    d.activate(popupWindow(w / "##deletePreset") / "a");
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), "プリセット「a」を削除しますか？");
    d.answer(false);
    EXPECT_TRUE(std::filesystem::exists(at("presets/a.ini")));
    EXPECT_EQ(app.currentPresetName, "a");

    // The list is opened again from the start, since the second deletion must ask anew after the
    // first was refused.
    d.activate(w / "削除");
    d.activate(popupWindow(w / "##deletePreset") / "a");
    d.answer(true);
    EXPECT_FALSE(std::filesystem::exists(at("presets/a.ini")));
    // The deleted preset was the current one, so its name must not linger; otherwise the save
    // dialog would start from a preset that no longer exists.
    EXPECT_TRUE(app.currentPresetName.empty());
    EXPECT_EQ(app.presetNames, std::vector<std::string>{"b"});
    EXPECT_EQ(app.status, "プリセット「a」を削除しました");
}

}  // namespace
