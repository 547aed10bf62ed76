// Our own file dialogs and questions, headless: filter rows, the chosen
// row, walking folders, selection, accept and cancel, the queue's
// asynchronous answers and the screenshot mode's unseen OK.
#include <gtest/gtest.h>

#include <optional>

#include "dialogs.h"
#include "imgui_harness.h"
#include "io_fixture.h"
#include "shell.h"

namespace fs = std::filesystem;

namespace {

// The image save dialog's rows: two of them are both *.png.
const FileFilters kImageRows = {
    {"PNG インデックス (*.png)", "*.png"},
    {"BMP (*.bmp)", "*.bmp"},
    {"TGA (*.tga)", "*.tga"},
    {"PNG 32bit (*.png)", "*.png"},
};

// The dialog queue, the start folder and the screenshot mode outlive a test, so the fixture resets
// them around each one. The tests work on one small known tree in dir and drive the dialogs
// through the same calls a user's clicks and keys would lead to.
class Dialogs : public iotest::ScratchDir {
protected:
    // The base SetUp runs first because dir and at() are used right after it. The folders are made
    // before the files, since b_dir/inner.bmp needs b_dir.
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        discardDialogs();
        setDialogStartFolder(dir);
        for (const char* f : {"b_dir", "A_dir", ".hidden"})
            fs::create_directories(at(f));
        // The files hold a single letter, not image data: the dialogs go by names. The names are
        // created out of order, and .dot.png would pass a *.png row if it were not hidden.
        for (const char* f : {"z.png", "a.JPG", "notes.txt", ".dot.png", "b_dir/inner.bmp"})
            iotest::spit(at(f), std::string("x"));
    }
    // Several tests end with a dialog still up, and it is dropped here without an answer.
    // Screenshot mode must go off too, or questions in later tests would answer themselves.
    void TearDown() override {
        discardDialogs();
        setShellScreenshotMode(false);
        iotest::ScratchDir::TearDown();
    }

    // Folders get a trailing slash, so one comparison checks the order and the kind of the entries
    // together.
    static std::vector<std::string> names(const FileDialogState& d) {
        std::vector<std::string> out;
        for (const FileDialogEntry& e : d.entries)
            out.push_back(e.folder ? e.name + "/" : e.name);
        return out;
    }
    // Gives the position under the current filter row, or -1 when the name is not listed. The
    // tests pass the result straight on to a click, so the name has to be visible in that row.
    static int indexOf(const FileDialogState& d, const std::string& name) {
        for (size_t i = 0; i < d.entries.size(); ++i)
            if (d.entries[i].name == name) return int(i);
        return -1;
    }
};

}  // namespace

