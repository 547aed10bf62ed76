// Placeholder until the video worker lands: no file is a video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "job.h"

struct VideoJob {
    vl::PrepOptions prep;
    vl::Options options;
    bool direct = false;
    uint8_t directBits[4] = {5, 6, 5, 8};
    std::shared_ptr<const vl::Palette> palette;
    std::vector<uint8_t> frameOn;
    float flickerStrength = 0.0f;
};

class VideoWorker {};

inline bool isVideoFile(const std::filesystem::path&) {
    return false;
}
