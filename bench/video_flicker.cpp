// vl-video-flicker: how much still areas shimmer when a clip is reduced to
// 16 colours, for our video pipeline at three flicker strengths beside
// ffmpeg's palettegen (stats_mode=full) + paletteuse without dithering and
// with Bayer dithering.
//
//   vl-video-flicker [WORK_FOLDER]
//
// The clip is made here: a static horizontal gradient band, a box moving
// across it and a flat background, 320 x 180, 60 frames, with temporal
// noise added by ffmpeg's noise filter and encoded with H.264 (CRF 18).
// "Static" pixels are those whose clean (noise-free) colour is the same in
// frame t and t + 1; the flicker share is the fraction of them whose output
// colour changes from t to t + 1. Mean ΔE is vl::computeMetrics' mean
// Oklab distance x 100 of each output frame against its clean frame,
// averaged over the frames.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "metrics.h"
#include "video_worker.h"

namespace fs = std::filesystem;

namespace {

// Frame size and count shared by the clip generator, the raw reader, the worker checks and the
// scoring. The first ffmpeg command spells 320x180 out by itself, so a new size must be changed
// there too.
constexpr int32_t kW = 320, kH = 180, kFrames = 60;

// The box is tested first because its rows 70 to 109 lie inside the gradient band (rows 30 to 149)
// and must cover it. Its left edge runs from 20 in frame 0 to 256 in frame 59, so the right edge
// ends at 296 and the box is never cut off by the frame.
uint32_t cleanPixel(int32_t f, int32_t x, int32_t y) {
    int32_t bx = 20 + f * 4, by = 70;
    if (x >= bx && x < bx + 40 && y >= by && y < by + 40) return vl::packRgba(220, 60, 40, 255);
    if (y >= 30 && y < 150) {
        // Red climbs from 40 at x = 0 to 220 at x = 319 while blue falls from 215 to 35. Dividing
        // by kW - 1 makes the last column reach the full value.
        uint32_t v = uint32_t(40 + x * 180 / (kW - 1));
        return vl::packRgba(v, uint32_t(60 + y / 3), 255 - v, 255);
    }
    return vl::packRgba(30, 40, 90, 255);
}

using Frames = std::vector<std::vector<uint32_t>>;

Frames cleanFrames() {
    Frames frames(kFrames, std::vector<uint32_t>(size_t(kW) * kH));
    for (int32_t f = 0; f < kFrames; ++f)
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                frames[size_t(f)][size_t(y) * kW + x] = cleanPixel(f, x, y);
    return frames;
}

// Takes exit status 0 as success. The failed command is printed here, so callers need only return.
bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "vl-video-flicker: failed: %s\n", command.c_str());
    return false;
}

// Expects tightly packed 3-byte pixels with no header, kFrames frames in a row. Alpha is set to
// 255 to match the clean frames.
bool readRgb(const fs::path& file, Frames& out) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(size_t(kW) * kH * 3);
    out.assign(kFrames, std::vector<uint32_t>(size_t(kW) * kH));
    for (int32_t f = 0; f < kFrames; ++f) {
        // A file with fewer than kFrames whole frames fails here. Bytes after the last expected
        // frame are not looked at.
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
            return false;
        for (size_t i = 0; i < size_t(kW) * kH; ++i)
            out[size_t(f)][i] = vl::packRgba(bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2], 255);
    }
    return true;
}

struct Score {
    double flicker = 0.0;
    double deltaE = 0.0;
};

// Both arguments must hold kFrames frames of kW x kH pixels. From one frame to the next the box
// uncovers 4 columns and covers 4 new ones, 40 rows high, so 320 of the 57600 pixels differ and
// 57280 count as static. Over 59 pairs that gives 3379520, so the division by `still` never meets
// zero.
Score score(const Frames& clean, const Frames& out) {
    uint64_t still = 0, changed = 0;
    double deltaE = 0.0;
    for (int32_t f = 0; f < kFrames; ++f) {
        vl::ImageView a{clean[size_t(f)].data(), kW, kH};
        vl::ImageView b{out[size_t(f)].data(), kW, kH};
        deltaE += vl::computeMetrics(a, b).meanDeltaE;
        // The last frame counts for the colour error but has no successor to compare with; going
        // on would index past the end.
        if (f + 1 == kFrames) continue;
        for (size_t i = 0; i < size_t(kW) * kH; ++i) {
            if (clean[size_t(f)][i] != clean[size_t(f) + 1][i]) continue;
            ++still;
            // Adds 1 for a pixel whose packed colour differs at all, however small the step.
            changed += out[size_t(f)][i] != out[size_t(f) + 1][i];
        }
    }
    return {double(changed) / double(still), deltaE / kFrames};
}

