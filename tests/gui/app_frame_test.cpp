// The frame root through a headless App: the re-processing debounce, failed
// results, the columns, the menus with their enabling rules, the about box
// and the status line's error colour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_driver.h"
#include "image_writer.h"
#include "video_fixture.h"
#include "video_worker.h"

namespace {

// A small opaque source image the worker can process.
std::shared_ptr<const vlio::Image> sourceOf(int w, int h) {
    auto img = std::make_shared<vlio::Image>();
    img->width = w;
    img->height = h;
    img->format = "PNG";
    // Sets every byte to 255, alpha included. The loop below then changes only the first byte of
    // each pixel, so the image stays opaque.
    img->rgba8.assign(size_t(w) * h * 4, 255);
    for (size_t i = 0; i < img->rgba8.size(); i += 4)
        img->rgba8[i] = uint8_t(i * 7);
    return img;
}

// Looks for the exact packed colour in the vertices of the window's last drawn frame. A child
// window has a draw list of its own, so the window passed must be the one that draws the item
// itself.
bool drewColour(ImGuiWindow* window, ImU32 colour) {
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        if (v.col == colour) return true;
    return false;
}

}  // namespace

// Job ids go up by one with each submission, so the growth of nextJobId counts the jobs sent,
// whether or not the worker has finished them.
TEST(AppFrame, AChangeIsProcessedOnceItIsStillForMoreThanTheDebounce) {
    AppDriver d;
    d.app.source = sourceOf(4, 4);
    d.frames(2);
    const uint64_t first = d.app.nextJobId;

    // The change is made inside a frame, before the App's own code runs, so it is stamped with
    // that frame's time and the steps below count from there.
    d.h.frame([&] {
        d.app.markDirty();  // a change at t
        d.app.frame();
    });
    d.frame(0.12f);  // t + 0.12: not yet (the test is strictly greater)
    EXPECT_EQ(d.app.nextJobId, first);
    EXPECT_TRUE(d.app.dirty);
    d.frame(0.001f);  // t + 0.121
    EXPECT_EQ(d.app.nextJobId, first + 1);
    // The job took the id that nextJobId held before, and latestJobId names it as soon as it is
    // submitted.
    EXPECT_EQ(d.app.worker.latestJobId.load(), first);
    EXPECT_FALSE(d.app.dirty);
    // Half a second, far beyond the debounce: a change that has been submitted is not submitted
    // again.
    d.frames(30);
    EXPECT_EQ(d.app.nextJobId, first + 1);

    // Two seconds of changes in every frame submit nothing, then one job.
    for (int i = 0; i < 120; ++i)
        d.h.frame([&] {
            // Frames are 1/60 s apart, about 0.017 s, so each change restarts the wait long before
            // 0.12 s have passed.
            d.app.markDirty();
            d.app.frame();
        });
    EXPECT_EQ(d.app.nextJobId, first + 1);
    d.frames(30);
    EXPECT_EQ(d.app.nextJobId, first + 2);

    // Exactly 0.12 s after the change is not yet more than 0.12 s.
    d.h.frame([&] {
        // ImGui adds the time step when a frame begins. Setting the clock after that point keeps
        // the step out of the comparison.
        ImGui::GetCurrentContext()->Time = 0.12;  // so that 0.12 - 0 is exactly 0.12
        d.app.dirty = true;
        d.app.changeTime = 0.0;
        d.app.frame();
    });
    EXPECT_EQ(d.app.nextJobId, first + 2);
    // The clock now stands at 0.1201, just past the limit, and the change that was held back goes
    // out.
    d.frame(0.0001f);
    EXPECT_EQ(d.app.nextJobId, first + 3);
}

