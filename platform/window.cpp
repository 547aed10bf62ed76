#include "platform.h"

void setWindowTitle(const std::string&) {}
void requestQuit() {}
std::filesystem::path executableFolder() {
    return {};
}
float uiScale() {
    return 1.0f;
}
