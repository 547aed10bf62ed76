// Saving the result and the prepared image, palette export and import, and
// the batch window with its run. The writer choice, the generated names and
// the batch body live in batch.cpp; here they meet the dialogs and the App.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "app.h"
#include "batch.h"
#include "palette_file.h"
#include "wake.h"

namespace {

// Row order carries meaning: dialog rows count from 1 and saveResult stores row - 1 as
// output.format, so row 2 becomes format 1, BMP. A row moved here without changing that mapping
// would save in another format than its label says. Two rows share *.png, so the row and not the
// extension tells indexed from 32-bit output.
const FileFilters kImageSaveFilters = {
    {"PNG インデックス (*.png)", "*.png"},
    {"BMP インデックス (*.bmp)", "*.bmp"},
    {"TGA インデックス (*.tga)", "*.tga"},
    {"PNG 32bit RGBA (*.png)", "*.png"},
};

// Keep these rows in step with kPaletteRowTypes below, which is indexed by row - 1. The types are
// not consecutive: row 3 (GIMP) is type 3, while row 2 is type 1.
const FileFilters kPaletteSaveFilters = {
    {"Adobe カラーテーブル (*.act)", "*.act"},
    {"JASC パレット (*.pal)", "*.pal"},
    {"GIMP パレット (*.gpl)", "*.gpl"},
    {"HEX テキスト (*.hex)", "*.hex"},
};
// Palette file type of each row of kPaletteSaveFilters.
constexpr int kPaletteRowTypes[4] = {0, 1, 3, 4};

const FileFilters kPreppedSaveFilters = {{"PNG (*.png)", "*.png"}};

// The folder part of an absolute path; empty for an empty path.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    if (file.empty()) return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // If the path cannot be made absolute, the path as given is used; a bare "a.png" then yields
    // an empty folder.
    return (ec ? file : absolute).parent_path();
}

// A save dialog's initial name in the folder the dialog is to start in.
std::string initialSaveName(const App& app, const std::string& name) {
    // With no folder known the bare name is returned, and the dialog gets no starting folder from
    // here.
    const std::filesystem::path folder = app.saveStartFolder();
    return folder.empty() ? name : (folder / name).string();
}

// Runs a write or read of a dialog's answer (which comes outside the frame),
// turning an exception, such as the encoder's memory running out, into an
// error text: nothing is written then, and the window goes on.
template <typename Step>
bool writeGuarded(std::string& error, Step step) {
    // The step normally fills the caller's `error` itself and returns false; an exception replaces
    // that text. Either way the caller has one flag and one message to deal with.
    try {
        return step();
    } catch (...) {
        error = failureText();
        return false;
    }
}

// The last step of saveResult: remember the target, then write the shown
// result to it in the current output format.
void writeShownResult(App& app, const std::filesystem::path& target) {
    // Set before the write and kept if it fails, so the next plain save tries the same target
    // without a dialog. saveFolder, in contrast, moves on success alone.
    app.savePath = target;
    std::string error;
    if (writeGuarded(error, [&] { return writeResult(target, app.result, app.output, error); })) {
        app.saveFolder = target.parent_path();
        app.status = target.filename().string() + " に保存しました";
        app.error.clear();
    } else {
        app.error = "保存に失敗: " + error;
    }
}

}  // namespace

// The folder of the last successful save or export wins; before the first one it is the input's
// folder, and empty when there is no input either.
std::filesystem::path App::saveStartFolder() const {
    return saveFolder.empty() ? folderOf(inputPath) : saveFolder;
}

std::filesystem::path App::openStartFolder() const {
    return folderOf(inputPath);
}

// A plain save with a remembered target writes at once. Otherwise the dialog opens and this method
// returns; the writing is done by the callback when the answer comes.
void App::saveResult(bool saveAs) {
    if (!hasResult) return;
    if (!saveAs && !savePath.empty()) {
        writeShownResult(*this, savePath);
        return;
    }
    // -1 makes defaultSaveName leave out the frame part; for a video, shownFrame 0 gives
    // "_frame1".
    const int32_t frame = video ? shownFrame : -1;
    const char* extension = output.format == 1 ? "bmp" : output.format == 2 ? "tga" : "png";
    saveFileDialog(kImageSaveFilters,
                   initialSaveName(*this, defaultSaveName(inputPath, frame, result.direct, output)),
                   extension, saveDialogRow(result.direct, output),
                   [this](std::filesystem::path target, int row) {
                       // Checked again because the answer comes outside this call, when the result
                       // may be gone. An empty target means there is nothing to write.
                       if (target.empty() || !hasResult) return;
                       // The chosen row becomes the current output format, so later plain saves
                       // use it too. A direct result is written as RGBA PNG whatever the format,
                       // so its row leaves the setting alone, as does a row outside 1..4.
                       if (!result.direct && row >= 1 && row <= 4) output.format = row - 1;
                       writeShownResult(*this, target);
                   });
}