TEST(DialogFilters, PatternsMatchLikeTheShell) {
    struct Case {
        const char* name;
        const char* patterns;
        bool match;
    };
    // The less obvious rules: "*.*" takes a name without a dot, "?" stands for exactly one
    // character, blanks around a pattern are dropped, and an empty pattern list matches nothing.
    const Case cases[] = {
        {"a.png", "*.png;*.jpg", true},     {"A.PNG", "*.png", true},
        {"a.jpeg", "*.png;*.jpg", false},   {"a.png.bak", "*.png", false},
        {"x.tar.gz", "*.gz", true},         {"README", "*.*", true},
        {"a.txt", " *.png ; *.txt ", true}, {"ab.bmp", "?.bmp", false},
        {"a.bmp", "?.bmp", true},           {"a.png", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesFilter(c.name, c.patterns), c.match) << c.name << " " << c.patterns;
}

TEST(DialogTables, OpenAndPaletteRows) {
    // An assertion that stops the test, because the rows are indexed below.
    ASSERT_EQ(kOpenFileFilters.size(), 4u);
    EXPECT_EQ(
        kOpenFileFilters[0].pattern,
        "*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.psd;*.mp4;*.m4v;*.mov;*.avi;*.wmv;*.mkv;*.webm");
    // Other tests select this row by its index 3 to bring notes.txt into the listing, so moving it
    // would break them as well.
    EXPECT_EQ(kOpenFileFilters[3].label, "すべてのファイル");
    EXPECT_EQ(kOpenFileFilters[3].pattern, "*.*");
    ASSERT_EQ(kPaletteFileFilters.size(), 2u);
    EXPECT_EQ(kPaletteFileFilters[0].pattern, "*.act;*.pal;*.gpl;*.hex;*.txt;*.png;*.bmp;*.gif");
}

// The state is built by hand and never enters the queue, so the listing and walking functions are
// tested without any callback.
TEST_F(Dialogs, FolderListingFollowsTheFilterRow) {
    FileDialogState d;
    d.filters = kOpenFileFilters;
    dialogOpenFolder(d, dir);
    // Folders first, then the files the row passes; case-insensitive order;
    // hidden names left out.
    EXPECT_EQ(names(d), (std::vector<std::string>{"A_dir/", "b_dir/", "a.JPG", "z.png"}));
    // A new row lists the folder again: notes.txt appears, but .dot.png stays out because hidden
    // names are dropped whatever the pattern.
    dialogSetFilter(d, 3);
    EXPECT_EQ(names(d),
              (std::vector<std::string>{"A_dir/", "b_dir/", "a.JPG", "notes.txt", "z.png"}));
    EXPECT_FALSE(d.listFailed);

    // Walking: into a folder by double click, back up, and a missing folder.
    EXPECT_FALSE(dialogDoubleClick(d, indexOf(d, "b_dir")).done);
    EXPECT_EQ(d.folder, dir / "b_dir");
    EXPECT_EQ(names(d), (std::vector<std::string>{"inner.bmp"}));
    dialogGoUp(d);
    EXPECT_EQ(d.folder, dir);
    dialogOpenFolder(d, dir / "gone");
    EXPECT_TRUE(d.listFailed);
    EXPECT_TRUE(d.entries.empty());
    // The pick-folder dialog lists folders only.
    FileDialogState f;
    // Set before the folder is opened, as opening it fills the entries according to the kind.
    f.kind = FileDialogKind::Folder;
    dialogOpenFolder(f, dir);
    EXPECT_EQ(names(f), (std::vector<std::string>{"A_dir/", "b_dir/"}));
}

TEST_F(Dialogs, OpenAnswersInALaterCallWithTheChosenFile) {
    // The optional tells "no answer yet" from an answer that is an empty list, which is what a
    // cancel gives.
    std::optional<std::vector<fs::path>> got;
    openFilesDialog(kOpenFileFilters, false, [&](std::vector<fs::path> p) { got = p; });
    EXPECT_TRUE(dialogActive());
    EXPECT_FALSE(got) << "the answer never comes inside the call";
    // This pointer serves until the accept that ends the dialog; the later dialogs are fetched
    // anew through activeFileDialog().
    FileDialogState* d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->folder, dir);
    EXPECT_EQ(d->kind, FileDialogKind::Open);

    // A name that is not there keeps the dialog up with a message; a folder
    // name opens the folder.
    d->name = "missing.png";
    // True means that a file dialog was there to take the accept, not that it finished: here it
    // stays open.
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_FALSE(got);
    EXPECT_FALSE(d->message.empty());
    d->name = "b_dir";
    acceptFileDialog();
    EXPECT_EQ(d->folder, dir / "b_dir");
    // Back to dir, so that z.png is in the listing for the click below.
    dialogGoUp(*d);

    // The two flags are Ctrl and Shift. A click writes the entry into the name field, and
    // accepting then works from that field.
    dialogClick(*d, indexOf(*d, "z.png"), false, false);
    EXPECT_EQ(d->name, "z.png");
    acceptFileDialog();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<fs::path>{dir / "z.png"});
    EXPECT_FALSE(dialogActive());

    // The next dialog starts where the last file was chosen.
    setDialogStartFolder({});
    // The start folder from SetUp was cleared above, so finding sub at the end comes from
    // accepting k.png there.
    fs::path sub = dir / "A_dir";
    openFilesDialog(kOpenFileFilters, false, [](std::vector<fs::path>) {});
    dialogOpenFolder(*activeFileDialog(), sub);
    iotest::spit(sub / "k.png", std::string("x"));
    // Opened a second time because k.png was written after the first listing.
    dialogOpenFolder(*activeFileDialog(), sub);
    activeFileDialog()->name = "k.png";
    acceptFileDialog();
    openFilesDialog(kOpenFileFilters, false, [](std::vector<fs::path>) {});
    EXPECT_EQ(activeFileDialog()->folder, sub);
}

