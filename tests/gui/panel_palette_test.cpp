// The side panel's palette and the colour editor driven headlessly: swatch
// clicks select, a double-click opens the editor (never on the transparent
// entry), the context menu's four actions, the swatch size rule, and the
// editor's commits into the fixed colours through applyColorEdit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "panel_driver.h"

namespace {

// Colours are packed with alpha in the top byte, then blue, green and red in the lowest, so
// 0x80FF0000 is blue at alpha 0x80, which the copy test reads back as #0000FF80.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kHalfBlue = 0x80FF0000u;

// A shown 4 x 2 palette result: entry 0 transparent, then red, green and a
// half-transparent blue, padded with greys up to `entries`.
void giveResult(App& app, int entries = 4) {
    // Assigning a fresh Result first drops whatever an earlier call or test step left behind, a
    // set `direct` flag included.
    Result& r = app.result;
    r = Result();
    r.indexed.width = 4;
    r.indexed.height = 2;
    r.indexed.palette.colors = {0x00000000u, kRed, kGreen, kHalfBlue};
    // Entry 4 becomes 0xFF040404 and entry 5 0xFF050505. `entries` must be at least 4: the first
    // four colours are there regardless, while indexCounts below is cut to `entries`.
    for (int i = 4; i < entries; ++i)
        r.indexed.palette.colors.push_back(0xFF000000u | 0x010101u * i);
    r.indexed.palette.transparentIndex = 0;
    r.indexed.indices = {0, 1, 1, 2, 2, 2, 3, 1};
    // The pixels are looked up through the palette, so the shown image, the indices and the
    // colours cannot disagree.
    for (uint8_t i : r.indexed.indices)
        r.rgba.push_back(r.indexed.palette.colors[i]);
    r.prepped = std::make_shared<vl::Image8>();
    r.prepped->width = 4;
    r.prepped->height = 2;
    r.prepped->pixels = r.rgba;
    // These counts are tallied from the indices above: entry 0 once, entries 1 and 2 three times,
    // entry 3 once, eight pixels in total. The resize gives the padded greys a count of 0.
    app.indexCounts = {1, 3, 3, 1};
    app.indexCounts.resize(size_t(entries), 0);
    app.hasResult = true;
}

// `app` and `w` are initialised from `d`, so `d` has to stay declared before them.
struct SidePanel : ::testing::Test {
    PanelDriver d;
    App& app = d.app;
    WidgetId w = d.window();