// Leaves savePath untouched, so a later plain save still goes to the result's own file and does
// not replace the prepared image.
void App::savePrepped() {
    if (!hasResult || !result.prepped) return;
    saveFileDialog(
        kPreppedSaveFilters, initialSaveName(*this, inputPath.stem().string() + "_prep.png"), "png",
        0, [this](std::filesystem::path target, int) {
            if (target.empty() || !hasResult || !result.prepped) return;
            const vl::Image8& img = *result.prepped;
            std::string err;
            auto write = [&] {
                return vlio::writeRgbaPng(target, img.width, img.height, img.pixels.data(), err);
            };
            if (writeGuarded(err, write)) {
                saveFolder = target.parent_path();
                status = "保存しました";
                error.clear();
            } else {
                error = "保存に失敗: " + err;
            }
        });
}

void App::exportPalette() {
    if (!hasResult || result.direct) return;
    saveFileDialog(kPaletteSaveFilters,
                   initialSaveName(*this, inputPath.stem().string() + "_palette.act"), "act", 1,
                   [this](std::filesystem::path target, int row) {
                       if (target.empty() || !hasResult || result.direct) return;
                       // The clamp keeps the index inside the table: row 0 is read as row 1 and
                       // gives type 0, row 4 gives kPaletteRowTypes[3], which is 4.
                       int type = kPaletteRowTypes[std::clamp(row, 1, 4) - 1];
                       vlio::paletteFileType(target, type);  // a known extension wins
                       std::string err;
                       if (vlio::writePalette(target, result.indexed.palette, type, err)) {
                           saveFolder = target.parent_path();
                           status = "パレットを書き出しました";
                           error.clear();
                       } else {
                           error = "書き出しに失敗: " + err;
                       }
                   });
}

void App::importPalette() {
    openFilesDialog(kPaletteFileFilters, false, [this](std::vector<std::filesystem::path> paths) {
        if (paths.empty()) return;
        // The file is read into a new palette that is swapped in after success, so a file that
        // fails part way leaves the current palette as it was.
        auto palette = std::make_shared<vl::Palette>();
        std::string err;
        if (!writeGuarded(err, [&] { return vlio::loadPalette(paths.front(), *palette, err); })) {
            error = "パレットを読み込めません: " + err;
            return;
        }
        externalPalette = std::move(palette);
        externalPaletteName = paths.front().filename();
        direct = false;
        markDirty();
    });
}

