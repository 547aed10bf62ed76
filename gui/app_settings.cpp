#include "app.h"

std::filesystem::path App::settingsFilePath() const {
    return {};
}
std::filesystem::path App::presetFolder() const {
    return {};
}
std::string App::settingsText(bool) const {
    return {};
}
void App::applySettingsText(const std::string&, bool) {}
void App::loadSettingsFile() {}
void App::saveSettingsFile() {}
void App::applyBuiltinPreset(int) {}
bool App::loadPreset(const std::string&) {
    return false;
}
bool App::savePreset(std::string) {
    return false;
}
void App::deletePreset(const std::string&) {}
void App::refreshPresetList() {}
