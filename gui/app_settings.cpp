// The settings file and presets of the App: its settings to and from the
// stored record, and the files and questions around them.
#include <system_error>

#include "app.h"
#include "file_util.h"
#include "settings_text.h"

namespace {

// Counterpart of store: a field added to SettingsValues has to appear in both. If it were missing
// here alone, applying any settings text would put the record's default into the App.
SettingsValues valuesOf(const App& app) {
    SettingsValues v;
    v.prep = app.prep;
    v.sizeMode = app.sizeMode;
    v.sizeValue = app.sizeValue;
    v.options = app.options;
    v.bits = app.bits;
    v.direct = app.direct;
    v.directPreset = app.directPreset;
    v.output = app.output;
    v.stabilize = app.stabilize;
    v.view = app.view;
    v.background = app.background;
    v.grid = app.grid;
    return v;
}

void store(App& app, SettingsValues&& v) {
    app.prep = std::move(v.prep);
    app.sizeMode = v.sizeMode;
    app.sizeValue = v.sizeValue;
    app.options = std::move(v.options);
    app.bits = v.bits;
    app.direct = v.direct;
    app.directPreset = v.directPreset;
    app.output = v.output;
    app.stabilize = v.stabilize;
    app.view = v.view;
    app.background = v.background;
    app.grid = v.grid;
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
    return vlio::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The extension is appended instead of set with replace_extension, so the preset "v1.2" becomes
// "v1.2.ini" and not "v1.ini".
std::filesystem::path presetFile(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + ".ini");
}

}  // namespace

std::filesystem::path App::settingsFilePath() const {
    return configFolder / "Vellomar.ini";
}

std::filesystem::path App::presetFolder() const {
    return configFolder / "presets";
}

std::string App::settingsText(bool preset) const {
    // The leading :: selects the free function; without it the name would resolve to this member.
    return ::settingsText(valuesOf(*this), preset);
}

void App::applySettingsText(const std::string& text, bool preset) {
    // Starts from the current values, so whatever the text leaves unset stays as it is in the App.
    SettingsValues v = valuesOf(*this);
    ::applySettingsText(text, preset, v);
    store(*this, std::move(v));
    // Only a preset closes the editor. It also drops tool 4 back to 0 when the eyedropper target
    // is -3; any other tool stays selected.
    if (preset) {
        editorOpen = false;
        if (tool == 4 && eyedropperTarget == -3) tool = 0;
    }
}

void App::loadSettingsFile() {
    std::string text, problem;
    // A failed read with an empty `problem` passes silently and the current settings stay; a
    // message is shown just when the reader gave a reason.
    if (readTextFile(settingsFilePath(), text, problem))
        applySettingsText(text, false);
    else if (!problem.empty())
        error = settingsFilePath().filename().string() + ": " + problem;
}

void App::saveSettingsFile() {
    // The folder beside the executable exists; the per-user one may not yet.
    std::error_code ec;
    std::filesystem::create_directories(configFolder, ec);
    writeText(settingsFilePath(), settingsText(false));  // a failure is not reported
}

void App::applyBuiltinPreset(int n) {
    SettingsValues v = valuesOf(*this);
    ::applyBuiltinPreset(n, v);
    store(*this, std::move(v));
}

bool App::loadPreset(const std::string& name) {
    std::string text, problem;
    // On failure nothing is applied, and the current preset name stays what it was.
    if (!readTextFile(presetFile(presetFolder(), name), text, problem)) {
        error = "プリセットを読み込めません: " + name;
        if (!problem.empty()) error += "（" + problem + "）";
        return false;
    }
    applySettingsText(text, true);
    currentPresetName = name;
    status = "プリセット「" + name + "」を読み込みました";
    error.clear();
    return true;
}

// False does not have to mean failure: it is also returned when the overwrite question has been
// opened and the write still waits for its answer.
bool App::savePreset(std::string name) {
    // Cleaned before the test, so a name of which nothing is left is refused like an empty one.
    name = sanitizePresetName(name);
    if (name.empty()) {
        error = "プリセットの名前を入力してください";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(presetFolder(), ec);  // the write below reports failure
    const std::filesystem::path path = presetFile(presetFolder(), name);

    // The settings as they are now, so that the answer to the question saves
    // what the user saw when asking to save.
    auto write = [this, name, path, text = settingsText(true)] {
        if (!writeText(path, text)) {
            error = "プリセットを保存できません: " + path.string();
            return false;
        }
        currentPresetName = name;
        status = "プリセット「" + name + "」を保存しました";
        error.clear();
        refreshPresetList();
        return true;
    };
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // existing and brings up the question. When `persistent` is false the file is written without
    // asking.
    if (persistent && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // The answer comes in a later frame; only OK writes.
        askOkCancel("プリセット「" + name + "」を上書きしますか？", MessageIcon::Question,
                    [write](bool ok) {
                        if (ok) write();
                    });
        return false;
    }
    return write();
}

void App::deletePreset(const std::string& name) {
    askOkCancel("プリセット「" + name + "」を削除しますか？", MessageIcon::Warning,
                [this, name](bool ok) {
                    if (!ok) return;
                    std::error_code ec;
                    // Removing a file that is already gone sets no error code, so it is reported
                    // as deleted.
                    std::filesystem::remove(presetFile(presetFolder(), name), ec);
                    if (!ec)
                        status = "プリセット「" + name + "」を削除しました";
                    else
                        error = "削除できません: " + name;
                    if (name == currentPresetName) currentPresetName.clear();
                    // Read again after a failure too, so the list follows what the folder holds.
                    refreshPresetList();
                });
}

void App::refreshPresetList() {
    presetNames = listPresetNames(presetFolder());
}
