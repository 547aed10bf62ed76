// The windowed program's command line and the screenshot mode's settle rule.
#include <gtest/gtest.h>

#include <functional>

#include "launch.h"

namespace {

// The vector holds only what follows the program name, so a lone "picture.png" is already the
// first argument. It is taken by value so that a test can write its arguments as a braced list.
LaunchOptions parse(std::vector<std::string> args) {
    return parseLaunchOptions(args);
}

}  // namespace

// An empty command line leaves two kinds of resting value: 0 for preset, step and colors, and -1
// for view, editPalette, minDistance, stabilize, frame and the mouse. With -1, an explicit 0 such
// as "--frame 0" can still be told from an absent option.
TEST(LaunchOptions, DefaultsWithoutArguments) {
    LaunchOptions o = parse({});
    EXPECT_FALSE(o.screenshotMode());
    EXPECT_EQ(o.shotWidth, 1600);
    EXPECT_EQ(o.shotHeight, 1000);
    EXPECT_EQ(o.view, -1);
    EXPECT_EQ(o.preset, 0);
    EXPECT_FALSE(o.pick);
    EXPECT_EQ(o.editPalette, -1);
    EXPECT_EQ(o.step, 0);
    EXPECT_EQ(o.minDistance, -1);
    EXPECT_EQ(o.colors, 0);
    EXPECT_EQ(o.stabilize, -1);
    EXPECT_EQ(o.frame, -1);
    EXPECT_EQ(o.mouseX, -1);
    EXPECT_EQ(o.mouseY, -1);
    EXPECT_TRUE(o.inputPath.empty());
}

// Each row is parsed alone, so its predicate sees one option against otherwise default fields. A
// new option needs a row here and its resting value in the defaults test.
TEST(LaunchOptions, EachOptionSetsItsField) {
    struct Case {
        std::vector<std::string> args;
        // The rows pass generic lambdas; their auto& becomes const LaunchOptions& when the
        // std::function calls them.
        std::function<bool(const LaunchOptions&)> holds;
        const char* what;
    };
    const Case cases[] = {
        {{"--shot", "s.png"},
         [](auto& o) { return o.shotPath == "s.png" && o.screenshotMode(); },
         "shot"},
        {{"--size", "800x600"},
         [](auto& o) { return o.shotWidth == 800 && o.shotHeight == 600; },
         "size"},
        {{"--view", "3"}, [](auto& o) { return o.view == 3; }, "view"},
        {{"--preset", "2"}, [](auto& o) { return o.preset == 2; }, "preset"},
        {{"--pick"}, [](auto& o) { return o.pick; }, "pick"},
        {{"--export", "out dir"}, [](auto& o) { return o.exportFolder == "out dir"; }, "export"},
        {{"--save-preset", "私の設定"},
         [](auto& o) { return o.savePresetName == "私の設定"; },
         "save-preset"},
        {{"--load-preset", "a b"},
         [](auto& o) { return o.loadPresetName == "a b"; },
         "load-preset"},
        {{"--edit-palette", "5"}, [](auto& o) { return o.editPalette == 5; }, "edit-palette"},
        {{"--step", "3"}, [](auto& o) { return o.step == 3; }, "step"},
        {{"--min-distance", "12"}, [](auto& o) { return o.minDistance == 12; }, "min-distance"},
        {{"--colors", "16"}, [](auto& o) { return o.colors == 16; }, "colors"},
        {{"--stabilize", "75"}, [](auto& o) { return o.stabilize == 75; }, "stabilize"},
        {{"--frame", "7"}, [](auto& o) { return o.frame == 7; }, "frame"},
        {{"--on", "1-3,5"}, [](auto& o) { return o.onList == "1-3,5"; }, "on"},
        {{"--mouse", "120,-4"}, [](auto& o) { return o.mouseX == 120 && o.mouseY == -4; }, "mouse"},
        {{"picture.png"}, [](auto& o) { return o.inputPath == "picture.png"; }, "input"},
    };
    for (const Case& c : cases) {
        LaunchOptions o = parse(c.args);
        EXPECT_TRUE(c.holds(o)) << c.what;
        // Rows with a value and the bare "--pick" must leave no input behind. The condition passes
        // over "picture.png", the one row whose single argument is meant to become the input.
        if (c.args.size() > 1 || c.args[0] == "--pick") {
            EXPECT_TRUE(o.inputPath.empty()) << c.what << ": the value was taken as the input";
        }
    }
}

