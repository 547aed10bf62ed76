// The timeline panel driven headlessly: its controls, when the sidecar is
// written, the export button's enabling, and the frame strip (painting the
// flags, scrubbing, the wheel and following the current frame).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_driver.h"
#include "dialogs.h"
#include "panel_driver.h"
#include "sequence.h"
#include "video_fixture.h"

namespace fs = std::filesystem;
using namespace videofixture;

namespace {

// One character a frame, frame 0 first; any non-zero byte becomes '1'. A flag list can then be
// compared with a literal such as "0010010000", and a failed check prints both in readable form.
std::string bitsOf(const std::vector<uint8_t>& flags) {
    std::string s;
    for (uint8_t f : flags)
        s += f ? '1' : '0';
    return s;
}

// Binary mode keeps each CR LF as two characters, which the sidecar checks compare. A file that is
// missing reads as an empty string, so such a check fails with a plain mismatch instead of
// throwing.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The timeline of a loaded 16 x 12 video at 29.97 frames a second drawn in
// the panel window, the App's per-frame video step before it. The cells are
// 96 pixels wide (72 high at the clip's aspect) and 99 apart.
struct Timeline {
    PanelDriver d;
    fs::path folder;
    fs::path sidecar;
    // From one cell's left edge to the next: the 96 pixel cell plus a 3 pixel gap.
    static constexpr float kPitch = 99.0f;

    explicit Timeline(int32_t frames = 10, bool persistent = true) {
        // The process id and the test's name keep test programs running side by side out of each
        // other's folders. Cases looping inside one test reuse the same name, so each relies on
        // the Timeline before it having been destroyed first.
        folder = fs::temp_directory_path() /
                 ("vl_sequencer_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        sidecar = folder / "walk.vlseq";
        d.panelWidth = 1600.0f;
        // The callback captures this, so a Timeline must stay where it was built; a copy would
        // still draw the first one's App. The check for a video lets a frame be drawn before one
        // has been assigned.
        d.panel = [this] {
            if (d.app.video) {
                d.app.updateVideo();
                d.app.drawSequencer();
            }
        };
        d.app.persistent = persistent;
        d.app.inputPath = folder / "walk.mp4";
        d.app.video = decodedVideo(d.app.inputPath, frames);
        // Every frame starts on, which is why the sidecar of an untouched ten-frame timeline lists
        // on=1-10.
        d.app.frameOn.assign(size_t(frames), 1);
        d.app.videoLoaded = true;
        d.frames(2);
    }
    ~Timeline() {
        d.app.persistent = false;  // no settings file from the test
        fs::remove_all(folder);
    }

    WidgetId id(const char* label) const { return d.window() / label; }

    // ImGui decorates a child window's name with its parent's, so the strip is found by a part of
    // its name. Windows that are no longer drawn stay in the context's list; Active leaves those
    // out. The result is null when no strip was drawn.
    static ImGuiWindow* strip() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("##strip") != std::string::npos && w->Active) return w;
        return nullptr;
    }
    // The centre of cell j's flag box or thumbnail on the screen.
    static ImVec2 cell(int32_t j, bool thumbnail) {
        // The strip must have been drawn, as the pointer is used unchecked. Unscrolled, cell 2 has
        // its centre at 2 * 99 + 48 = 246 pixels from the strip's left edge. Downwards come a flag
        // row one frame height tall, a gap of 2 and the 72 pixel thumbnail, whose middle is 36
        // further down.
        ImGuiWindow* w = strip();
        const float left = w->Pos.x - w->Scroll.x;
        const float fh = ImGui::GetFrameHeight();
        return ImVec2(left + j * kPitch + 48.0f,
                      w->Pos.y + (thumbnail ? fh + 2.0f + 36.0f : fh / 2.0f));
    }
    void mouse(ImVec2 p) { d.harness.mouse(p.x, p.y); }
    // Types into an integer input's field as a user does: a double click
    // selects the number, the typed text replaces it, then the edit ends.
    void typeInt(const WidgetId& input, const char* text) {
        d.click(input / "", "panel", true);
        d.type(text);
        // Dropping the active ID ends the edit without Enter or a click elsewhere. The frames
        // after it let the panel notice that, so callers can check the stored value at once.
        ImGui::ClearActiveID();
        d.frames(2);
    }
};

}  // namespace