TEST_F(Dialogs, MultiSelectWithCtrlAndShift) {
    std::optional<std::vector<fs::path>> got;
    openFilesDialog(kOpenFileFilters, true, [&](std::vector<fs::path> p) { got = p; });
    FileDialogState& d = *activeFileDialog();
    dialogSetFilter(d, 3);
    // Taken after the filter change, which renumbers the entries. With the two folders at 0 and 1,
    // a.JPG is 2, notes.txt 3 and z.png 4.
    const int a = indexOf(d, "a.JPG"), n = indexOf(d, "notes.txt"), z = indexOf(d, "z.png");
    dialogClick(d, z, false, false);
    dialogClick(d, a, true, false);
    // Several names are quoted and stand in the order they were clicked; a single one, as below,
    // has no quotes.
    EXPECT_EQ(d.name, "\"z.png\" \"a.JPG\"");
    dialogClick(d, z, true, false);  // Ctrl again: off
    EXPECT_EQ(d.name, "a.JPG");
    dialogClick(d, a, false, false);
    dialogClick(d, z, false, true);  // Shift: the range from the last plain click
    // The range runs from 2 to 4 and so takes in notes.txt, which was never clicked itself.
    EXPECT_EQ(d.selected, (std::vector<int>{a, n, z}));
    acceptFileDialog();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<fs::path>{dir / "a.JPG", dir / "notes.txt", dir / "z.png"}));
}

TEST_F(Dialogs, SingleSelectIgnoresCtrlAndShift) {
    openFilesDialog(kOpenFileFilters, false, [](std::vector<fs::path>) {});
    FileDialogState& d = *activeFileDialog();
    dialogClick(d, indexOf(d, "a.JPG"), false, false);
    // With both flags set this still replaces the selection, as a plain click would.
    dialogClick(d, indexOf(d, "z.png"), true, true);
    EXPECT_EQ(d.selected.size(), 1u);
    EXPECT_EQ(d.name, "z.png");
}

// Two rows share *.png, so the path alone cannot tell the caller which format was meant. The
// callback therefore gets the row as well, counted from 1, while dialogSetFilter counts from 0.
TEST_F(Dialogs, SaveReturnsThePathAndTheChosenRow) {
    struct Case {
        int typeIndex;      // as the caller passes it
        int chooseRow;      // 0-based row the user picks, -1 = leave it
        const char* typed;  // the name field at accept
        const char* file;   // what comes back
        int row;            // 1-based row that comes back
    };
    const Case cases[] = {
        {4, -1, "cat_q.png", "cat_q.png", 4},  // the preselected RGBA row
        {0, -1, "cat_q.png", "cat_q.png", 1},  // 0: the first row
        {9, -1, "cat_q.png", "cat_q.png", 1},  // outside the table: the first row
        {1, 1, "cat", "cat.bmp", 2},           // no extension: the row's
        {1, -1, "a.b.c.tga", "a.b.c.tga", 1},  // an extension typed is kept
    };
    for (const Case& c : cases) {
        std::optional<std::pair<fs::path, int>> got;
        saveFileDialog(kImageRows, "initial.png", "png", c.typeIndex, [&](fs::path p, int row) {
            got = {p, row};
        });
        FileDialogState& d = *activeFileDialog();
        EXPECT_EQ(d.name, "initial.png");
        if (c.chooseRow >= 0) dialogSetFilter(d, c.chooseRow);
        // Typed after the row is chosen, because a row change may rewrite the extension. "cat"
        // under row index 1 then gets .bmp on accept and comes back as row 2.
        d.name = c.typed;
        acceptFileDialog();
        ASSERT_TRUE(got) << c.typed;
        EXPECT_EQ(got->first, dir / c.file) << c.typed;
        // The row is the one selected, not one worked out from the name: "a.b.c.tga" comes back
        // with row 1 although TGA is the third row.
        EXPECT_EQ(got->second, c.row) << c.typed;
    }
}

