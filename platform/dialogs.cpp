// Our own modal dialogs: open, save, pick folder and OK/Cancel questions,
// drawn with Dear ImGui over std::filesystem. They wait in a queue and are
// answered asynchronously: a callback runs from drawDialogs (or from the test
// calls in dialogs.h), never inside the call that asked.
#include "dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <system_error>

#include "shell.h"

namespace fs = std::filesystem;

// A row pairs a label with a ';' separated pattern list; matching reads just the patterns. Row
// order matters: openFilesDialog starts on the first row.
const FileFilters kOpenFileFilters = {
    {"画像・動画 (*.png;*.jpg;*.bmp;*.tga;*.gif;*.psd;*.mp4;*.mov ...)",
     "*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.psd;*.mp4;*.m4v;*.mov;*.avi;*.wmv;*.mkv;*.webm"},
    {"画像 (*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.psd)",
     "*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.psd"},
    {"動画 (*.mp4;*.m4v;*.mov;*.avi;*.wmv;*.mkv;*.webm)",
     "*.mp4;*.m4v;*.mov;*.avi;*.wmv;*.mkv;*.webm"},
    {"すべてのファイル", "*.*"},
};

const FileFilters kPaletteFileFilters = {
    {"パレット / 画像 (*.act;*.pal;*.gpl;*.hex;*.png;*.bmp;*.gif)",
     "*.act;*.pal;*.gpl;*.hex;*.txt;*.png;*.bmp;*.gif"},
    {"すべてのファイル", "*.*"},
};

namespace {

// ---- file dialog logic ----------------------------------------------------

char lower(char c) {
    // tolower is undefined for negative values other than EOF, and bytes of UTF-8 text can be
    // negative as plain char, hence the cast.
    return char(std::tolower(static_cast<unsigned char>(c)));
}

bool globMatch(const char* p, const char* s) {
    // Iterative '*' backtracking; '?' takes one byte.
    const char* star = nullptr;
    // Where the last '*' currently stops in s. On a mismatch the star takes one more byte and
    // matching restarts behind it: "*.png" on "a.b.png" first matches the '.' after "a", fails on
    // 'p' against 'b', and moves on until ".png" fits.
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && lower(*p) == lower(*s))) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern must be stars, which can match nothing.
    while (*p == '*')
        ++p;
    return *p == 0;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> splitPatterns(const std::string& patterns) {
    std::vector<std::string> out;
    size_t start = 0;
    // The last piece ends at patterns.size(), so start becomes size + 1 and the loop stops. Blank
    // pieces are dropped: "*.a; ;*.b" gives two patterns.
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        std::string p = trim(patterns.substr(start, end - start));
        if (!p.empty()) out.push_back(p);
        start = end + 1;
    }
    return out;
}

// The extension (with its dot) of the row's first pattern of the form
// "*.ext"; empty for "*.*" and other patterns.
std::string rowExtension(const FileDialogState& d, int row) {
    if (row < 0 || row >= int(d.filters.size())) return {};
    std::vector<std::string> ps = splitPatterns(d.filters[size_t(row)].pattern);
    // "*.png;*.jpg" yields ".png". "*.*" passes this test with its three characters and is turned
    // away by the wildcard check below.
    if (ps.empty() || ps[0].size() < 3 || ps[0].compare(0, 2, "*.") != 0) return {};
    std::string ext = ps[0].substr(1);
    if (ext.find_first_of("*?") != std::string::npos) return {};
    return ext;
}

bool passesRow(const FileDialogState& d, const std::string& name) {
    if (d.filters.empty()) return true;
    int row = std::clamp(d.filterRow, 0, int(d.filters.size()) - 1);
    return matchesFilter(name, d.filters[size_t(row)].pattern);
}

// Folders come first, then names without regard to ASCII case. Names that differ just in case fall
// back to a byte comparison, so their order does not depend on the order the directory was read
// in.
bool lessName(const FileDialogEntry& a, const FileDialogEntry& b) {
    if (a.folder != b.folder) return a.folder;
    std::string la = a.name, lb = b.name;
    std::transform(la.begin(), la.end(), la.begin(), lower);
    std::transform(lb.begin(), lb.end(), lb.begin(), lower);
    return la != lb ? la < lb : a.name < b.name;
}