TEST(AppFrame, AFailedJobKeepsThePictureAndTheNextSuccessClearsTheError) {
    AppDriver d;
    d.frames(2);
    d.show(paletteResult(coordinateImage(6, 4)));
    const uint64_t shownId = d.app.result.id;
    // An image without size or pixels makes the job itself fail, while the result shown before
    // stays in the App.
    d.app.source = std::make_shared<vlio::Image>();  // nothing to process
    d.app.markDirty();
    ASSERT_TRUE(frameUntil(d, [&] { return !d.app.error.empty(); }));
    EXPECT_EQ(d.app.error, "画像がありません");
    EXPECT_TRUE(d.app.hasResult);
    // The id and the width of 6 both belong to the result shown at the start, so the failed job
    // has replaced neither the record nor its images.
    EXPECT_EQ(d.app.result.id, shownId);
    EXPECT_EQ(d.app.result.prepped->width, 6);
    // The error may arrive after the status line of that frame was drawn, so one more frame is
    // needed before looking for its colour.
    d.frame();
    // Must equal the status line's error colour exactly, because drewColour compares packed values
    // without tolerance.
    const ImU32 errorColour = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
    EXPECT_TRUE(drewColour(AppDriver::window("##root"), errorColour));

    d.app.source = sourceOf(5, 3);
    d.app.markDirty();
    // hasResult has been true all along, so only a new id tells that the second job has arrived.
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.result.id != shownId; }));
    EXPECT_TRUE(d.app.error.empty());
    EXPECT_EQ(d.app.result.prepped->width, 5);
    d.frame();
    EXPECT_FALSE(drewColour(AppDriver::window("##root"), errorColour));
}

