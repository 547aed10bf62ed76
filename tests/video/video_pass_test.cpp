// The processing passes over small scripted clips: what each stage makes of
// a frame, the common canvas, the shared palette, direct mode, the reuse of
// stage results across passes, the flicker chain, the size limit, and which
// generation's results remain.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <set>
#include <sstream>
#include <tuple>

#include "fake_media.h"
#include "video_test_util.h"
#include "video_worker.h"

using namespace videotest;

namespace {

constexpr uint32_t kGreen = vl::packRgba(0, 255, 0, 255);
constexpr uint32_t kRed = vl::packRgba(230, 20, 30, 255);

using Picture = std::function<uint32_t(int32_t frame, int32_t x, int32_t y)>;

// A decoded worker over `count` frames of width x height drawn by `picture`.
std::unique_ptr<VideoWorker> clipOf(int32_t count, int32_t width, int32_t height,
                                    const Picture& picture) {
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(width, height)};
    for (int32_t f = 0; f < count; ++f)
        script->reads.push_back(
            fakePicture(width, height, [&](int32_t x, int32_t y) { return picture(f, x, y); }));
    auto worker = std::make_unique<VideoWorker>("clip.mp4", fakeMedia(script));
    EXPECT_TRUE(waitUntil([&] { return !worker->decoding.load(); }));
    EXPECT_EQ(worker->frameCount(), count);
    return worker;
}

// A red box of 20 x 10 on green, moving right and down by frame.
uint32_t sprite(int32_t f, int32_t x, int32_t y) {
    int32_t bx = 10 + 20 * f, by = 30 + 5 * f;
    return x >= bx && x < bx + 20 && y >= by && y < by + 10 ? kRed : kGreen;
}

VideoJob keyed(int32_t frames) {
    VideoJob job;
    job.prep.bgMode = 2;
    job.prep.autoKey = false;
    job.prep.keyColor = kGreen;
    job.frameOn.assign(size_t(frames), 1);
    return job;
}

// Sends the job and waits until its pass has ended: every frame of its work
// list (the on frames and the frame on screen) has a result of its
// generation, or, when the pass is meant to fail, there is an error text;
// and the worker is idle.
uint64_t runPass(VideoWorker& w, const VideoJob& job, bool fails = false) {
    uint64_t gen = w.request(job);
    int32_t n = w.frameCount();
    int32_t current = std::clamp(w.currentFrame.load(), 0, n - 1);
    EXPECT_TRUE(waitUntil([&] {
        bool done = true;
        for (int32_t i = 0; i < n; ++i) {
            bool on = size_t(i) < job.frameOn.size() && job.frameOn[size_t(i)] != 0;
            if ((on || i == current) && !w.hasResult(i)) done = false;
        }
        if (fails) done = !w.error().empty();
        return done && w.progress.load() == 1.0f && !w.busy.load() && w.stage().empty();
    }));
    return gen;
}

const Result* resultOf(VideoWorker& w, int32_t i, std::shared_ptr<const VideoFrameResult>& keep) {
    keep = w.result(i);
    return keep ? &keep->result : nullptr;
}

FrameEntry entryOf(VideoWorker& w, int32_t i) {
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.frames[size_t(i)];
}

}  // namespace

