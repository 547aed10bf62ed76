// The document core: opening images, building and submitting jobs, taking
// results onto the screen, and the screenshot mode's settle test.
#include "app.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "canvas.h"
#include "file_util.h"
#include "methods.h"
#include "settings_text.h"
#include "video_worker.h"

namespace {

// Splits the packed word lowest byte first, so 0x04030201 becomes 1, 2, 3, 4. makeJob() uses it to
// fill directBits from the format table.
void unpackBits(uint32_t bits, uint8_t out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = uint8_t(bits >> (8 * c));
}

std::string fileNameText(const std::filesystem::path& path) {
    return path.filename().string();
}

// Whether a preview texture of w x h fits in the memory left: the driver's
// copy (in system memory with a software renderer) and, with a mip chain, the
// chain built for it as well.
bool textureFits(int32_t w, int32_t h, bool mipmapped) {
    const double bytes = 4.0 * double(w) * double(h) * (mipmapped ? 2.0 * 4.0 / 3.0 : 1.0);
    return bytes <= double(vlio::memoryRoom());
}

}  // namespace

App::App(bool persistent_, JobRunner runner) : persistent(persistent_), worker(std::move(runner)) {
    // 8 x 8 squares, the top-left one light.
    std::vector<uint32_t> checker(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker[size_t(y) * 64 + size_t(x)] = ((x / 8 + y / 8) % 2) ? 0xFFB2B2B2u : 0xFFE6E6E6u;
    checkerTexture.upload(checker.data(), 64, 64);
    prep.bgMode = 1;
    configFolder = settingsFolder(executableFolder());
    if (persistent) loadSettingsFile();
}

// The batch thread works on this object, so it must end before the members go; raising cancel
// first keeps the join from waiting for a whole run. A std::thread destroyed while still joinable
// would terminate the program.
App::~App() {
    batch.cancel = true;
    if (batch.thread.joinable()) batch.thread.join();
    if (persistent) saveSettingsFile();
    closeVideo();
    preppedTexture.release();
    resultTexture.release();
    afterBackgroundTexture.release();
    checkerTexture.release();
    highlightTexture.release();
    originalTexture.release();
    // The members go in reverse order of declaration; the worker, declared
    // early, stops and joins its thread among the last.
}

bool App::openFile(const std::filesystem::path& path) {
    if (isVideoFile(path)) return openVideo(path);

    // Everything is read and converted before anything of the open document
    // changes, so a file that fails, also for want of memory, leaves it as
    // it was.
    std::shared_ptr<vlio::Image> image;
    std::shared_ptr<vl::Image8> rgba;
    try {
        image = std::make_shared<vlio::Image>();
        std::string loadError;
        if (!vlio::loadImage(path, *image, loadError)) {
            error = fileNameText(path) + ": " + loadError;
            return false;
        }
        rgba = std::make_shared<vl::Image8>();
        rgba->width = image->width;
        rgba->height = image->height;
        rgba->pixels = vl::toRgba8(image->view());
    } catch (...) {
        error = fileNameText(path) + ": " + failureText();
        return false;
    }
    // The 8-bit pixels are kept once, as RGBA; a 16-bit source keeps its
    // own for the pre-processing's precision.
    if (!image->is16) std::vector<uint8_t>().swap(image->rgba8);
    closeVideo();
    source = std::move(image);
    sourceImage = std::move(rgba);
    startDocument(path);
    if (tool == 1) tool = 0;
    status = fileNameText(path) + " を開きました";
    error.clear();
    dirty = false;

    Job job = makeJob();
    job.id = nextJobId++;
    worker.submit(std::move(job));

    setWindowTitle("Vellomar - " + fileNameText(path));
    return true;
}

void App::startDocument(const std::filesystem::path& path) {
    inputPath = path;
    savePath.clear();
    saveFolder.clear();
    importance.clear();
    prep.seeds.clear();
    selectedIndex = -1;
    hasResult = false;
    fitRequested = true;
}

void App::onDrop(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    if (showBatchWindow && !batch.running) {
        batch.files.insert(batch.files.end(), paths.begin(), paths.end());
        return;
    }
    openFile(paths.front());
}

Job App::makeJob() const {
    Job job;
    job.source = source;
    job.sourceRgba = sourceImage;
    job.prep = prep;
    job.prep.width = sizeMode == 2 ? sizeValue : 0;
    job.prep.height = sizeMode == 1 ? sizeValue : 0;
    job.prep.scale = sizeMode == 3 ? sizeValue : 0;
    job.options = options;
    // The settings reader keeps `bits` in range; clamped here as well so that
    // no other writer can index past the table.
    job.options.paletteBits =
        vl::kBitDepthFormats[std::clamp(bits, 0, vl::kBitDepthFormatCount - 1)].bits;
    job.direct = direct;
    unpackBits(vl::kBitDepthFormats[std::clamp(directPreset, 1, 7)].bits, job.directBits);
    job.palette = externalPalette;
    job.importance = importance;
    job.importanceWeight = 16.0f;
    job.id = 0;
    return job;
}

// Clears dirty even when there is nothing to submit, so frame() does not call it again on each
// frame.
void App::requestProcess() {
    dirty = false;
    if (video) {
        if (videoLoaded) {
            video->setCurrentFrame(currentFrame);
            video->request(makeVideoJob());
        }
        return;
    }
    if (!source) return;
    Job job = makeJob();
    job.id = nextJobId++;
    worker.submit(std::move(job));
}

void App::setResult(Result taken) {
    bool sizeChanged = !(hasResult && result.prepped && taken.prepped &&
                         result.prepped->width == taken.prepped->width &&
                         result.prepped->height == taken.prepped->height);
    result = std::move(taken);
    hasResult = true;
    error.clear();
    const Result& r = result;

    // A preview that cannot fit is left out (and its stale texture with it)
    // rather than pushing the machine into swap; the status line says why.
    bool refused = false;
    auto fits = [&refused](Texture& t, int32_t w, int32_t h, bool mipmapped) {
        if (textureFits(w, h, mipmapped)) return true;
        t.release();
        refused = true;
        return false;
    };
    if (r.prepped) {
        const int32_t w = r.prepped->width;
        const int32_t h = r.prepped->height;
        if (fits(preppedTexture, w, h, false))
            preppedTexture.upload(r.prepped->pixels.data(), w, h);
        if (r.rgba.size() == size_t(w) * size_t(h) && fits(resultTexture, w, h, false))
            resultTexture.upload(r.rgba.data(), w, h);
    }
    // A removed image that is the prepared one is drawn from its texture.
    if (!r.afterBackground || r.afterBackground == r.prepped)
        afterBackgroundTexture.release();
    else if (fits(afterBackgroundTexture, r.afterBackground->width, r.afterBackground->height,
                  false))
        afterBackgroundTexture.upload(r.afterBackground->pixels.data(), r.afterBackground->width,
                                      r.afterBackground->height);

    std::shared_ptr<vl::Image8> original =
        video ? frameImage : (r.afterBackground ? r.afterBackground : sourceImage);
    if (original && original != mipSource) {
        // A refused image is tried again with the next result (which then
        // says why the panel is empty again), and is not kept alive.
        if (fits(originalTexture, original->width, original->height, true)) {
            originalTexture.uploadMipmapped(original->pixels.data(), original->width,
                                            original->height);
            mipSource = original;
        } else {
            mipSource = nullptr;
        }
    }
    if (refused) error = kPreviewMemoryText;

    const size_t paletteSize = r.indexed.palette.colors.size();
    indexCounts.assign(paletteSize, 0);
    for (uint8_t i : r.indexed.indices)
        if (i < paletteSize) ++indexCounts[i];

    if (selectedIndex >= int32_t(paletteSize)) selectedIndex = -1;
    if (selectedIndex >= 0 && !r.direct && r.prepped) {
        std::vector<uint32_t> dimmed = highlightPixels(r, selectedIndex);
        if (dimmed.size() == size_t(r.prepped->width) * size_t(r.prepped->height))
            highlightTexture.upload(dimmed.data(), r.prepped->width, r.prepped->height);
    }

    // Only the textures this result shows: the others may keep a refusal
    // from an earlier image.
    if ((r.prepped && (preppedTexture.failed || resultTexture.failed)) ||
        (r.afterBackground && r.afterBackground != r.prepped && afterBackgroundTexture.failed) ||
        (original && originalTexture.failed) || (selectedIndex >= 0 && highlightTexture.failed))
        error = kTextureFailedText;

    if (sizeChanged && view != 4) fitRequested = true;

    if (cmdEditPalette >= 0 && !r.direct && cmdEditPalette < int32_t(paletteSize)) {
        editorOpen = true;
        editorFocus = true;
        editFixedIndex = -1;
        editPaletteIndex = cmdEditPalette;
        editColor = r.indexed.palette.colors[size_t(cmdEditPalette)];
        editOriginal = editColor;
        tool = 4;
        eyedropperTarget = -3;
        cmdEditPalette = -1;
    }
}

bool App::isIdle() const {
    if (video)
        return videoLoaded && !dirty && hasResult && currentFrame == shownFrame &&
               !video->busy.load() && video->hasResult(currentFrame);
    // The shown result must be the latest job's: a job submitted but not yet
    // taken leaves the worker idle while the screen is stale.
    return !dirty && !worker.busy.load() && hasResult && result.id == worker.latestJobId.load();
}

// Each call restarts the wait in frame(). Without a GUI context there is no clock to read, so the
// time is 0.
void App::markDirty() {
    dirty = true;
    changeTime = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
}
