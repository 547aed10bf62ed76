// The windowed program's one document and settings holder. Its methods run
// on the UI thread (all but batchThread) and are spread over one file per
// area: app.cpp (document, jobs, results), app_settings.cpp (settings file
// and presets), app_frame.cpp (frame root, menus, status line), canvas.cpp,
// app_save.cpp (saving, palettes, batch), panel_settings.cpp,
// panel_quantize.cpp, panel_palette.cpp (side panel and colour editor) and
// video/app_video.cpp (timeline, playback, sidecar, numbered export).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image_writer.h"
#include "job.h"
#include "platform.h"
#include "worker.h"

// The status text when a preview is too large for the memory left.
inline constexpr const char* kPreviewMemoryText = "メモリが足りないためプレビューを表示できません";

class VideoWorker;
struct VideoJob;

// What playback and the numbered export say while no frame is on.
inline constexpr const char* kNoOnFrameText = "onのフレームがありません";

// The batch window's state and its run's shared counters.
struct BatchState {
    std::vector<std::filesystem::path> files;
    std::filesystem::path outputFolder;  // empty = beside each input
    char suffix[64] = "_q";
    bool sharedPalette = false;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> total{0};
    std::mutex logMutex;
    std::vector<std::string> log;
};

class App {
public:
    // `runner` does the still-image jobs (tests inject their own).
    explicit App(bool persistent, JobRunner runner = runJob);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Document, jobs and results.
    bool openFile(const std::filesystem::path& path);
    // What opening any document (image or video) resets: the path, the
    // remembered save path, importance strokes, seeds, selection and result.
    void startDocument(const std::filesystem::path& path);
    void onDrop(const std::vector<std::filesystem::path>& paths);
    Job makeJob() const;
    void requestProcess();
    // Takes the result over (pass it moved: it can be as large as the image).
    void setResult(Result r);
    bool isIdle() const;

    // Settings file and presets.
    std::filesystem::path settingsFilePath() const;
    std::filesystem::path presetFolder() const;
    std::string settingsText(bool preset) const;
    void applySettingsText(const std::string& text, bool preset);
    void loadSettingsFile();
    void saveSettingsFile();
    void applyBuiltinPreset(int n);
    bool loadPreset(const std::string& name);
    bool savePreset(std::string name);
    void deletePreset(const std::string& name);
    void refreshPresetList();

    // Frame root, menus and status line; the panels.
    // One frame of the window. An exception inside it ends that frame's
    // drawing and shows its text on the status line; nothing else changes.
    void frame();
    void drawFrame();
    void drawMenuBar();
    void drawStatusBar();
    void drawCanvas();
    void drawSettingsPanel();
    void drawPrepPanel();
    void drawQuantizePanel();
    void drawOutputPanel();
    void drawSidePanel();
    void drawColorEditor();
    void applyColorEdit();
    void updateHighlight();

    // Saving, palettes and batch.
    // Where the save and export dialogs start: the folder of the file last
    // saved for this document, else the document's own folder.
    std::filesystem::path saveStartFolder() const;
    // Where the open dialog starts: the folder of the document opened last.
    std::filesystem::path openStartFolder() const;
    void saveResult(bool saveAs);
    void savePrepped();
    void exportPalette();
    void importPalette();
    void drawBatchWindow();
    void startBatch();
    void batchThread(Job job, std::vector<std::filesystem::path> files,
                     std::filesystem::path folder, std::string suffix, bool shared,
                     vlio::OutputSettings output);
    void batchLog(const std::string& text);
    bool batchProgress(float fraction);

    // Video side.
    bool openVideo(const std::filesystem::path& path);
    void closeVideo();
    void updateVideo();
    void showVideoFrame(int32_t frame, bool playing);
    void drawSequencer();
    void selectFrame(int32_t frame);
    void togglePlayback();
    int32_t nextOnFrame(int32_t frame) const;
    void applyFrameStep(int32_t n);
    VideoJob makeVideoJob() const;
    std::filesystem::path sequenceFilePath() const;
    void saveSequenceFile();
    void loadSequenceFile();
    void exportOnFrames();
    // True when every file was written; false with `error` set on failure,
    // and false without a text while the overwrite question waits.
    bool exportFrameSequence(const std::filesystem::path& folder, bool askOverwrite);