TEST(VideoPass, ASpriteOnItsKeyColourIsCutToTheUnionOfItsBoxesPlusTheMargin) {
    auto w = clipOf(4, 160, 90, sprite);
    VideoJob job = keyed(4);
    job.prep.trim = true;
    job.prep.margin = 2;
    job.options.colors = 16;
    uint64_t gen = runPass(*w, job);
    EXPECT_EQ(w->error(), "");
    // Boxes from (10, 30) to (90, 55): 80 x 25, plus 2 on every side.
    std::shared_ptr<const VideoFrameResult> keep, first;
    first = w->result(0);
    ASSERT_TRUE(first);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(w->hasResult(i));
        const Result* r = resultOf(*w, i, keep);
        EXPECT_EQ(keep->generation, gen);
        EXPECT_EQ(r->id, gen);
        EXPECT_TRUE(r->ok);
        EXPECT_EQ(r->prepped->width, 84);
        EXPECT_EQ(r->prepped->height, 29);
        EXPECT_EQ(r->prepInfo.cropX, 10);
        EXPECT_EQ(r->prepInfo.cropY, 30);
        EXPECT_EQ(r->prepInfo.marginX, -2);
        EXPECT_EQ(r->prepInfo.backgroundMode, 2);
        // One palette for the whole clip.
        EXPECT_EQ(r->indexed.palette.colors, first->result.indexed.palette.colors);
        EXPECT_EQ(r->outputColors, r->indexed.palette.colors.size());
        FrameEntry e = entryOf(*w, i);
        EXPECT_EQ(e.cropWidth, 20);
        EXPECT_EQ(e.cropHeight, 10);
        EXPECT_EQ(e.cropX, 10 + 20 * i);
        EXPECT_EQ(r->originalColors, e.prepColors);
    }
    // Only frame 1 on: the canvas is its own box.
    job.frameOn = {1, 0, 0, 0};
    runPass(*w, job);
    const Result* r = resultOf(*w, 0, keep);
    ASSERT_TRUE(w->hasResult(0));
    EXPECT_EQ(r->prepped->width, 24);
    EXPECT_EQ(r->prepped->height, 14);
    EXPECT_FALSE(w->hasResult(1));
}

TEST(VideoPass, ResizeDirectModeAndTheFrameOnScreen) {
    auto gradient = [](int32_t f, int32_t x, int32_t y) {
        return vl::packRgba(uint32_t(x * 255 / 159), uint32_t((y * 255 / 89 + f) & 255),
                            uint32_t((x + y) & 255), 255);
    };
    auto w = clipOf(3, 160, 90, gradient);
    VideoJob job;
    job.frameOn = {1, 1, 0};
    job.prep.height = 45;
    job.direct = true;
    job.directBits[0] = 5;
    job.directBits[1] = 6;
    job.directBits[2] = 5;
    job.directBits[3] = 8;
    w->setCurrentFrame(2);  // not on: reduced too, but no part of the canvas
    runPass(*w, job);
    EXPECT_EQ(w->palette, nullptr);
    std::shared_ptr<const VideoFrameResult> keep;
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(w->hasResult(i));
        const Result* r = resultOf(*w, i, keep);
        EXPECT_EQ(r->prepped->width, 80);
        EXPECT_EQ(r->prepped->height, 45);
        EXPECT_DOUBLE_EQ(r->prepInfo.scaleX, 2.0);
        EXPECT_TRUE(r->direct);
        EXPECT_TRUE(r->indexed.indices.empty());
        EXPECT_TRUE(r->indexed.palette.colors.empty());
        std::set<uint32_t> reds, greens, blues, colors(r->rgba.begin(), r->rgba.end());
        for (uint32_t c : r->rgba) {
            reds.insert(vl::chanR(c));
            greens.insert(vl::chanG(c));
            blues.insert(vl::chanB(c));
        }
        EXPECT_LE(reds.size(), 32u);
        EXPECT_LE(greens.size(), 64u);
        EXPECT_LE(blues.size(), 32u);
        EXPECT_GT(greens.size(), 32u);  // the levels really are there
        EXPECT_EQ(r->outputColors, colors.size());
    }
}

TEST(VideoPass, FramesThatFitThePaletteComeBackExactlyWithOnePalette) {
    // Four frames drawing from 96 colours in all.
    auto few = [](int32_t f, int32_t x, int32_t y) {
        uint32_t k = uint32_t((x / 4 + y / 3 + f * 5) % 96);
        return vl::packRgba(k * 2, 255 - k * 2, (k * 37) & 255, 255);
    };
    auto w = clipOf(4, 48, 30, few);
    VideoJob job;
    job.frameOn.assign(4, 1);
    runPass(*w, job);
    std::shared_ptr<const VideoFrameResult> keep, first = w->result(0);
    ASSERT_TRUE(first);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Result* r = resultOf(*w, i, keep);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rgba, r->prepped->pixels);
        EXPECT_EQ(r->indexed.palette.colors, first->result.indexed.palette.colors);
        EXPECT_EQ(r->metrics.psnr, first->result.metrics.psnr);
    }
}

