// Helpers of the video tests: bounded waits, clips made with Debian's ffmpeg
// (cached in the build tree), shell commands, and the process's open
// temporary files as /proc/self/fd shows them.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace videotest {

namespace fs = std::filesystem;

// Polls `done` every millisecond for at most `seconds`; true once it held.
inline bool waitUntil(const std::function<bool()>& done, double seconds = 20.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Standard output of a shell command, and its exit status.
inline std::string capture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int s = pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

inline std::string quote(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string())
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

inline fs::path clipFolder() {
    fs::path dir = fs::path(VL_BINARY_DIR) / "tests" / "video" / "clips";
    fs::create_directories(dir);
    return dir;
}

// The clip `name` in the clip folder, made once with
// `ffmpeg -y <args> <file>`; tests running at once each make it under a
// name of their own and rename it into place.
inline fs::path makeClip(const std::string& name, const std::string& args) {
    // The arguments' hash is part of the file name, so a changed recipe
    // makes a new clip.
    uint64_t h = 1469598103934665603ull;
    for (char c : args)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    fs::path n(name);
    fs::path out = clipFolder() / (n.stem().string() + "_" + std::to_string(h % 1000000007ull) +
                                   n.extension().string());
    if (fs::exists(out)) return out;
    fs::path tmp =
        clipFolder() / ("tmp" + std::to_string(getpid()) + "_" + out.filename().string());
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + quote(tmp);
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, out);
    return out;
}

// The frame count ffprobe finds by decoding the first video stream.
inline int ffprobeFrameCount(const fs::path& clip) {
    std::string out = capture(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 " +
        quote(clip));
    return std::atoi(out.c_str());
}

// A fresh, empty folder for the temporary files of one test.
inline fs::path freshFolder(const std::string& name) {
    fs::path dir = fs::path(VL_BINARY_DIR) / "tests" / "video" / "tmp" /
                   (name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Targets of this process's descriptors that are deleted files in `folder`.
inline std::vector<std::string> deletedFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::string prefix = fs::canonical(folder).string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(e.path(), ec);
        if (ec) continue;
        std::string t = target.string();
        const std::string tail = " (deleted)";
        if (t.rfind(prefix, 0) == 0 && t.size() > tail.size() &&
            t.compare(t.size() - tail.size(), tail.size(), tail) == 0)
            found.push_back(t);
    }
    return found;
}

}  // namespace videotest