void App::drawBatchWindow() {
    const float scale = uiScale();
    ImGui::SetNextWindowSize(ImVec2(620.0f * scale, 460.0f * scale), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowBgAlpha(1.0f);  // the settings behind must not show through
    if (!ImGui::Begin("バッチ処理", &showBatchWindow)) {
        // ImGui wants End for each Begin, even when Begin returns false for a collapsed window.
        ImGui::End();
        return;
    }
    ImGui::TextWrapped(
        "今の設定（前処理・減色・保存形式）で複数の画像をまとめて処理します。"
        "ファイルはこのウィンドウにドラッグ＆ドロップでも追加できます。");

    // Read once so that the whole frame shows one state; the worker may clear the flag while the
    // window is being drawn.
    const bool running = batch.running.load();
    ImGui::BeginDisabled(running);
    if (ImGui::Button("追加...")) {
        // The answer may come after a run has started. That does not disturb the run, since the
        // thread works on its own copy of the list.
        openFilesDialog(kOpenFileFilters, true, [this](std::vector<std::filesystem::path> paths) {
            batch.files.insert(batch.files.end(), paths.begin(), paths.end());
        });
    }
    ImGui::SameLine();
    if (ImGui::Button("クリア")) batch.files.clear();
    ImGui::SameLine();
    ImGui::Text("%d ファイル", int(batch.files.size()));

    ImGui::BeginChild("##files", ImVec2(0.0f, ImGui::GetTextLineHeightWithSpacing() * 7.0f), true);
    for (size_t i = 0; i < batch.files.size(); ++i) {
        // The buttons all carry the same label, so the index is what gives each its own ImGui ID.
        ImGui::PushID(int(i));
        const bool remove = ImGui::SmallButton("×");
        ImGui::PopID();
        if (remove) {
            batch.files.erase(batch.files.begin() + std::ptrdiff_t(i));
            // The erase has moved the later entries down, so the loop stops here; the remaining
            // rows are drawn again in the next frame.
            break;
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(batch.files[i].string().c_str());
    }
    ImGui::EndChild();

    if (batch.outputFolder.empty())
        ImGui::TextUnformatted("出力先: （元画像と同じフォルダ）");
    else
        ImGui::Text("出力先: %s", batch.outputFolder.string().c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("参照...")) {
        pickFolderDialog([this](std::filesystem::path folder) {
            if (!folder.empty()) batch.outputFolder = std::move(folder);
        });
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("元のフォルダ")) batch.outputFolder.clear();
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 8.0f);
    ImGui::InputText("ファイル名の接尾辞", batch.suffix, sizeof(batch.suffix));
    ImGui::Checkbox("全画像で共通パレット（アニメーションのコマ等）", &batch.sharedPalette);
    ImGui::EndDisabled();

    if (running) {
        // This just raises the flag. The worker notices it at its next poll, and the window stays
        // in its running state until batchThread clears `running`.
        if (ImGui::Button("中止", ImVec2(120.0f, 0.0f))) batch.cancel = true;
        ImGui::SameLine();
        // The lower bound of 1 avoids dividing by zero; 3 of 12 inputs done gives 0.25.
        const float fraction = float(batch.done.load()) / float(std::max(batch.total.load(), 1));
        ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0.0f));
    } else if (ImGui::Button("実行", ImVec2(120.0f, 0.0f)) && !batch.files.empty()) {
        startBatch();
    }

    ImGui::BeginChild("##log", ImVec2(0.0f, 0.0f), true);
    {
        // The worker appends through batchLog under the same mutex; without it the vector could
        // reallocate during this loop.
        std::lock_guard<std::mutex> lock(batch.logMutex);
        for (const std::string& line : batch.log)
            ImGui::TextUnformatted(line.c_str());
    }
    // Follows the newest line while the run goes on; afterwards the user can scroll freely.
    if (running) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::End();
}

void App::startBatch() {
    if (batch.running) return;
    // A finished thread stays joinable until joined, and assigning to a joinable std::thread ends
    // the program. The wait is short, because `running` is cleared near the end of batchThread.
    if (batch.thread.joinable()) batch.thread.join();
    Job job = makeJob();
    job.source.reset();  // each input brings its own
    job.sourceRgba.reset();
    job.prep.seeds.clear();
    job.importance.clear();
    batch.cancel = false;
    batch.done = 0;
    batch.total = int32_t(batch.files.size());
    // Must be set before the thread starts: a very short run could otherwise clear the flag first,
    // and setting it afterwards would leave the window in its running state.
    batch.running = true;
    {
        std::lock_guard<std::mutex> lock(batch.logMutex);
        batch.log.clear();
    }
    // std::thread copies these arguments, so the run keeps the list, folder and suffix it began
    // with. strnlen bounds the suffix by the size of its buffer.
    batch.thread =
        std::thread(&App::batchThread, this, std::move(job), batch.files, batch.outputFolder,
                    std::string(batch.suffix, strnlen(batch.suffix, sizeof(batch.suffix))),
                    batch.sharedPalette, output);
}

// Body of the worker thread. The hooks point into this App, which therefore has to outlive the
// run. An exception leaving a thread function ends the program, hence the outer catch, and the
// inner one for a log line that cannot be stored.
void App::batchThread(Job job, std::vector<std::filesystem::path> files,
                      std::filesystem::path folder, std::string suffix, bool shared,
                      vlio::OutputSettings output) {
    BatchHooks hooks;
    hooks.cancel = &batch.cancel;
    hooks.done = &batch.done;
    hooks.log = [this](const std::string& line) { batchLog(line); };
    hooks.progress = [this](float fraction) { return batchProgress(fraction); };
    try {
        runBatch(std::move(job), files, folder, suffix, shared, output, hooks);
    } catch (...) {
        // Whatever the run could not finish (its shared palette, the log
        // itself) ends it; the window goes on.
        try {
            batchLog(failureText());
            batchLog("中止しました");
        } catch (...) {
        }
    }
    // Cleared after the last log line, so a frame that sees the run ended finds the log complete.
    // The wake comes after it, or the woken frame could still draw the progress bar.
    batch.running = false;
    wakeUi();  // the batch window shows the end of the run
}

void App::batchLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(batch.logMutex);
    batch.log.push_back(text);
}

// Returning false is how a cancel reaches runJob in the middle of an image. The fraction is unused
// because the window's bar counts finished inputs.
bool App::batchProgress(float) {
    return !batch.cancel;
}
