// Real clips through FFmpeg, made in the test with Debian's ffmpeg: one per
// container the window accepts, lossless clips of known frames, broken and
// unusual files, and the temporary files an open video keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_media.h"
#include "video_test_util.h"
#include "video_worker.h"

using namespace videotest;

namespace {

// Opens the clip and waits up to 60 seconds for decoding to end. The worker comes back for a
// failed clip too, so callers check error(), warning() or the frame count themselves.
std::unique_ptr<VideoWorker> decode(const fs::path& clip) {
    auto worker = std::make_unique<VideoWorker>(clip);
    EXPECT_TRUE(waitUntil([&] { return !worker->decoding.load(); }, 60.0));
    return worker;
}

// Six frames at ten a second. The trailing space matters, because the tests append their codec
// options directly to it.
const std::string kTestSource = "-f lavfi -i testsrc=size=96x64:rate=10 -frames:v 6 ";

// Frames of width x height whose colours are fakeColor's, as a raw RGB file.
fs::path knownFramesRaw(int32_t width, int32_t height, int32_t frames) {
    // Size and frame count are part of the name, so a file that already exists can be reused
    // without mixing up two shapes.
    fs::path raw = clipFolder() / ("known_" + std::to_string(width) + "x" + std::to_string(height) +
                                   "_" + std::to_string(frames) + ".rgb");
    if (fs::exists(raw)) return raw;
    std::vector<uint8_t> bytes;
    // Frames, then rows, then pixels, three bytes each without padding: the layout ffmpeg expects
    // for rawvideo in rgb24.
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t rgb[3];
                fakeColor(f, x, y, rgb);
                bytes.insert(bytes.end(), rgb, rgb + 3);
            }
    // The bytes go to a name holding the process id and are then renamed. A rename within one
    // folder is atomic, so another test process sees either no file or a complete one.
    fs::path tmp = raw.string() + std::to_string(getpid());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(tmp, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::rename(tmp, raw);
    return raw;
}

}  // namespace

