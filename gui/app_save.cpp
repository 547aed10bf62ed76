#include "app.h"

void App::saveResult(bool) {}
void App::savePrepped() {}
void App::exportPalette() {}
void App::importPalette() {}
void App::drawBatchWindow() {}
void App::startBatch() {}
void App::batchThread(Job, std::vector<std::filesystem::path>, std::filesystem::path, std::string,
                      bool, vlio::OutputSettings) {}
void App::batchLog(const std::string&) {}