TEST(AppFrame, ThreeColumnsShareTheWidthAndNoTimelineWithoutAVideo) {
    AppDriver d;
    d.frames(3);
    ImGuiWindow* settings = AppDriver::window("/##settings");
    ImGuiWindow* canvas = AppDriver::window("/##canvas");
    ImGuiWindow* side = AppDriver::window("/##side");
    ASSERT_TRUE(settings && canvas && side);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The harness display is 1600 wide, and the root window's padding is lost on both sides.
    const float avail = 1600.0f - 2 * style.WindowPadding.x;
    EXPECT_EQ(settings->Size.x, 360.0f);
    EXPECT_EQ(side->Size.x, 290.0f);
    // The outer columns have fixed widths and the canvas takes the rest, less the two gaps. With a
    // padding and a spacing of 8, for example, avail is 1584 and the canvas 1584 - 360 - 290 - 16
    // = 918 wide.
    EXPECT_EQ(canvas->Size.x, avail - 360.0f - 290.0f - 2 * style.ItemSpacing.x);
    EXPECT_EQ(canvas->Pos.x, settings->Pos.x + 360.0f + style.ItemSpacing.x);
    EXPECT_EQ(side->Pos.x + side->Size.x, 1600.0f - style.WindowPadding.x);
    EXPECT_EQ(settings->Size.y, canvas->Size.y);
    EXPECT_EQ(side->Size.y, canvas->Size.y);
    EXPECT_EQ(AppDriver::window("/##sequencer"), nullptr);
    // Keyboard navigation is on only while there is no timeline; a video turns it off, since the
    // timeline uses the arrow keys itself.
    EXPECT_TRUE(d.h.io().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
}

namespace {

// How many panels a view lays side by side (a comparison is one).
struct Panels {
    int n;
};
Panels panelsFor(int32_t view) {
    return {view == ViewMode::SideBySide ? 2 : view == ViewMode::SideBySideAll ? 3 : 1};
}

// Row numbers of the File menu without a video, used as indices into the rows and as arguments of
// choose, so the order must match the menu. With a video the menu has a ninth item at row 4, and
// these numbers no longer fit from ExportPalette on.
enum FileRow { Open, Save, SaveAs, SavePrepped, ExportPalette, ImportPalette, Batch, Quit };

std::vector<bool> enabledRows(const std::vector<HoverRow>& rows) {
    std::vector<bool> enabled;
    for (const HoverRow& r : rows)
        enabled.push_back(!r.disabled);
    return enabled;
}

}  // namespace

TEST(AppMenus, FileItemsNeedAResultAndAPaletteByTheirRules) {
    AppDriver d;
    d.frames(2);
    // Without a result only Open, ImportPalette, Batch and Quit can be used; the three saves and
    // the palette export have nothing to write.
    const std::vector<bool> none = {true, false, false, false, false, true, true, true};
    EXPECT_EQ(enabledRows(d.openMenu(0)), none);
    d.closeMenus();

    d.show(paletteResult(coordinateImage(6, 4)));
    EXPECT_EQ(enabledRows(d.openMenu(0)), std::vector<bool>(8, true));
    d.closeMenus();

    Result direct = paletteResult(coordinateImage(6, 4));
    direct.direct = true;
    // A direct result has no palette, so only the palette export is turned off. The saves work
    // from the picture and stay enabled.
    direct.indexed = {};
    d.show(direct);
    std::vector<bool> afterDirect(8, true);
    afterDirect[ExportPalette] = false;
    EXPECT_EQ(enabledRows(d.openMenu(0)), afterDirect);
    d.closeMenus();

    EXPECT_FALSE(d.app.showBatchWindow);
    ASSERT_TRUE(d.choose(0, Batch));
    EXPECT_TRUE(d.app.showBatchWindow);
}

TEST(AppMenus, EveryViewIsChosenFromTheViewMenuInItsOrder) {
    AppDriver d;
    d.frames(2);
    // The background-removal view waits for a result with its image.
    std::vector<HoverRow> rows = d.openMenu(1);
    ASSERT_EQ(rows.size(), 11u);  // seven views, fit, 100 %, grid, backgrounds
    for (int k = 0; k < kViewCount; ++k)
        EXPECT_EQ(rows[k].disabled, kViewMenuOrder[k] == ViewMode::BackgroundRemoved) << k;
    d.closeMenus();
    d.show(paletteResult(coordinateImage(6, 4)));
    rows = d.openMenu(1);
    // A result alone is not enough: this one has no afterBackground, so the background-removal
    // view stays disabled.
    EXPECT_TRUE(rows[6].disabled);
    d.closeMenus();

    Result r = paletteResult(coordinateImage(6, 4));
    // Given a size other than the 6 x 4 of the result, so that the zoom below shows which image
    // the view was fitted to.
    r.afterBackground = std::make_shared<vl::Image8>(coordinateImage(9, 7));
    d.show(r);
    for (int k = kViewCount - 1; k >= 0; --k) {
        d.app.fitRequested = false;
        ASSERT_TRUE(d.choose(1, k));
        EXPECT_EQ(d.app.view, kViewMenuOrder[k]);
        // The canvas fits in the frame the choice is made, or at the next.
        d.frame();
        EXPECT_FALSE(d.app.fitRequested);
        const bool background = d.app.view == ViewMode::BackgroundRemoved;
        // The fitted width is that of all panels and the gaps between them: three panels of 6 give
        // 18 plus two gaps, while a single panel has no gap. The background-removal view is one
        // panel of 9 x 7.
        const Panels p = panelsFor(d.app.view);
        const int w = background ? 9 : 6, h = background ? 7 : 4;
        const ImRect c = AppDriver::canvasRect();
        EXPECT_FLOAT_EQ(d.app.zoom, fitZoom(c.GetWidth(), c.GetHeight(),
                                            p.n * w + (p.n - 1) * panelGap(w, p.n), h));
    }
}

TEST(AppMenus, FitZoomGridAndBackgroundsFromTheViewMenu) {
    AppDriver d;
    d.frames(2);
    d.show(paletteResult(coordinateImage(6, 4)));
    d.frame();
    const float fitted = d.app.zoom;
    // Moves the view away from the fitted state, so that the two menu items have something to
    // undo.
    d.app.zoom = 3.0f;
    d.app.panX = 40.0f;
    ASSERT_TRUE(d.choose(1, 8));  // 100%
    EXPECT_EQ(d.app.zoom, 1.0f);
    // 100% also resets the pan and does not just change the scale.
    EXPECT_EQ(d.app.panX, 0.0f);
    ASSERT_TRUE(d.choose(1, 7));  // fit
    // Choosing the item only requests the fit; the canvas works out the zoom when it is drawn.
    d.frame();
    EXPECT_EQ(d.app.zoom, fitted);
    ASSERT_TRUE(d.choose(1, 9));  // grid off
    EXPECT_FALSE(d.app.grid);
    ASSERT_TRUE(d.choose(1, 9));
    EXPECT_TRUE(d.app.grid);

    for (int b = kBackgroundCount - 1; b >= 0; --b) {
        // Opened anew in each round, because choosing a background closes the whole menu.
        const std::vector<HoverRow> rows = d.openMenu(1);
        ASSERT_EQ(rows.size(), 11u);
        d.moveTo(rows[10].centre);  // opens the submenu
        d.frame();
        // ImGui names menu popups by their depth: 00 hangs from the menu bar and 01 is the submenu
        // opened by the hover.
        const std::vector<HoverRow> backgrounds = d.popupRows("##Menu_01");
        ASSERT_EQ(backgrounds.size(), size_t(kBackgroundCount));
        d.click(backgrounds[b].centre);
        EXPECT_EQ(d.app.background, b);
    }
    // None of them marks the document changed.
    EXPECT_FALSE(d.app.dirty);
}

TEST(AppMenus, TheAboutBoxOpensFromHelpAndClosesWithItsButton) {
    AppDriver d;
    d.frames(2);
    ASSERT_TRUE(d.choose(2, 0));
    EXPECT_TRUE(d.app.showAbout);
    // Lets the box appear and get its final size before its title bar is measured.
    d.frames(2);
    ImGuiWindow* about = AppDriver::window("Vellomar について");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->Size.x, 520.0f);
    // The close button sits at the right end of the title bar.
    const ImRect title = about->TitleBarRect();
    // The button is a square as wide as the font is high, set in from the edge by the frame
    // padding. With a font of 13 and a padding of 4 its centre lies 4 + 6.5 = 10.5 left of the
    // edge.
    d.click(ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2,
                   title.GetCenter().y));
    EXPECT_FALSE(d.app.showAbout);
}