TEST(LaunchOptions, MatchingRules) {
    // A value option standing last is no option: it becomes the input, and
    // the program runs interactively.
    LaunchOptions o = parse({"--shot"});
    EXPECT_FALSE(o.screenshotMode());
    EXPECT_EQ(o.inputPath, "--shot");
    // Exact, case-sensitive names; the unknown one is taken as the input.
    o = parse({"--Colors", "8"});
    EXPECT_EQ(o.colors, 0);
    // Neither argument is an option here, so both count as inputs in turn and the later one, "8",
    // replaces "--Colors".
    EXPECT_EQ(o.inputPath, "8");
    o = parse({"--colors=8"});
    EXPECT_EQ(o.colors, 0);
    EXPECT_EQ(o.inputPath, "--colors=8");
    // The value is the next argument whatever it looks like.
    o = parse({"--shot", "--view", "a.png"});
    // "--shot" consumes "--view" as its path, so no view option is left to parse and "a.png"
    // stands alone as the input.
    EXPECT_EQ(o.shotPath, "--view");
    EXPECT_EQ(o.view, -1);
    EXPECT_EQ(o.inputPath, "a.png");
    // The last argument that is no option wins; "--pick" needs no value.
    o = parse({"a.png", "--pick", "b.png"});
    EXPECT_EQ(o.inputPath, "b.png");
    EXPECT_TRUE(o.pick);
    // A repeated option: the last value wins, except "--on", which appends.
    o = parse({"--colors", "8", "--colors", "12", "--on", "1,2", "--on", ",4"});
    EXPECT_EQ(o.colors, 12);
    // The two values are joined with nothing between them: "1,2" and ",4" give "1,2,4" only
    // because the second brings its own comma.
    EXPECT_EQ(o.onList, "1,2,4");
}

// Reading skips leading blanks, takes one optional sign and stops at the first character that is
// no digit: "3.9" gives 3, and "0x10" gives 0 because it stops at the x. Text without a leading
// number gives 0, and values outside 32 bits stop at the nearest limit instead of wrapping.
TEST(LaunchOptions, NumbersReadLikeAtoiAndNeverThrow) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+9", 9},
        {"  15", 15},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 0},
        {"3.9", 3},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLaunchInt(c.text), c.value) << c.text;
        // The same texts go through an option as well: "-7" and the empty string are still
        // consumed as its value, and the parser keeps a negative colour count as it is.
        EXPECT_EQ(parse({"--colors", c.text}).colors, c.value) << c.text;
    }
}

TEST(LaunchOptions, SizeAndMouseFields) {
    struct Case {
        const char* option;
        const char* text;
        // The two expected numbers are width and height for "--size", x and y for "--mouse". A
        // field that could not be read is expected at its default: 1600 and 1000, or -1 and -1.
        int32_t a, b;
    };
    const Case cases[] = {
        {"--size", "800x600", 800, 600},
        {"--size", "1024x", 1024, 1000},  // the missing field keeps its default
        {"--size", "x600", 1600, 1000},   // nothing read
        {"--size", "0x600", 1600, 600},   // a field below 1 keeps its default
        {"--size", "-5x-5", 1600, 1000},
        {"--size", "640 x480", 640, 1000},  // the separator must follow the digits
        {"--size", "640x 480", 640, 480},   // the second number may have blanks
        {"--size", "garbage", 1600, 1000},
        {"--mouse", "10,20", 10, 20},
        {"--mouse", "10", 10, -1},
        {"--mouse", "-3,0", -3, 0},
        {"--mouse", "5;6", 5, -1},
    };
    // Every row starts from fresh options, so a kept default is the parser's own and not left over
    // from the row before. Each field is judged alone: "0x600" rejects the width 0 but still takes
    // the height 600, while the mouse accepts negative numbers.
    for (const Case& c : cases) {
        LaunchOptions o = parse({c.option, c.text});
        if (std::string(c.option) == "--size") {
            EXPECT_EQ(o.shotWidth, c.a) << c.text;
            EXPECT_EQ(o.shotHeight, c.b) << c.text;
        } else {
            EXPECT_EQ(o.mouseX, c.a) << c.text;
            EXPECT_EQ(o.mouseY, c.b) << c.text;
        }
    }
}