TEST_F(Dialogs, SaveNameFollowsTheFileTypeAndTheDefaultExtension) {
    saveFileDialog(kImageRows, "cat_q.png", "png", 1, [](fs::path, int) {});
    FileDialogState& d = *activeFileDialog();
    // The extension is replaced because .png belongs to the row being left; the same happens from
    // .bmp to .tga next.
    dialogSetFilter(d, 1);
    EXPECT_EQ(d.name, "cat_q.bmp");
    dialogSetFilter(d, 2);
    EXPECT_EQ(d.name, "cat_q.tga");
    d.name = "notes.txt";  // not the row's extension: left alone
    dialogSetFilter(d, 0);
    EXPECT_EQ(d.name, "notes.txt");
    discardDialogs();

    // A row of "*.*" takes the default extension.
    std::optional<fs::path> got;
    saveFileDialog({{"すべてのファイル", "*.*"}}, "", "act", 0, [&](fs::path p, int) { got = p; });
    activeFileDialog()->name = "pal";
    acceptFileDialog();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, dir / "pal.act");
}

TEST_F(Dialogs, SaveOverAFileAsksFirst) {
    std::optional<std::pair<fs::path, int>> got;
    saveFileDialog(kImageRows, "z.png", "png", 4, [&](fs::path p, int row) { got = {p, row}; });
    FileDialogState& d = *activeFileDialog();
    // z.png exists from SetUp, so this accept raises the overwrite question instead of answering
    // the caller.
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_TRUE(d.askOverwrite);
    EXPECT_FALSE(got);
    // No: back in the dialog to choose another name.
    EXPECT_FALSE(dialogConfirmOverwrite(d, false).done);
    EXPECT_TRUE(dialogActive());
    EXPECT_FALSE(d.askOverwrite);
    // Yes: the file comes back with its row.
    acceptFileDialog();
    ASSERT_TRUE(d.askOverwrite);
    // While the overwrite question is up, accepting counts as a yes to it.
    acceptFileDialog();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, dir / "z.png");
    EXPECT_EQ(got->second, 4);
}

TEST_F(Dialogs, SaveIntoAMissingFolderOrWithoutANameStays) {
    saveFileDialog(kImageRows, "", "png", 1, [](fs::path, int) {});
    FileDialogState& d = *activeFileDialog();
    acceptFileDialog();
    EXPECT_TRUE(dialogActive());
    EXPECT_FALSE(d.message.empty());
    // Relative names are taken from the folder shown, so this needs a folder dir/nowhere, which
    // does not exist.
    d.name = "nowhere/x.png";
    acceptFileDialog();
    EXPECT_TRUE(dialogActive());
    EXPECT_FALSE(d.message.empty());
    d.name = "b_dir/x.png";  // a relative path into an existing folder is fine
    // b_dir has no x.png yet, so no overwrite question comes between and one accept closes the
    // dialog.
    acceptFileDialog();
    EXPECT_FALSE(dialogActive());
}

