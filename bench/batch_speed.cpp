// vl-batch-speed: the windowed program's batch beside the console program
// run once per file, on the same inputs, side by side.
//
//   vl-batch-speed [RUNS] [FILES] [SIDE]
//
// Writes FILES (default 20) generated SIDE x SIDE pictures (default 1000, so
// one megapixel; photographs, UI renders and sprite sheets in turn), then
// RUNS times (default 5), interleaved: one batch run over all of them with
// the window's default settings (automatic background removal, 256 colours,
// indexed PNG), and vellomar-cli started once per file with the same
// settings ("--bg auto"), its wall times summed. A second pair does the same
// without background removal (the console program's own defaults). Prints
// the median, min and max of each side and the ratio of the medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch.h"
#include "image_writer.h"
#include "synth.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Wall time of one console run; exits the benchmark on failure.
double runCli(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "vl-batch-speed: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    const double t = since(t0);
    posix_spawn_file_actions_destroy(&actions);
    return t;
}

double runBatchOnce(const Job& job, const std::vector<fs::path>& files, const fs::path& out) {
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    int failures = 0;
    BatchHooks hooks;
    hooks.cancel = &cancel;
    hooks.done = &done;
    hooks.log = [&](const std::string& line) {
        if (line.find(" → ") == std::string::npos && line != "完了") {
            std::fprintf(stderr, "vl-batch-speed: %s\n", line.c_str());
            ++failures;
        }
    };
    hooks.progress = [&](float) { return !cancel.load(); };
    const Clock::time_point t0 = Clock::now();
    runBatch(job, files, out, "_q", false, {}, hooks);
    const double t = since(t0);
    if (failures) std::exit(1);
    return t;
}

struct Stats {
    double median, min, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {med, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int side = argc > 3 ? std::clamp(std::atoi(argv[3]), 16, 8192) : 1000;
    const std::string cli = VL_CLI_PATH;

    char pattern[] = "/tmp/vl-batch-speed-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    fs::create_directories(work / "in");
    fs::create_directories(work / "batch");
    fs::create_directories(work / "cli");
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const uint32_t seed = uint32_t(i + 1);
        synth::Rgba img = i % 3 == 0   ? synth::photo(side, side, seed)
                          : i % 3 == 1 ? synth::uiRender(side, side, seed)
                                       : synth::spriteSheet(side, side, seed);
        files.push_back(work / "in" / ("img" + std::to_string(i) + ".png"));
        std::string error;
        if (!vlio::writeRgbaPng(files.back(), img.width, img.height, img.pixels.data(), error)) {
            std::fprintf(stderr, "vl-batch-speed: %s\n", error.c_str());
            return 1;
        }
    }

    struct Pair {
        const char* name;
        uint8_t bgMode;
        std::vector<std::string> cliArgs;
        std::vector<double> batch, cli;
    };
    std::vector<Pair> pairs = {
        {"window defaults (bg auto)", 1, {"--bg", "auto"}, {}, {}},
        {"no background removal", 0, {}, {}, {}},
    };
    for (int r = 0; r < runs; ++r) {
        for (Pair& p : pairs) {
            Job job;
            job.prep.bgMode = p.bgMode;
            p.batch.push_back(runBatchOnce(job, files, work / "batch"));
            double sum = 0;
            for (const fs::path& f : files) {
                std::vector<std::string> args = {cli};
                args.insert(args.end(), p.cliArgs.begin(), p.cliArgs.end());
                args.push_back("-o");
                args.push_back((work / "cli" / f.filename()).string());
                args.push_back(f.string());
                sum += runCli(args);
            }
            p.cli.push_back(sum);
        }
    }

    std::printf("%d files of %d x %d, %d runs per side, interleaved\n", count, side, side, runs);
    std::printf("%-28s | %-26s | %-26s | %s\n", "settings", "batch s: med (min-max)",
                "cli sum s: med (min-max)", "ratio");
    for (const Pair& p : pairs) {
        const Stats b = stats(p.batch), c = stats(p.cli);
        std::printf("%-28s | %7.3f (%7.3f-%7.3f) | %7.3f (%7.3f-%7.3f) | %.3f\n", p.name, b.median,
                    b.min, b.max, c.median, c.min, c.max, b.median / c.median);
    }
    std::printf(
        "ratio = median batch time / median of the summed console runs (goal: at most "
        "1.1)\n");
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