// selected and anchor are indices into entries, so they must be reset whenever the list is
// rebuilt. The name field is left alone, which lets a typed save name survive a change of folder.
void listFolder(FileDialogState& d) {
    d.entries.clear();
    d.selected.clear();
    d.anchor = -1;
    std::error_code ec;
    fs::directory_iterator it(d.folder, fs::directory_options::skip_permission_denied, ec);
    d.listFailed = bool(ec);
    // The error_code overloads keep an unreadable folder from throwing. listFailed records a
    // failure to open; an error while advancing ends the loop with the entries read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code sec;
        // A link to a folder is listed as a folder and can be entered. A link whose target is gone
        // is left out, by the error check or by the exists test.
        const fs::file_status st = fs::status(it->path(), sec);  // follows links
        if (sec) continue;
        if (fs::is_directory(st))
            d.entries.push_back({name, true});
        else if (d.kind != FileDialogKind::Folder && fs::exists(st) && passesRow(d, name))
            d.entries.push_back({name, false});
    }
    std::sort(d.entries.begin(), d.entries.end(), lessName);
}

// The names in the name field: one name, or several in double quotes.
std::vector<std::string> namesInField(const std::string& field) {
    std::string t = trim(field);
    std::vector<std::string> out;
    if (t.empty()) return out;
    if (t.front() != '"') {
        out.push_back(t);
        return out;
    }
    // Reads pairs of quotes and ignores what lies between pairs: "a.png" "b.png" gives a.png and
    // b.png. A last quote without a partner takes the rest of the text.
    size_t i = 0;
    while ((i = t.find('"', i)) != std::string::npos) {
        size_t end = t.find('"', i + 1);
        if (end == std::string::npos) end = t.size();
        std::string n = t.substr(i + 1, end - i - 1);
        if (!n.empty()) out.push_back(n);
        i = end + 1;
        if (i >= t.size()) break;
    }
    return out;
}

// Turns typed text into a full path: absolute paths stand, others are taken from the folder on
// show, and "~/x" becomes x under HOME. Without HOME the tilde stays an ordinary character.
// Normalising removes "." and ".." by text alone, without reading the disk.
fs::path resolve(const FileDialogState& d, const std::string& name) {
    fs::path p(name);
    if (!name.empty() && name[0] == '~') {
        if (const char* home = std::getenv("HOME"))
            p = fs::path(home) / name.substr(name.size() > 1 && name[1] == '/' ? 2 : 1);
    }
    return (p.is_absolute() ? p : d.folder / p).lexically_normal();
}

fs::path withoutTrailingSeparator(const fs::path& p) {
    return p.has_relative_path() && p.filename().empty() ? p.parent_path() : p;
}

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Looks at the link itself, so a link to a missing target still counts as existing and the save
// dialog asks before using that name.
bool existsAtAll(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Two or more files are written as "a.png" "b.png", the form namesInField splits again. With no
// file selected, for instance after a click on a folder, the typed name is kept.
void writeSelectionIntoName(FileDialogState& d) {
    std::vector<std::string> files;
    for (int i : d.selected)
        if (!d.entries[size_t(i)].folder) files.push_back(d.entries[size_t(i)].name);
    if (files.size() == 1) {
        d.name = files[0];
    } else if (files.size() > 1) {
        d.name.clear();
        for (const std::string& f : files)
            d.name += (d.name.empty() ? "\"" : " \"") + f + "\"";
    }
}

// The folder new file dialogs start in. finish updates it after an accepted file dialog, and
// setDialogStartFolder sets it directly; startFolder checks it on each use because the folder may
// have gone in the meantime.
fs::path g_startFolder;

fs::path startFolder() {
    if (!g_startFolder.empty() && isFolder(g_startFolder)) return g_startFolder;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path("/") : cwd;
}

}  // namespace

// "*.*" is accepted before globMatch sees it, since as a plain glob it would demand a dot and hide
// names such as README.
bool matchesFilter(const std::string& fileName, const std::string& patterns) {
    for (const std::string& p : splitPatterns(patterns))
        if (p == "*.*" || globMatch(p.c_str(), fileName.c_str())) return true;
    return false;
}

void dialogOpenFolder(FileDialogState& d, const fs::path& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    d.folder = withoutTrailingSeparator((ec ? folder : abs).lexically_normal());
    d.location = d.folder.string();
    d.message.clear();
    listFolder(d);
}