TEST(Sequencer, FlagButtonsMarkTheDocumentAndWriteTheSidecar) {
    // With a step of 3, thinning "0011111100" starts at the first on frame, 2, and keeps 2 and 5;
    // frame 8 would be next but was off. That button also changes the rate: 29.97 / 3 = 9.99,
    // hence the 10 expected below, while the other buttons leave it at 12.
    struct Case {
        const char* button;
        const char* before;
        const char* after;
    } cases[] = {
        {"すべてoff", "1111111111", "0000000000"},
        {"すべてon", "0100000000", "1111111111"},
        {"反転", "1101110010", "0010001101"},
        {"コマおきに on", "0011111100", "0010010000"},  // with the step at 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Timeline t;
        t.d.app.step = 3;
        t.d.app.frameOn = std::vector<uint8_t>();
        for (const char* p = c.before; *p; ++p)
            t.d.app.frameOn.push_back(*p == '1');
        // Called after the flags are set up, so a dirty document afterwards can only come from the
        // click.
        t.d.clean();
        t.d.click(t.id(c.button));
        EXPECT_EQ(bitsOf(t.d.app.frameOn), c.after);
        EXPECT_TRUE(t.d.app.dirty);
        const int32_t fps = std::string(c.button) == "コマおきに on" ? 10 : 12;
        EXPECT_EQ(t.d.app.outputFps, fps);
        // The on= line is built from the flags checked above, so this compares the file with the
        // document and fixes its layout. Literal frame lists are compared in the tests further
        // down.
        EXPECT_EQ(fileText(t.sidecar),
                  "Vellomar sequence 1\r\nframes=10\r\nfps=" + std::to_string(fps) +
                      "\r\non=" + formatFrameList(t.d.app.frameOn) + "\r\n");
    }
}

TEST(Sequencer, RateChangesWriteTheSidecarWithoutMarkingTheDocument) {
    Timeline t;
    t.d.clean();
    t.d.click(t.id("24##fps"));
    EXPECT_EQ(t.d.app.outputFps, 24);
    EXPECT_FALSE(t.d.app.dirty);
    EXPECT_EQ(fileText(t.sidecar), "Vellomar sequence 1\r\nframes=10\r\nfps=24\r\non=1-10\r\n");

    struct Case {
        const char* typed;
        int32_t fps;
    } cases[] = {{"500", 120}, {"0", 1}, {"7", 7}};
    // The cases share one Timeline and run on from 24 to 120, 1 and 7. Each value differs from the
    // one before, so a file left over from the previous case can't pass.
    for (const Case& c : cases) {
        t.typeInt(t.id("##fpsv"), c.typed);
        EXPECT_EQ(t.d.app.outputFps, c.fps) << c.typed;
        EXPECT_EQ(fileText(t.sidecar), "Vellomar sequence 1\r\nframes=10\r\nfps=" +
                                           std::to_string(c.fps) + "\r\non=1-10\r\n");
    }
    EXPECT_FALSE(t.d.app.dirty);
}

TEST(Sequencer, TheStepInputStaysWithinTwoToSixty) {
    Timeline t;
    struct Case {
        const char* typed;
        int32_t step;
    } cases[] = {{"99", 60}, {"1", 2}, {"-4", 2}, {"5", 5}};
    for (const Case& c : cases) {
        t.typeInt(t.id("##step"), c.typed);
        EXPECT_EQ(t.d.app.step, c.step) << c.typed;
    }
}

TEST(Sequencer, InScreenshotModeNothingIsWritten) {
    // The second argument clears persistent. Clicks still change the flags and the rate in memory;
    // just the sidecar is held back.
    Timeline t(10, false);
    t.d.click(t.id("すべてoff"));
    t.d.click(t.id("30##fps"));
    EXPECT_EQ(bitsOf(t.d.app.frameOn), "0000000000");
    EXPECT_EQ(t.d.app.outputFps, 30);
    EXPECT_FALSE(fs::exists(t.sidecar));
}