TEST(AppShortcuts, CtrlSSavesUnlessATextFieldHasTheFocus) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vl_shortcut_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / "saved.png";
    AppDriver d;
    d.frames(2);
    d.show(paletteResult(coordinateImage(6, 4)));
    d.app.savePath = target;  // saving goes there without a dialog

    FocusedField field;
    d.before = [&] { field.draw(); };
    d.frames(3);
    // Without the focus the next check would prove nothing about text fields, so the test stops
    // here if the field did not get it.
    ASSERT_TRUE(d.h.io().WantTextInput);
    d.key('S', true);
    EXPECT_FALSE(std::filesystem::exists(target));
    // The lambda refers to field, which is destroyed before d, so it must not stay installed. The
    // frames after it let the focus go before the shortcut is tried again.
    d.before = nullptr;
    d.frames(2);

    d.key('S');  // without Ctrl
    EXPECT_FALSE(std::filesystem::exists(target));
    d.key('S', true);
    EXPECT_TRUE(std::filesystem::exists(target));
    std::filesystem::remove_all(folder);
}

TEST(AppVideo, TheTimelineShortensTheColumnsAndTakesTheKeyboard) {
    AppDriver d;
    d.frames(3);
    const float columns = AppDriver::window("/##canvas")->Size.y;
    // The timeline appears as soon as there is a video, even while the decode still runs.
    d.app.video = videofixture::loadingVideo();
    d.frames(3);
    ImGuiWindow* sequencer = AppDriver::window("/##sequencer");
    ASSERT_NE(sequencer, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The frame strip of 80, a line of text, two rows of controls and the scrollbar, plus the
    // padding and the item gaps. It is built from the current style, so the check holds for other
    // font sizes too.
    const float timeline = 80.0f + ImGui::GetFontSize() + 2 * ImGui::GetFrameHeightWithSpacing() +
                           style.ScrollbarSize + 2 * style.WindowPadding.y +
                           2 * style.ItemSpacing.y;
    EXPECT_FLOAT_EQ(sequencer->Size.y, timeline);
    EXPECT_FLOAT_EQ(sequencer->Size.x, 1600.0f - 2 * style.WindowPadding.x);
    // The columns give up the height of the timeline and one more gap between the two.
    EXPECT_FLOAT_EQ(AppDriver::window("/##canvas")->Size.y,
                    columns - timeline - style.ItemSpacing.y);
    EXPECT_FLOAT_EQ(AppDriver::window("/##side")->Size.y, columns - timeline - style.ItemSpacing.y);
    EXPECT_FALSE(d.h.io().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);

    d.app.closeVideo();
    d.frames(3);
    EXPECT_EQ(AppDriver::window("/##sequencer"), nullptr);
    // Closing the video gives the columns back exactly the height they had before.
    EXPECT_FLOAT_EQ(AppDriver::window("/##canvas")->Size.y, columns);
    EXPECT_TRUE(d.h.io().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
}

TEST(AppVideo, TimelineKeysStepAroundTheFramesAndStopPlayback) {
    AppDriver d;
    d.frames(2);
    d.app.inputPath = "vl_timeline_keys.mp4";
    d.app.video = videofixture::decodedVideo(d.app.inputPath, 5);
    // The App takes over the decoded video in its own frames, and only then do frameOn and
    // currentFrame describe it.
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.videoLoaded; }));
    ASSERT_EQ(d.app.frameOn.size(), 5u);
    ASSERT_EQ(d.app.currentFrame, 0);
    struct Case {
        int key;
        int32_t frame;
    } cases[] = {
        {GLFW_KEY_LEFT, 4}, {GLFW_KEY_RIGHT, 0}, {GLFW_KEY_RIGHT, 1},
        {GLFW_KEY_END, 4},  {GLFW_KEY_HOME, 0},
    };
    // The cases build on one another. From frame 0 of 5, Left wraps to 4 and Right wraps back to
    // 0; the next Right goes to 1, then End to 4 and Home to 0.
    for (const Case& c : cases) {
        // Set again for each key, because the key before has stopped the playback.
        d.app.playing = true;
        d.key(c.key);
        EXPECT_EQ(d.app.currentFrame, c.frame) << c.key;
        EXPECT_FALSE(d.app.playing) << c.key;
    }
    // A key that stops playback on the frame already selected still shows
    // that frame again (with its full-size frame image).
    Result shown;
    shown.ok = true;
    // Serves as a marker: the value in the stored result is 1.0, so it can be told apart from a
    // changed copy.
    shown.seconds = 1.0;
    shown.prepped = std::make_shared<vl::Image8>();
    shown.prepped->width = shown.prepped->height = 1;
    shown.prepped->pixels = {0xFF0000FFu};
    shown.rgba = shown.prepped->pixels;
    videofixture::putResult(*d.app.video, 0, shown);
    d.frames(2);
    ASSERT_EQ(d.app.result.seconds, 1.0);
    // Spoils only the copy on screen. If 1.0 is back after the Home key, the App has taken the
    // stored result again although the frame number did not change.
    d.app.result.seconds = 99.0;
    d.app.playing = true;
    d.key(GLFW_KEY_HOME);
    d.frames(2);
    EXPECT_EQ(d.app.currentFrame, 0);
    EXPECT_FALSE(d.app.playing);
    EXPECT_EQ(d.app.result.seconds, 1.0);

    // Space toggles playback once per press, however long it is held.
    d.h.key(GLFW_KEY_SPACE, true);
    d.frames(40);
    d.h.key(GLFW_KEY_SPACE, false);
    d.frame();
    EXPECT_TRUE(d.app.playing);
    d.key(GLFW_KEY_SPACE);
    EXPECT_FALSE(d.app.playing);

    // Typing keeps the keys.
    FocusedField field;
    d.before = [&] { field.draw(); };
    d.frames(3);
    // Read after the field has the focus, so that any change can only come from the two keys
    // below.
    const int32_t frame = d.app.currentFrame;
    d.key(GLFW_KEY_LEFT);
    d.key(GLFW_KEY_SPACE);
    EXPECT_EQ(d.app.currentFrame, frame);
    EXPECT_FALSE(d.app.playing);
    d.before = nullptr;
    d.app.closeVideo();
}

