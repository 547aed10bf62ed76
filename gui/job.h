// One still-image request of the windowed program, its answer, and the work
// that turns the first into the second: pre-processing (with the worker's
// cache), importance weighting and one of three colour-reduction roads.
// Nothing here touches the window; the batch and the video pipeline reuse it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "color.h"
#include "image_reader.h"
#include "metrics.h"
#include "options.h"
#include "prep_options.h"

// One stroke of the importance brush, in source-image pixels.
struct ImportanceCircle {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
};

// A still-image request; copied by value, so the worker never reads live
// settings.
struct Job {
    uint64_t id = 0;
    std::shared_ptr<const vlio::Image> source;
    // The source as 8-bit RGBA, when the caller keeps that copy anyway: it
    // is then the prepared image itself when nothing is pre-processed, and
    // an 8-bit source needs no pixels of its own (the window keeps them
    // once, here).
    std::shared_ptr<vl::Image8> sourceRgba;
    vl::PrepOptions prep;  // target size already resolved
    vl::Options options;   // palette bit format already resolved
    bool direct = false;   // direct bit-depth reduction instead of a palette
    uint8_t directBits[4] = {5, 6, 5, 8};
    std::shared_ptr<const vl::Palette> palette;  // imposed palette; null = build one
    std::vector<ImportanceCircle> importance;
    float importanceWeight = 16.0f;
    // Metrics and colour counts of the result. The batch, which shows
    // neither, leaves them out: on a flat picture they cost about as much
    // as the reduction itself.
    bool measure = true;
};

// The answer to one Job, and the payload of every video frame's result.
struct Result {
    uint64_t id = 0;
    bool ok = false;
    std::string error;  // empty when cancelled
    std::shared_ptr<vl::Image8> afterBackground;
    std::shared_ptr<vl::Image8> prepped;
    vl::PrepInfo prepInfo;
    vl::IndexedImage indexed;
    std::vector<uint32_t> rgba;
    vl::Metrics metrics;
    uint64_t preppedColors = 0;
    uint64_t outputColors = 0;
    uint64_t originalColors = 0;
    double seconds = 0.0;
    bool direct = false;
};

// The last pre-processing the worker did, reused while the source object and
// the settings key stay the same.
struct PrepCache {
    std::shared_ptr<const vlio::Image> source;
    std::string key;
    std::shared_ptr<vl::Image8> afterBackground;
    std::shared_ptr<vl::Image8> prepped;
    vl::PrepInfo prepInfo;
    uint64_t originalColors = 0;
};

using ProgressFn = std::function<bool(float)>;

// Bytes a job allocates while it runs and what its Result holds, from the
// sizes alone (an upper bound of the usual case, not an exact count).
uint64_t jobMemoryEstimate(const Job& job);

// Runs one job to the end. False with an empty error means cancelled. A job
// whose estimate does not fit in the memory left is refused with a text
// before it allocates anything.
bool runJob(const Job& job, Result& out, const ProgressFn& progress, PrepCache* cache);

// Text key of the pre-processing settings: equal keys exactly when every
// setting that pre-processing reads is equal.
std::string prepKey(const vl::PrepOptions& prep);

// True when any pre-processing step is active.
bool prepNeeded(const vl::PrepOptions& prep);

// Distinct packed colours; every fully transparent pixel counts as one colour.
uint64_t countColors(const std::vector<uint32_t>& pixels);

// The importance weights of a w x h prepared image: 1 outside the strokes,
// `weight` inside them (overlapping strokes set it, they do not add). The
// strokes are in source pixels; `info` maps them into the prepared image.
std::vector<float> importanceMap(const std::vector<ImportanceCircle>& circles, float weight,
                                 const vl::PrepInfo& info, int32_t w, int32_t h);

// The result's RGBA output with every visible pixel whose palette index is
// not `selected` dimmed to c / 5 + 90 per colour channel (alpha kept).
std::vector<uint32_t> highlightPixels(const Result& result, int32_t selected);

// The status text for the exception being handled: "メモリが足りません" for
// a failed allocation, a general failure text for anything else. Call it only
// inside a catch block.
std::string failureText();

// Tight 8-bit RGBA view of an owned image.
vl::ImageView toImageView(const vl::Image8& image);