// Queues one job on the shared worker and polls until it is finished, then copies the pixels out.
// Returns false on a worker error, after ten minutes, or if a frame's result does not fit.
bool ours(VideoWorker& worker, float strength, Frames& out) {
    VideoJob job;
    job.options.colors = 16;
    job.frameOn.assign(kFrames, 1);
    job.flickerStrength = strength;
    uint64_t gen = worker.request(job);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        bool all = true;
        for (int32_t i = 0; i < kFrames && all; ++i)
            all = worker.hasResult(i);
        // Results for every frame are not enough by themselves: the worker must also have stopped
        // being busy before they are collected.
        if (all && !worker.busy.load()) break;
        if (std::chrono::steady_clock::now() > deadline || !worker.error().empty()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out.assign(kFrames, {});
    for (int32_t i = 0; i < kFrames; ++i) {
        auto r = worker.result(i);
        // The worker is reused for each strength, so the generation must match this request;
        // otherwise an earlier strength's frames could be scored under the wrong name.
        if (!r || r->generation != gen || r->result.rgba.size() != size_t(kW) * kH) return false;
        out[size_t(i)] = r->result.rgba;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps the default folders of simultaneous runs apart.
    fs::path work =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("vl-video-flicker-" + std::to_string(getpid()));
    fs::create_directories(work);
    const Frames clean = cleanFrames();
    {
        // The enclosing block closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream raw(work / "clean.rgb", std::ios::binary);
        for (const auto& frame : clean)
            for (uint32_t c : frame) {
                char rgb[3] = {char(vl::chanR(c)), char(vl::chanG(c)), char(vl::chanB(c))};
                raw.write(rgb, 3);
            }
    }
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string clip = (work / "noisy.mp4").string();
    if (!run(ff + "-f rawvideo -pix_fmt rgb24 -s 320x180 -r 30 -i " +
             (work / "clean.rgb").string() +
             " -vf noise=alls=6:allf=t -c:v libx264 -crf 18 -pix_fmt yuv420p " + clip))
        return 1;

    VideoWorker worker(clip);
    while (worker.decoding.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The request and the scoring both index exactly kFrames frames, so any other count ends the
    // run.
    if (worker.frameCount() != kFrames) {
        std::fprintf(stderr, "vl-video-flicker: decoded %d frames\n", worker.frameCount());
        return 1;
    }

    struct Row {
        std::string name;
        Score s;
    };
    std::vector<Row> rows;
    // The order matters: these become rows 0 to 2 and the ffmpeg runs rows 3 and 4, and the
    // verdict below picks rows by number.
    for (float strength : {0.0f, 0.5f, 1.0f}) {
        Frames out;
        if (!ours(worker, strength, out)) {
            std::fprintf(stderr, "vl-video-flicker: our pass failed at %.1f\n", strength);
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "ours, strength %.1f", strength);
        rows.push_back({name, score(clean, out)});
    }
    // One palette is built for the whole clip and used by both dither runs.
    const std::string palette = (work / "palette.png").string();
    if (!run(ff + "-i " + clip + " -vf palettegen=max_colors=16:stats_mode=full " + palette))
        return 1;
    for (const char* dither : {"none", "bayer"}) {
        fs::path raw = work / (std::string("ffmpeg_") + dither + ".rgb");
        if (!run(ff + "-i " + clip + " -i " + palette + " -lavfi paletteuse=dither=" + dither +
                 " -f rawvideo -pix_fmt rgb24 " + raw.string()))
            return 1;
        Frames out;
        if (!readRgb(raw, out)) return 1;
        rows.push_back({std::string("ffmpeg paletteuse ") + dither, score(clean, out)});
    }

    std::printf("%-28s %14s %10s\n", "16 colours", "flicker share", "mean ΔE");
    for (const Row& r : rows)
        std::printf("%-28s %13.4f%% %10.3f\n", r.name.c_str(), r.s.flicker * 100.0, r.s.deltaE);
    const Score& s0 = rows[0].s;
    const Score& s5 = rows[1].s;
    // With a share of 0.02 at strength 0, strength 0.5 passes at 0.01 or less. The verdicts are
    // only printed; the exit status stays 0 whatever they say.
    bool halved = s5.flicker <= s0.flicker / 2.0;
    bool belowFfmpeg = s5.flicker < rows[3].s.flicker && s5.flicker < rows[4].s.flicker;
    bool accurate = s5.deltaE <= 1.1 * s0.deltaE;
    std::printf(
        "strength 0.5: flicker at most half of strength 0: %s; below both ffmpeg runs: %s; "
        "mean ΔE within 1.1 x strength 0: %s\n",
        halved ? "yes" : "no", belowFfmpeg ? "yes" : "no", accurate ? "yes" : "no");
    // Only the folder made here is deleted; one named on the command line is kept with its files.
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