bool dialogApplyLocation(FileDialogState& d) {
    const std::string typed = trim(d.location);
    if (typed.empty()) {
        d.location = d.folder.string();
        return true;
    }
    const fs::path target = withoutTrailingSeparator(resolve(d, typed));
    if (target == d.folder) return true;  // keeps the selection
    if (!isFolder(target)) {
        d.message = "フォルダー「" + typed + "」が見つかりません";
        return false;
    }
    dialogOpenFolder(d, target);
    return true;
}

void dialogGoUp(FileDialogState& d) {
    // The root is its own parent, which is where going up ends.
    if (d.folder.has_parent_path() && d.folder.parent_path() != d.folder)
        dialogOpenFolder(d, d.folder.parent_path());
}

void dialogSetFilter(FileDialogState& d, int row) {
    if (d.filters.empty()) return;
    row = std::clamp(row, 0, int(d.filters.size()) - 1);
    if (d.kind == FileDialogKind::Save) {
        // The extension follows the row only if the name fits the old row: "shot.png" becomes
        // "shot.jpg" when moving from "*.png" to "*.jpg", while a name with a foreign extension is
        // kept. A non-empty `from` also proves that d.filterRow is in range before it is used as
        // an index below.
        const std::string from = rowExtension(d, d.filterRow), to = rowExtension(d, row);
        const fs::path name(d.name);
        if (!from.empty() && !to.empty() && !d.name.empty() &&
            matchesFilter(d.name, d.filters[size_t(d.filterRow)].pattern))
            d.name = name.stem().string() + to;
    }
    d.filterRow = row;
    // The new pattern changes which files are listed, so the folder is read again; this also
    // clears the selection.
    listFolder(d);
}

void dialogClick(FileDialogState& d, int index, bool additive, bool range) {
    if (index < 0 || index >= int(d.entries.size())) return;
    const bool many = d.kind == FileDialogKind::OpenMany;
    // With the anchor at 2, a range click on 5 selects the files among entries 2 to 5. The anchor
    // stays put, so the next range click stretches or shrinks the same range.
    if (many && range && d.anchor >= 0) {
        d.selected.clear();
        for (int i = std::min(d.anchor, index); i <= std::max(d.anchor, index); ++i)
            if (!d.entries[size_t(i)].folder) d.selected.push_back(i);
    } else if (many && additive) {
        // An additive click toggles one entry. Folders are not added, because a list of files is
        // what this kind of dialog returns.
        auto at = std::find(d.selected.begin(), d.selected.end(), index);
        if (at != d.selected.end())
            d.selected.erase(at);
        else if (!d.entries[size_t(index)].folder)
            d.selected.push_back(index);
        d.anchor = index;
    } else {
        // A plain click may select a folder. It leaves the name field alone, and dialogAccept
        // later opens that folder if the field is empty, or returns it in a folder dialog.
        d.selected = {index};
        d.anchor = index;
    }
    writeSelectionIntoName(d);
}

FileDialogAnswer dialogDoubleClick(FileDialogState& d, int index) {
    if (index < 0 || index >= int(d.entries.size())) return {};
    // A copy, because dialogOpenFolder clears d.entries and a reference would dangle.
    const FileDialogEntry e = d.entries[size_t(index)];
    if (e.folder) {
        dialogOpenFolder(d, d.folder / e.name);
        return {};
    }
    d.selected = {index};
    // The entry replaces whatever was typed, then takes the same route as the accept button,
    // including the overwrite question when saving.
    d.name = e.name;
    return dialogAccept(d);
}