TEST_F(Dialogs, PickFolderTakesTheSelectedOrTheShownFolder) {
    std::optional<fs::path> got;
    pickFolderDialog([&](fs::path p) { got = p; });
    FileDialogState& d = *activeFileDialog();
    dialogClick(d, indexOf(d, "A_dir"), false, false);
    acceptFileDialog();
    EXPECT_EQ(got, dir / "A_dir");
    // Cleared so that the second check cannot pass on the first answer.
    got.reset();
    pickFolderDialog([&](fs::path p) { got = p; });
    // Nothing is selected after the folder is opened, so the folder shown is the answer.
    dialogOpenFolder(*activeFileDialog(), dir / "b_dir");
    acceptFileDialog();
    EXPECT_EQ(got, dir / "b_dir");
}

TEST_F(Dialogs, CancelAnswersEmpty) {
    std::optional<std::vector<fs::path>> opened;
    std::optional<std::pair<fs::path, int>> saved;
    std::optional<fs::path> folder;
    std::optional<bool> answer;
    openFilesDialog(kOpenFileFilters, true, [&](std::vector<fs::path> p) { opened = p; });
    saveFileDialog(kImageRows, "a.png", "png", 2, [&](fs::path p, int r) { saved = {p, r}; });
    pickFolderDialog([&](fs::path p) { folder = p; });
    askOkCancel("消しますか？", MessageIcon::Warning, [&](bool ok) { answer = ok; });
    // One at a time, in the order asked.
    dialogClick(*activeFileDialog(), 2, false, false);
    EXPECT_TRUE(cancelDialog());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    EXPECT_FALSE(saved);
    EXPECT_TRUE(cancelDialog());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->first.empty());
    // Rows count from 1, so 0 says that none was chosen, even though the dialog was opened with
    // row 2.
    EXPECT_EQ(saved->second, 0);
    EXPECT_TRUE(cancelDialog());
    EXPECT_EQ(folder, fs::path());
    EXPECT_EQ(*activeQuestion(), "消しますか？");
    EXPECT_TRUE(cancelDialog());
    // Compared with false, not just tested: an unanswered question would leave the optional empty
    // and fail here.
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(dialogActive());
    // With the queue empty there is nothing to cancel, and the return value says so.
    EXPECT_FALSE(cancelDialog());
}

TEST_F(Dialogs, QuestionsWaitForTheirAnswerInOrder) {
    std::vector<std::string> log;
    askOkCancel("一", MessageIcon::Question, [&](bool ok) {
        log.push_back(ok ? "一 OK" : "一 cancel");
        // A callback may ask again while its own answer is being delivered. The new question joins
        // the end of the queue, so it comes after the second one, which was already waiting.
        askOkCancel("三", MessageIcon::Question,
                    [&](bool ok3) { log.push_back(ok3 ? "三 OK" : "三 cancel"); });
    });
    askOkCancel("二", MessageIcon::Warning,
                [&](bool ok) { log.push_back(ok ? "二 OK" : "二 cancel"); });
    // A question is at the front, so the file dialog's accept finds nothing to act on and leaves
    // the question waiting.
    EXPECT_FALSE(acceptFileDialog());
    EXPECT_TRUE(answerQuestion(true));
    EXPECT_TRUE(answerQuestion(false));
    EXPECT_EQ(*activeQuestion(), "三");
    EXPECT_TRUE(answerQuestion(true));
    EXPECT_EQ(log, (std::vector<std::string>{"一 OK", "二 cancel", "三 OK"}));
    EXPECT_FALSE(answerQuestion(true));
}

