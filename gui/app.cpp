#include "app.h"

#include "video_worker.h"

App::App(bool persistent_) : persistent(persistent_) {}
App::~App() = default;
bool App::openFile(const std::filesystem::path&) {
    return false;
}
void App::onDrop(const std::vector<std::filesystem::path>&) {}
Job App::makeJob() const {
    return {};
}
void App::requestProcess() {}
void App::setResult(const Result&) {}
bool App::isIdle() const {
    return true;
}
void App::markDirty() {}
