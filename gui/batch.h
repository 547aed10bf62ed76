// Writing results and running batches: which writer a result goes through,
// the names of the files the window and the batch generate, and the body of a
// batch run with its log lines. Nothing here touches the window; the App's
// save and batch methods are thin callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image_writer.h"
#include "job.h"

// Extension, without the dot, of a file a result is written to: "png" for a
// direct result, otherwise "bmp" for format 1, "tga" for format 2 and "png"
// for everything else.
std::string resultExtension(bool direct, const vlio::OutputSettings& output);

// Writes a result: its RGBA pixels as a PNG when it is a direct result or the
// format is 3, otherwise its index image through writeIndexed with any format
// but 1 and 2 taken as 0. False with the writer's text in `error`; a result
// without pixels of the prepped size is refused as "empty image".
bool writeResult(const std::filesystem::path& path, const Result& result,
                 const vlio::OutputSettings& output, std::string& error);

// The window's default save name: the input's stem, "_frame" and the 1-based
// frame number when `videoFrame` >= 0 (the 0-based frame shown), "_q." and
// the extension of the result.
std::string defaultSaveName(const std::filesystem::path& input, int32_t videoFrame, bool direct,
                            const vlio::OutputSettings& output);

// The dialog row (1..4) preselected when saving: 4 for a direct result, else
// the output format + 1 (clamped to the four rows).
int saveDialogRow(bool direct, const vlio::OutputSettings& output);

// Where the batch writes one input's result: `folder` when not empty, else
// the input's own folder, joined with the input's stem + suffix + "." + the
// result extension.
std::filesystem::path batchTarget(const std::filesystem::path& input,
                                  const std::filesystem::path& folder, const std::string& suffix,
                                  bool direct, const vlio::OutputSettings& output);

// True when both paths name one file: by std::filesystem::equivalent when
// both exist, otherwise by their normalised absolute paths.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Log lines of the two outputs the batch refuses to write.
std::string overwritesInputLine(const std::filesystem::path& input,
                                const std::filesystem::path& target);
std::string sharedTargetLine(const std::filesystem::path& input,
                             const std::filesystem::path& target);

// What a running batch shares with whoever started it. `cancel` is polled
// between steps and by `progress` (which runJob calls); `done` counts the
// inputs handled by the output pass; `log` receives each line.
struct BatchHooks {
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<int32_t>* done = nullptr;
    std::function<void(const std::string&)> log;
    ProgressFn progress;
};

// One batch run, to its end or its cancellation: every input read first;
// with `shared` (and neither direct mode nor an imposed palette) one palette
// built over all of them; then each reduced with `job` and written next to
// its input or into `folder`. An output that would replace any input of the
// run, or a file an earlier input of the run writes, is skipped with a log
// line. Ends with the line "完了" or "中止しました".
void runBatch(Job job, const std::vector<std::filesystem::path>& files,
              const std::filesystem::path& folder, const std::string& suffix, bool shared,
              const vlio::OutputSettings& output, const BatchHooks& hooks);
