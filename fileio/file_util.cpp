// Whole-file input and output, extensions and trimming.
#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace vlio {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The path a write should finally land on: symbolic links are followed so
// that the file they point to is replaced and the link itself stays.
std::filesystem::path resolveLinks(std::filesystem::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40; ++hops) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) break;
        std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path;
}

// Creates a fresh file next to `target` with the mode a new file would get
// (0666 less the umask). Returns the descriptor or -1.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& tempPath) {
    static std::atomic<uint64_t> counter{0};
    std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t tag =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15u);
        std::string name = ".";
        name += target.filename().string();
        name += ".tmp";
        name += std::to_string(tag % 1000000000000u);
        tempPath = folder / name;
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // error, or the file shrank while being read
            done += static_cast<size_t>(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    return ok;
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::path target = resolveLinks(path);
    std::error_code ec;
    // A chain of links that never ends is not replaced by a file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return false;
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Devices and pipes cannot be replaced; write into them directly.
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = writeAll(fd, bytes.data(), bytes.size());
        return ::close(fd) == 0 && ok;
    }
    std::filesystem::path temp;
    int fd = createTemporary(target, temp);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    // A replaced file keeps its permissions.
    if (ok && exists) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string fileExtension(const std::filesystem::path& path) {
    std::u8string ext = path.filename().extension().u8string();
    std::string out(ext.begin(), ext.end());
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace vlio
