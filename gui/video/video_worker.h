// The engine behind an open video: one thread that decodes the whole clip
// into a temporary frame store, then runs processing passes over its frames
// on a short-lived pool of threads. The UI thread never waits for it (except
// in the destructor); it polls a few atomics and short locked copies.
//
// Threads and data. `mutex` guards `frames` (the vector and every field of
// every entry), `errorText`, `stageText`, the request flags, `pending` and
// `nextGeneration`; it is held for short copies and updates only, never
// across file input or output, media calls or image work, and no other lock
// is taken while it is held. A running task is cancelled by one test: `stop`
// is set, or `requestedGeneration` is no longer the generation of its pass.
// Pass state is written by the video thread only between the stages of a
// pass and read by the pool threads of the next stage.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job.h"
#include "media.h"
#include "remap.h"

namespace vl {
struct Histogram;
}

// One processing request, copied by value into the worker.
struct VideoJob {
    vl::PrepOptions prep;  // background fields drive stage 1, the rest stage 2
    vl::Options options;
    bool direct = false;  // reduce each frame to directBits instead of a palette
    uint8_t directBits[4] = {5, 6, 5, 8};
    std::shared_ptr<const vl::Palette> palette;  // imposed palette; null = build the shared one
    std::vector<uint8_t> frameOn;                // non-zero = enabled; frames past its end are off
    float flickerStrength = 0.0f;  // temporal smoothing and flicker suppression; 0 = off
};

// One stored result of one frame. Filled completely, then published by
// storing the pointer into its frame's entry; never changed afterwards.
struct VideoFrameResult {
    uint64_t sequence = 0;    // from resultSequence: strictly increasing, first 1
    uint64_t generation = 0;  // generation of the pass that made it
    Result result;
};

// Height of every frame's thumbnail; its width follows the clip's aspect.
constexpr int32_t kThumbnailHeight = 72;

// One decoded frame; its index in `frames` is the frame number.
struct FrameEntry {
    int64_t rawOffset = 0;        // width x height x 3 bytes R, G, B in rawFile
    int64_t thumbnailOffset = 0;  // thumbnailWidth x 72 x 3 bytes R, G, B in rawFile
    bool prepped = false;         // the stage-1 crop below is valid
    uint64_t prepGeneration = 0;  // prepGeneration the crop was made under
    int64_t cropOffset = 0;       // cropWidth x cropHeight packed RGBA values in cropFile
    int32_t cropX = 0;            // box of the pixels visible after stage 1, in video
    int32_t cropY = 0;            // pixels; all 0 when there is none
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    uint64_t prepColors = 0;
    std::string shapeKey;  // key `shaped` was made under; empty = stage 2 must run
    // The stage-2 image on the common canvas; null while it is set aside in
    // shapeFile at shapedOffset (its frame's result holds a smoothed image
    // instead). shapedOffset is -1 while the image is in memory only.
    std::shared_ptr<vl::Image8> shaped;
    int64_t shapedOffset = -1;
    int32_t shapedWidth = 0;
    int32_t shapedHeight = 0;
    vl::PrepInfo shapedInfo;
    uint64_t shapedColors = 0;
    std::shared_ptr<const VideoFrameResult> result;  // latest, of whatever generation
};

// A temporary file that no other process can see and that vanishes with its
// descriptor, also when the process dies: created unlinked in $TMPDIR (or
// /tmp). Appends reserve their range with one atomic addition and write
// positionally, so any number of threads may append and read at once.
struct TempFile {
    int handle = -1;                 // file descriptor; -1 when closed
    std::atomic<int64_t> cursor{0};  // next free byte offset

