// The numbered export of the frames that are on, headless: the names, the
// files and their pixels, the palette file, the overwrite question (OK and
// Cancel), the failures and the checks before the folder is asked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app_driver.h"
#include "dialogs.h"
#include "image_reader.h"
#include "palette_file.h"
#include "video_fixture.h"

namespace fs = std::filesystem;
using namespace videofixture;

namespace {

// Reads the bytes as they are on disk, with no newline conversion. A file that cannot be opened
// gives an empty string, so a comparison with "old" fails for a missing file too.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one level only and counts subfolders as well as files. The set sorts the names, so
// comparisons do not depend on the order in which the file system returns them.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Frame f's result: 4 x 3 pixels that tell the frame, on a palette of its
// own colours (all frames of a real pass share one; here the first frame's
// decides the palette file).
Result frameResult(int32_t frame, bool direct = false) {
    // The lowest byte carries x, the next y and the third the frame: frame 6 at x = 2, y = 1 gives
    // 0xFF780150 (120, 1, 80). The largest values here, 9 * 20 = 180 and 3 * 40 = 120, stay below
    // 256, so no part spills into its neighbour.
    vl::Image8 img;
    img.width = 4;
    img.height = 3;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            img.pixels.push_back(0xFF000000u | uint32_t(frame * 20) << 16 | uint32_t(y) << 8 |
                                 uint32_t(x * 40));
    Result r = paletteResult(img);
    // Only the flag changes, and the indexed image keeps its palette. A direct export that leaves
    // out the palette file therefore does so because of the flag, not because there were no
    // colours to write.
    r.direct = direct;
    return r;
}

// Brings PNG, BMP and TGA to the same 32-bit form, so that each can be compared with a result's
// rgba. A load failure is recorded with its text, but the calling test goes on.
std::vector<uint32_t> pixelsOf(const fs::path& file) {
    vlio::Image image;
    std::string error;
    EXPECT_TRUE(vlio::loadImage(file, image, error)) << file << ": " << error;
    return vl::toRgba8(image.view());
}

// A loaded 10-frame video walk.mp4 (or the stem given) with a result for
// every frame and frames 3, 7 and 8 (1-based) on, and an empty output folder.
struct Export {
    // Declared first and so destroyed last: the destructor body removes the folder while the App
    // still exists.
    AppDriver d;
    fs::path folder;
    fs::path out;