FileDialogAnswer dialogAccept(FileDialogState& d) {
    FileDialogAnswer answer;
    answer.row = d.filters.empty() ? 1 : std::clamp(d.filterRow, 0, int(d.filters.size()) - 1) + 1;
    d.message.clear();
    // A folder typed into the location field and not yet gone to is where
    // the answer lies, never the folder shown before it.
    if (!dialogApplyLocation(d)) return answer;
    if (d.kind == FileDialogKind::Folder) {
        fs::path chosen = d.folder;
        if (d.selected.size() == 1 && d.entries[size_t(d.selected[0])].folder)
            chosen = d.folder / d.entries[size_t(d.selected[0])].name;
        answer.done = true;
        answer.paths.push_back(chosen);
        return answer;
    }
    std::vector<std::string> names = namesInField(d.name);
    if (d.kind != FileDialogKind::OpenMany && names.size() > 1) names = {trim(d.name)};
    if (names.empty()) {
        // Nothing typed: a selected folder is opened.
        if (d.selected.size() == 1 && d.entries[size_t(d.selected[0])].folder)
            dialogOpenFolder(d, d.folder / d.entries[size_t(d.selected[0])].name);
        else
            d.message = "ファイル名を入力してください";
        return answer;
    }
    if (names.size() == 1 && isFolder(resolve(d, names[0]))) {
        dialogOpenFolder(d, resolve(d, names[0]));
        d.name.clear();
        return answer;
    }
    if (d.kind == FileDialogKind::Save) {
        std::string name = names[0];
        if (fs::path(name).extension().empty()) {
            std::string ext = rowExtension(d, d.filterRow);
            if (ext.empty() && !d.defaultExtension.empty()) ext = "." + d.defaultExtension;
            name += ext;
        }
        const fs::path target = resolve(d, name);
        if (!isFolder(target.parent_path())) {
            d.message = "保存先のフォルダーがありません";
            return answer;
        }
        if (existsAtAll(target)) {
            d.askOverwrite = true;
            d.chosen = target;
            return answer;
        }
        answer.done = true;
        answer.paths.push_back(target);
        return answer;
    }
    for (const std::string& n : names) {
        const fs::path p = resolve(d, n);
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) {
            d.message = "「" + n + "」が見つかりません";
            return answer;
        }
        answer.paths.push_back(p);
    }
    answer.done = true;
    return answer;
}

FileDialogAnswer dialogConfirmOverwrite(FileDialogState& d, bool ok) {
    FileDialogAnswer answer;
    if (!d.askOverwrite) return answer;
    // Cleared for either reply. A refusal returns an undone answer, so the file dialog stays open
    // with its name intact and can be accepted again.
    d.askOverwrite = false;
    if (ok) {
        answer.done = true;
        answer.paths.push_back(d.chosen);
        answer.row =
            d.filters.empty() ? 1 : std::clamp(d.filterRow, 0, int(d.filters.size()) - 1) + 1;
    }
    return answer;
}

// ---- the queue ------------------------------------------------------------

namespace {

// One queued request of either sort. A question uses text, icon and answered; a file dialog uses
// file and the one callback that fits its kind.
struct Dialog {
    bool question = false;
    std::string text;
    MessageIcon icon = MessageIcon::Question;
    std::function<void(bool)> answered;

    FileDialogState file;
    std::function<void(std::vector<fs::path>)> openDone;
    std::function<void(fs::path, int)> saveDone;
    std::function<void(fs::path)> folderDone;

    ImGuiContext* shownIn = nullptr;  // the popup is open in this GUI context
    bool focusName = true;
};

// The front entry is the dialog on show. push_back on a deque leaves references to existing
// elements valid, so a new request may arrive while the front one is in use; finish ends the life
// of that reference.
std::deque<Dialog> g_dialogs;

void push(Dialog d) {
    g_dialogs.push_back(std::move(d));
}

Dialog makeFileDialog(FileDialogKind kind, const FileFilters& filters, int row,
                      const fs::path& startIn = {}) {
    Dialog d;
    d.file.kind = kind;
    d.file.filters = filters;
    d.file.filterRow = filters.empty() ? 0 : (row >= 1 && row <= int(filters.size()) ? row - 1 : 0);
    dialogOpenFolder(d.file, !startIn.empty() && isFolder(startIn) ? startIn : startFolder());
    return d;
}

// Takes the front dialog off the queue and answers it; the callback may ask
// again, which queues behind whatever waits.
void finish(bool ok, const FileDialogAnswer& answer) {
    // Moved out and popped before any callback runs, so a callback that queues or answers another
    // dialog finds the queue already without this one.
    Dialog d = std::move(g_dialogs.front());
    g_dialogs.pop_front();
    if (d.question) {
        if (d.answered) d.answered(ok);
        return;
    }
    if (ok && answer.done && !answer.paths.empty()) {
        const fs::path& first = answer.paths.front();
        // Dialogs made from now on start here. Those already waiting chose their folder when they
        // were queued.
        g_startFolder = d.file.kind == FileDialogKind::Folder ? first : first.parent_path();
    }
    // A cancelled file dialog still calls back, with an empty list or path, so the asker learns
    // that nothing was chosen.
    const bool chosen = ok && answer.done;
    switch (d.file.kind) {
        case FileDialogKind::Open:
        case FileDialogKind::OpenMany:
            if (d.openDone) d.openDone(chosen ? answer.paths : std::vector<fs::path>{});
            break;
        case FileDialogKind::Save:
            if (d.saveDone)
                d.saveDone(chosen ? answer.paths.front() : fs::path{}, chosen ? answer.row : 0);
            break;
        case FileDialogKind::Folder:
            if (d.folderDone) d.folderDone(chosen ? answer.paths.front() : fs::path{});
            break;
    }
}

}  // namespace