TEST_F(Dialogs, DrawnQuestionAnswersEnterFromItsSecondFrame) {
    ImGuiHarness harness;
    std::optional<bool> answer;
    harness.frame([] {});
    // Asked by a frame in which Enter went down: that press does not count.
    harness.key(GLFW_KEY_ENTER, true);
    harness.frame([&] {
        askOkCancel("上書きしますか？", MessageIcon::Question, [&](bool ok) { answer = ok; });
    });
    // Enter is still held from the frame before. A question that took a held key would be answered
    // here before the user had read it.
    harness.frame([] {});
    EXPECT_FALSE(answer);
    EXPECT_TRUE(dialogActive());
    harness.key(GLFW_KEY_ENTER, false);
    // A frame with the key up, so that the next Enter is a fresh press.
    harness.frame([] {});
    harness.key(GLFW_KEY_ENTER, true);
    harness.frame([] {});
    EXPECT_EQ(answer, true);
    harness.key(GLFW_KEY_ENTER, false);

    // Escape cancels.
    answer.reset();
    askOkCancel("削除しますか？", MessageIcon::Warning, [&](bool ok) { answer = ok; });
    // The question has to be drawn once before Escape goes down, since keys count from its second
    // frame.
    harness.frame([] {});
    harness.key(GLFW_KEY_ESCAPE, true);
    harness.frame([] {});
    EXPECT_EQ(answer, false);
}

TEST_F(Dialogs, DrawnDialogsBlockTheWindowBehind) {
    ImGuiHarness harness;
    int clicks = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 1000));
        ImGui::Begin("behind", nullptr, ImGuiWindowFlags_NoDecoration);
        // ImGui reports a button click on the release, so the count rises in the last of the three
        // frames that click() runs.
        if (ImGui::Button("button", ImVec2(200, 100))) ++clicks;
        ImGui::End();
    };
    // Moving, pressing and releasing get a frame each so that ImGui sees them one after the other.
    // The point (50, 50) lies inside the 200 x 100 button at the window's top left.
    auto click = [&] {
        harness.mouse(50, 50);
        harness.frame(body);
        harness.button(0, true);
        harness.frame(body);
        harness.button(0, false);
        harness.frame(body);
    };
    click();
    EXPECT_EQ(clicks, 1);
    pickFolderDialog([](fs::path) {});
    // One frame to bring the dialog up before the click is tried.
    harness.frame(body);
    click();
    EXPECT_EQ(clicks, 1) << "the modal dialog takes the clicks";
    cancelDialog();
    // One frame without the dialog, so that the window behind takes input again before the click.
    harness.frame(body);
    click();
    EXPECT_EQ(clicks, 2);
}

TEST_F(Dialogs, ScreenshotModeAnswersQuestionsOkUnseen) {
    ImGuiHarness harness;
    setShellScreenshotMode(true);
    std::optional<bool> answer;
    askOkCancel("上書きしますか？", MessageIcon::Question, [&](bool ok) { answer = ok; });
    EXPECT_FALSE(answer) << "answered from drawDialogs, not inside the call";
    // The body is empty, yet the answer arrives: the frame itself runs the dialogs, and in this
    // mode no key press is needed.
    harness.frame([] {});
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(dialogActive());
    // A file dialog still waits for a user.
    saveFileDialog(kImageRows, "a.png", "png", 1, [](fs::path, int) {});
    harness.frame([] {});
    EXPECT_TRUE(dialogActive());
}

