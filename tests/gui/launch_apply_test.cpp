// The command line applied to a freshly built App (no window, no device),
// and the screenshot mode's idle test.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "app.h"
#include "dialogs.h"
#include "imgui_harness.h"
#include "launch.h"
#include "shell.h"
#include "video_worker.h"

namespace {

// The vector parameter lets a test pass a braced list. The list starts at the first option, with
// no program name in front.
LaunchOptions parse(std::vector<std::string> args) {
    return parseLaunchOptions(args);
}

}  // namespace

TEST(ApplyLaunchOptions, ValuesLandInTheirFields) {
    ImGuiHarness harness;
    App app(false);
    // Cleared first, so the true expected below has to come from applyLaunchOptions and not from
    // the App's starting state.
    app.fitRequested = false;
    applyLaunchOptions(app, parse({"--stabilize", "75", "--colors", "16", "--min-distance", "12",
                                   "--view", "3", "--edit-palette", "5"}));
    // The command line gives whole hundredths and the App holds fractions: 75 becomes 0.75 here,
    // and 12 becomes 0.12 for minDistance.
    EXPECT_FLOAT_EQ(app.stabilize, 0.75f);
    EXPECT_EQ(app.options.colors, 16);
    EXPECT_FLOAT_EQ(app.options.minDistance, 0.12f);
    EXPECT_EQ(app.view, 3);
    EXPECT_TRUE(app.fitRequested);
    EXPECT_EQ(app.cmdEditPalette, 5);
}

TEST(ApplyLaunchOptions, ValuesNotGivenChangeNothing) {
    ImGuiHarness harness;
    App app(false);
    // A second App that gets no options supplies the expected values, so the test holds whatever
    // the App's defaults are.
    App fresh(false);
    app.fitRequested = false;
    // Zero colours, negative hundredths, view -1 are "not given".
    applyLaunchOptions(app, parse({"--colors", "0", "--stabilize", "-1", "--min-distance", "-1"}));
    EXPECT_EQ(app.options.colors, fresh.options.colors);
    EXPECT_EQ(app.stabilize, fresh.stabilize);
    EXPECT_EQ(app.options.minDistance, fresh.options.minDistance);
    EXPECT_EQ(app.view, fresh.view);
    EXPECT_FALSE(app.fitRequested);
    EXPECT_EQ(app.cmdEditPalette, -1);
}

// The accepted views run from 0 to 6. 7 is the first value past the end, and -2 is negative
// without being the -1 that stands for "not given". A refused view must leave both the current
// view and fitRequested as they were.
TEST(ApplyLaunchOptions, ViewOutsideTheTableIsIgnored) {
    for (const char* view : {"7", "100", "-2"}) {
        ImGuiHarness harness;
        App app(false);
        app.view = 2;
        app.fitRequested = false;
        applyLaunchOptions(app, parse({"--view", view}));
        EXPECT_EQ(app.view, 2) << view;
        EXPECT_FALSE(app.fitRequested) << view;
    }
    for (const char* view : {"0", "6"}) {
        ImGuiHarness harness;
        App app(false);
        applyLaunchOptions(app, parse({"--view", view}));
        EXPECT_EQ(app.view, parseLaunchInt(view));
    }
}

TEST(ApplyLaunchOptions, VideoFrameOptionsAreCopiedTogether) {
    // The three fields are written as a group or not at all. One option that counts is enough, and
    // the others then arrive with their parse defaults: "--step 2" alone turns 99, 99, "untouched"
    // into -1, 2, "". Frame 0 or step 1 alone does not count, so nothing is written.
    struct Case {
        std::vector<std::string> args;
        bool copied;
        int32_t frame, step;
        const char* on;
    };
    const Case cases[] = {
        {{"--frame", "0"}, false, -1, 0, ""},
        {{"--step", "1"}, false, -1, 0, ""},
        {{"--frame", "4"}, true, 4, 0, ""},
        {{"--step", "2"}, true, -1, 2, ""},
        {{"--on", "1,3"}, true, -1, 0, "1,3"},
        {{"--frame", "2", "--step", "3", "--on", "5"}, true, 2, 3, "5"},
    };
    for (const Case& c : cases) {
        ImGuiHarness harness;
        App app(false);
        // No row expects 99 or "untouched" as a copied value, so a field that was skipped can be
        // told from one that was overwritten.
        app.cmdFrame = 99;
        app.cmdStep = 99;
        app.cmdOn = "untouched";
        applyLaunchOptions(app, parse(c.args));
        if (c.copied) {
            EXPECT_EQ(app.cmdFrame, c.frame) << c.args[0];
            EXPECT_EQ(app.cmdStep, c.step) << c.args[0];
            EXPECT_EQ(app.cmdOn, c.on) << c.args[0];
        } else {
            EXPECT_EQ(app.cmdFrame, 99) << c.args[0];
            EXPECT_EQ(app.cmdStep, 99) << c.args[0];
            EXPECT_EQ(app.cmdOn, "untouched") << c.args[0];
        }
    }
}