TEST(VideoPass, StagesAreRedoneOnlyWhenTheirSettingsChange) {
    auto w = clipOf(3, 160, 90, sprite);
    VideoJob job = keyed(3);
    job.prep.trim = true;
    runPass(*w, job);
    auto snapshot = [&] {
        std::vector<std::pair<int64_t, std::shared_ptr<vl::Image8>>> s;
        for (int32_t i = 0; i < 3; ++i)
            s.emplace_back(entryOf(*w, i).cropOffset, entryOf(*w, i).shaped);
        return s;
    };
    auto before = snapshot();
    const uint64_t prepGen = w->prepGeneration;
    const int64_t cursor = w->cropFile.cursor.load();

    // Colours only: stages 1 and 2 find nothing to do.
    job.options.colors = 8;
    runPass(*w, job);
    EXPECT_EQ(snapshot(), before);
    EXPECT_LE(w->result(0)->result.indexed.palette.colors.size(), 8u);

    // The size: stage 2 again for every frame, stage 1 for none.
    job.prep.height = 20;
    runPass(*w, job);
    auto resized = snapshot();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resized[size_t(i)].first, before[size_t(i)].first);
        EXPECT_NE(resized[size_t(i)].second, before[size_t(i)].second);
    }
    EXPECT_EQ(w->cropFile.cursor.load(), cursor);

    // The key colour: every crop anew, written from the start of the file.
    job.prep.keyColor = kRed;
    runPass(*w, job);
    EXPECT_EQ(w->prepGeneration, prepGen + 1);
    for (int32_t i = 0; i < 3; ++i) {
        FrameEntry e = entryOf(*w, i);
        EXPECT_EQ(e.prepGeneration, prepGen + 1);
        EXPECT_EQ(e.cropWidth, 160);  // only red was removed now
    }
    EXPECT_EQ(w->cropFile.cursor.load(), int64_t(3) * 160 * 90 * 4);
}

TEST(VideoPass, FramesWithoutVisiblePixelsAndTheEdgesOfTheCrop) {
    // Frame 0: only key colour. Frame 1: the whole frame visible. Frame 2: a
    // box with a key-coloured hole.
    auto picture = [](int32_t f, int32_t x, int32_t y) {
        if (f == 0) return kGreen;
        if (f == 1) return vl::packRgba(uint32_t(x * 8), uint32_t(y * 8), 7, 255);
        bool box = x >= 4 && x < 12 && y >= 2 && y < 8, hole = x == 7 && y == 5;
        return box && !hole ? kRed : kGreen;
    };
    auto w = clipOf(3, 16, 10, picture);
    VideoJob job = keyed(3);
    job.frameOn = {1, 0, 0};
    job.prep.trim = true;
    job.prep.margin = 100;  // at most 64
    runPass(*w, job);
    FrameEntry e = entryOf(*w, 0);
    EXPECT_TRUE(e.prepped);
    EXPECT_EQ(e.cropWidth, 0);
    EXPECT_EQ(e.prepColors, 1u);
    EXPECT_EQ(w->cropFile.cursor.load(), 0);  // nothing written
    // The whole frame is the canvas; the stage-2 image all transparent.
    std::shared_ptr<const VideoFrameResult> keep;
    const Result* r = resultOf(*w, 0, keep);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->prepped->width, 16 + 128);
    EXPECT_EQ(r->prepped->height, 10 + 128);
    EXPECT_EQ(r->prepInfo.marginX, -64);
    for (uint32_t c : r->prepped->pixels)
        ASSERT_EQ(c, 0u);

    job.frameOn = {0, 1, 1};
    job.prep.margin = -5;
    runPass(*w, job);
    e = entryOf(*w, 1);
    EXPECT_EQ(e.cropWidth, 16);
    EXPECT_EQ(e.cropHeight, 10);
    vl::Image8 raw;
    ASSERT_TRUE(w->readRawFrame(1, raw));
    EXPECT_EQ(e.prepColors, countColors(raw.pixels));
    e = entryOf(*w, 2);
    EXPECT_EQ(e.cropWidth, 8);
    EXPECT_EQ(e.prepColors, 2u);  // red and the hole; no extra colour for the cut
    r = resultOf(*w, 1, keep);
    EXPECT_EQ(r->prepped->width, 16);  // no margin from a negative one
    EXPECT_EQ(r->prepInfo.marginX, 0);
}