    // True while the open video has work waiting or running (a settings
    // change not yet sent counts); false once its last pass has ended.
    bool videoWorking() const;
    // The text of the open video's failed pass once nothing more is on its
    // way; empty while work goes on or when nothing failed.
    std::string passFailure() const;
    // The text the canvas shows while it has no image to draw: the drop
    // hint, the loading or busy text, or nothing once the work that was to
    // bring a result has failed (the status line says why).
    const char* canvasPlaceholder() const;

    // Marks the document changed now (dirty + changeTime from the GUI clock).
    void markDirty();

    // Presets.
    std::vector<std::string> presetNames;
    std::string currentPresetName;
    char presetNameEdit[128] = {};
    bool presetSaveAsked = false;  // the save dialog waits for the overwrite question
    std::string presetSaveStatus;  // the status text from before that question
    // Folder of Vellomar.ini and presets/ (settingsFolder, set at construction).
    std::filesystem::path configFolder;

    bool persistent = true;  // false in screenshot mode: no settings file, no sidecar

    // Document.
    std::filesystem::path inputPath;
    std::filesystem::path savePath;
    std::filesystem::path saveFolder;  // of the last file saved or exported for this document
    std::shared_ptr<const vlio::Image> source;
    std::shared_ptr<vl::Image8> sourceImage;
    Worker worker;
    uint64_t nextJobId = 1;
    bool dirty = false;
    double changeTime = 0.0;
    Result result;
    bool hasResult = false;
    uint64_t failedJobId = 0;  // the last still-image job that ended with an error
    std::vector<uint64_t> indexCounts;

    // Settings.
    vl::PrepOptions prep;
    int32_t sizeMode = 0;
    int32_t sizeValue = 128;
    vl::Options options;
    int32_t bits = 0;
    bool direct = false;
    int32_t directPreset = 1;
    std::shared_ptr<const vl::Palette> externalPalette;
    std::filesystem::path externalPaletteName;
    vlio::OutputSettings output;
    std::vector<ImportanceCircle> importance;
    float brushSize = 24.0f;

    // Canvas view and tools.
    int32_t view = 0;
    float zoom = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    bool fitRequested = true;
    float compareSplit = 0.5f;
    bool draggingSplit = false;
    int32_t background = 0;
    bool grid = true;
    int32_t tool = 0;
    bool rightPressEndedTool = false;  // this right press ended a tool, so it does not pan
    int32_t selectedIndex = -1;
    bool hoverValid = false;
    int32_t eyedropperTarget = -1;  // -3 colour editor, -1 append, >= 0 replace that fixed colour
    bool editorOpen = false;
    bool editorFocus = false;
    int32_t editFixedIndex = -1;
    int32_t editPaletteIndex = -1;
    uint32_t editColor = 0xFF000000u;
    uint32_t editOriginal = 0xFF000000u;
    int32_t hoverX = 0;
    int32_t hoverY = 0;

    // Preview textures.
    Texture preppedTexture;
    Texture resultTexture;
    Texture afterBackgroundTexture;
    Texture checkerTexture;
    Texture highlightTexture;
    Texture originalTexture;
    std::shared_ptr<vl::Image8> mipSource;
    bool origHoverValid = false;
    int32_t origHoverX = 0;
    int32_t origHoverY = 0;
    uint32_t origHoverColor = 0xFF000000u;

    // Video block.
    std::unique_ptr<VideoWorker> video;
    bool videoLoaded = false;
    std::string videoWarning;  // why the decode kept only some frames; empty when it kept all
    std::vector<uint8_t> frameOn;
    int32_t currentFrame = 0;
    int32_t shownFrame = -1;
    uint64_t shownSequence = 0;
    bool playing = false;
    double playClock = 0.0;
    int32_t outputFps = 12;
    int32_t step = 2;
    std::vector<Texture> thumbnails;          // one slot per frame, uploaded near the screen only
    std::vector<int32_t> thumbnailsUploaded;  // the frames whose slot holds a texture
    int32_t paintValue = -1;
    bool scrubbing = false;
    bool scrollToCurrent = false;
    std::shared_ptr<vl::Image8> frameImage;
    int32_t frameScale = 1;
    float stabilize = 0.5f;
    int32_t cmdFrame = -1;
    std::string cmdOn;
    int32_t cmdStep = 0;

    int32_t cmdEditPalette = -1;

    // Batch block.
    BatchState batch;
    bool showBatchWindow = false;
    bool showAbout = false;

    std::string status;
    std::string error;
};