    explicit Export(const std::string& name = "walk.mp4", bool direct = false) {
        // The process id and the test name keep test processes that run side by side apart. Two
        // Exports in the same test share one path, so the later constructor wipes what the earlier
        // one left.
        folder = fs::temp_directory_path() /
                 ("vl_export_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        out = folder / "out";
        fs::create_directories(out);
        d.app.inputPath = folder / name;
        d.app.video = decodedVideo(d.app.inputPath, 10);
        // One entry per frame. The indices are 0-based, so 2, 6 and 7 are the frames 3, 7 and 8 of
        // the timeline.
        d.app.frameOn.assign(10, 0);
        d.app.frameOn[2] = d.app.frameOn[6] = d.app.frameOn[7] = 1;
        d.app.videoLoaded = true;
        // The frames that are off get results too. An export that picked frames by their results
        // instead of by frameOn would write ten pictures, not three.
        for (int32_t f = 0; f < 10; ++f)
            putResult(*d.app.video, f, frameResult(f, direct));
        d.frame();
    }
    ~Export() { fs::remove_all(folder); }
};

}  // namespace

TEST(FrameExport, WritesTheOnFramesInTimelineOrderWithTheirPalette) {
    Export e;
    ASSERT_TRUE(e.d.app.exportFrameSequence(e.out, true));
    // The numbers count the exported frames from 1 and are not timeline positions. Comparing the
    // whole set also catches any extra file left in the folder.
    EXPECT_EQ(namesIn(e.out), (std::set<std::string>{"walk_0001.png", "walk_0002.png",
                                                     "walk_0003.png", "walk_palette.act"}));
    // 0-based timeline indices in the order of the file numbers: walk_0002.png must hold frame 6,
    // not frame 2.
    const int32_t frames[] = {2, 6, 7};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(pixelsOf(e.out / ("walk_000" + std::to_string(k + 1) + ".png")),
                  frameResult(frames[k]).rgba)
            << k;
    vl::Palette act;
    std::string error;
    ASSERT_TRUE(vlio::loadPalette(e.out / "walk_palette.act", act, error)) << error;
    // The palette file takes the colours of the first frame that is on, index 2, not those of
    // frame 0.
    EXPECT_EQ(act.colors, frameResult(2).indexed.palette.colors);
    // An .act file holds 256 colours of 3 bytes, 768 in all, and here 4 more bytes at its end.
    EXPECT_EQ(fs::file_size(e.out / "walk_palette.act"), 772u);
    // The count is of pictures: four files are in the folder, but the palette is not counted.
    EXPECT_EQ(e.d.app.status, "3 枚を書き出しました（walk_0001.png 〜）: " + e.out.string());
    EXPECT_EQ(e.d.app.error, "");
}

// Only the last extension is cut off, so a.b.webm gives a.b. A stem that already ends in an
// underscore gets no second one: walk_.mp4 gives walk_0001.png.
TEST(FrameExport, NamesFollowTheStemAndTheOutputFormat) {
    struct Case {
        const char* video;
        int32_t format;
        bool direct;
        std::set<std::string> names;
    } cases[] = {
        {"walk_.mp4",
         0,
         false,
         {"walk_0001.png", "walk_0002.png", "walk_0003.png", "walk_palette.act"}},
        {"a.b.webm", 1, false, {"a.b_0001.bmp", "a.b_0002.bmp", "a.b_0003.bmp", "a.b_palette.act"}},
        {"walk.mp4",
         2,
         false,
         {"walk_0001.tga", "walk_0002.tga", "walk_0003.tga", "walk_palette.act"}},
        {"walk.mp4",
         3,
         false,
         {"walk_0001.png", "walk_0002.png", "walk_0003.png", "walk_palette.act"}},
        // Direct results: RGBA PNG whatever the format, and no palette.
        {"walk.mp4", 1, true, {"walk_0001.png", "walk_0002.png", "walk_0003.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " format " + std::to_string(c.format));
        // Each case starts from an empty folder: the Export of the case before is destroyed at the
        // end of its round, and this constructor clears the path again.
        Export e(c.video, c.direct);
        e.d.app.output.format = c.format;
        ASSERT_TRUE(e.d.app.exportFrameSequence(e.out, true));
        EXPECT_EQ(namesIn(e.out), c.names);
        // The set is sorted and digits come before the p of "palette", so the entry after the
        // first is picture 2 in every case. It shows the second frame that is on, index 6.
        const fs::path second = e.out / *std::next(c.names.begin());
        EXPECT_EQ(pixelsOf(second), frameResult(6).rgba);
    }
}

TEST(FrameExport, AnExistingFileAsksOnceAndCancelLeavesTheFolderAlone) {
    Export e;
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the export looks at the folder.
    std::ofstream(e.out / "walk_0002.png") << "old";
    // False here means "not exported yet": the call returns with the question open, and the answer
    // decides what happens.
    EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, true));
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), "書き出し先に同じ名前のファイルがあります。上書きしますか？");
    ASSERT_TRUE(answerQuestion(false));
    // Cancel gives up the whole export, not just the file in conflict: pictures 1 and 3 and the
    // palette are not written either.
    EXPECT_EQ(namesIn(e.out), (std::set<std::string>{"walk_0002.png"}));
    EXPECT_EQ(fileText(e.out / "walk_0002.png"), "old");
    EXPECT_EQ(activeQuestion(), nullptr);

    // The earlier Cancel is not remembered, so the same call asks again. OK then writes everything
    // within answerQuestion, without another frame being run.
    EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, true));
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(namesIn(e.out).size(), 4u);
    EXPECT_EQ(pixelsOf(e.out / "walk_0002.png"), frameResult(6).rgba);
    EXPECT_EQ(e.d.app.status, "3 枚を書き出しました（walk_0001.png 〜）: " + e.out.string());
}