TEST(VideoPass, WithNoFrameOnOnlyTheFrameOnScreenIsMadeAndFeedsThePalette) {
    auto w = clipOf(3, 160, 90, sprite);
    VideoJob job = keyed(3);
    job.frameOn = {0, 0, 0};
    job.flickerStrength = 1.0f;
    w->setCurrentFrame(1);
    runPass(*w, job);
    EXPECT_FALSE(w->hasResult(0));
    EXPECT_TRUE(w->hasResult(1));
    EXPECT_FALSE(w->hasResult(2));
}

TEST(VideoPass, TheFlickerChainReducesTheOnFramesTwiceInPlayOrderAndTheOffFrameLast) {
    auto noisy = [](int32_t f, int32_t x, int32_t y) {
        uint32_t v = uint32_t(100 + ((x * 7 + y * 3 + f) % 5));
        return vl::packRgba(v, v, 200, 255);
    };
    auto w = clipOf(4, 20, 12, noisy);
    VideoJob job;
    job.frameOn = {1, 1, 1, 0};
    job.flickerStrength = 0.5f;
    job.options.colors = 4;
    w->setCurrentFrame(3);
    uint64_t before = w->resultSequence.load();
    runPass(*w, job);
    // Seven reductions: 0 1 2 0 1 2 and then 3; the results left are the
    // second round's.
    uint64_t seq[4];
    for (int32_t i = 0; i < 4; ++i) {
        auto r = w->result(i);
        ASSERT_TRUE(r);
        seq[i] = r->sequence;
    }
    EXPECT_EQ(seq[0], before + 3);
    EXPECT_EQ(seq[1], before + 4);
    EXPECT_EQ(seq[2], before + 5);
    EXPECT_EQ(seq[3], before + 6);
    EXPECT_EQ(w->resultSequence.load(), before + 7);
    // The on frames were smoothed before the palette: frame 1 reduced
    // another image than its stage-2 one.
    EXPECT_NE(w->result(1)->result.prepped, entryOf(*w, 1).shaped);
    EXPECT_EQ(w->result(3)->result.prepped, entryOf(*w, 3).shaped);
    // One frame on: no smoothing and no chain.
    job.frameOn = {0, 1, 0, 0};
    before = w->resultSequence.load();
    runPass(*w, job);
    EXPECT_EQ(w->resultSequence.load(), before + 2);
    EXPECT_EQ(w->result(1)->result.prepped, entryOf(*w, 1).shaped);
}

// What a pass left for each frame: its output pixels, the image it reduced
// and that image's colour count; empty for a frame without a result.
using Outputs = std::vector<std::tuple<std::vector<uint32_t>, std::vector<uint32_t>, uint64_t>>;

Outputs outputsOf(VideoWorker& w) {
    Outputs out(size_t(w.frameCount()));
    for (int32_t i = 0; i < w.frameCount(); ++i) {
        auto r = w.result(i);
        if (r && r->result.prepped)
            out[size_t(i)] = {r->result.rgba, r->result.prepped->pixels, r->result.preppedColors};
    }
    return out;
}