TEST_F(Dialogs, ATypedLocationIsWhereTheAnswerLies) {
    struct Case {
        FileDialogKind kind;
        std::string location;  // typed into the location field
        const char* name;      // typed into the name field (open and save)
        fs::path answer;       // empty: the dialog stays with a message
    };
    const Case cases[] = {
        {FileDialogKind::Folder, (dir / "A_dir").string(), "", dir / "A_dir"},
        {FileDialogKind::Folder, "b_dir", "", dir / "b_dir"},  // relative to the shown folder
        {FileDialogKind::Folder, "b_dir/", "", dir / "b_dir"},
        {FileDialogKind::Folder, "gone", "", {}},
        {FileDialogKind::Folder, "z.png", "", {}},  // a file is no folder
        {FileDialogKind::Open, "b_dir", "inner.bmp", dir / "b_dir" / "inner.bmp"},
        {FileDialogKind::Save, (dir / "A_dir").string(), "x.png", dir / "A_dir" / "x.png"},
        {FileDialogKind::Save, "gone", "x.png", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        setDialogStartFolder(dir);
        std::optional<fs::path> got;
        if (c.kind == FileDialogKind::Folder)
            pickFolderDialog([&](fs::path p) { got = p; });
        else if (c.kind == FileDialogKind::Open)
            openFilesDialog(kOpenFileFilters, false, [&](std::vector<fs::path> p) {
                got = p.empty() ? fs::path() : p.front();
            });
        else
            saveFileDialog(kImageRows, "", "png", 1, [&](fs::path p, int) { got = p; });
        FileDialogState& d = *activeFileDialog();
        d.location = c.location;
        d.name = c.name;
        acceptFileDialog();
        if (c.answer.empty()) {
            EXPECT_FALSE(got) << "answered " << got->string();
            ASSERT_TRUE(dialogActive());
            EXPECT_NE(d.message.find(c.location), std::string::npos) << d.message;
            EXPECT_EQ(d.folder, dir) << "the shown folder stays";
            discardDialogs();
        } else {
            EXPECT_EQ(got, c.answer);
            EXPECT_FALSE(dialogActive());
        }
    }
}

namespace {

// The drawn folder picker worked with the mouse and keys.
struct DrawnPicker {
    ImGuiHarness h;
    std::optional<fs::path> got;
    static constexpr const char* kWindow = "フォルダーの選択###vl_dialog";

    explicit DrawnPicker(const fs::path& start) {
        setDialogStartFolder(start);
        pickFolderDialog([this](fs::path p) { got = p; });
        frames(2);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            h.frame([] {});
    }
    static ImGuiID item(const char* label) { return ImHashStr(label, 0, ImHashStr(kWindow)); }
    void click(ImGuiID id) {
        ImGuiWindow* w = ImGui::FindWindowByName(kWindow);
        ASSERT_NE(w, nullptr);
        ImGui::SetFocusID(id, w);
        frames(1);
        ASSERT_TRUE(GImGui->NavId == id && GImGui->NavIdIsAlive) << "no item " << id;
        const ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
        h.mouse(r.GetCenter().x, r.GetCenter().y);
        frames(1);
        h.button(0, true);
        frames(1);
        h.button(0, false);
        frames(2);
    }
    void key(int glfwKey) {
        h.key(glfwKey, true);
        frames(1);
        h.key(glfwKey, false);
        frames(1);
    }
    // Replaces the location field's text, as a user selects it all and types.
    void typeLocation(const std::string& text) {
        click(item("##location"));
        h.mods(true, false);
        key(GLFW_KEY_A);
        h.mods(false, false);
        h.io().AddInputCharactersUTF8(text.c_str());
        frames(1);
    }
    void choose() { click(item("選択")); }
};

}  // namespace

TEST_F(Dialogs, DrawnFolderPickerReturnsTheTypedFolder) {
    {
        SCOPED_TRACE("typed, Enter, then 選択");
        DrawnPicker p(dir);
        p.typeLocation((dir / "A_dir").string());
        p.key(GLFW_KEY_ENTER);
        EXPECT_FALSE(p.got) << "Enter in the location field goes there and no further";
        ASSERT_NE(activeFileDialog(), nullptr);
        EXPECT_EQ(activeFileDialog()->folder, dir / "A_dir");
        p.choose();
        EXPECT_EQ(p.got, dir / "A_dir");
    }
    {
        SCOPED_TRACE("typed without Enter, then 選択");
        DrawnPicker p(dir);
        p.typeLocation("b_dir");
        p.choose();
        EXPECT_EQ(p.got, dir / "b_dir");
    }
    {
        SCOPED_TRACE("a folder that does not exist");
        DrawnPicker p(dir);
        p.typeLocation((dir / "nowhere").string());
        p.key(GLFW_KEY_ENTER);
        p.choose();
        EXPECT_FALSE(p.got) << "answered " << p.got->string();
        ASSERT_NE(activeFileDialog(), nullptr);
        EXPECT_NE(activeFileDialog()->message.find("nowhere"), std::string::npos);
        discardDialogs();
    }
}