// Only a name that this very export would write raises the question, which depends on the number
// of frames that are on, the format and the direct mode.
TEST(FrameExport, WhatCountsForTheQuestion) {
    struct Case {
        const char* existing;
        bool direct;
        bool ask;
        bool asks;
    } cases[] = {
        {"walk_palette.act", false, true, true},
        {"walk_palette.act", true, true, false},  // direct mode writes no palette
        {"walk_0003.png", false, true, true},
        {"walk_0004.png", false, true, false},  // only three frames are on
        {"walk_0001.bmp", false, true, false},
        {"walk_0001.png", false, false, false},  // the unattended export overwrites
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + (c.direct ? " direct" : "") +
                     (c.ask ? " asking" : ""));
        Export e("walk.mp4", c.direct);
        std::ofstream(e.out / c.existing) << "old";
        // The call returns true when it exported at once and false when it stopped to ask, so its
        // value is the opposite of asks.
        EXPECT_EQ(e.d.app.exportFrameSequence(e.out, c.ask), !c.asks);
        EXPECT_EQ(activeQuestion() != nullptr, c.asks);
        if (c.asks) {
            // Cancelled so that no question stays open into the next case.
            answerQuestion(false);
            EXPECT_EQ(fileText(e.out / c.existing), "old");
        } else {
            // The last numbered picture exists, so the export ran through all three frames.
            EXPECT_TRUE(fs::exists(e.out / "walk_0003.png"));
        }
    }
}

TEST(FrameExport, FailuresStopAndSayWhich) {
    // A frame without a result says why its pass failed, when it did.
    for (const std::string passError :
         {"", "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください"}) {
        SCOPED_TRACE(passError);
        {
            // The first on frame without a result: nothing is read or written.
            Export e;
            // Index 2 is the first frame that is on, hence walk_0001.png in the message.
            dropResult(*e.d.app.video, 2);
            e.d.app.video->setError(passError);
            EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, false));
            // With an empty pass error the expected text still ends in the space after the file
            // name.
            EXPECT_EQ(e.d.app.error, "書き出しに失敗: walk_0001.png " + passError);
            EXPECT_TRUE(namesIn(e.out).empty());
        }
        {
            // A later one: the files before it stay.
            Export e;
            dropResult(*e.d.app.video, 6);
            e.d.app.video->setError(passError);
            EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, false));
            EXPECT_EQ(e.d.app.error, "書き出しに失敗: walk_0002.png " + passError);
            // The palette is missing as well: the failure ends the export before that file is
            // written.
            EXPECT_EQ(namesIn(e.out), (std::set<std::string>{"walk_0001.png"}));
        }
    }
    {
        // A writer that fails: a folder where the second file would go.
        Export e;
        // A folder cannot be opened as a file for writing. The export is unattended, so the name
        // that exists leads to the write error and not to a question.
        fs::create_directories(e.out / "walk_0002.png");
        EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, false));
        EXPECT_EQ(e.d.app.error, "書き出しに失敗: walk_0002.png cannot write file");
    }
    {
        Export e;
        fs::create_directories(e.out / "walk_palette.act");
        EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, false));
        EXPECT_EQ(e.d.app.error, "パレットの書き出しに失敗: cannot write file");
        // The pictures are written before the palette, so all of them are there when the palette
        // fails.
        EXPECT_TRUE(fs::exists(e.out / "walk_0003.png"));
    }
    {
        Export e;
        e.d.app.frameOn.assign(10, 0);
        EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, false));
        EXPECT_EQ(e.d.app.error, "onのフレームがありません");
        EXPECT_FALSE(e.d.app.exportFrameSequence("", false));  // a cancelled folder question
        EXPECT_TRUE(namesIn(e.out).empty());
    }
    {
        // No video to export keeps an error already shown, else says so.
        AppDriver d;
        EXPECT_FALSE(d.app.exportFrameSequence(fs::temp_directory_path(), false));
        EXPECT_EQ(d.app.error, "書き出す動画がありません");
        // The text already shown tells why there is no video, so the general message must not
        // replace it.
        d.app.error = "bad.mp4: デコード中にエラーが起きました";
        EXPECT_FALSE(d.app.exportFrameSequence(fs::temp_directory_path(), false));
        EXPECT_EQ(d.app.error, "bad.mp4: デコード中にエラーが起きました");
    }
}