TEST(VideoPass, SmoothedFramesKeepOneImageAndEveryLaterPassGivesWhatAFreshOneGives) {
    auto noisy = [](int32_t f, int32_t x, int32_t y) {
        uint32_t v = uint32_t(90 + ((x * 5 + y * 3 + f * 2) % 7));
        return vl::packRgba(v, uint32_t(60 + x), 200 - uint32_t(y), 255);
    };
    auto fresh = [&](const VideoJob& job) {
        auto f = clipOf(6, 24, 16, noisy);
        f->setCurrentFrame(5);
        runPass(*f, job);
        return outputsOf(*f);
    };
    auto w = clipOf(6, 24, 16, noisy);
    w->setCurrentFrame(5);
    VideoJob job;
    job.frameOn = {1, 1, 1, 1, 1, 0};
    job.flickerStrength = 0.5f;
    job.options.colors = 4;
    runPass(*w, job);
    EXPECT_EQ(outputsOf(*w), fresh(job));
    // An on frame holds its smoothed image only; its stage-2 image waits in
    // the store. The frame on screen, not on, keeps its stage-2 image.
    std::vector<int64_t> stored;
    for (int32_t i = 0; i < 5; ++i) {
        FrameEntry e = entryOf(*w, i);
        EXPECT_EQ(e.shaped, nullptr) << i;
        EXPECT_GE(e.shapedOffset, 0) << i;
        stored.push_back(e.shapedOffset);
    }
    EXPECT_EQ(entryOf(*w, 5).shaped, w->result(5)->result.prepped);

    // Colours only: smoothed again from the stored images, stage 2 not redone.
    job.options.colors = 6;
    runPass(*w, job);
    EXPECT_EQ(outputsOf(*w), fresh(job));
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(entryOf(*w, i).shapedOffset, stored[size_t(i)]) << i;

    // Smoothing off: the stage-2 images come back and the results share them.
    job.flickerStrength = 0.0f;
    runPass(*w, job);
    EXPECT_EQ(outputsOf(*w), fresh(job));
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(entryOf(*w, i).shaped, w->result(i)->result.prepped) << i;

    // On again at another strength, then another size: the store starts
    // over with the new stage-2 images.
    job.flickerStrength = 0.8f;
    runPass(*w, job);
    EXPECT_EQ(outputsOf(*w), fresh(job));
    job.prep.height = 8;
    runPass(*w, job);
    EXPECT_EQ(outputsOf(*w), fresh(job));
    EXPECT_EQ(w->result(0)->result.prepped->height, 8);
    EXPECT_EQ(w->shapeFile.cursor.load(), int64_t(5) * 12 * 8 * 4);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Peak resident memory in kB of the probe run with `options` on `clip`, in
// a child process of its own; -1 when it failed.
long probePeakKb(const std::string& options, const fs::path& clip) {
    fs::path probe = fs::path(VL_BINARY_DIR) / "gui" / "video" / "vlvideo-probe";
    std::vector<std::string> args = {probe.string(), "--timeout", "120", "--colors", "32"};
    std::istringstream words(options);
    for (std::string w; words >> w;)
        args.push_back(w);
    args.push_back(clip.string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A smoothed pass holds no more than the pass's 9 bytes a stage-2 pixel for
// each frame: its smoothed images stand in for the stage-2 images, and its
// Oklab window is a few frames. Measured above what the decode alone takes.
TEST(VideoPassMemory, ASmoothedPassStaysWithinTheBudgetOfItsFrames) {
    const int32_t width = 320, height = 180, count = 240;
    fs::path clip = makeClip("budget.mp4",
                             "-f lavfi -i testsrc2=size=320x180:rate=30 -vf "
                             "noise=alls=8:allf=t -frames:v 240 -c:v libx264 "
                             "-pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    const long decoded = probePeakKb("--decode-only", clip);
    ASSERT_GT(decoded, 0);
    const double budgetKb = 9.0 * width * height * count / 1024.0;
    for (const char* options : {"--flicker 0.5", "--flicker 0.8"}) {
        const long peak = probePeakKb(options, clip);
        ASSERT_GT(peak, 0) << options;
        // 20 % for the frames in flight and the allocator's slack; keeping
        // the smoothed images beside the stage-2 ones takes 44 % more.
        EXPECT_LT(double(peak - decoded), 1.20 * budgetKb)
            << options << ": " << peak << " kB at the peak, " << decoded << " after the decode";
    }
}
#endif

// Whether the pass refused the job for its size: waits until it either set
// the size text or went on to stage 2, then stops the worker.
bool refusedForSize(std::unique_ptr<VideoWorker> w, const VideoJob& job) {
    w->request(job);
    bool refused = false;
    EXPECT_TRUE(waitUntil([&] {
        refused = w->error() == "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください";
        std::lock_guard<std::mutex> lock(w->mutex);
        return refused || w->stageText == "縮小" ||
               std::any_of(w->frames.begin(), w->frames.end(),
                           [](const FrameEntry& e) { return e.shaped != nullptr; });
    }));
    return refused;
}

// The verdict is stage-2 pixels x 9 x work frames > 3,000,000,000, whatever
// the strength and the machine's thread count. Tiny frames resized up stand
// in for the large ones.
TEST(VideoPassLimit, TheVerdictIsTheSizeTimesTheWorkListAtEveryStrengthAndThreadCount) {
    struct Case {
        int32_t width, height, on;
        bool screenOff;  // one more frame, off, on screen: it joins the work list
        bool refused;
    };
    const Case cases[] = {
        {1920, 1080, 140, false, false},  // 2,612,736,000 bytes
        {1920, 1080, 160, false, false},  // 2,985,984,000
        {1920, 1080, 161, false, true},   // 3,004,646,400
        {1920, 1080, 160, true, true},    // 161 work frames
        {1920, 1080, 180, false, true},   // 3,359,232,000
        {3840, 2160, 40, false, false},   // 2,985,984,000
        {3840, 2160, 41, false, true},    // 3,060,633,600
        {1280, 720, 361, false, false},   // 2,994,278,400
        {1280, 720, 362, false, true},    // 3,002,572,800
    };
    for (const Case& c : cases) {
        for (float strength : {0.0f, 0.5f, 0.8f}) {
            for (unsigned threads : {1u, 3u, 15u}) {
                const int32_t count = c.on + (c.screenOff ? 1 : 0);
                auto w = clipOf(count, 4, 4, [](int32_t f, int32_t x, int32_t y) {
                    return vl::packRgba(uint32_t(f * 7 + x), uint32_t(y), 90, 255);
                });
                w->hardwareThreads = threads;
                w->setCurrentFrame(count - 1);
                VideoJob job;
                job.frameOn.assign(size_t(c.on), 1);
                job.flickerStrength = strength;
                job.prep.width = c.width;
                job.prep.height = c.height;
                job.prep.resize.filter = 0;
                EXPECT_EQ(refusedForSize(std::move(w), job), c.refused)
                    << c.width << "x" << c.height << " x " << count << " at " << strength << " on "
                    << threads << " threads";
            }
        }
    }
}

TEST(VideoPassLimit, AHugeSizeIsRefusedBeforeAnyStage2ImageAndALaterPassClearsTheText) {
    auto w = clipOf(1, 1920, 1080, [](int32_t, int32_t x, int32_t) {
        return vl::packRgba(uint32_t(x & 255), 9, 9, 255);
    });
    VideoJob job;
    job.frameOn = {1};
    job.prep.scale = 8192;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    runPass(*w, job, true);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(w->error(), "縮小後の画像が大きすぎます。縮小のサイズを小さくしてください");
    EXPECT_EQ(entryOf(*w, 0).shaped, nullptr);
    EXPECT_FALSE(w->hasResult(0));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024);  // kB: no giant image was made
    // Refused passes never reach the palette, so no preview runs after them.
    w->setCurrentFrame(1);
    w->setCurrentFrame(0);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(w->mutex);
        return !w->previewRequested;
    }));
    job.prep.scale = 50;
    runPass(*w, job);
    EXPECT_EQ(w->error(), "");
    ASSERT_TRUE(w->hasResult(0));
    EXPECT_EQ(w->result(0)->result.prepped->width, 960);
}