void openFilesDialog(const FileFilters& filters, bool multiSelect,
                     std::function<void(std::vector<fs::path>)> done, const fs::path& startIn) {
    Dialog d = makeFileDialog(multiSelect ? FileDialogKind::OpenMany : FileDialogKind::Open,
                              filters, 0, startIn);
    d.openDone = std::move(done);
    push(std::move(d));
}

void saveFileDialog(const FileFilters& filters, const std::string& initialName,
                    const std::string& defaultExtension, int typeIndex,
                    std::function<void(fs::path, int)> done) {
    const fs::path initial(initialName);
    // The name's folder, when it has one that exists, else the last one.
    Dialog d = makeFileDialog(FileDialogKind::Save, filters, typeIndex, initial.parent_path());
    d.file.defaultExtension = defaultExtension;
    d.file.name = initial.filename().string();
    d.saveDone = std::move(done);
    push(std::move(d));
}

void pickFolderDialog(std::function<void(fs::path)> done, const fs::path& startIn) {
    Dialog d = makeFileDialog(FileDialogKind::Folder, {}, 0, startIn);
    d.folderDone = std::move(done);
    push(std::move(d));
}

void askOkCancel(const std::string& text, MessageIcon icon, std::function<void(bool)> done) {
    Dialog d;
    d.question = true;
    d.text = text;
    d.icon = icon;
    d.answered = std::move(done);
    push(std::move(d));
}

bool dialogActive() {
    return !g_dialogs.empty();
}

FileDialogState* activeFileDialog() {
    // The pointer refers into the queue and is good until this dialog is finished or discarded.
    return !g_dialogs.empty() && !g_dialogs.front().question ? &g_dialogs.front().file : nullptr;
}

const std::string* activeQuestion() {
    return !g_dialogs.empty() && g_dialogs.front().question ? &g_dialogs.front().text : nullptr;
}

bool answerQuestion(bool ok) {
    if (!activeQuestion()) return false;
    finish(ok, {});
    return true;
}

bool acceptFileDialog() {
    FileDialogState* d = activeFileDialog();
    if (!d) return false;
    // Also says yes to a pending overwrite question, so saving over an existing file takes two
    // calls. True means that a file dialog was there, not that it has been answered.
    FileDialogAnswer a = d->askOverwrite ? dialogConfirmOverwrite(*d, true) : dialogAccept(*d);
    if (a.done) finish(true, a);
    return true;
}

bool cancelDialog() {
    if (g_dialogs.empty()) return false;
    finish(false, {});
    return true;
}

void discardDialogs() {
    // Unlike cancelDialog, this drops the requests without running their callbacks.
    g_dialogs.clear();
}

void setDialogStartFolder(const fs::path& folder) {
    g_startFolder = folder;
}

// ---- drawing --------------------------------------------------------------