    TempFile() = default;
    ~TempFile() { close(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Closes any open file, creates a new empty one and rewinds the cursor.
    bool create();
    // Writes `length` bytes at a freshly reserved offset; returns the offset,
    // or -1 when the write failed (a full disk, a file size limit).
    int64_t append(const void* bytes, int64_t length);
    // Reads exactly `length` bytes at `offset`; false on a failed or short read.
    bool readAt(int64_t offset, void* buffer, int64_t length) const;
    void close();

    // Set by tests: create() takes the road of a file system that refuses
    // unnamed files (a named file, unlinked at once).
    static std::atomic<bool> refuseUnnamed;
};

class VideoWorker;

// One task of a pool run: runs the stage for one frame index, false on failure.
using FrameTask = std::function<bool(int32_t frame)>;

// Part of `progress` that a pool run fills as its frames finish.
struct ProgressRange {
    float start = 0.0f;
    float width = 0.0f;
};

// Runs `task` once for every entry of `frames` on up to
// clamp(worker.hardwareThreads, 1, 8) threads, the calling thread included,
// never more threads than frames. The frame `*currentFrame` names (re-read
// before every item) is taken first, the rest in list order. Stops handing
// out frames after the first failed task (false or an exception, whose text
// goes into the worker's errorText) and when the pass of `generation` is
// cancelled; tasks already running finish. Returns true when no task failed
// and the pass is still current. Threads that cannot be started are done
// without.
bool parallelForFrames(const std::vector<int32_t>& frames, const std::atomic<int32_t>* currentFrame,
                       const FrameTask& task, VideoWorker& worker, uint64_t generation,
                       std::optional<ProgressRange> range = std::nullopt);

// Pool size for `count` frames when the machine reports `hardware` threads.
int32_t poolThreadCount(unsigned hardware, size_t count);

class VideoWorker {
public:
    // Starts the video thread, which decodes the clip at once. Throws
    // std::system_error when the thread cannot be started; no worker exists
    // then. `media` is the media library (tests hand in their own).
    explicit VideoWorker(std::filesystem::path path, Media media = ffmpegMedia());
    // Cancels whatever runs, waits for the thread; the temporary files vanish.
    ~VideoWorker();
    VideoWorker(const VideoWorker&) = delete;
    VideoWorker& operator=(const VideoWorker&) = delete;

    // Requests a full processing pass with a new generation (from 1, never
    // reused) and returns it; a job not yet taken is replaced.
    uint64_t request(VideoJob job);
    // The frame on screen; a change wakes the thread to prepare that frame.
    void setCurrentFrame(int32_t frame);

    // Short locked copies, callable from any thread.
    std::string error();
    // Why the decode stopped early when it kept frames (they stay usable);
    // empty after a complete decode or one that kept nothing.
    std::string warning();
    // True while a request waits or a pass runs; false once the last pass
    // has ended, failed or not.
    bool working();
    int32_t frameCount();
    // True when the frame has a result of the newest requested generation.
    bool hasResult(int32_t frame);
    std::shared_ptr<const VideoFrameResult> result(int32_t frame);
    // The frame's thumbnail, 72 pixels high, read from the frame store each
    // time (none is kept in memory); null outside the frame table or when
    // the read fails.
    std::shared_ptr<vl::Image8> thumbnail(int32_t frame);
    std::string stage();

    // The video thread and what it runs.
    void run();
    void decodeAll();
    // The decode's view of the stream's current format.
    struct DecodeFormat {
        int32_t codedWidth = 0;
        int32_t codedHeight = 0;
        int32_t stride = 0;
        int32_t apertureX = 0;
        int32_t apertureY = 0;
    };
    bool readFormat(const MediaSource& source, DecodeFormat& format);
    // A full pass: background and crop, placement on the common canvas,
    // optional smoothing, the shared palette and every frame's reduction.
    void process(uint64_t generation, const VideoJob& job);
    // A preview pass over `frames` with the canvas, shape key and palette of
    // the last full pass; true when every stage finished uncancelled.
    bool processFrames(uint64_t generation, const VideoJob& job, std::vector<int32_t> frames,
                       bool reduce);
    // The per-frame stages. Each locks the mutex only to read and store its
    // entry; false on failure (nothing stored).
    bool prepFrame(int32_t frame, const vl::PrepOptions& prep, uint64_t generation);
    bool shapeFrame(int32_t frame, const vl::PrepOptions& prep, const std::string& key);
    bool quantizeFrame(int32_t frame, uint64_t generation, const VideoJob& job,
                       const std::shared_ptr<vl::Image8>& image,
                       const std::vector<uint8_t>* previousIndices,
                       const vl::Image8* previousImage);
    // quantizeFrame in its three steps: the reduction (indices and pixels),
    // the metrics, and the store with the result's sequence number.
    struct Reduction {
        int32_t frame = 0;
        uint64_t generation = 0;
        std::chrono::steady_clock::time_point start;
        std::shared_ptr<VideoFrameResult> stored;
    };
    bool reduceFrame(int32_t frame, uint64_t generation, const VideoJob& job,
                     const std::shared_ptr<vl::Image8>& image,
                     const std::vector<uint8_t>* previousIndices, const vl::Image8* previousImage,
                     Reduction& out);
    // reduceFrame in two steps: the remap, which any thread may do for any
    // frame at any time, and the flicker suppression against the previous
    // frame with the indices' expansion, which a chain does in order.
    bool remapFrame(int32_t frame, uint64_t generation, const VideoJob& job,
                    const std::shared_ptr<vl::Image8>& image, Reduction& out);
    void finishFrame(const VideoJob& job, const std::vector<uint8_t>* previousIndices,
                     const vl::Image8* previousImage, Reduction& out);
    void measureFrame(Reduction& reduction);
    void publishFrame(Reduction& reduction);
    // The flicker chain of a full pass (see process); `smoothedAt` holds,
    // by frame, where smoothFile keeps the frame's smoothed image (-1: none).
    bool reduceInPlayOrder(uint64_t generation, const VideoJob& job, const std::vector<int32_t>& on,
                           const std::vector<int64_t>& smoothedAt);
    // Smooths the frames of `list` into smoothFile (their offsets into
    // `smoothedAt`), adding each to `histogram` when there is one, and sets
    // their stage-2 images aside as the smoothing moves past them. False
    // when cancelled or failed; `smoothed` tells whether it smoothed at all
    // (not for stage-2 images of different sizes).
    bool smoothFrameList(uint64_t generation, const std::vector<int32_t>& list, float strength,
                         std::unique_ptr<vl::Histogram>& histogram,
                         std::vector<int64_t>& smoothedAt, bool& smoothed);
    // A frame's stage-2 image, read back from shapeFile when it was set
    // aside (`keep` puts it back into the entry); null when there is none
    // or the read failed.
    std::shared_ptr<vl::Image8> shapedImage(int32_t frame, bool keep);
    // The smoothed image of a frame that smoothFile holds at `offset`; null
    // when the read failed.
    std::shared_ptr<vl::Image8> smoothedImage(int32_t frame, int64_t offset);
    // Writes a frame's stage-2 image to shapeFile, unless it is there
    // already, and drops it from memory; false when the write failed.
    bool setShapedAside(int32_t frame);
    // The stage-1 image at full video size, reduced by a whole factor (0 and
    // 1 mean none), for display on the UI thread. False when the frame has no
    // crop, or its crop changed while it was read.
    bool preparedFrame(int32_t frame, int32_t factor, vl::Image8& out);
    // Frame `frame` of rawFile as opaque packed RGBA.
    bool readRawFrame(int32_t frame, vl::Image8& out);
    // True when the pass of `generation` must stop.
    bool cancelled(uint64_t generation) const;
    // Replaces errorText under the mutex.
    void setError(const std::string& text);

    std::filesystem::path path;
    Media media;  // the media library the decode uses
    // The machine's thread count as the stage pools see it; read by the
    // video thread once a pass runs (tests set it before their request).
    unsigned hardwareThreads = std::thread::hardware_concurrency();
    std::thread thread;  // started last by the constructor
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    std::vector<FrameEntry> frames;  // guarded
    std::string errorText;           // guarded
    std::string warningText;         // guarded; set once, when the decode ends
    std::atomic<bool> decoding{true};
    std::atomic<float> decodeProgress{0.0f};
    std::atomic<int32_t> width{0};  // visible frame size, set once by the decode
    std::atomic<int32_t> height{0};
    std::atomic<double> fps{0.0};
    std::atomic<int32_t> thumbnailWidth{0};  // of every thumbnail, set once by the decode
    TempFile rawFile;                        // decoded frames
    TempFile cropFile;                       // stage-1 crops
    TempFile shapeFile;             // stage-2 images set aside; made by the first smoothed pass
    TempFile smoothFile;            // the smoothed frames of the running pass
    bool processRequested = false;  // guarded
    VideoJob pending;               // guarded
    std::atomic<uint64_t> requestedGeneration{0};  // newest request; 0 after stop
    uint64_t nextGeneration = 1;                   // guarded
    std::atomic<int32_t> currentFrame{0};          // frame on screen, set by the UI
    bool previewRequested = false;                 // guarded
    std::atomic<bool> busy{false};                 // a pass is running
    std::atomic<float> progress{0.0f};             // of the running pass, 0 to 1
    std::string stageText;                         // guarded; empty when idle
    std::string backgroundKey;    // pass state: background settings the crops were made with
    uint64_t prepGeneration = 0;  // pass state: counts changes of the background settings
    int32_t canvasX = 0;          // pass state: the common canvas, in video pixels
    int32_t canvasY = 0;
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    std::string shapeKey;                        // pass state: shape key of the last full pass
    std::shared_ptr<const vl::Palette> palette;  // pass state: null in direct mode
    // pass state: `palette` prepared for remapping with the pass's options,
    // built once for all its frames
    std::shared_ptr<const vl::RemapContext> remapContext;
    uint64_t paletteGeneration = 0;  // full pass that reached its colour reduction
    std::atomic<uint64_t> resultSequence{1};
};

// What a pass or the decode reports when a temporary file cannot grow.
inline constexpr const char* kTempFileFull =
    "一時ファイルに書き込めません（ディスクの空きを確認してください）";

// The text "|box" followed by x, y, w and h in decimal, separated by ",".
std::string boxKey(int32_t x, int32_t y, int32_t w, int32_t h);

// The pre-processing settings that stage 1 reads (the background fields of
// `prep` over the defaults).
vl::PrepOptions backgroundSettings(const vl::PrepOptions& prep);

// Size of the stage-2 image of a canvasWidth x canvasHeight canvas under
// `prep` (resizing, then the margin when trimming); false when it is larger
// than the pre-processing steps may make.
bool shapedSize(int32_t canvasWidth, int32_t canvasHeight, const vl::PrepOptions& prep,
                int32_t& width, int32_t& height);

// True when a pass may hold its images: 9 bytes a stage-2 pixel for each
// frame of the work list (the image, its reduction, its indices), at most
// 3,000,000,000 bytes. The same verdict at every strength and thread count.
bool passFits(int64_t shapedPixels, size_t workFrames);

// Temporal smoothing and flicker suppression, both steered by one strength
// 0..1; colours compared in Oklab (exact cube root) with alpha.
using Oklab = std::array<float, 3>;
Oklab toOklab(uint32_t color);
// 0 when both alphas are 0, else |p - q| x min(pa, qa) / 255 + |pa - qa| / 255.
float oklabAlphaDistance(const Oklab& p, uint8_t pa, const Oklab& q, uint8_t qa);
// Puts back the previous frame's index where the source hardly changed and
// that index fits about as well; indices are left alone when the sizes of
// the images and index lists disagree.
void suppressFlicker(const vl::Image8& current, const vl::Image8& previous,
                     const vl::Palette& palette, const vl::Options& options,
                     const std::vector<uint8_t>& previousIndices, std::vector<uint8_t>& indices,
                     float strength);
// Each frame blended with its neighbours (one frame each side, two above
// strength 0.5) where they are nearly the same colour; new images, the
// inputs untouched. Gives back `frames` itself for fewer than two frames,
// a null frame, frames of different sizes, or when `cancelled` reports a
// cancel.
std::vector<std::shared_ptr<vl::Image8>> smoothFrames(
    const std::vector<std::shared_ptr<vl::Image8>>& frames, float strength,
    const std::function<bool()>& cancelled);
// The same smoothing one frame at a time, for callers that cannot hold
// every frame: `frameAt(u)` gives input frame u (non-null, all of one
// size; asked once each, in order, a few frames ahead of the one being
// smoothed) and `take(j, image)` receives smoothed frame j, in order. Holds
// only the 2 x radius + 1 input frames a frame needs, each with its Oklab
// pixels, whatever `n` and `threads` (the threads that share each frame's
// rows). False when `cancelled` (asked before each frame), a null frame
// from `frameAt` or `take` stopped it.
bool smoothInOrder(size_t n, float strength, unsigned threads,
                   const std::function<std::shared_ptr<const vl::Image8>(size_t)>& frameAt,
                   const std::function<bool()>& cancelled,
                   const std::function<bool(size_t, std::shared_ptr<vl::Image8>)>& take);

// True for the extensions .mp4 .m4v .mov .avi .wmv .mkv .webm in any case.
bool isVideoFile(const std::filesystem::path& path);

// The playback rate the App starts from: a frame rate rounded to the nearest
// integer (halves away from zero), clamped to 1..120.
int32_t outputRate(double fps);