TEST(VideoGenerations, TwoRequestsBeforeTheWakeLeaveOnlyTheSecondsResults) {
    auto script = std::make_shared<FakeScript>();
    script->formats = {fakeFormat(32, 16)};
    for (int32_t f = 0; f < 4; ++f)
        script->reads.push_back(fakeFrame(f, 32, 16, 128, true));
    std::atomic<bool> release{false};
    script->beforeRead = [&](size_t k) {
        if (k == 4) waitUntil([&] { return release.load(); }, 20.0);  // hold the end of stream
    };
    VideoWorker w("clip.mp4", fakeMedia(script));
    VideoJob job;
    job.frameOn.assign(4, 1);
    EXPECT_EQ(w.request(job), 1u);
    EXPECT_EQ(w.request(job), 2u);
    release = true;
    ASSERT_TRUE(waitUntil([&] {
        for (int32_t i = 0; i < 4; ++i)
            if (!w.hasResult(i)) return false;
        return true;
    }));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(w.result(i)->generation, 2u);
    EXPECT_EQ(w.resultSequence.load(), 5u);  // four results in all, from 1
}

TEST(VideoGenerations, ANewRequestDuringStage1KeepsTheCropsMadeSoFar) {
    auto w = clipOf(48, 320, 180, [](int32_t f, int32_t x, int32_t y) {
        return (x + f) % 40 < 20 && y > 20 ? kRed : kGreen;
    });
    VideoJob job = keyed(48);
    w->request(job);
    // Wait for the first crops, then take note of every crop that exists and
    // send the same settings again.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(w->mutex);
        return std::any_of(w->frames.begin(), w->frames.end(),
                           [](const FrameEntry& e) { return e.prepped; });
    }));
    std::vector<std::pair<int32_t, int64_t>> made;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        for (int32_t i = 0; i < 48; ++i)
            if (w->frames[size_t(i)].prepped) made.emplace_back(i, w->frames[size_t(i)].cropOffset);
    }
    job.options.colors = 32;
    runPass(*w, job);
    for (auto [i, offset] : made)
        EXPECT_EQ(entryOf(*w, i).cropOffset, offset) << i;
    for (int32_t i = 0; i < 48; ++i)
        EXPECT_EQ(w->result(i)->generation, 2u);
}