    void SetUp() override {
        d.panelWidth = 290.0f;
        d.panel = [this] { app.drawSidePanel(); };
        // The editor opens a window of its own, so it is drawn from `after`, once the "panel"
        // window has ended.
        d.after = [this] {
            if (app.editorOpen) app.drawColorEditor();
        };
        giveResult(app);
        // find() looks windows up by name and fails for one that was never drawn, so the panel
        // gets its first frames here.
        d.frames(2);
    }
    // The panel pushes the entry number as an integer before the label, which keeps the many
    // "##sw" items apart.
    WidgetId swatch(int i) const { return w / i / "##sw"; }
    WidgetId menu(int i) const { return popupWindow(w / i / "##ctx"); }
    // Opens the swatch's context menu and picks one of its items.
    void menuItem(int i, const char* label) {
        d.rightClick(swatch(i));
        // An ASSERT leaves just the function it stands in. A failure inside rightClick() therefore
        // comes back here, and this check keeps the activation from aiming at a menu that is not
        // there.
        ASSERT_TRUE(ImGui::FindWindowByName(popupName(i).c_str())) << "no menu";
        d.activate(menu(i) / label);
    }
    // Repeats the format of popupWindow(), because window lookups want the name as text and not
    // its hash. Eight characters of prefix, eight hex digits and the terminator make 17, which
    // fits the 20.
    std::string popupName(int i) const {
        char name[20];
        ImFormatString(name, sizeof name, "##Popup_%08x", ImGuiID(w / i / "##ctx"));
        return name;
    }
    bool menuHas(int i, const char* label) { return d.find(menu(i) / label, popupName(i).c_str()); }
};

// click() lets half a second pass before pressing, so the second click on entry 2 counts as a new
// single click and not as the end of a double-click, which would open the editor.
TEST_F(SidePanel, AClickSelectsAnEntryAndASecondClickDeselectsIt) {
    d.click(swatch(2));
    EXPECT_EQ(app.selectedIndex, 2);
    d.mouseAway();
    d.click(swatch(2));
    EXPECT_EQ(app.selectedIndex, -1);
    d.mouseAway();
    d.click(swatch(0));  // the transparent entry is selectable too
    EXPECT_EQ(app.selectedIndex, 0);
    d.mouseAway();
    d.click(swatch(3));
    EXPECT_EQ(app.selectedIndex, 3);
    EXPECT_FALSE(app.editorOpen);
}

TEST_F(SidePanel, ADoubleClickOpensTheEditorOnTheEntryButNotOnTheTransparentOne) {
    // Green stands at positions 0 and 2 with red between them, so a search that stopped at the
    // first match would give 0.
    app.options.fixedColors = {{kGreen, 5}, {kRed, -1}, {kGreen, -1}};
    d.frames(2);
    d.click(swatch(2), "panel", true);
    EXPECT_TRUE(app.editorOpen);
    EXPECT_EQ(app.editPaletteIndex, 2);
    EXPECT_EQ(app.editFixedIndex, 2);  // the last fixed colour with these four bytes
    EXPECT_EQ(app.editColor, kGreen);
    EXPECT_EQ(app.editOriginal, kGreen);
    // Tool 4 is the eyedropper and target -3 hands its pick to the editor, so opening the editor
    // also arms the eyedropper.
    EXPECT_EQ(app.tool, 4);
    EXPECT_EQ(app.eyedropperTarget, -3);

    // Editor and tool are put back by hand, so that the checks after the next double-click cannot
    // pass on what the previous one left.
    app.editorOpen = false;
    app.tool = 0;
    d.mouseAway();
    d.click(swatch(3), "panel", true);
    EXPECT_TRUE(app.editorOpen);
    EXPECT_EQ(app.editFixedIndex, -1);  // not fixed yet

    app.editorOpen = false;
    app.tool = 0;
    d.mouseAway();
    d.click(swatch(0), "panel", true);
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 0);
}

TEST_F(SidePanel, TheContextMenuFixesUnfixesAndCopies) {
    d.clean();
    menuItem(1, "固定色にする");
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, kRed);
    // Slot -1 means any slot; the other menu item, used next, stores the entry's own number
    // instead.
    EXPECT_EQ(app.options.fixedColors[0].index, -1);
    EXPECT_TRUE(app.dirty);

    d.clean();
    menuItem(3, "この番号に固定する");
    ASSERT_EQ(app.options.fixedColors.size(), 2u);
    EXPECT_EQ(app.options.fixedColors[1].rgba, kHalfBlue);
    EXPECT_EQ(app.options.fixedColors[1].index, 3);
    EXPECT_TRUE(app.dirty);

    // Red is fixed now (at any slot), so its menu offers the release, which
    // removes every fixed colour with its four bytes and closes the editor.
    app.options.fixedColors = {{kRed, 7}, {kGreen, -1}, {kRed, -1}, {kHalfBlue, 3}};
    // The editor stands on position 3, the half-transparent blue. That colour survives the release
    // but moves to position 1, and the editor closes all the same.
    app.editorOpen = true;
    app.editFixedIndex = 3;
    app.tool = 4;
    app.eyedropperTarget = -3;
    d.frames(2);
    d.clean();
    EXPECT_FALSE(menuHas(1, "固定色にする"));
    menuItem(1, "固定を解除");
    // Both reds go, the one at slot 7 and the one at any slot, and the two remaining colours keep
    // their order.
    ASSERT_EQ(app.options.fixedColors.size(), 2u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, kGreen);
    EXPECT_EQ(app.options.fixedColors[1].rgba, kHalfBlue);
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 0);
    EXPECT_TRUE(app.dirty);

    // The code lists red, green, blue, the reverse of the packed value. Alpha follows for the
    // half-transparent blue and is left out for the opaque green.
    menuItem(3, "色コードをコピー");
    EXPECT_STREQ(ImGui::GetClipboardText(), "#0000FF80");
    menuItem(2, "色コードをコピー");
    EXPECT_STREQ(ImGui::GetClipboardText(), "#00FF00");
}