TEST(LaunchOptions, FrameListKeepsTheLowByteOfEachUnit) {
    // ASCII passes unchanged; U+FF11 (a full-width one) keeps 0x11.
    EXPECT_EQ(parse({"--on", "1-4,8"}).onList, "1-4,8");
    // The three bytes are the UTF-8 form of U+FF11. The character is one unit, so it yields one
    // byte, 0xFF11 & 0xFF = 0x11, and not three.
    EXPECT_EQ(parse({"--on", "\xef\xbc\x91"}).onList, std::string(1, '\x11'));
}

// The second argument says whether there is an input, the third whether this frame was idle. Six
// idle frames in a row are not enough; the seventh call returns true, and frames has counted all
// seven.
TEST(ShotSettle, SeventhIdleFrameFinishes) {
    ShotSettle s;
    for (int i = 1; i <= 6; ++i)
        EXPECT_FALSE(settleFrame(s, true, true)) << i;
    EXPECT_TRUE(settleFrame(s, true, true));
    EXPECT_EQ(s.frames, 7);
}

TEST(ShotSettle, BusyFrameRestartsTheCount) {
    ShotSettle s;
    for (int i = 0; i < 6; ++i)
        settleFrame(s, true, true);
    EXPECT_FALSE(settleFrame(s, true, false));
    // One busy frame throws away the six idle ones before it, so a full run of seven is needed
    // again.
    EXPECT_EQ(s.idleFrames, 0);
    for (int i = 1; i <= 6; ++i)
        EXPECT_FALSE(settleFrame(s, true, true)) << i;
    EXPECT_TRUE(settleFrame(s, true, true));
    // The total is not restarted with the idle count: 6 idle, 1 busy and 7 idle frames make 14.
    EXPECT_EQ(s.frames, 14);
}

TEST(ShotSettle, WithoutInputEveryFrameIsIdle) {
    ShotSettle s;
    int frames = 0;
    while (!settleFrame(s, false, false))
        ++frames;
    // The loop counts only the calls that returned false, six of them; adding the finishing call
    // gives 7.
    EXPECT_EQ(frames + 1, 7);
}

// No frame is idle, so the idle count can never end the loop and only the cap does. Without the
// cap this test would not return.
TEST(ShotSettle, NeverIdleEndsAfterFrame12000) {
    ShotSettle s;
    int frames = 1;
    while (!settleFrame(s, true, false))
        ++frames;
    // Counting starts at 1, so frames is the number of the call that returned true: the cap itself
    // is still waited through, and the call after it finishes.
    EXPECT_EQ(frames, kSettleFrameCap + 1);
}

TEST(LoopIdle, WaitsOnlyAfterTheQuietFramesAndAnyChangeRestartsThem) {
    // Each row: the frame's activity and change flags, and whether the loop
    // then waits.
    struct Frame {
        bool activity, changing, waits;
    };
    const Frame frames[] = {
        {true, false, false},   // an event
        {false, false, false},  // popups and hover states settle
        {false, false, false},  // ...
        {false, false, true},   // the third quiet frame: wait
        {false, false, true},   // a wait that ran out draws one frame and waits again
        {false, true, false},   // a job runs: draw for as long as it does
        {false, true, false},   // ...
        {false, false, false},  // it ended: the quiet frames again
        {false, false, false},  // ...
        {false, false, true},   // wait
        {true, true, false},    // input during work
    };
    LoopIdle idle;
    idle.framesLeft = 0;
    int row = 0;
    for (const Frame& f : frames)
        EXPECT_EQ(idleAfterFrame(idle, f.activity, f.changing), f.waits) << "row " << row++;
}

TEST(LoopIdle, AFreshLoopDrawsItsFirstFramesBeforeWaiting) {
    LoopIdle idle;
    for (int i = 1; i < kActiveFramesAfterChange; ++i)
        EXPECT_FALSE(idleAfterFrame(idle, false, false)) << i;
    EXPECT_TRUE(idleAfterFrame(idle, false, false));
}