TEST(AppVideo, TimelineKeysWaitForTheDecode) {
    AppDriver d;
    d.frames(2);
    d.app.video = videofixture::loadingVideo();
    // Filled by hand so that the keys are held back by the running decode and not by an empty
    // frame list.
    d.app.frameOn.assign(5, 1);  // as if known, but the decode still runs
    d.app.playing = true;
    d.key(GLFW_KEY_LEFT);
    EXPECT_TRUE(d.app.playing);
    EXPECT_EQ(d.app.currentFrame, 0);
    d.app.closeVideo();
}

TEST(AppMenus, TheFrameExportItemIsThereWithAVideoAndWaitsForItsFrames) {
    AppDriver d;
    d.frames(2);
    d.show(paletteResult(coordinateImage(6, 4)));
    d.app.video = videofixture::loadingVideo();
    std::vector<HoverRow> rows = d.openMenu(0);
    // One row more than without a video: the frame export, at index 4.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_TRUE(rows[4].disabled);
    d.closeMenus();
    // With a video any result allows the background-removal view.
    rows = d.openMenu(1);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_FALSE(rows[6].disabled);
    d.closeMenus();
    d.app.closeVideo();

    d.app.inputPath = "vl_export_item.mp4";
    d.app.video = videofixture::decodedVideo(d.app.inputPath, 3);
    // No results are put in here: the item is enabled once the decoded video has been taken over,
    // and exportOnFrames itself checks whether the frames are ready.
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.videoLoaded; }));
    rows = d.openMenu(0);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_FALSE(rows[4].disabled);
    d.closeMenus();
    d.app.closeVideo();
}