TEST_F(SidePanel, TheTransparentEntryOffersOnlyTheCopy) {
    d.rightClick(swatch(0));
    // The copy item is checked first: finding it proves the menu is open, so the misses that
    // follow mean absent items and not an absent window.
    EXPECT_TRUE(menuHas(0, "色コードをコピー"));
    EXPECT_FALSE(menuHas(0, "固定色にする"));
    EXPECT_FALSE(menuHas(0, "この番号に固定する"));
    EXPECT_FALSE(menuHas(0, "固定を解除"));
}

TEST_F(SidePanel, SwatchesTakeASixteenthOfTheWidthLessThirtyButNoLessThanTen) {
    const ImGuiStyle& style = ImGui::GetStyle();
    struct Case {
        float available, side;
    };
    // By the rule (400 - 30) / 16 = 23.125 gives 23, (190 - 30) / 16 is exactly 10, and (150 - 30)
    // / 16 = 7.5 is raised to 10.
    for (Case c : {Case{400.0f, 23.0f}, Case{190.0f, 10.0f}, Case{150.0f, 10.0f}}) {
        SCOPED_TRACE(c.available);
        // The window is wider than its content by the padding on both sides, so adding it makes
        // the content width equal to `available`.
        d.panelWidth = c.available + 2.0f * style.WindowPadding.x;
        d.frames(2);
        ImRect r;
        ASSERT_TRUE(d.find(swatch(1), "panel", &r));
        EXPECT_EQ(r.GetWidth(), c.side);
        EXPECT_EQ(r.GetHeight(), c.side);
    }
}

TEST_F(SidePanel, NoPaletteWithoutAResultOrInDirectMode) {
    EXPECT_TRUE(d.present(swatch(3)));
    // The palette colours stay in place here, so it is the flag that hides the swatches.
    app.result.direct = true;
    d.frames(2);
    EXPECT_FALSE(d.present(swatch(0)));
    app.hasResult = false;
    d.frames(2);
    EXPECT_FALSE(d.present(swatch(0)));
}

// The colour editor: its window keeps one identity while its title follows
// the edit.
struct ColorEditor : SidePanel {
    // Dear ImGui restarts its hash at "###", so the id depends on what follows it and any visible
    // title in front leads to the same window.
    WidgetId editor{"###coloredit"};

    // Sets by hand the state that a double-click on a palette entry leaves, for an entry that is
    // not fixed. With eight entries, `entry` must lie in 0 to 7.
    void openOnPalette(int entry) {
        giveResult(app, 8);
        app.options.fixedColors.clear();
        app.editorOpen = app.editorFocus = true;
        app.editFixedIndex = -1;
        app.editPaletteIndex = entry;
        app.editColor = app.editOriginal = app.result.indexed.palette.colors[size_t(entry)];
        app.tool = 4;
        app.eyedropperTarget = -3;
        d.frames(2);
    }
    // The name the window was created with (Dear ImGui 1.86 keeps it when
    // the visible title changes later).
    std::string title() {
        ImGuiWindow* win = ImGui::FindWindowByName("###coloredit");
        return win ? std::string(win->Name) : std::string();
    }
    // The path runs through Dear ImGui's own nesting: the colour picker, the RGB row of fields
    // inside it, and that row's first channel.
    WidgetId red() const { return editor / "##pick" / "##rgb" / "##X"; }
};