// exportOnFrames checks the state before it opens the folder dialog; a refusal only sets the error
// text. An unsubmitted change outranks a failed pass, because the change will start a new pass.
TEST(FrameExport, TheInteractiveEntryWaitsForProcessingThenAsksForTheFolder) {
    struct Case {
        const char* name;
        bool dropOne, dirty, busy, noneOn;
        const char* passError;
        const char* error;
    } cases[] = {
        {"a frame without a current result", true, false, false, false, "",
         "まだ処理中です。終わってから書き出してください"},
        {"a change not yet submitted", false, true, false, false, "",
         "まだ処理中です。終わってから書き出してください"},
        {"a pass still running", false, false, true, false, "",
         "まだ処理中です。終わってから書き出してください"},
        // Nothing more will come: the pass's own text, not a wait.
        {"a pass that failed", true, false, false, false, "メモリが足りません",
         "メモリが足りません"},
        {"a pass failed, a change not yet submitted", true, true, false, false,
         "メモリが足りません", "まだ処理中です。終わってから書き出してください"},
        {"no frame on", false, false, false, true, "", "onのフレームがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e;
        // Index 7 is the last of the frames that are on, so a check of the first one alone would
        // not notice the gap.
        if (c.dropOne) dropResult(*e.d.app.video, 7);
        e.d.app.dirty = c.dirty;
        e.d.app.video->busy = c.busy;
        if (c.noneOn) e.d.app.frameOn.assign(10, 0);
        e.d.app.video->setError(c.passError);
        e.d.app.exportOnFrames();
        EXPECT_EQ(e.d.app.error, c.error);
        EXPECT_EQ(activeFileDialog(), nullptr);
        // Set by hand above, so it is also taken back by hand before this App is destroyed.
        e.d.app.video->busy = false;
    }

    Export e;
    e.d.app.exportOnFrames();
    FileDialogState* dialog = activeFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind, FileDialogKind::Folder);
    dialogOpenFolder(*dialog, e.out);
    // Accepting the dialog runs the export at once; the files are checked without another frame.
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_EQ(namesIn(e.out).size(), 4u);
    EXPECT_EQ(e.d.app.status, "3 枚を書き出しました（walk_0001.png 〜）: " + e.out.string());

    // Cancelling the folder question writes nothing and says nothing.
    Export again;
    again.d.app.exportOnFrames();
    ASSERT_TRUE(cancelDialog());
    EXPECT_TRUE(namesIn(again.out).empty());
    EXPECT_EQ(again.d.app.error, "");
}

TEST(FrameExport, AVideoClosedWhileTheQuestionWaitsWritesNothing) {
    Export e;
    std::ofstream(e.out / "walk_0001.png") << "old";
    EXPECT_FALSE(e.d.app.exportFrameSequence(e.out, true));
    e.d.app.closeVideo();
    // The question outlives the video and can still be answered. OK must then find that there is
    // nothing left to export and leave the old file alone.
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(namesIn(e.out), (std::set<std::string>{"walk_0001.png"}));
    EXPECT_EQ(fileText(e.out / "walk_0001.png"), "old");
}
