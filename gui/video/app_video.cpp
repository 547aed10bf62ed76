#include "app.h"
#include "video_worker.h"

bool App::openVideo(const std::filesystem::path&) {
    return false;
}
void App::closeVideo() {
    video.reset();
}
void App::updateVideo() {}
void App::showVideoFrame(int32_t, bool) {}
void App::drawSequencer() {}
void App::selectFrame(int32_t) {}
void App::togglePlayback() {}
int32_t App::nextOnFrame(int32_t) const {
    return -1;
}
void App::applyFrameStep(int32_t) {}
VideoJob App::makeVideoJob() const {
    return {};
}
std::filesystem::path App::sequenceFilePath() const {
    return {};
}
void App::saveSequenceFile() {}
void App::loadSequenceFile() {}
void App::exportOnFrames() {}
void App::exportFrameSequence(const std::filesystem::path&, bool) {}
