#include "platform.h"

const FileFilters kOpenFileFilters;
const FileFilters kPaletteFileFilters;

void openFilesDialog(const FileFilters&, bool,
                     std::function<void(std::vector<std::filesystem::path>)>) {}
void saveFileDialog(const FileFilters&, const std::string&, const std::string&, int,
                    std::function<void(std::filesystem::path, int)>) {}
void pickFolderDialog(std::function<void(std::filesystem::path)>) {}
void askOkCancel(const std::string&, MessageIcon, std::function<void(bool)>) {}
bool dialogActive() {
    return false;
}
void drawDialogs() {}
