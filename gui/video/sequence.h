// The frame-sequence sidecar beside a video (which frames are on, the
// playback rate), the frame-list syntax it shares with "--on", and the names
// and writer of the numbered frame export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image_writer.h"
#include "job.h"

// Sets flags from a list such as "1-2,4-6,9" (1-based, ranges inclusive);
// every flag is cleared first, items that hold no number are skipped, and
// numbers past the flag count are ignored.
void parseFrameList(const std::string& text, std::vector<uint8_t>& flags);

// The maximal runs of on flags, ascending: "1-2,4-6,9"; "" when none is on.
std::string formatFrameList(const std::vector<uint8_t>& flags);

// The sidecar of a video: its folder / stem + ".vlseq".
std::filesystem::path sequenceFilePathFor(const std::filesystem::path& video);

// The four CR LF lines of the sidecar.
std::string sequenceFileText(const std::vector<uint8_t>& flags, int32_t fps);

// Applies a sidecar's "fps=" and "on=" lines (the later of two wins); other
// lines are ignored. fps is clamped to 1..120.
void applySequenceFileText(const std::string& text, int32_t& fps, std::vector<uint8_t>& flags);

// Name of the k-th exported frame (k from 0): stem + "_%04d." + extension,
// without the "_" when the stem already ends with one.
std::string exportFrameName(const std::string& stem, int32_t k, const std::string& extension);
// stem + "_palette.act", or stem + "palette.act" after a trailing "_".
std::string exportPaletteName(const std::string& stem);
// The extension of a frame file: the same rule as any saved result.
std::string exportExtension(bool direct, const vlio::OutputSettings& output);

// Writes one frame's result, through the same writer choice as a saved result.
bool saveFrameImage(const std::filesystem::path& path, const Result& result,
                    const vlio::OutputSettings& output, std::string& error);