TEST_F(ColorEditor, ApplyColorEditMovesOneFixedColourOrAppendsOne) {
    struct Case {
        const char* name;
        // A position in fixedColors. Both -1 and a position past the end count as having no colour
        // to edit, and lead to an append.
        int32_t fixedIndex;
        size_t count;
        int32_t editedIndex;
        int32_t slot;
    };
    const Case cases[] = {
        {"in place: the slot is kept", 1, 2, 1, 9},
        {"no fixed colour yet: appended at the palette entry", -1, 3, 2, 5},
        {"a stale index: appended", 7, 3, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is rebuilt for each case, since the edit before has changed or lengthened it.
        // Editing position 1 must keep green's slot 9 even though the palette entry is 5; an
        // append lands at position 2 and takes slot 5.
        app.options.fixedColors = {{kRed, -1}, {kGreen, 9}};
        app.editFixedIndex = c.fixedIndex;
        app.editPaletteIndex = 5;
        app.editColor = 0xFF123456u;
        d.clean();
        d.frame();  // a running GUI clock for the change time
        app.applyColorEdit();
        ASSERT_EQ(app.options.fixedColors.size(), c.count);
        EXPECT_EQ(app.editFixedIndex, c.editedIndex);
        EXPECT_EQ(app.options.fixedColors[size_t(c.editedIndex)].rgba, 0xFF123456u);
        EXPECT_EQ(app.options.fixedColors[size_t(c.editedIndex)].index, c.slot);
        EXPECT_EQ(app.options.fixedColors[0].rgba, kRed);
        EXPECT_TRUE(app.dirty);
        EXPECT_GT(app.changeTime, 0.0);
    }
}

TEST_F(ColorEditor, EditingAPaletteEntryPinsOneFixedColourToItsSlot) {
    openOnPalette(5);
    EXPECT_EQ(title(), "色の編集（パレット 5 番）###coloredit");
    const uint32_t original = app.editOriginal;

    // The channel is a drag field, which moves by one unit without Ctrl, hence the false. Entry 5
    // starts as 0xFF050505, so the two nudges give 0xFF050506 and 0xFF050507.
    d.nudge(red(), 1, false);
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.options.fixedColors[0].index, 5);
    EXPECT_EQ(app.options.fixedColors[0].rgba, original + 1);  // red is the low byte
    EXPECT_EQ(app.editFixedIndex, 0);

    // The first nudge set editFixedIndex to 0, so this one rewrites that colour instead of
    // appending another.
    d.nudge(red(), 1, false);
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, original + 2);

    // Going back restores the colour but keeps the fixed entry that the edit created.
    d.activate(editor / "元の色に戻す");
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, original);
    EXPECT_EQ(app.editColor, original);
    EXPECT_TRUE(app.editorOpen);
}

TEST_F(ColorEditor, TypedChannelValuesStayInsideZeroTo255) {
    openOnPalette(5);
    // The field lives in the editor's window, so its name is passed; with the default "panel" the
    // lookup would search the wrong window.
    d.typeIntoSlider(red(), "300", "###coloredit");
    ASSERT_EQ(app.options.fixedColors.size(), 1u);
    EXPECT_EQ(app.editColor & 0xFFu, 255u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, app.editColor);
    d.typeIntoSlider(red(), "-5", "###coloredit");
    EXPECT_EQ(app.editColor & 0xFFu, 0u);
    EXPECT_EQ(app.options.fixedColors[0].rgba, app.editColor);
}

TEST_F(ColorEditor, RevertingBeforeAnyChangeLeavesTheFixedColoursAlone) {
    openOnPalette(5);
    d.clean();
    d.activate(editor / "元の色に戻す");
    // The swatch of the colour before the edit reverts as the button does. With editColor still
    // equal to editOriginal, neither may create a fixed colour or mark the document dirty.
    d.activate(editor / "##before");
    EXPECT_TRUE(app.options.fixedColors.empty());
    EXPECT_FALSE(app.dirty);
    EXPECT_TRUE(app.editorOpen);
}

TEST_F(ColorEditor, TheEyedropperSwitchAndClosing) {
    openOnPalette(2);
    // The editor opened with its eyedropper armed, so the first press turns it off and the second
    // arms it again for the editor.
    d.activate(editor / "スポイト（画像をクリックで色を取得）");
    EXPECT_EQ(app.tool, 0);
    d.activate(editor / "スポイト（画像をクリックで色を取得）");
    EXPECT_EQ(app.tool, 4);
    EXPECT_EQ(app.eyedropperTarget, -3);
    d.activate(editor / "閉じる");
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 0);

    // Closing leaves an eyedropper armed for a fixed-colour row alone.
    openOnPalette(2);
    app.eyedropperTarget = 1;
    d.frames(2);
    d.activate(editor / "閉じる");
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 4);
}

TEST_F(ColorEditor, AFixedColourThatNoLongerExistsClosesTheEditor) {
    openOnPalette(2);
    app.options.fixedColors = {{kRed, -1}};
    // Position 1 is just past the end of a list of one, as after a deletion elsewhere. Drawing the
    // editor must notice this and close, leaving the remaining colour alone.
    app.editFixedIndex = 1;
    d.frames(2);
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.tool, 0);
    EXPECT_EQ(app.options.fixedColors.size(), 1u);
}

}  // namespace
