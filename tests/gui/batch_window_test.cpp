// The batch window driven headlessly: its list and folder controls, the run
// started from it with its log, and the controls while a batch runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialogs.h"
#include "image_writer.h"
#include "images.h"
#include "io_fixture.h"
#include "panel_driver.h"

namespace fs = std::filesystem;

namespace {

// Serves both as the window's name and as the root of its widget ids, so it has to equal the title
// the window is drawn with, or the clicks find nothing.
constexpr const char* kWindow = "バッチ処理";

class BatchWindow : public iotest::ScratchDir {
protected:
    // The base class goes first because the scratch folder is handed to the dialogs as their start
    // folder. Dialog state is held outside this fixture, so leftovers are dropped both here and in
    // TearDown.
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        discardDialogs();
        setDialogStartFolder(dir);
        d.after = [this] { app.drawBatchWindow(); };
        app.showBatchWindow = true;
        d.frames(2);
    }
    void TearDown() override {
        discardDialogs();
        iotest::ScratchDir::TearDown();
    }
    // The position of a named entry, as dialogClick() takes an index; -1 when it is not listed.
    static int indexOf(const FileDialogState& f, const std::string& name) {
        for (size_t i = 0; i < f.entries.size(); ++i)
            if (f.entries[i].name == name) return int(i);
        return -1;
    }
    // The name of the list's child window.
    std::string filesWindow() const {
        char name[256];
        // Dear ImGui names a child window from its parent's name, its own label and its id in
        // eight hex digits. The id is a hash, so the name is built the same way here.
        ImFormatString(name, sizeof name, "%s/##files_%08X", kWindow, ImGuiID(w / "##files"));
        return name;
    }
    void waitIdle() {
        // The limit turns a run that hangs into a failed test after 30 seconds instead of a
        // blocked one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (app.batch.running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(app.batch.running);
    }

    // Must stay above app, which refers into it: members are initialised in the order they are
    // declared.
    PanelDriver d;
    App& app = d.app;
    WidgetId w{kWindow};
};

}  // namespace

TEST_F(BatchWindow, ListAndFolderControls) {
    app.batch.files = {"/p/a.png", "/p/b.png", "/p/c.png"};
    app.batch.outputFolder = "/out";
    d.frames(2);
    // Rows are identified by their index from 0, so 1 is the second row, b.png. These paths need
    // not exist, as the test just edits the list.
    d.click(WidgetId(filesWindow().c_str()) / 1 / "×", filesWindow().c_str());
    EXPECT_EQ(app.batch.files, (std::vector<fs::path>{"/p/a.png", "/p/c.png"}));

    d.click(w / "元のフォルダ", kWindow);
    EXPECT_TRUE(app.batch.outputFolder.empty());

    d.click(w / "全画像で共通パレット（アニメーションのコマ等）", kWindow);
    EXPECT_TRUE(app.batch.sharedPalette);

    d.click(w / "クリア", kWindow);
    EXPECT_TRUE(app.batch.files.empty());

    // With nothing listed, "実行" starts nothing.
    d.click(w / "実行", kWindow);
    // A very short run could already have cleared running, so the thread is checked too: not
    // joinable means none was started.
    EXPECT_FALSE(app.batch.thread.joinable());
    EXPECT_FALSE(app.batch.running);
}

TEST_F(BatchWindow, RunFromTheWindowAndItsLog) {
    const vl::Image8 img = fixture::filled(8, 8, synth::pack(10, 120, 200));
    std::string error;
    ASSERT_TRUE(vlio::writeRgbaPng(at("a.png"), 8, 8, img.pixels.data(), error)) << error;
    app.batch.files = {at("a.png")};
    d.frames(2);
    d.click(w / "実行", kWindow);
    // The run goes on in a background thread after the click, so the output and the log are looked
    // at once it is idle.
    waitIdle();
    d.frames(2);
    EXPECT_TRUE(fs::exists(at("a_q.png")));
    // The log is shared with the run's thread, so it is read under its mutex.
    std::lock_guard<std::mutex> lock(app.batch.logMutex);
    EXPECT_EQ(app.batch.log, (std::vector<std::string>{"a.png → a_q.png", "完了"}));
}

TEST_F(BatchWindow, WhileRunningOnlyCancelAnswers) {
    app.batch.files = {"/p/a.png"};
    // No thread exists here; the flag alone puts the window in its running state.
    app.batch.running = true;  // a run in progress, as the window sees it
    app.batch.total = 4;
    app.batch.done = 1;
    d.frames(2);
    EXPECT_FALSE(d.find(w / "実行", kWindow));
    d.click(w / "クリア", kWindow);  // disabled
    EXPECT_EQ(app.batch.files.size(), 1u);
    d.click(w / "中止", kWindow);
    EXPECT_TRUE(app.batch.cancel);
    // There is no thread that would clear the flag, so it is put back before the app is destroyed.
    app.batch.running = false;
}

TEST_F(BatchWindow, AddFilesAndPickTheFolderThroughTheDialogs) {
    // The content does not matter, since the files are picked and listed but not loaded.
    for (const char* name : {"a.png", "b.png", "c.png"})
        iotest::spit(at(name), std::string("x"));
    fs::create_directories(at("out"));
    app.batch.files = {"/p/first.png"};
    d.frames(2);

    d.click(w / "追加...", kWindow);
    FileDialogState* f = activeFileDialog();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, FileDialogKind::OpenMany);
    EXPECT_EQ(f->filters.size(), kOpenFileFilters.size());
    // The first click replaces the selection and the second, with the first flag set, adds to it.
    // The files join the list in click order, c before a, after the entry already there.
    dialogClick(*f, indexOf(*f, "c.png"), false, false);
    dialogClick(*f, indexOf(*f, "a.png"), true, false);
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_EQ(app.batch.files, (std::vector<fs::path>{"/p/first.png", at("c.png"), at("a.png")}));

    d.frames(2);                      // the dialog's modal window closes
    d.click(w / "追加...", kWindow);  // cancelled: the list stays
    ASSERT_TRUE(cancelDialog());
    EXPECT_EQ(app.batch.files.size(), 3u);

    d.frames(2);
    d.click(w / "参照...", kWindow);
    // Fetched again because the earlier dialog has been closed and the old pointer must not be
    // used.
    f = activeFileDialog();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, FileDialogKind::Folder);
    // Accepting a folder dialog takes the folder it currently shows, so out is opened, not just
    // selected.
    dialogOpenFolder(*f, at("out"));
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_EQ(app.batch.outputFolder, at("out"));

    d.frames(2);
    d.click(w / "参照...", kWindow);  // cancelled: the folder stays
    ASSERT_TRUE(cancelDialog());
    EXPECT_EQ(app.batch.outputFolder, at("out"));
}