namespace {

// ImGui builds the popup's ID from "###" onwards, so the titles in titleOf can differ in visible
// text and still name the same popup.
constexpr const char* kPopupId = "###vl_dialog";
constexpr const char* kOverwriteId = "Vellomar###vl_overwrite";

bool keyPressed(ImGuiKey key) {
    // The false turns key repeat off, so a key held down counts once.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

void drawIcon(MessageIcon icon) {
    const float size = ImGui::GetFontSize() * 2.0f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + size * 0.5f, at.y + size * 0.5f);
    ImU32 colour = IM_COL32(66, 133, 244, 255);
    const char* mark = "?";
    if (icon == MessageIcon::Warning) {
        colour = IM_COL32(232, 170, 0, 255);
        mark = "!";
    } else if (icon == MessageIcon::Error) {
        colour = IM_COL32(215, 58, 58, 255);
        mark = "×";
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(centre, size * 0.5f, colour, 24);
    const ImVec2 ts = ImGui::CalcTextSize(mark);
    draw->AddText(ImVec2(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f), IM_COL32_WHITE, mark);
    // Drawing through the draw list does not move the layout cursor; the dummy item reserves the
    // space so that the text can follow on the same line.
    ImGui::Dummy(ImVec2(size, size));
}

// OK and Cancel on the right of a line; returns 1 for OK, -1 for Cancel.
int okCancelButtons(const char* okLabel) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = ImGui::GetFontSize() * 6.0f;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Places two buttons and one gap against the right edge. The max keeps them from starting left
    // of the current cursor in a narrow window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 2.0f * w - style.ItemSpacing.x));
    int result = 0;
    if (ImGui::Button(okLabel, ImVec2(w, 0.0f))) result = 1;
    ImGui::SameLine();
    if (ImGui::Button("キャンセル", ImVec2(w, 0.0f))) result = -1;
    return result;
}

// Returns 1 for OK, -1 for Cancel, 0 while unanswered.
int drawQuestionBody(const std::string& text, MessageIcon icon) {
    drawIcon(icon);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    int r = okCancelButtons("OK");
    // Keys count from the second frame: the key that led to the question
    // must not answer it.
    if (!ImGui::IsWindowAppearing()) {
        if (keyPressed(ImGuiKey_Enter) || keyPressed(ImGuiKey_KeyPadEnter)) r = 1;
        if (keyPressed(ImGuiKey_Escape)) r = -1;
    }
    return r;
}

const char* titleOf(const Dialog& d) {
    if (d.question) return "Vellomar###vl_dialog";
    switch (d.file.kind) {
        case FileDialogKind::Open:
        case FileDialogKind::OpenMany:
            return "開く###vl_dialog";
        case FileDialogKind::Save:
            return "名前を付けて保存###vl_dialog";
        case FileDialogKind::Folder:
            return "フォルダーの選択###vl_dialog";
    }
    return kPopupId;
}

bool inputString(const char* id, std::string& s, ImGuiInputTextFlags flags) {
    char buffer[1024];
    std::strncpy(buffer, s.c_str(), sizeof(buffer) - 1);
    // strncpy adds no terminator when the text fills the count it was given.
    buffer[sizeof(buffer) - 1] = 0;
    const bool entered = ImGui::InputText(id, buffer, sizeof(buffer), flags);
    // Copied back each frame, so the string follows the typing even when the flags hold back a
    // true result until Enter.
    s = buffer;
    return entered;
}

// The file dialog's body; returns 1 when it finished with `answer`, -1 when
// cancelled, 0 while open.
int drawFileBody(Dialog& dialog, FileDialogAnswer& answer) {
    FileDialogState& d = dialog.file;
    const float font = ImGui::GetFontSize();
    int result = 0;

    // Location line. Enter there goes to the typed folder and no further:
    // the same key press must not also accept the dialog.
    if (ImGui::Button("上へ")) dialogGoUp(d);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    bool enterTaken = false;
    if (inputString("##location", d.location, ImGuiInputTextFlags_EnterReturnsTrue)) {
        enterTaken = true;
        dialogApplyLocation(d);
    }

    // The entries.
    const float footer =
        ImGui::GetFrameHeightWithSpacing() * (d.kind == FileDialogKind::Folder ? 2.0f : 3.0f) +
        ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("##entries", ImVec2(0.0f, -footer), true);
    if (d.listFailed) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "フォルダーを開けません");
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < int(d.entries.size()); ++i) {
        const FileDialogEntry& e = d.entries[size_t(i)];
        const bool isSelected =
            std::find(d.selected.begin(), d.selected.end(), i) != d.selected.end();
        const std::string label = (e.folder ? e.name + "/" : e.name) + "##" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), isSelected, ImGuiSelectableFlags_AllowDoubleClick)) {
            if (ImGui::IsMouseDoubleClicked(0)) {
                answer = dialogDoubleClick(d, i);
                if (answer.done) result = 1;
                break;  // the list may have changed
            }
            dialogClick(d, i, io.KeyCtrl, io.KeyShift);
        }
    }
    ImGui::EndChild();

    // Name, type and buttons.
    bool accept = false;
    if (d.kind != FileDialogKind::Folder) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("ファイル名:");
        ImGui::SameLine(font * 8.0f);
        ImGui::SetNextItemWidth(-1.0f);
        if (dialog.focusName) {
            ImGui::SetKeyboardFocusHere();
            dialog.focusName = false;
        }
        if (inputString("##name", d.name, ImGuiInputTextFlags_EnterReturnsTrue)) accept = true;
        if (!d.filters.empty()) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("ファイルの種類:");
            ImGui::SameLine(font * 8.0f);
            ImGui::SetNextItemWidth(-1.0f);
            const int row = std::clamp(d.filterRow, 0, int(d.filters.size()) - 1);
            if (ImGui::BeginCombo("##type", d.filters[size_t(row)].label.c_str())) {
                for (int r = 0; r < int(d.filters.size()); ++r)
                    if (ImGui::Selectable(d.filters[size_t(r)].label.c_str(), r == row))
                        dialogSetFilter(d, r);
                ImGui::EndCombo();
            }
        } else {
            ImGui::NewLine();
        }
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(d.folder.string().c_str());
    }
    if (!d.message.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", d.message.c_str());
    else
        ImGui::NewLine();
    const char* okLabel = d.kind == FileDialogKind::Save     ? "保存"
                          : d.kind == FileDialogKind::Folder ? "選択"
                                                             : "開く";
    const int button = okCancelButtons(okLabel);
    const bool keys = !ImGui::IsWindowAppearing() && !d.askOverwrite && !enterTaken;
    if (button > 0 || (keys && !ImGui::IsAnyItemActive() &&
                       (keyPressed(ImGuiKey_Enter) || keyPressed(ImGuiKey_KeyPadEnter))))
        accept = true;
    if (button < 0 || (keys && keyPressed(ImGuiKey_Escape))) result = -1;
    if (accept && result == 0) {
        answer = dialogAccept(d);
        if (answer.done) result = 1;
    }

    // The save dialog's overwrite question, over the dialog.
    if (d.askOverwrite && !ImGui::IsPopupOpen(kOverwriteId)) ImGui::OpenPopup(kOverwriteId);
    if (ImGui::BeginPopupModal(kOverwriteId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const std::string text =
            "「" + d.chosen.filename().string() + "」は既に存在します。\n上書きしますか？";
        const int r = d.askOverwrite ? drawQuestionBody(text, MessageIcon::Warning) : -1;
        if (r != 0) {
            answer = dialogConfirmOverwrite(d, r > 0);
            if (answer.done) result = 1;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return result;
}

}  // namespace

void drawDialogs() {
    if (g_dialogs.empty()) return;
    // Nobody answers in screenshot mode: the questions waiting now are OK.
    if (shellScreenshotMode()) {
        size_t waiting = g_dialogs.size();
        while (waiting-- > 0 && !g_dialogs.empty() && g_dialogs.front().question)
            finish(true, {});
        if (g_dialogs.empty()) return;
    }
    Dialog& d = g_dialogs.front();
    ImGuiContext* context = ImGui::GetCurrentContext();
    const char* title = titleOf(d);
    if (d.shownIn != context) {
        ImGui::OpenPopup(title);
        d.shownIn = context;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
    if (d.question) {
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    } else {
        const float s = uiScale();
        ImGui::SetNextWindowSize(ImVec2(std::min(760.0f * s, vp->WorkSize.x * 0.95f),
                                        std::min(500.0f * s, vp->WorkSize.y * 0.95f)),
                                 ImGuiCond_Appearing);
    }
    ImGui::SetNextWindowBgAlpha(1.0f);  // nothing behind a dialog shows through it
    if (!ImGui::BeginPopupModal(title, nullptr, flags)) {
        d.shownIn = nullptr;  // closed by another popup: shown again next frame
        return;
    }
    int result = 0;
    FileDialogAnswer answer;
    if (d.question)
        result = drawQuestionBody(d.text, d.icon);
    else
        result = drawFileBody(d, answer);
    if (result != 0) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (result != 0) finish(result > 0, answer);
}