TEST(VideoClips, EveryContainerDecodesToTheFrameCountFfprobeFinds) {
    struct Case {
        const char* name;
        const char* codec;
    } cases[] = {
        {"c.mp4", "-c:v libx264 -pix_fmt yuv420p"},
        {"c.webm", "-c:v libvpx-vp9 -deadline realtime"},
        {"c.avi", "-c:v mpeg4"},
        {"c.wmv", "-c:v wmv2"},
        {"c.mov", "-c:v mjpeg"},
        {"c.mkv", "-c:v ffv1"},
        {"c.m4v", "-c:v libx264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path clip = makeClip(c.name, kTestSource + c.codec);
        ASSERT_FALSE(clip.empty());
        EXPECT_TRUE(isVideoFile(clip));
        // The expected count comes from ffprobe rather than from the six frames requested, so the
        // worker is compared with a separate reader of the same file.
        int expected = ffprobeFrameCount(clip);
        ASSERT_GT(expected, 0);
        auto worker = decode(clip);
        EXPECT_EQ(worker->error(), "");
        EXPECT_EQ(worker->frameCount(), expected);
        EXPECT_EQ(worker->width.load(), 96);
        EXPECT_EQ(worker->height.load(), 64);
        EXPECT_DOUBLE_EQ(worker->fps.load(), 10.0);
        EXPECT_EQ(worker->decodeProgress.load(), 1.0f);
        vl::Image8 frame;
        EXPECT_TRUE(worker->readRawFrame(expected - 1, frame));
        // Indices run from 0 to expected - 1, so the first index past the end must be refused.
        EXPECT_FALSE(worker->readRawFrame(expected, frame));
    }
}

TEST(VideoClips, LosslessClipsGiveBackTheirExactPixelsInOrder) {
    // Odd sizes catch a swap of B and R and a row stride taken as 3 or 4 x
    // width; B-frames check that frames come out in display order.
    const int32_t w = 161, h = 37, n = 6;
    fs::path raw = knownFramesRaw(w, h, n);
    std::string input = "-f rawvideo -pix_fmt rgb24 -s 161x37 -r 10 -i " + quote(raw) + " ";
    // All three keep RGB samples without a detour through YUV, whose rounding would rule out an
    // exact comparison.
    struct Case {
        const char* name;
        const char* codec;
    } cases[] = {
        {"lossless_ffv1.mkv", "-c:v ffv1 -pix_fmt bgr0"},
        {"lossless_x264rgb.mkv", "-c:v libx264rgb -qp 0 -bf 2 -pix_fmt rgb24"},
        {"lossless_rgb24.avi", "-c:v rawvideo -pix_fmt bgr24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path clip = makeClip(c.name, input + c.codec);
        ASSERT_FALSE(clip.empty());
        auto worker = decode(clip);
        EXPECT_EQ(worker->error(), "");
        ASSERT_EQ(worker->frameCount(), n);
        ASSERT_EQ(worker->width.load(), w);
        ASSERT_EQ(worker->height.load(), h);
        for (int32_t f = 0; f < n; ++f) {
            vl::Image8 frame;
            ASSERT_TRUE(worker->readRawFrame(f, frame));
            // Mismatches are counted and checked once a frame, so a wrong stride gives one message
            // instead of thousands.
            int bad = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t rgb[3];
                    fakeColor(f, x, y, rgb);
                    bad += frame.pixels[size_t(y * w + x)] !=
                           vl::packRgba(rgb[0], rgb[1], rgb[2], 255);
                }
            EXPECT_EQ(bad, 0) << "frame " << f;
        }
    }
}

TEST(VideoClips, FrameRatesOfTheClipAndTheirOutputRate) {
    struct Case {
        const char* name;
        const char* rate;
        // 30000 / 1001 is about 29.97 and becomes 30. 12.5 lies exactly between two whole rates
        // and becomes 13, so halves round up.
        double fps;
        int32_t outputRate;
    } cases[] = {{"ntsc.mp4", "30000/1001", 30000.0 / 1001.0, 30}, {"half.mp4", "25/2", 12.5, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path clip = makeClip(c.name, std::string("-f lavfi -i testsrc=size=64x48:rate=") +
                                             c.rate + " -frames:v 3 -c:v libx264");
        ASSERT_FALSE(clip.empty());
        auto worker = decode(clip);
        EXPECT_NEAR(worker->fps.load(), c.fps, 1e-9);
        EXPECT_EQ(outputRate(worker->fps.load()), c.outputRate);
    }
}

TEST(VideoClips, BrokenAndUnusualFilesGiveTheirTexts) {
    // faststart moves the index to the front of the file, so its first half still opens and yields
    // some frames. Without the flag the index sits at the end and is lost when the file is halved,
    // so that clip does not open at all.
    fs::path source = makeClip("long.mp4",
                               "-f lavfi -i testsrc=size=160x90:rate=10 -frames:v 30 "
                               "-c:v libx264 -movflags +faststart");
    fs::path indexLast = makeClip(
        "long_index_last.mp4", "-f lavfi -i testsrc=size=160x90:rate=10 -frames:v 30 -c:v libx264");
    fs::path audio = makeClip("audio.mp4", "-f lavfi -i sine=frequency=440:duration=0.5 -c:a aac");
    // MPEG-TS files can be joined by simply putting their bytes one after the other. The two parts
    // differ in size, 160 x 90 and 80 x 44, so the picture changes size midway.
    fs::path part1 = makeClip("part1.ts",
                              "-f lavfi -i testsrc=size=160x90:rate=10 -frames:v 3 "
                              "-c:v libx264 -f mpegts");
    fs::path part2 = makeClip("part2.ts",
                              "-f lavfi -i testsrc=size=80x44:rate=10 -frames:v 3 "
                              "-c:v libx264 -f mpegts");
    ASSERT_FALSE(source.empty() || indexLast.empty() || audio.empty() || part1.empty() ||
                 part2.empty());
    fs::path dir = freshFolder("broken");
    // Cuts a copy, so the source clip stays whole for other uses. copy_file throws if the target
    // exists, which the fresh folder prevents.
    auto halve = [&](const fs::path& from, const char* name) {
        fs::path to = dir / name;
        fs::copy_file(from, to);
        fs::resize_file(to, fs::file_size(to) / 2);
        return to;
    };
    fs::path changing = dir / "changing.ts";
    {
        // The inner block closes the stream, so all bytes are in the file before a worker opens
        // it.
        std::ofstream out(changing, std::ios::binary);
        for (const fs::path& p : {part1, part2}) {
            std::ifstream in(p, std::ios::binary);
            out << in.rdbuf();
        }
    }
    struct Case {
        fs::path clip;
        const char* text;
        // The truncated clip may give 1 to 29 frames, since the count depends on where the cut
        // falls. The changing clip gives exactly the 3 frames of its first size.
        int32_t minFrames, maxFrames;
    } cases[] = {
        {halve(source, "truncated.mp4"), "デコード中にエラーが起きました", 1, 29},
        {halve(indexLast, "truncated_index_last.mp4"),
         "動画を開けません（対応していない形式か、壊れています）", 0, 0},
        {audio, "映像をデコードできません（コーデックがありません）", 0, 0},
        {dir / "missing.mp4", "動画を開けません（対応していない形式か、壊れています）", 0, 0},
        {changing, "途中で映像のサイズが変わる動画には対応していません", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        auto worker = decode(c.clip);
        // A problem after at least one frame is a warning, because the frames so far are kept.
        // With no frame at all it is an error.
        EXPECT_EQ(c.minFrames > 0 ? worker->warning() : worker->error(), c.text);
        EXPECT_GE(worker->frameCount(), c.minFrames);
        EXPECT_LE(worker->frameCount(), c.maxFrames);
    }
}

TEST(VideoClips, AnOpenVideoKeepsTwoNamelessFilesThatVanishWithIt) {
    fs::path clip = makeClip("c.mp4", kTestSource + "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    fs::path dir = freshFolder("store");
    // Set before the worker exists, since its files are created in this folder while it decodes.
    setenv("TMPDIR", dir.c_str(), 1);
    auto worker = decode(clip);
    EXPECT_EQ(worker->error(), "");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(deletedFilesIn(dir).size(), 2u);
    // Destroying the worker must close both descriptors, as nothing else would free the space of
    // files without a name.
    worker.reset();
    EXPECT_TRUE(deletedFilesIn(dir).empty());
    EXPECT_TRUE(fs::is_empty(dir));
    unsetenv("TMPDIR");
}

TEST(VideoClips, AFullTempDiskKeepsTheFramesWrittenWithTheWriteText) {
    fs::path clip = makeClip("c.mp4", kTestSource + "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    fs::path dir = freshFolder("full");
    fs::path probe = fs::path(VL_BINARY_DIR) / "gui" / "video" / "vlvideo-probe";
    // 100 blocks of 512 bytes hold one 96 x 64 frame with its 108 x 72
    // thumbnail (18,432 + 23,328 bytes) but not two; the crop file is
    // limited alike and holds the one frame's crop.
    int status = -1;
    // The probe runs in its own process, so the file size limit does not touch the test. A write
    // past the limit normally raises SIGXFSZ and ends the process; the ignored signal stays
    // ignored across exec, so the write fails with an error instead. The limit of 51,200 bytes
    // holds one frame's 41,760 but not two frames' 83,520.
    std::string out =
        capture("TMPDIR=" + quote(dir) + " sh -c \"ulimit -f 100; trap '' XFSZ; exec " +
                    quote(probe) + " --timeout 60 " + quote(clip) + "\"",
                &status);
    // One frame was already stored, so the full disk is reported as a warning and the error stays
    // empty.
    EXPECT_NE(
        out.find(
            "\nerror=\nwarning=一時ファイルに書き込めません（ディスクの空きを確認してください）"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("frames=1\n"), std::string::npos) << out;
    // The frame kept is processed.
    EXPECT_NE(out.find("\nresults=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\npass_error=\n"), std::string::npos) << out;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(dir));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers reserve far more address space than the cap below.)
TEST(VideoClips, AClipOfManyTinyFramesDecodesInLittleMemory) {
    // 100,000 frames of 2 x 2: what the decode keeps a frame must not
    // depend on a thumbnail's size.
    fs::path clip = makeClip("tiny100k.mkv",
                             "-f lavfi -i testsrc=size=2x2:rate=1000 -frames:v 100000 "
                             "-c:v ffv1 -pix_fmt bgr0 -threads 1");
    ASSERT_FALSE(clip.empty());
    fs::path dir = freshFolder("tiny");
    fs::path probe = fs::path(VL_BINARY_DIR) / "gui" / "video" / "vlvideo-probe";
    // In a child under a 1 GB address-space cap, so a fault ends the child
    // (with its memory text) instead of filling the machine.
    int status = -1;
    // exec replaces the shell, so the cap applies to the probe itself and the status returned is
    // the probe's own.
    std::string out =
        capture("TMPDIR=" + quote(dir) + " sh -c \"ulimit -v 1000000; exec " + quote(probe) +
                    " --decode-only --timeout 60 " + quote(clip) + "\"",
                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frames=100000\nwidth=2\nheight=2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nerror=\nwarning=\n"), std::string::npos) << out;
    const size_t at = out.find("decode_peak_kb=");
    ASSERT_NE(at, std::string::npos) << out;
    // The 15 skips "decode_peak_kb=", and atol stops at the first character that is not a digit.
    // The ceiling of 300 MB over 100,000 frames allows about 3 KB a frame.
    EXPECT_LT(std::atol(out.c_str() + at + 15), 300L * 1024) << out;
    EXPECT_TRUE(fs::is_empty(dir));
}
#endif

TEST(VideoClips, ALosslessClipOfFewColoursComesThroughThePipelineUnchanged) {
    const int32_t w = 63, h = 35, n = 4;
    // Blocks of 3 x 5 pixels share one k, and each frame shifts it by 7. In this clip k runs from
    // 0 to 47, so there are at most 48 colours. For frame 1 at x = 6, y = 10, k is 2 + 2 + 7 = 11,
    // giving red 33, green 217 and blue 451 & 255 = 195.
    auto color = [](int32_t f, int32_t x, int32_t y) {
        uint32_t k = uint32_t((x / 3 + y / 5 + f * 7) % 80);
        return vl::packRgba(k * 3, 250 - k * 3, (k * 41) & 255, 255);
    };
    fs::path raw = clipFolder() / "few_colours.rgb";
    {
        std::vector<uint8_t> bytes;
        for (int32_t f = 0; f < n; ++f)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t c = color(f, x, y);
                    bytes.push_back(uint8_t(vl::chanR(c)));
                    bytes.push_back(uint8_t(vl::chanG(c)));
                    bytes.push_back(uint8_t(vl::chanB(c)));
                }
        fs::path tmp = raw.string() + std::to_string(getpid());
        std::ofstream(tmp, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        fs::rename(tmp, raw);
    }
    fs::path clip = makeClip("few_colours.mkv", "-f rawvideo -pix_fmt rgb24 -s 63x35 -r 10 -i " +
                                                    quote(raw) + " -c:v ffv1 -pix_fmt bgr0");
    ASSERT_FALSE(clip.empty());
    auto worker = decode(clip);
    ASSERT_EQ(worker->frameCount(), n);
    VideoJob job;
    // Every frame is switched on, because the wait below needs a result for each of them.
    job.frameOn.assign(size_t(n), 1);
    worker->request(job);
    ASSERT_TRUE(waitUntil([&] {
        for (int32_t i = 0; i < n; ++i)
            if (!worker->hasResult(i)) return false;
        return true;
    }));
    auto first = worker->result(0);
    for (int32_t f = 0; f < n; ++f) {
        auto r = worker->result(f);
        // Checked before the pixels are indexed; a shorter vector would be read past its end.
        ASSERT_EQ(r->result.rgba.size(), size_t(w * h));
        int bad = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                bad += r->result.rgba[size_t(y * w + x)] != color(f, x, y);
        EXPECT_EQ(bad, 0) << "frame " << f;
        // The frames use different parts of the colour range, yet their palettes must be equal:
        // one palette serves the whole clip.
        EXPECT_EQ(r->result.indexed.palette.colors, first->result.indexed.palette.colors);
    }
}

TEST(VideoClips, ThePassGivesTheSameBytesOnOneCoreAsOnMany) {
    fs::path clip = makeClip("moving.mp4",
                             "-f lavfi -i testsrc2=size=128x72:rate=10 -frames:v 8 "
                             "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    fs::path probe = fs::path(VL_BINARY_DIR) / "gui" / "video" / "vlvideo-probe";
    // Tries whether this machine has taskset and may pin to core 0. Where it cannot, the
    // comparison on one core is left out and the repeated run is still checked.
    bool pinnable = std::system("taskset -c 0 true >/dev/null 2>&1") == 0;
    // The clip has eight frames. "--on 1-6" leaves six results, and the direct case without "--on"
    // gives all eight.
    struct Case {
        const char* options;
        const char* results;
    } cases[] = {{"--colors 16 --trim 2 --on 2-7 --frame 8", "results=7\n"},
                 {"--colors 16 --flicker 0.5 --height 40 --on 1-6", "results=6\n"},
                 {"--direct --dither 3", "results=8\n"}};
    for (const Case& c : cases) {
        const char* options = c.options;
        SCOPED_TRACE(options);
        // Runs the probe with an optional command in front and keeps only the lines that start
        // with "result", so other output, which may differ between runs, plays no part in the
        // comparison.
        auto run = [&](const std::string& prefix) {
            int status = -1;
            std::string out = capture(
                prefix + quote(probe) + " --hash --timeout 120 " + options + " " + quote(clip),
                &status);
            EXPECT_EQ(status, 0) << out;
            std::string results;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("result", 0) == 0) results += line + "\n";
            return results;
        };
        std::string first = run("");
        // Without this check, runs that printed no results at all would compare equal and pass.
        EXPECT_NE(first.find(c.results), std::string::npos) << first;
        // The same command a second time must give the same lines, which separates chance
        // differences between runs from those caused by the number of cores.
        EXPECT_EQ(run(""), first);
        if (pinnable) {
            EXPECT_EQ(run("taskset -c 0 "), first);
        }
    }
}