namespace {

// Reduces a filter list to its labels in their order, so that two lists can be compared with one
// check.
std::vector<std::string> filterLabels(const FileFilters& filters) {
    std::vector<std::string> labels;
    for (const FileFilter& f : filters)
        labels.push_back(f.label);
    return labels;
}

// A scratch folder with one small PNG in it, removed afterwards.
struct Folder {
    // The process id keeps parallel runs apart. The path is set before the constructor body runs,
    // which creates the folder and the picture in it.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vl_frame_" + std::to_string(getpid()));
    Folder() {
        std::filesystem::create_directories(path);
        const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        std::string error;
        vlio::writeRgbaPng(path / "pic.png", 2, 2, pixels, error);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(AppShortcuts, CtrlOOpensTheChosenFileAndCtrlShiftSAsksWhereToSave) {
    Folder folder;
    AppDriver d;
    d.frames(2);

    FocusedField field;
    d.before = [&] { field.draw(); };
    d.frames(3);
    d.key('O', true);
    EXPECT_FALSE(dialogActive());
    d.before = nullptr;
    // These frames let the field lose its focus; until then Ctrl+O would still be ignored.
    d.frames(2);

    d.key('O', true);
    FileDialogState* open = activeFileDialog();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->kind, FileDialogKind::Open);
    EXPECT_EQ(filterLabels(open->filters), filterLabels(kOpenFileFilters));
    d.key('O', true);  // one dialog at a time: the keys wait while it is up
    // Uses the pointer from before the second Ctrl+O, so the dialog must still be the same one and
    // not a replacement.
    dialogOpenFolder(*open, folder.path);
    open->name = "pic.png";
    // Accepting opens the file at once, so path and status are checked without running a frame.
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_FALSE(dialogActive());
    EXPECT_EQ(d.app.inputPath, folder.path / "pic.png");
    EXPECT_EQ(d.app.status, "pic.png を開きました");

    // Saving needs a result, and the worker is still producing the one for the opened picture.
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.hasResult; }));
    d.key('S', true, true);
    FileDialogState* save = activeFileDialog();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->kind, FileDialogKind::Save);
    EXPECT_TRUE(cancelDialog());
    EXPECT_FALSE(dialogActive());
}

TEST(AppMenus, FileItemsOpenTheirDialogs) {
    AppDriver d;
    d.frames(2);
    // Only a name, nothing is opened. Its stem goes into the proposed file names: cat.png gives
    // cat_prep.png and cat_palette.act.
    d.app.inputPath = "cat.png";
    d.show(paletteResult(coordinateImage(6, 4)));
    struct Case {
        int row;
        FileDialogKind kind;
        const char* name;  // the dialog's proposed file name, or null
    } cases[] = {
        {Open, FileDialogKind::Open, nullptr},
        {Save, FileDialogKind::Save, nullptr},  // nothing saved yet: asks where
        {SaveAs, FileDialogKind::Save, nullptr},
        {SavePrepped, FileDialogKind::Save, "cat_prep.png"},
        {ExportPalette, FileDialogKind::Save, "cat_palette.act"},
        {ImportPalette, FileDialogKind::Open, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(d.choose(0, c.row)) << c.row;
        FileDialogState* dialog = activeFileDialog();
        ASSERT_NE(dialog, nullptr) << c.row;
        EXPECT_EQ(dialog->kind, c.kind) << c.row;
        // Null marks the rows whose proposed name is not checked.
        if (c.name) {
            EXPECT_EQ(dialog->name, c.name);
        }
        if (c.row == Open || c.row == ImportPalette) {
            EXPECT_EQ(filterLabels(dialog->filters),
                      filterLabels(c.row == Open ? kOpenFileFilters : kPaletteFileFilters));
        }
        // Only one dialog can be up at a time, so each must be closed before the next row is
        // chosen.
        EXPECT_TRUE(cancelDialog());
        EXPECT_FALSE(dialogActive()) << c.row;
    }
    // Quitting asks the shell to close its window; without one nothing happens.
    ASSERT_TRUE(d.choose(0, Quit));
    EXPECT_FALSE(dialogActive());
}