TEST(VideoGenerations, SteppingToAFrameBringsItThroughTheStagesWithTheLastPalette) {
    auto w = clipOf(4, 160, 90, sprite);
    VideoJob job = keyed(4);
    job.frameOn = {1, 1, 0, 0};
    job.prep.trim = true;
    uint64_t gen = runPass(*w, job);
    EXPECT_FALSE(w->hasResult(3));
    w->setCurrentFrame(3);
    ASSERT_TRUE(waitUntil([&] { return w->hasResult(3); }));
    auto r = w->result(3);
    EXPECT_EQ(r->generation, gen);
    EXPECT_EQ(r->result.indexed.palette.colors, w->result(0)->result.indexed.palette.colors);
    // Placed on the canvas of frames 1 and 2: (10, 30) to (50, 45).
    EXPECT_EQ(r->result.prepped->width, 40);
    EXPECT_EQ(r->result.prepped->height, 15);
}

TEST(PreparedFrame, TheStage1ImageAtVideoSizeOrReducedByAWholeFactor) {
    // 8 x 8, visible only in the block x 3..4, y 2..5.
    auto w = clipOf(1, 8, 8, [](int32_t, int32_t x, int32_t y) {
        return x >= 3 && x <= 4 && y >= 2 && y <= 5 ? kRed : kGreen;
    });
    vl::Image8 out;
    EXPECT_FALSE(w->preparedFrame(0, 1, out));  // no crop yet
    VideoJob job = keyed(1);
    runPass(*w, job);
    vl::Image8 full;
    for (int32_t factor : {0, 1}) {
        ASSERT_TRUE(w->preparedFrame(0, factor, full));
        EXPECT_EQ(full.width, 8);
        EXPECT_EQ(full.height, 8);
        EXPECT_EQ(vl::chanA(full.pixels[2 * 8 + 3]), 255u);
        EXPECT_EQ(full.pixels[0], 0u);
    }
    ASSERT_EQ(full.pixels[2 * 8 + 3], full.pixels[3 * 8 + 3]);
    ASSERT_TRUE(w->preparedFrame(0, 2, out));
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 4);
    // Block (1, 1) covers x 2..3, y 2..3: two opaque pixels of four.
    uint32_t c = full.pixels[2 * 8 + 3];
    EXPECT_EQ(out.pixels[1 * 4 + 1], vl::packRgba(vl::chanR(c), vl::chanG(c), vl::chanB(c), 127));
    EXPECT_EQ(out.pixels[0], 0u);
    ASSERT_TRUE(w->preparedFrame(0, 3, out));
    EXPECT_EQ(out.width, 3);  // ceil(8 / 3)
    EXPECT_FALSE(w->preparedFrame(1, 1, out));
}

TEST(PreparedFrame, AFullHdFrameByFourIs480x270) {
    auto w =
        clipOf(1, 1920, 1080, [](int32_t, int32_t x, int32_t) { return x < 960 ? kRed : kGreen; });
    runPass(*w, keyed(1));
    vl::Image8 out;
    ASSERT_TRUE(w->preparedFrame(0, 4, out));
    EXPECT_EQ(out.width, 480);
    EXPECT_EQ(out.height, 270);
    EXPECT_EQ(vl::chanA(out.pixels[0]), 255u);
    EXPECT_EQ(out.pixels[479], 0u);
}