TEST(Sequencer, TheExportButtonWaitsForEveryOnFrameAndNoPendingWork) {
    struct Case {
        const char* name;
        int32_t withResults;  // frames 0 .. withResults - 1 have a current result
        bool dirty;
        bool busy;
        const char* on;
        bool enabled;
    } cases[] = {
        {"every on frame done", 4, false, false, "1111", true},
        {"one missing", 3, false, false, "1111", false},
        {"the missing one is off", 3, false, false, "1110", true},
        {"a change waits", 4, true, false, "1111", false},
        {"the worker runs", 4, false, true, "1111", false},
        {"no frame on", 4, false, false, "0000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t(4);
        const WidgetId button = t.id("onのフレームを連番で書き出す...");
        // Frames below withResults get a result and the rest lose theirs, so the state doesn't
        // depend on what the fixture made. With 3, frame 3 is the one without: it blocks the
        // export in "1111" but not in "1110", where it is off.
        for (int32_t f = 0; f < 4; ++f)
            if (f < c.withResults)
                putResult(*t.d.app.video, f, paletteResult(coordinateImage(4, 3)));
            else
                dropResult(*t.d.app.video, f);
        t.d.app.frameOn.clear();
        for (const char* p = c.on; *p; ++p)
            t.d.app.frameOn.push_back(*p == '1');
        t.d.app.dirty = c.dirty;
        t.d.app.changeTime = 1e9;  // nothing here re-processes
        t.d.app.video->busy = c.busy;
        t.d.click(button);
        // A click opens the folder question only when enabled; a disabled
        // button with frames on tells what it waits for while hovered.
        EXPECT_EQ(activeFileDialog() != nullptr, c.enabled);
        // The question is closed before the next case, which would otherwise find it still open.
        // The frame after it draws the panel again with the mouse still resting on the button, as
        // the tooltip check needs.
        cancelDialog();
        t.d.frame();
        // ImGui names its first tooltip window this way and keeps the window after it closes, so
        // finding it is not enough: Active tells whether it was drawn in the last frame. With no
        // frame on, the button is disabled but shows no tooltip.
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        EXPECT_EQ(tooltip && tooltip->Active, !c.enabled && std::string(c.on) != "0000");
        // The flag was set by hand and no worker will clear it, so it is put back before the
        // Timeline is destroyed.
        t.d.app.video->busy = false;
    }
}

TEST(Sequencer, PaintingAcrossCellsSetsThemAllAndWritesTheSidecarOnceAtRelease) {
    Timeline t;
    // Cell 1 is off before the drag reaches it and must still be off afterwards. That tells
    // painting one value, fixed by the first cell, from toggling each cell passed.
    t.d.app.frameOn[1] = 0;  // the first cell is on: the drag paints off
    t.d.clean();
    t.mouse(Timeline::cell(0, false));
    // One frame with the mouse in place before the press, so that the button goes down over a cell
    // already hovered.
    t.d.frame();
    t.d.harness.button(0, true);
    t.d.frame();
    for (int32_t j = 1; j < 8; ++j) {
        t.mouse(Timeline::cell(j, false));
        t.d.frame();
        EXPECT_FALSE(fs::exists(t.sidecar)) << "written during the drag, at cell " << j;
    }
    EXPECT_EQ(t.d.app.paintValue, 0);
    EXPECT_TRUE(t.d.app.dirty);
    t.d.harness.button(0, false);
    t.d.frame();
    EXPECT_EQ(bitsOf(t.d.app.frameOn), "0000000011");
    EXPECT_EQ(t.d.app.paintValue, -1);
    // The file counts frames from 1: flags 8 and 9 are the ones left on, written as 9-10.
    EXPECT_EQ(fileText(t.sidecar), "Vellomar sequence 1\r\nframes=10\r\nfps=12\r\non=9-10\r\n");

    // A press on an off cell paints on.
    fs::remove(t.sidecar);
    t.mouse(Timeline::cell(2, false));
    t.d.frame();
    t.d.harness.button(0, true);
    t.d.frame();
    t.d.harness.button(0, false);
    t.d.frame();
    EXPECT_EQ(bitsOf(t.d.app.frameOn), "0010000011");
    EXPECT_TRUE(fs::exists(t.sidecar));
}

TEST(Sequencer, ScrubbingOverTheThumbnailsStopsPlaybackAndSelectsFrames) {
    Timeline t;
    t.d.app.playing = true;
    // At one frame a second, playback would hardly advance during these few frames, so the frame
    // numbers checked below come from the scrubbing.
    t.d.app.outputFps = 1;
    t.mouse(Timeline::cell(2, true));
    t.d.frame();
    t.d.harness.button(0, true);
    t.d.frame();
    EXPECT_FALSE(t.d.app.playing);
    EXPECT_TRUE(t.d.app.scrubbing);
    EXPECT_EQ(t.d.app.currentFrame, 2);
    t.mouse(Timeline::cell(6, true));
    t.d.frame();
    EXPECT_EQ(t.d.app.currentFrame, 6);
    // The video holds a current frame of its own, and scrubbing has to move both together.
    EXPECT_EQ(t.d.app.video->currentFrame.load(), 6);
    t.d.harness.button(0, false);
    t.d.frame();
    EXPECT_FALSE(t.d.app.scrubbing);
    EXPECT_EQ(bitsOf(t.d.app.frameOn), "1111111111");  // the flags stay
    EXPECT_FALSE(fs::exists(t.sidecar));
}

TEST(Sequencer, TheStripScrollsThreeCellsPerNotchAndFollowsTheCurrentFrame) {
    // Sixty cells take 60 * 99 = 5940 pixels, far more than the 1600 pixel panel, so there is
    // something to scroll; the usual ten take 990 and would fit.
    Timeline t(60);
    ImGuiWindow* strip = Timeline::strip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->Scroll.x, 0.0f);
    t.mouse(Timeline::cell(1, true));
    t.d.frame();
    t.d.harness.wheel(-1.0f);
    t.d.frame();
    // Back to zero so that the following frames carry no further notch. ImGui applies a requested
    // scroll when the window next begins, hence the extra frames before reading it.
    t.d.harness.wheel(0.0f);
    t.d.frames(2);
    EXPECT_FLOAT_EQ(Timeline::strip()->Scroll.x, 3 * Timeline::kPitch);

    // A frame right of the view: its cell's right edge meets the window's.
    t.d.app.selectFrame(40);
    t.d.frames(2);
    strip = Timeline::strip();
    // Cell 40 ends at 41 * 99 = 4059, so a strip 1500 pixels wide would scroll to 2559. The
    // request is then cleared, leaving the user free to scroll away from the current frame.
    EXPECT_FLOAT_EQ(strip->Scroll.x, 41 * Timeline::kPitch - strip->Size.x);
    EXPECT_FALSE(t.d.app.scrollToCurrent);
    // A frame left of it: its cell starts the view.
    t.d.app.selectFrame(5);
    t.d.frames(2);
    EXPECT_FLOAT_EQ(Timeline::strip()->Scroll.x, 5 * Timeline::kPitch);
}

TEST(Sequencer, WhileLoadingOnlyTheProgressAndTheStripAreDrawn) {
    // Built without Timeline, which marks its video as loaded. Here updateVideo runs on a video
    // still loading and must leave videoLoaded false.
    PanelDriver d;
    d.panelWidth = 1600.0f;
    d.app.video = loadingVideo();
    d.panel = [&] {
        d.app.updateVideo();
        d.app.drawSequencer();
    };
    d.frames(2);
    EXPECT_FALSE(d.present(d.window() / "すべてon"));
    EXPECT_FALSE(d.present(d.window() / "▶ 再生"));
    EXPECT_NE(Timeline::strip(), nullptr);
    EXPECT_FALSE(d.app.videoLoaded);
}

TEST(Sequencer, ThePlayButtonTogglesPlayback) {
    Timeline t;
    for (int32_t f = 0; f < 10; ++f)
        putResult(*t.d.app.video, f, paletteResult(coordinateImage(4, 3)));
    t.d.click(t.id("▶ 再生"));
    EXPECT_TRUE(t.d.app.playing);
    // The button carries another label while playing, so finding it under this one also shows that
    // the label has switched.
    t.d.click(t.id("■ 停止"));
    EXPECT_FALSE(t.d.app.playing);
}
