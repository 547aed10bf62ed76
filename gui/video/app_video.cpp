// The App's side of an open video: opening and closing it, the first-load
// set-up, showing a frame's result, playback, the timeline panel with its
// frame strip, the sequence sidecar and the numbered export of the frames
// that are on. Everything here runs on the UI thread; the VideoWorker is
// read through its atomics and short locked copies.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app.h"
#include "canvas.h"
#include "file_util.h"
#include "palette_file.h"
#include "sequence.h"
#include "settings_text.h"
#include "video_worker.h"
#include "widgets.h"

namespace {

// The rate buttons of the timeline.
constexpr int32_t kFpsPresets[] = {6, 8, 10, 12, 15, 24, 30, 60};

// Longer side, in pixels, that the frame image is reduced towards while
// playing in the views that show it beside the result.
constexpr int32_t kPlaybackImageSide = 1024;
// After a stall longer than this (seconds) playback steps once, not once
// for every interval missed.
constexpr double kPlaybackCatchUp = 0.5;

std::string fileNameText(const std::filesystem::path& path) {
    return path.filename().string();
}

int32_t onCount(const std::vector<uint8_t>& flags) {
    return static_cast<int32_t>(
        std::count_if(flags.begin(), flags.end(), [](uint8_t f) { return f != 0; }));
}

// Writes the frames that are on and, unless the first one is a direct
// result, their palette. True when every file was written.
bool writeFrameSequence(App& app, const std::filesystem::path& folder) {
    VideoWorker& video = *app.video;
    // Indices of the frames that are on, in ascending order. frames.front() below needs at least
    // one; exportFrameSequence checks for that before calling, and its overwrite callback checks
    // again.
    std::vector<int32_t> frames;
    for (size_t i = 0; i < app.frameOn.size(); ++i)
        if (app.frameOn[i]) frames.push_back(static_cast<int32_t>(i));
    const std::string stem = app.inputPath.stem().string();
    const auto first = video.result(frames.front());
    // The first frame decides for the whole sequence: its direct flag picks the extension of all
    // the images and whether a palette is written. A missing first result counts as not direct,
    // and the loop below then stops at k = 0.
    const bool direct = first && first->result.direct;
    const std::string extension = exportExtension(direct, app.output);
    // k counts the frames that are on, not the frames of the video: with frames 0, 5 and 10 on,
    // the names are made for 0, 1 and 2, without gaps.
    auto frameName = [&](size_t k) {
        return exportFrameName(stem, static_cast<int32_t>(k), extension);
    };

    for (size_t k = 0; k < frames.size(); ++k) {
        const auto r = k == 0 ? first : video.result(frames[k]);
        // A frame without a result: the pass that should have made it says why.
        std::string writeError = r ? std::string() : video.error();
        // The null test comes first, so r is dereferenced only when there is a result. The first
        // failure ends the export; images written before it stay in the folder.
        if (!r || !saveFrameImage(folder / frameName(k), r->result, app.output, writeError)) {
            app.error = "書き出しに失敗: " + frameName(k) + " " + writeError;
            return false;
        }
    }
    // first cannot be null here, since the loop would have returned at k = 0. Reading
    // first->result relies on that order.
    if (!direct) {
        std::string writeError;
        if (!vlio::writePalette(folder / exportPaletteName(stem), first->result.indexed.palette,
                                static_cast<int>(vlio::PaletteFileType::Act), writeError)) {
            app.error = "パレットの書き出しに失敗: " + writeError;
            return false;
        }
    }
    // An older error is cleared only once the images and the palette are all written.
    app.error.clear();
    app.status = std::to_string(frames.size()) + " 枚を書き出しました（" + frameName(0) +
                 " 〜）: " + folder.string();
    return true;
}

// A file counts as there unless its status says it is not found; a status
// that cannot be read (a folder without access) counts as there, so the
// question comes up and the writer reports what fails.
bool pathTaken(const std::filesystem::path& path) {
    // The error_code overload keeps status from throwing. A status that cannot be read gives a
    // type other than not_found, hence true.
    std::error_code ec;
    return std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

bool App::openVideo(const std::filesystem::path& path) {
    // The new worker is built before anything of the open document is touched, so a failed start
    // can return with the former video still open and usable.
    std::unique_ptr<VideoWorker> worker;
    try {
        worker = std::make_unique<VideoWorker>(path);
    } catch (const std::system_error&) {
        // No thread, no worker: the document stays as it was.
        error = fileNameText(path) + ": 動画の処理スレッドを開始できません";
        return false;
    }
    // Has to run before the move: closeVideo resets the per-video state together with whatever
    // video points at, and would otherwise drop the new worker.
    closeVideo();
    video = std::move(worker);

    source.reset();
    sourceImage.reset();
    startDocument(path);
    // These three tools do not carry over into a video; another chosen tool stays. makeVideoJob
    // also empties the seeds.
    if (tool == CanvasTool::BackgroundSeed || tool == CanvasTool::ImportancePaint ||
        tool == CanvasTool::ImportanceErase)
        tool = CanvasTool::None;

    status = fileNameText(path) + " を読み込んでいます";
    error.clear();
    setWindowTitle("Vellomar - " + fileNameText(path));
    return true;
}

void App::closeVideo() {
    // Without a video nothing is reset, so calling this for a still image leaves its hasResult and
    // frame image as they are.
    if (!video) return;
    video.reset();
    for (Texture& t : thumbnails)
        t.release();
    thumbnails.clear();
    thumbnailsUploaded.clear();
    frameOn.clear();
    // -1 means that no drag is painting flags; 0 and 1 are the value a drag in drawSequencer is
    // painting.
    paintValue = -1;
    scrubbing = false;
    shownFrame = -1;
    playing = false;
    videoLoaded = false;
    currentFrame = 0;
    shownSequence = 0;
    frameImage.reset();
    mipSource.reset();
    frameScale = 1;
    hasResult = false;
    videoWarning.clear();
}

// A dirty document counts as working even while the worker is idle. passFailure therefore stays
// empty until the pending change has been dealt with, instead of reporting the error of the pass
// before it.
bool App::videoWorking() const {
    return video && (dirty || video->working());
}

std::string App::passFailure() const {
    return !video || videoWorking() ? std::string() : video->error();
}

// Called with a video open; video is not tested here. Until videoLoaded is set it waits for the
// decode and then does the one-time set-up. After that it either advances playback or, when
// paused, swaps in a newer result for the current frame.
void App::updateVideo() {
    if (!videoLoaded) {
        if (video->decoding.load()) return;
        const std::string decodeError = video->error();
        if (!decodeError.empty()) {
            // A decode that kept no frame leaves no video behind, only its error.
            error = fileNameText(inputPath) + ": " + decodeError;
            // error is filled in first, and closeVideo does not clear it, so the message outlives
            // the worker it came from.
            closeVideo();
            return;
        }
        const int32_t n = video->frameCount();
        const std::string decodeWarning = video->warning();
        if (!decodeWarning.empty())
            videoWarning = fileNameText(inputPath) + ": " + decodeWarning + "（" +
                           std::to_string(n) + " フレームまで読み込みました）";
        // The flags need their final length before the next steps edit them in place. Later steps
        // win: all on, then the sidecar, then the cmdOn list, then the step, which works within
        // the range the others left on.
        frameOn.assign(size_t(n), 1);
        outputFps = outputRate(video->fps.load());
        loadSequenceFile();
        if (!cmdOn.empty()) parseFrameList(cmdOn, frameOn);
        if (cmdStep > 1) applyFrameStep(cmdStep);
        // cmdFrame counts from 1, and a value below 1 means none was asked for. The start is then
        // the first frame that is on, or frame 0 if none is, because nextOnFrame returns -1 and
        // max lifts it to 0.
        if (cmdFrame < 1) {
            currentFrame = 0;
            if (n > 0 && !frameOn[0]) currentFrame = std::max(0, nextOnFrame(0));
        } else {
            // A request for frame 5 gives index 4; in a clip of 3 frames it is held to index 2.
            currentFrame = std::clamp(cmdFrame - 1, 0, std::max(0, n - 1));
        }
        // Set after the flags are complete: saveSequenceFile does nothing before this, so a load
        // cannot overwrite the sidecar with half-made flags.
        videoLoaded = true;
        scrollToCurrent = true;
        status = fileNameText(inputPath) + " を開きました（" + std::to_string(n) + " フレーム）";
        requestProcess();
        return;
    }

    const std::string workerError = video->error();
    // An empty worker error leaves the App's own message alone, for example one from reading the
    // sidecar.
    if (!workerError.empty()) error = workerError;

    if (!playing) {
        const auto r = video->result(currentFrame);
        // Shown again when the frame was processed anew (another sequence number) or another frame
        // was selected. While the current frame has no result, the picture already on screen
        // stays.
        if (r && (r->sequence != shownSequence || shownFrame != currentFrame))
            showVideoFrame(currentFrame, false);
        return;
    }

    // The max keeps a rate of 0 from dividing by zero. At 10 fps the interval is 0.1 s; a stall of
    // 0.6 s exceeds the 0.5 s limit, so the clock is set back to 0.1 and one step follows.
    const double interval = 1.0 / std::max(1, outputFps);
    playClock += ImGui::GetIO().DeltaTime;
    // Below 2 frames a second the interval itself is longer than the
    // catch-up limit; the clock is then held to one interval.
    if (playClock > std::max(kPlaybackCatchUp, interval)) playClock = interval;
    bool stepped = false;
    // Several steps can fall into one drawn frame: at 10 fps a clock of 0.25 s steps twice and
    // keeps about 0.05 s for the next call. The kept remainder holds the average rate.
    while (playClock >= interval) {
        const int32_t next = nextOnFrame(currentFrame);
        // Reached when all flags were turned off during playback. With a single frame on,
        // nextOnFrame returns that same frame and playback goes on.
        if (next < 0) {
            playing = false;
            break;
        }
        if (!video->result(next)) break;  // wait for the frame to be processed
        playClock -= interval;
        currentFrame = next;
        stepped = true;
    }
    // However many steps were taken, only the last frame reached is handed to the worker and
    // shown.
    if (stepped) {
        video->setCurrentFrame(currentFrame);
        showVideoFrame(currentFrame, true);
        scrollToCurrent = true;
    }
}

void App::showVideoFrame(int32_t frame, bool whilePlaying) {
    const auto r = video->result(frame);
    if (!r) return;
    // The result is copied because afterBackground may be replaced below; the worker's own result
    // must not change.
    Result copy = r->result;
    const bool showsFrameImage = view == ViewMode::BackgroundRemoved ||
                                 view == ViewMode::CompareOriginal ||
                                 view == ViewMode::SideBySideAll;
    // Fetching the frame image is skipped during playback in views that do not show it. frameImage
    // may then belong to an older frame, which is why togglePlayback forces a fresh display on
    // pausing.
    if (!whilePlaying || showsFrameImage) {
        int32_t factor = 1;
        // BackgroundRemoved keeps factor 1 even while playing, since only a full-size image is
        // passed on as afterBackground below.
        if (whilePlaying && view != ViewMode::BackgroundRemoved) {
            const int32_t side = std::max(video->width.load(), video->height.load());
            // Division rounded up, so the longer side ends at or below the limit: 1024 gives 1,
            // 1920 gives 2 and 2560 gives 3.
            factor = std::max(1, (side + kPlaybackImageSide - 1) / kPlaybackImageSide);
        }
        // A new image for each call, not a reused buffer: the previous one may still be shared
        // with the result shown before. If preparedFrame fails, the old image and its scale stay
        // together.
        auto image = std::make_shared<vl::Image8>();
        if (video->preparedFrame(frame, factor, *image)) {
            frameImage = image;
            frameScale = factor;
            if (factor == 1) copy.afterBackground = image;
        }
    }
    // This pair is what updateVideo compares to decide whether the paused frame has to be shown
    // again.
    shownSequence = r->sequence;
    shownFrame = frame;
    setResult(std::move(copy));
}

// Selecting only moves currentFrame. The picture follows from updateVideo, which sees that
// shownFrame differs and shows the new frame once it has a result.
void App::selectFrame(int32_t frame) {
    // While loading there are no flags, and the clamp below would get an upper bound of -1.
    if (frameOn.empty()) return;
    const int32_t f = std::clamp(frame, 0, static_cast<int32_t>(frameOn.size()) - 1);
    if (f == currentFrame) return;
    currentFrame = f;
    video->setCurrentFrame(f);
    scrollToCurrent = true;
}

void App::togglePlayback() {
    if (playing) {
        playing = false;
        shownSequence = 0;  // the paused frame comes back with its full-size image
        return;
    }
    if (onCount(frameOn) == 0) {
        status = kNoOnFrameText;
        return;
    }
    // Playback starts from a frame that is on. nextOnFrame cannot return -1 here, because the
    // count above was not zero.
    if (size_t(currentFrame) >= frameOn.size() || !frameOn[size_t(currentFrame)])
        selectFrame(nextOnFrame(currentFrame));
    playing = true;
    playClock = 0.0;
}

// Searches forward and wraps around, trying the given frame itself last. With frames 1 and 4 of 6
// on, starting from 4 tries 5, 0 and 1 and returns 1. The result is -1 when none is on.
int32_t App::nextOnFrame(int32_t frame) const {
    const int32_t n = static_cast<int32_t>(frameOn.size());
    if (n <= 0) return -1;
    for (int32_t i = 1; i <= n; ++i) {
        // The second modulo keeps the index at 0 or above even for a negative frame.
        const int32_t b = ((frame + i) % n + n) % n;
        if (frameOn[size_t(b)]) return b;
    }
    return -1;
}

// Rewrites the flags between the first and last frame that are on, or over the whole clip if none
// is. With 2 to 8 on and n = 3, frames 2, 5 and 8 stay on; frames that were off inside the range
// can come on.
void App::applyFrameStep(int32_t n) {
    if (frameOn.empty()) return;
    const int32_t e = std::max(1, n);
    const int32_t count = static_cast<int32_t>(frameOn.size());
    int32_t first = 0, last = count - 1;
    const auto on = [](uint8_t f) { return f != 0; };
    const auto firstOn = std::find_if(frameOn.begin(), frameOn.end(), on);
    if (firstOn != frameOn.end()) {
        first = static_cast<int32_t>(firstOn - frameOn.begin());
        // The reverse search gives the distance from the end: with 10 flags and the last one on at
        // index 8 the distance is 1, and 10 - 1 - 1 = 8. Both ends must be known before the loop
        // overwrites the flags.
        last = count - 1 -
               static_cast<int32_t>(std::find_if(frameOn.rbegin(), frameOn.rend(), on) -
                                    frameOn.rbegin());
    }
    for (int32_t k = 0; k < count; ++k)
        frameOn[size_t(k)] = k >= first && k <= last && (k - first) % e == 0;
    // Worked out from the video's own rate, not the present outputFps, so repeated steps do not
    // slow it further. A 30 fps video with step 3 passes 10 to outputRate.
    outputFps = outputRate((video ? video->fps.load() : 0.0) / e);
}

VideoJob App::makeVideoJob() const {
    const Job job = makeJob();
    VideoJob v;
    v.prep = job.prep;
    // A video pass runs without seeds and with bgLines at 0, whatever the still-image job carries.
    // The App's own settings are not changed by this.
    v.prep.seeds.clear();
    v.prep.bgLines = 0;
    v.options = job.options;
    v.direct = job.direct;
    // directBits is a plain array, which cannot be assigned as a whole; the target must be at
    // least as long as the source.
    std::copy(std::begin(job.directBits), std::end(job.directBits), v.directBits);
    v.palette = job.palette;
    v.frameOn = frameOn;
    v.flickerStrength = stabilize;
    return v;
}

std::filesystem::path App::sequenceFilePath() const {
    return sequenceFilePathFor(inputPath);
}

void App::saveSequenceFile() {
    if (!video || !videoLoaded || !persistent) return;
    const std::string text = sequenceFileText(frameOn, outputFps);
    vlio::writeFile(sequenceFilePath(), std::vector<uint8_t>(text.begin(), text.end()));
}

void App::loadSequenceFile() {
    std::string text, problem;
    if (!readTextFile(sequenceFilePath(), text, problem)) {
        // A failed read without a problem text passes silently, and the defaults set in
        // updateVideo stay in force.
        if (!problem.empty()) error = sequenceFilePath().filename().string() + ": " + problem;
        return;
    }
    try {
        // Whatever this throws on a malformed sidecar ends as a message below instead of leaving
        // updateVideo, which still has the rest of the set-up to do.
        applySequenceFileText(text, outputFps, frameOn);
    } catch (...) {
        error = sequenceFilePath().filename().string() + ": " + failureText();
    }
}

void App::exportOnFrames() {
    if (!video || !videoLoaded) return;
    if (onCount(frameOn) == 0) {
        error = kNoOnFrameText;
        return;
    }
    bool done = !dirty && !video->busy.load();
    // Asks hasResult, not result: a frame can still return a result while hasResult says no, as
    // the two bar colours in drawSequencer show. The loop stops at the first such frame.
    for (size_t i = 0; i < frameOn.size() && done; ++i)
        if (frameOn[i] && !video->hasResult(static_cast<int32_t>(i))) done = false;
    if (!done) {
        // A pass that failed leaves nothing to wait for: say why instead.
        const std::string passError = passFailure();
        error = passError.empty() ? "まだ処理中です。終わってから書き出してください" : passError;
        return;
    }
    // The chosen folder goes through exportFrameSequence, which checks the video and the flags
    // again for itself.
    pickFolderDialog([this](std::filesystem::path folder) { exportFrameSequence(folder, true); },
                     saveStartFolder());
}

// Returns true only when the files were written during this call. False also covers an overwrite
// question that is still open, in which case no error is set.
bool App::exportFrameSequence(const std::filesystem::path& folder, bool askOverwrite) {
    if (folder.empty()) return false;
    if (!video || !videoLoaded) {
        // An error already present, such as the reason a video failed to open, is kept in
        // preference to the general message.
        if (error.empty()) error = "書き出す動画がありません";
        return false;
    }
    if (onCount(frameOn) == 0) {
        error = kNoOnFrameText;
        return false;
    }
    const std::string stem = inputPath.stem().string();
    int32_t firstOn = 0;
    // Ends within the flags because at least one is known to be on.
    while (!frameOn[size_t(firstOn)])
        ++firstOn;
    const auto first = video->result(firstOn);
    const bool direct = first && first->result.direct;
    const std::string extension = exportExtension(direct, output);
    if (!first) {
        error = "書き出しに失敗: " + exportFrameName(stem, 0, extension) + " " + video->error();
        return false;
    }

    bool taken = !direct && pathTaken(folder / exportPaletteName(stem));
    const int32_t count = onCount(frameOn);
    // Looks for the same names writeFrameSequence will use, numbered from 0 over the frames that
    // are on, and stops at the first one taken.
    for (int32_t k = 0; k < count && !taken; ++k)
        taken = pathTaken(folder / exportFrameName(stem, k, extension));
    if (taken && askOverwrite) {
        // The callback holds its own copy of folder, since the reference passed in may no longer
        // exist when the answer arrives.
        askOkCancel("書き出し先に同じ名前のファイルがあります。上書きしますか？",
                    MessageIcon::Question, [this, folder](bool ok) {
                        // The answer comes in a later frame: the video may be gone.
                        if (ok && video && videoLoaded && onCount(frameOn) > 0)
                            writeFrameSequence(*this, folder);
                    });
        return false;
    }
    // Reached with no name taken or with askOverwrite false; in the second case existing files are
    // written over without a question.
    return writeFrameSequence(*this, folder);
}

// Draws the controls and then the strip, and needs an open video. Changes to flags or rate are
// made directly on the App's state, and the sidecar is saved as they happen.
void App::drawSequencer() {
    const float s = uiScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = ImGui::GetFontSize();
    const int32_t n = video->frameCount();
    const double videoFps = video->fps.load();

    if (!videoLoaded) {
        ImGui::ProgressBar(video->decodeProgress.load(), ImVec2(240.0f * s, 0.0f),
                           "動画を読み込み中");
        ImGui::SameLine();
        ImGui::Text("%d フレーム", n);
    } else {
        const int32_t on = onCount(frameOn);
        int32_t done = 0;
        for (size_t i = 0; i < frameOn.size(); ++i)
            if (frameOn[i] && video->hasResult(static_cast<int32_t>(i))) ++done;

        if (ImGui::Button(playing ? "■ 停止" : "▶ 再生", ImVec2(80.0f * s, 0.0f))) togglePlayback();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("onのフレームだけをループ再生します（Space）\n← → でフレーム送り");

        ImGui::SameLine();
        ImGui::TextUnformatted("fps");
        for (size_t i = 0; i < std::size(kFpsPresets); ++i) {
            ImGui::SameLine(0.0f, i == 0 ? -1.0f : 3.0f);
            const int32_t rate = kFpsPresets[i];
            // Kept in a variable because a click changes outputFps between the push and the pop;
            // testing again afterwards could leave the style stack unbalanced.
            const bool current = rate == outputFps;
            if (current)
                ImGui::PushStyleColor(ImGuiCol_Button,
                                      ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            char label[32];
            std::snprintf(label, sizeof label, "%d##fps", rate);
            if (ImGui::Button(label)) {
                outputFps = rate;
                saveSequenceFile();
            }
            if (current) ImGui::PopStyleColor();
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(5.0f * fontSize);
        // The field edits a copy, so a typed 0 or 500 never reaches outputFps; it becomes 1 or
        // 120.
        int32_t rate = outputFps;
        if (ImGui::InputInt("##fpsv", &rate, 1, 5)) {
            outputFps = std::clamp(rate, 1, 120);
            saveSequenceFile();
        }

        // Gathers the flag buttons so that the job is marked dirty and the sidecar saved once,
        // after the row is drawn.
        bool flagsChanged = false;
        ImGui::SameLine(0.0f, 24.0f * s);
        if (ImGui::Button("すべてon")) {
            std::fill(frameOn.begin(), frameOn.end(), uint8_t(1));
            flagsChanged = true;
        }
        ImGui::SameLine(0.0f, 3.0f);
        if (ImGui::Button("すべてoff")) {
            std::fill(frameOn.begin(), frameOn.end(), uint8_t(0));
            flagsChanged = true;
        }
        ImGui::SameLine(0.0f, 3.0f);
        if (ImGui::Button("反転")) {
            for (uint8_t& f : frameOn)
                f = f ? 0 : 1;
            flagsChanged = true;
        }

        ImGui::SameLine(0.0f, 12.0f * s);
        ImGui::SetNextItemWidth(4.5f * fontSize);
        ImGui::InputInt("##step", &step, 1, 1);
        // Clamped in each drawn frame, since the field accepts any number. A step of 1 is left out
        // because it would turn on the whole range.
        step = std::clamp(step, 2, 60);
        ImGui::SameLine();
        if (ImGui::Button("コマおきに on")) {
            applyFrameStep(step);
            flagsChanged = true;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "今 on の範囲（最初の on 〜 最後の on。無ければ全フレーム）を、%d コマごとに on "
                "にします。\n再生速度も元の動画と同じ速さになるよう %d fps に合わせます。",
                step, outputRate(videoFps / step));

        // The counts and the busy text go on to the next line in a narrow
        // window rather than past its edge.
        char counts[64], showing[32];
        std::snprintf(counts, sizeof counts, "on %d / %d フレーム", on,
                      static_cast<int32_t>(frameOn.size()));
        std::snprintf(showing, sizeof showing, "表示中 %d", currentFrame + 1);
        sameLineIfFits(ImGui::CalcTextSize(counts).x, 24.0f * s);
        ImGui::TextUnformatted(counts);
        sameLineIfFits(ImGui::CalcTextSize(showing).x);
        ImGui::TextDisabled("%s", showing);
        if (shownFrame != currentFrame && videoWorking()) {
            const char* busyText = "（処理中）";
            sameLineIfFits(ImGui::CalcTextSize(busyText).x);
            ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "%s", busyText);
        }

        const char* exportLabel = "onのフレームを連番で書き出す...";
        const float exportWidth = ImGui::CalcTextSize(exportLabel).x + 2.0f * style.FramePadding.x;
        // At the right end of the row, or of a row of its own when the
        // counts and the busy text leave it no room.
        sameLineIfFits(exportWidth, 12.0f);
        ImGui::SetCursorPosX(
            std::max(ImGui::GetWindowContentRegionMax().x - exportWidth, ImGui::GetCursorPosX()));
        // The worker must be idle as well: a pass still running may mix
        // frames of two sweeps.
        const bool ready = on >= 1 && done == on && !dirty && !video->busy.load();
        ImGui::BeginDisabled(!ready);
        if (ImGui::Button(exportLabel)) exportOnFrames();
        ImGui::EndDisabled();
        // Disabled items normally report no hover; the flag lets the greyed button explain what it
        // is waiting for.
        if (!ready && on >= 1 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            const std::string passError = passFailure();
            if (passError.empty())
                ImGui::SetTooltip("処理が終わるまでお待ちください（%d / %d）", done, on);
            else
                ImGui::SetTooltip("%s", passError.c_str());
        }

        if (flagsChanged) {
            markDirty();
            saveSequenceFile();
        }
    }

    // The frame strip, drawn while loading too.
    ImGui::BeginChild("##strip", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Grows along with the decode, so every cell index below n has a slot in the drawing loop.
    if (thumbnails.size() < size_t(std::max(n, 0))) thumbnails.resize(size_t(n));
    const float th = 72.0f * s;
    const int32_t vw = video->width.load(), vh = video->height.load();
    const float aspect = vh < 1 ? 1.0f : static_cast<float>(vw) / static_cast<float>(vh);
    // At scale 1 a 1920 x 1080 video gives cells 128 wide, and the limits are 32 and 160. Until
    // the size is known the aspect is 1, giving 72.
    const float tw = std::clamp(std::round(aspect * th), 32.0f * s, 160.0f * s);
    const float m = tw + 3.0f * s;
    const float fh = ImGui::GetFrameHeight();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float left = origin.x, top = origin.y;
    // One item spans all cells, so a drag stays active while it crosses them. ImGui does not
    // accept a zero size, hence the minimum width of 1 while there are no frames. The item states
    // are read directly after it, as they refer to the last item.
    ImGui::InvisibleButton("##cells", ImVec2(std::max(static_cast<float>(n) * m, 1.0f),
                                             fh + 2.0f + th + fontSize + 2.0f));
    const bool cellsActivated = ImGui::IsItemActivated();
    const bool cellsActive = ImGui::IsItemActive();
    const bool cellsHovered = ImGui::IsItemHovered();

    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsWindowHovered() && io.MouseWheel != 0.0f)
        ImGui::SetScrollX(ImGui::GetScrollX() - m * io.MouseWheel * 3.0f);

    // With cells 131 apart, 300 pixels from the left falls in cell 2. The clamp lets a drag beyond
    // either end hold on to the first or last frame.
    const int32_t p = std::clamp(static_cast<int32_t>(std::floor((io.MousePos.x - left) / m)), 0,
                                 std::max(n - 1, 0));
    const bool overThumbnails = io.MousePos.y >= top + fh + 1.0f;
    if (videoLoaded && n > 0) {
        // The place of the press settles the mode for the whole drag: thumbnails scrub, the flag
        // row paints. Moving into the other row does not switch it.
        if (cellsActivated) {
            if (overThumbnails) {
                scrubbing = true;
                // Playback would otherwise keep moving currentFrame away from the mouse.
                if (playing) togglePlayback();
            } else {
                // The drag paints the opposite of the pressed cell's flag, so cells passed over
                // are set to one value instead of each being flipped.
                paintValue = size_t(p) < frameOn.size() && frameOn[size_t(p)] ? 0 : 1;
            }
        }
        if (cellsActive) {
            // The comparison keeps a resting mouse from marking the job dirty in every drawn
            // frame.
            if (paintValue >= 0 && size_t(p) < frameOn.size() && frameOn[size_t(p)] != paintValue) {
                frameOn[size_t(p)] = static_cast<uint8_t>(paintValue);
                markDirty();
            }
            if (scrubbing) selectFrame(p);
        } else {
            if (paintValue >= 0) saveSequenceFile();  // once per drag
            paintValue = -1;
            scrubbing = false;
        }
    }
    if (cellsHovered && n > 0) {
        if (overThumbnails)
            ImGui::SetTooltip("フレーム %d（クリックで表示）", p + 1);
        else
            ImGui::SetTooltip("クリック: on/off を切り替え（ドラッグでまとめて）");
    }

    // Scrolls just far enough to bring the cell into view. With cells 131 apart and a window 600
    // wide, frame 10 ends at 1441, so the scroll becomes 841. The request is then cleared, leaving
    // the user free to scroll away.
    if (scrollToCurrent && n > 0) {
        const float x = static_cast<float>(currentFrame) * m;
        if (x < ImGui::GetScrollX())
            ImGui::SetScrollX(x);
        else if (x + m > ImGui::GetScrollX() + ImGui::GetWindowWidth())
            ImGui::SetScrollX(x + m - ImGui::GetWindowWidth());
        scrollToCurrent = false;
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float windowX = ImGui::GetWindowPos().x, windowWidth = ImGui::GetWindowWidth();
    // left moves with the scroll position, so this finds the cells inside the window. Scrolled by
    // 400 with cells 131 apart, the first is 3; only the visible cells are drawn and get their
    // textures.
    const int32_t firstCell = std::max(0, static_cast<int32_t>(std::floor((windowX - left) / m)));
    const int32_t lastCell =
        std::min(n - 1, static_cast<int32_t>(std::ceil((windowX + windowWidth - left) / m)));
    const ImU32 highlight = IM_COL32(255, 210, 80, 255);
    for (int32_t j = firstCell; j <= lastCell; ++j) {
        const float x = left + static_cast<float>(j) * m;
        const bool on = size_t(j) < frameOn.size() && frameOn[size_t(j)];
        const bool current = j == currentFrame;

        draw->AddRectFilled(ImVec2(x, top), ImVec2(x + tw, top + fh),
                            on ? IM_COL32(60, 150, 90, 255) : IM_COL32(62, 64, 72, 255), 3.0f);
        const char* flag = on ? "ON" : "OFF";
        const ImVec2 flagSize = ImGui::CalcTextSize(flag);
        draw->AddText(ImVec2(x + (tw - flagSize.x) * 0.5f, top + (fh - flagSize.y) * 0.5f),
                      on ? IM_COL32(255, 255, 255, 255) : IM_COL32(150, 150, 150, 255), flag);

        const ImVec2 thumbMin(x, top + fh + 2.0f), thumbMax(x + tw, top + fh + 2.0f + th);
        Texture& texture = thumbnails[size_t(j)];
        // Textures are made when a cell first comes into view. If there is no thumbnail yet or the
        // upload gives no view, the next drawn frame tries again.
        if (!texture.view) {
            if (const auto thumb = video->thumbnail(j)) {
                texture.upload(thumb->pixels.data(), thumb->width, thumb->height);
                if (texture.view) thumbnailsUploaded.push_back(j);
            }
        }
        if (texture.view)
            draw->AddImage(texture.view, thumbMin, thumbMax);
        else
            draw->AddRectFilled(thumbMin, thumbMax, IM_COL32(50, 50, 55, 255));
        if (!on) draw->AddRectFilled(thumbMin, thumbMax, IM_COL32(20, 20, 24, 170));

        if (videoLoaded && (on || current) && !video->hasResult(j)) {
            // Orange marks a frame that has a result although hasResult says no; grey marks one
            // with no result at all.
            const ImU32 bar =
                video->result(j) ? IM_COL32(230, 150, 40, 220) : IM_COL32(120, 120, 120, 200);
            draw->AddRectFilled(ImVec2(thumbMin.x, thumbMax.y - 3.0f * s), thumbMax, bar);
        }
        if (current)
            draw->AddRect(ImVec2(thumbMin.x - 1.0f, thumbMin.y - 1.0f),
                          ImVec2(thumbMax.x + 1.0f, thumbMax.y + 1.0f), highlight, 0.0f, 0,
                          2.5f * s);

        char number[16];
        std::snprintf(number, sizeof number, "%d", j + 1);
        const ImVec2 numberSize = ImGui::CalcTextSize(number);
        draw->AddText(ImVec2(x + (tw - numberSize.x) * 0.5f, thumbMax.y + 1.0f),
                      current ? highlight : IM_COL32(170, 170, 170, 255), number);
    }
    // Textures are kept for the cells on screen and a screen's width either
    // side, so scrolling back is smooth while a long clip holds no more
    // textures than a few screens of cells.
    const int32_t span = std::max(lastCell - firstCell + 1, 1);
    // The predicate also releases the texture. That works because remove_if applies it exactly
    // once to each entry.
    const auto farAway = [&](int32_t j) {
        if (j >= firstCell - span && j <= lastCell + span) return false;
        thumbnails[size_t(j)].release();
        return true;
    };
    thumbnailsUploaded.erase(
        std::remove_if(thumbnailsUploaded.begin(), thumbnailsUploaded.end(), farAway),
        thumbnailsUploaded.end());
    ImGui::EndChild();
}