TEST(ApplyLaunchOptions, EyedropperOnlyInScreenshotMode) {
    {
        ImGuiHarness harness;
        App app(false);
        applyLaunchOptions(app, parse({"--pick"}));
        EXPECT_EQ(app.tool, 0);
    }
    {
        ImGuiHarness harness;
        App app(false);
        // Starts at a value other than -1, so the check below shows that picking resets the target
        // as well as choosing tool 4.
        app.eyedropperTarget = 3;
        applyLaunchOptions(app, parse({"--pick", "--shot", "s.png"}));
        EXPECT_EQ(app.tool, 4);
        EXPECT_EQ(app.eyedropperTarget, -1);
    }
}

TEST(ApplyLaunchOptions, ColoursOverrideTheBuiltinPresetWhateverTheirOrder) {
    ImGuiHarness harness;
    App probe(false);
    // The probe shows what the preset does by itself. It sets 16 colours, so a preset applied
    // after "--colors 7" would leave 16 and fail the loop below.
    probe.applyBuiltinPreset(2);
    ASSERT_EQ(probe.options.colors, 16) << "preset 2 is the 16-colour sprite preset";
    for (auto args : {std::vector<std::string>{"--colors", "7", "--preset", "2"},
                      std::vector<std::string>{"--preset", "2", "--colors", "7"}}) {
        App app(false);
        applyLaunchOptions(app, parse(args));
        EXPECT_EQ(app.options.colors, 7) << args[0];
        EXPECT_EQ(app.options.alphaMode, probe.options.alphaMode) << "the preset ran too";
    }
}

TEST(ApplyLaunchOptions, SavePresetInScreenshotModeOverwritesUnasked) {
    ImGuiHarness harness;
    App app(false);
    const std::filesystem::path folder = app.presetFolder();
    ASSERT_FALSE(folder.empty());
    const std::string name = "launch_apply_test_overwrite";
    const std::filesystem::path file = folder / (name + ".ini");
    std::filesystem::create_directories(folder);
    // The preset name must already be taken, otherwise saving would have nothing to overwrite and
    // no reason to ask.
    std::ofstream(file) << "old\n";
    // This mode is set apart from the "--shot" option and belongs to no object in the test, so it
    // has to be switched off again by hand once the frames are drawn.
    setShellScreenshotMode(true);
    applyLaunchOptions(app, parse({"--shot", "s.png", "--colors", "9", "--save-preset", name}));
    // Drawing a few frames gives work that waits for App::frame, a save or a question, its chance
    // to happen before the file is read.
    for (int i = 0; i < 3; ++i)
        harness.frame([&] { app.frame(); });
    setShellScreenshotMode(false);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    // rfind with position 0 matches only at the start of the text, so this is a "begins with"
    // test. The old content would fail it.
    EXPECT_EQ(text.rfind("; Vellomar preset", 0), 0u) << text;
    EXPECT_NE(text.find("colors=9"), std::string::npos) << "saved after --colors was applied";
    EXPECT_FALSE(dialogActive());
}

TEST(ScreenshotIdle, AFailedOpenSettlesOnceNoWorkIsPending) {
    ImGuiHarness harness;
    App app(false);
    app.hasResult = false;
    app.dirty = true;
    ASSERT_FALSE(app.isIdle()) << "a change waits and no result is shown";
    applyLaunchOptions(app, parse({"--shot", "s.png", "no such file.png"}));
    ASSERT_FALSE(app.error.empty()) << "opening a missing file sets the error";
    EXPECT_FALSE(app.isIdle());
    // With dirty cleared, App::isIdle is still false because there is no result. It is the error
    // that lets screenshotIdle settle, as the last check confirms by clearing it.
    app.dirty = false;
    EXPECT_TRUE(screenshotIdle(app));
    // Work still pending: a waiting settings change is not settled yet.
    app.dirty = true;
    EXPECT_FALSE(screenshotIdle(app));
    // Without an error, only App::isIdle counts.
    app.dirty = false;
    app.error.clear();
    EXPECT_FALSE(screenshotIdle(app));
}

