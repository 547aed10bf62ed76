/*
 * Picks the writer and file name for a result and runs a whole batch on the caller's thread,
 * reporting through hooks. A run loads all inputs into slots, optionally merges them into one
 * histogram for a common palette, then reduces and writes them one by one. A failed input costs a
 * log line and the run goes on. Before each write the target is compared with the run's inputs and
 * with the targets already claimed, so neither a source nor an earlier output is replaced.
 */
#include "batch.h"

#include <memory>
#include <system_error>

#include "histogram.h"
#include "palette.h"
#include "preprocess.h"

namespace {

std::string fileName(const std::filesystem::path& p) {
    return p.filename().string();
}

// Works on the text of the path, so it also serves targets that do not exist yet: "out/../a.png"
// and "a.png" come out equal.
std::filesystem::path normalised(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

// The inputs of a run, with what the overwrite test compares each target
// against: whether the file existed at the start and its normalised path.
struct InputFile {
    std::filesystem::path path;
    std::filesystem::path normal;
    bool exists = false;
};

// A path that cannot be queried counts as absent, which sends the comparison to the normalised
// paths.
bool existsNoThrow(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// sameFile with the input's side worked out in advance, so a target that
// does not exist costs no file-system call per input.
bool sameAsInput(const std::filesystem::path& target, bool targetExists,
                 const std::filesystem::path& targetNormal, const InputFile& in) {
    // equivalent also recognises one file behind two names, such as a hard link, but it needs
    // existing files. If it reports an error, the path comparison below decides.
    if (targetExists && in.exists) {
        std::error_code ec;
        const bool same = std::filesystem::equivalent(target, in.path, ec);
        if (!ec) return same;
    }
    return targetNormal == in.normal;
}

}  // namespace

// Has to agree with the writer writeResult picks, or a file would carry the wrong extension.
// Format 3 and unknown formats both end in a PNG.
std::string resultExtension(bool direct, const vlio::OutputSettings& output) {
    if (direct) return "png";
    if (output.format == 1) return "bmp";
    if (output.format == 2) return "tga";
    return "png";
}

bool writeResult(const std::filesystem::path& path, const Result& result,
                 const vlio::OutputSettings& output, std::string& error) {
    if (result.direct || output.format == 3) {
        const int32_t w = result.prepped ? result.prepped->width : 0;
        const int32_t h = result.prepped ? result.prepped->height : 0;
        // The pixel count must match the prepared size before the buffer is handed over; a
        // mismatch passes null, which the writer refuses. Widening to size_t first matters: 70000
        // x 70000 is 4.9 billion, beyond int32_t.
        const bool sized = w > 0 && h > 0 && result.rgba.size() == size_t(w) * size_t(h);
        return vlio::writeRgbaPng(path, w, h, sized ? result.rgba.data() : nullptr, error);
    }
    vlio::OutputSettings settings = output;
    if (settings.format != 1 && settings.format != 2) settings.format = 0;
    return vlio::writeIndexed(path, result.indexed, settings, error);
}

std::string defaultSaveName(const std::filesystem::path& input, int32_t videoFrame, bool direct,
                            const vlio::OutputSettings& output) {
    std::string name = input.stem().string();
    // Widened to 64 bits so that adding 1 cannot overflow at the largest frame number. Frame 0 of
    // "clip.mp4" saved as PNG gives "clip_frame1_q.png".
    if (videoFrame >= 0) name += "_frame" + std::to_string(int64_t(videoFrame) + 1);
    return name + "_q." + resultExtension(direct, output);
}

int saveDialogRow(bool direct, const vlio::OutputSettings& output) {
    if (direct) return 4;
    // An unknown format selects row 1, in line with writeResult, which treats it as format 0.
    // Format 2 selects row 3.
    if (output.format < 0 || output.format > 3) return 1;
    return output.format + 1;
}

std::filesystem::path batchTarget(const std::filesystem::path& input,
                                  const std::filesystem::path& folder, const std::string& suffix,
                                  bool direct, const vlio::OutputSettings& output) {
    // Different inputs can meet in one target: "a.png" and "a.jpg" from one folder with suffix
    // "_q" and BMP output both give "a_q.bmp". An empty suffix can even give the input itself.
    // runBatch checks for both.
    const std::filesystem::path dir = folder.empty() ? input.parent_path() : folder;
    return dir / (input.stem().string() + suffix + "." + resultExtension(direct, output));
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    const InputFile in{b, normalised(b), existsNoThrow(b)};
    return sameAsInput(a, existsNoThrow(a), normalised(a), in);
}

std::string overwritesInputLine(const std::filesystem::path& input,
                                const std::filesystem::path& target) {
    return fileName(input) + ": 入力ファイル " + fileName(target) + " を上書きするため保存しません";
}

std::string sharedTargetLine(const std::filesystem::path& input,
                             const std::filesystem::path& target) {
    return fileName(input) + ": 出力 " + fileName(target) + " は前の入力と重なるため保存しません";
}

void runBatch(Job job, const std::vector<std::filesystem::path>& files,
              const std::filesystem::path& folder, const std::string& suffix, bool shared,
              const vlio::OutputSettings& output, const BatchHooks& hooks) {
    auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(); };
    auto log = [&](const std::string& line) {
        if (hooks.log) hooks.log(line);
    };

    // Load pass: every input is read before any is reduced, so a shared
    // palette can see them all.
    std::vector<std::shared_ptr<const vlio::Image>> slots(files.size());
    // slots runs parallel to files; an empty slot marks an input that failed to load, and the
    // later passes skip it.
    for (size_t i = 0; i < files.size() && !cancelled(); ++i) {
        std::string error;
        try {
            auto image = std::make_shared<vlio::Image>();
            if (vlio::loadImage(files[i], *image, error)) slots[i] = std::move(image);
        } catch (...) {
            error = failureText();
        }
        if (!slots[i]) log(fileName(files[i]) + ": " + error);
    }

    if (shared && !job.direct && !job.palette) {
        log("共通パレットを作成中...");
        std::unique_ptr<vl::Histogram> histogram = vl::makeHistogram(job.options);
        for (size_t i = 0; i < slots.size() && !cancelled(); ++i) {
            if (!slots[i]) continue;
            const vl::ImageView view = slots[i]->view();
            vl::Image8 prepped;
            // The histogram takes the image as it is after preparation, so the palette is built
            // from the colours the reduction will meet.
            if (prepNeeded(job.prep)) {
                // An input that cannot be prepared adds nothing here; its own
                // reduction below reports the failure.
                if (!vl::preprocess(view, job.prep, prepped)) continue;
            } else {
                prepped.width = view.width;
                prepped.height = view.height;
                prepped.pixels = vl::toRgba8(view);
            }
            vl::addImage(histogram, vl::viewOf(prepped), nullptr, 0);
        }
        // After a cancel the histogram may cover only some of the inputs, so no palette is built
        // from it.
        if (!cancelled()) {
            auto palette = std::make_shared<vl::Palette>();
            if (vl::buildPalette(histogram, job.options, *palette, {})) {
                log("共通パレット: " + std::to_string(palette->colors.size()) + " 色");
                // Set on the common job, so each copy made in the output pass uses this palette.
                // If building fails, the run goes on without one.
                job.palette = std::move(palette);
            }
        }
    }

    // Taken before anything is written, and from all files, so an input that could not be loaded
    // is protected from being overwritten as well.
    std::vector<InputFile> inputs;
    inputs.reserve(files.size());
    for (const auto& f : files)
        inputs.push_back({f, normalised(f), existsNoThrow(f)});
    std::vector<InputFile> written;  // targets claimed by earlier inputs

    for (size_t i = 0; i < files.size() && !cancelled(); ++i) {
        if (slots[i]) {
            const std::filesystem::path target =
                batchTarget(files[i], folder, suffix, job.direct, output);
            const std::filesystem::path targetNormal = normalised(target);
            const bool targetExists = existsNoThrow(target);
            bool overwritesInput = false;
            for (const InputFile& in : inputs)
                if (sameAsInput(target, targetExists, targetNormal, in)) overwritesInput = true;
            bool claimed = false;
            for (InputFile& w : written) {
                // The entry was stored as absent before its file was written. Asking again lets
                // the comparison use equivalent now that the file may be on disk.
                w.exists = existsNoThrow(w.path);
                if (sameAsInput(target, targetExists, targetNormal, w)) claimed = true;
            }
            if (overwritesInput) {
                log(overwritesInputLine(files[i], target));
            } else if (claimed) {
                log(sharedTargetLine(files[i], target));
            } else {
                // Claimed before the reduction, so the name stays taken even if this input fails;
                // a later input with the same target is still refused.
                written.push_back({target, targetNormal, false});
                // A copy for each input keeps the common job unchanged for the next one.
                Job one = job;
                one.source = slots[i];
                one.sourceRgba.reset();  // a copy of another image, if any
                one.measure = false;     // the log shows no metrics
                std::string line;
                try {
                    Result result;
                    std::string error;
                    if (!runJob(one, result, hooks.progress, nullptr))
                        line = fileName(files[i]) + ": 失敗 " + result.error;
                    else if (writeResult(target, result, output, error))
                        line = fileName(files[i]) + " → " + fileName(target);
                    else
                        line = fileName(files[i]) + ": 保存失敗 " + error;
                } catch (...) {
                    line = fileName(files[i]) + ": 失敗 " + failureText();
                }
                log(line);
            }
            slots[i].reset();  // the output pass needs each image once
        }
        // Counts failed and refused inputs too, so a run that is not cancelled ends with `done`
        // equal to the number of files.
        if (hooks.done) hooks.done->fetch_add(1);
    }

    log(cancelled() ? "中止しました" : "完了");
}