TEST(ScreenshotIdle, AFailedDecodeSettlesOnceTheDecodeHasEnded) {
    ImGuiHarness harness;
    App app(false);
    // A decode that waits until the test lets it fail.
    auto release = std::make_shared<std::promise<void>>();
    // A shared_future can be copied, so the lambda holding it can be copied too. The wait below
    // gives up after 10 seconds, so a test that stops early cannot block the decode for good.
    std::shared_future<void> released = release->get_future().share();
    Media media;
    media.startup = [released] {
        released.wait_for(std::chrono::seconds(10));
        return false;
    };
    media.shutdown = [] {};
    media.open = [](const std::filesystem::path&, MediaSource&) {
        return MediaOpenResult::CannotOpen;
    };
    app.video = std::make_unique<VideoWorker>("clip.mp4", media);
    // Set while the decode is still held back, so the check below proves that an error alone does
    // not settle the screenshot.
    app.error = "clip.mp4: cannot open";  // as a failed decode leaves it
    EXPECT_FALSE(app.isIdle());
    EXPECT_FALSE(screenshotIdle(app)) << "still decoding";
    release->set_value();
    // The decode ends on its own time after the release, so its flag is polled, for at most 1000
    // waits of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && app.video->decoding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app.video->decoding.load());
    EXPECT_TRUE(screenshotIdle(app));
    app.error.clear();
    EXPECT_FALSE(screenshotIdle(app));
}

TEST(DropFiles, IgnoredWhileADialogIsUp) {
    ImGuiHarness harness;
    App app(false);
    const std::filesystem::path image =
        std::filesystem::path(VL_SOURCE_DIR) / "examples/sprites.png";
    askOkCancel("?", MessageIcon::Question, [](bool) {});
    dropFiles(app, {image});
    EXPECT_TRUE(app.inputPath.empty());
    // The same file is accepted once the dialog is gone, which shows that the dialog alone was the
    // reason for ignoring it.
    discardDialogs();
    dropFiles(app, {image});
    EXPECT_EQ(app.inputPath, image);
}

TEST(ScreenChanging, WhatChangesTheScreenWithoutInput) {
    ImGuiHarness harness;
    App app(false);
    EXPECT_FALSE(screenChanging(app)) << "a fresh window has nothing to draw";
    struct Case {
        const char* what;
        // The rows share one App and one harness, so each reset must fully undo its set, or the
        // quiet check after it fails. The mouse row changes the harness's input state and ignores
        // the App it is given.
        std::function<void(App&)> set, reset;
    };
    const Case cases[] = {
        {"a settings change waits", [](App& a) { a.dirty = true; },
         [](App& a) { a.dirty = false; }},
        {"a job runs", [](App& a) { a.worker.busy = true; }, [](App& a) { a.worker.busy = false; }},
        {"a batch runs", [](App& a) { a.batch.running = true; },
         [](App& a) { a.batch.running = false; }},
        {"a mouse button is held", [&](App&) { harness.io().MouseDown[0] = true; },
         [&](App&) { harness.io().MouseDown[0] = false; }},
    };
    for (const Case& c : cases) {
        c.set(app);
        EXPECT_TRUE(screenChanging(app)) << c.what;
        c.reset(app);
        EXPECT_FALSE(screenChanging(app)) << c.what;
    }
}

TEST(ScreenChanging, AVideoChangesTheScreenUntilLoadedAndWhilePlaying) {
    ImGuiHarness harness;
    App app(false);
    // A decode that ends at once without frames.
    Media media;
    media.startup = [] { return false; };
    media.shutdown = [] {};
    media.open = [](const std::filesystem::path&, MediaSource&) {
        return MediaOpenResult::CannotOpen;
    };
    app.video = std::make_unique<VideoWorker>("clip.mp4", media);
    // Holds whether or not the decode has already ended, because videoLoaded is still false in
    // both cases. The test therefore does not depend on thread timing.
    EXPECT_TRUE(screenChanging(app)) << "not loaded yet";
    for (int i = 0; i < 1000 && app.video->decoding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app.video->decoding.load());
    EXPECT_TRUE(screenChanging(app)) << "decoded, but the App has not set it up";
    // Set by hand because no App::frame runs in this test. From here on, playing alone decides the
    // answer.
    app.videoLoaded = true;
    EXPECT_FALSE(screenChanging(app));
    app.playing = true;
    EXPECT_TRUE(screenChanging(app)) << "playback";
}
