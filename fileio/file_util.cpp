// Whole-file input and output, extensions and trimming.
#include "file_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

// Temporary files that exist while a write is under way, so that SIGINT and
// SIGTERM can remove them. A slot is armed while its file may exist under
// `name` in the folder open as `folder`; the signal handler looks only at
// armed slots and uses nothing but unlinkat on them. One slot per write that
// runs at the same time; a write that finds every slot taken goes on without
// one.
struct PendingTemp {
    std::atomic<int> state{0};  // kFree, kTaken or kArmed
    int folder = -1;
    char name[32] = {};
};
constexpr int kFree = 0, kTaken = 1, kArmed = 2;
constexpr int kPendingSlots = 16;
PendingTemp gPending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

PendingTemp* takeSlot() {
    for (PendingTemp& slot : gPending) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kTaken)) return &slot;
    }
    return nullptr;
}

void removePendingTemps(int sig) {
    removeWriteTemporaries();
    // Die of the same signal, so that the exit status tells what happened:
    // it is delivered with its default action once this handler returns.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    ::raise(sig);
}

// A file being written beside its target under a short name of its own, so
// that any name the file system accepts can be the target.
struct Temporary {
    int folder = -1;  // the target's folder, open as a path
    int fd = -1;
    char name[32] = {};
    PendingTemp* slot = nullptr;

    ~Temporary() {
        discard();
        if (folder >= 0) ::close(folder);
    }
    // Removes the file, if it is still there under its own name.
    void discard() {
        if (fd >= 0) ::close(fd), fd = -1;
        if (name[0]) ::unlinkat(folder, name, 0), name[0] = 0;
        release();
    }
    void release() {
        if (slot) slot->state.store(kFree), slot = nullptr;
    }
};

// Creates the temporary file in `folder` with `mode` (less the umask, as for
// any new file). False with errno set when the folder refuses it.
bool createTemporary(Temporary& temp, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    temp.slot = takeSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(temp.name, sizeof temp.name, ".vl-%ld-%u.tmp", static_cast<long>(::getpid()),
                      counter++);
        // Armed before the file exists, so that no moment passes in which a
        // signal would leave it behind; the name is this process's own.
        if (temp.slot) {
            std::snprintf(temp.slot->name, sizeof temp.slot->name, "%s", temp.name);
            temp.slot->folder = temp.folder;
            temp.slot->state.store(kArmed);
        }
        temp.fd = ::openat(temp.folder, temp.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (temp.fd >= 0) return true;
        const int error = errno;
        if (temp.slot) temp.slot->state.store(kTaken);
        temp.name[0] = 0;
        errno = error;
        if (error != EEXIST) break;
    }
    temp.release();
    return false;
}

// Keeps what a write through the old file would have kept: its owner and
// group where this process may set them, and its permission bits. The set-ID
// bits stay only where such a write keeps them: for a privileged writer,
// with the owner and the group kept.
void keepOwnerAndMode(int fd, const struct stat& old) {
    const bool owners = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!owners) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    const bool privileged = owners && ::geteuid() == 0;
    ::fchmod(fd, old.st_mode & (privileged ? 07777 : 01777));
}

// Replaces the file's content through the descriptor of the file itself, as
// a plain open with truncation does.
bool writeInPlace(int fd, const std::vector<uint8_t>& bytes) {
    return ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes.data(), bytes.size());
}

enum class Replaced { Yes, No, NotThisWay };

// Writes the bytes into a temporary file beside the target and renames it
// over the target. NotThisWay (nothing changed) when the folder does not let
// a file be created or renamed over the target; `old` describes an existing
// target whose owner and mode the new file takes.
Replaced replaceThroughTemporary(Temporary& temp, const char* name,
                                 const std::vector<uint8_t>& bytes, const struct stat* old) {
    if (!createTemporary(temp, old ? (old->st_mode & 0777) : 0666)) {
        return errno == EACCES || errno == EPERM ? Replaced::NotThisWay : Replaced::No;
    }
    bool ok = writeAll(temp.fd, bytes.data(), bytes.size());
    if (ok && old) keepOwnerAndMode(temp.fd, *old);
    ok = ::close(temp.fd) == 0 && ok;
    temp.fd = -1;
    if (!ok) {
        temp.discard();
        return Replaced::No;
    }
    if (::renameat(temp.folder, temp.name, temp.folder, name) != 0) {
        // A sticky folder, or a target that is a mount point of its own.
        const int error = errno;
        temp.discard();
        return old && (error == EPERM || error == EACCES || error == EBUSY || error == EXDEV)
                   ? Replaced::NotThisWay
                   : Replaced::No;
    }
    temp.name[0] = 0;  // it is the target now
    temp.release();
    return Replaced::Yes;
}

}  // namespace

void removeWriteTemporaries() {
    for (PendingTemp& slot : gPending) {
        if (slot.state.load() == kArmed) ::unlinkat(slot.folder, slot.name, 0);
    }
}

void installWriteCleanup() {
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the program was started ignoring (nohup, background jobs)
        // stays ignored, and a handler of the program's own stays in place.
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction cleanup = {};
        cleanup.sa_handler = removePendingTemps;
        sigemptyset(&cleanup.sa_mask);
        sigaddset(&cleanup.sa_mask, SIGINT);
        sigaddset(&cleanup.sa_mask, SIGTERM);
        ::sigaction(sig, &cleanup, nullptr);
    }
}

ReadStatus readFileLimited(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                           uint64_t limit) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadStatus::CannotRead;
    struct stat st;
    ReadStatus status = ReadStatus::CannotRead;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        if (static_cast<uint64_t>(st.st_size) > limit) {
            status = ReadStatus::TooLarge;
        } else {
            bytes.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // error, or the file shrank while being read
                done += static_cast<size_t>(n);
            }
            if (done == bytes.size()) status = ReadStatus::Ok;
        }
    }
    ::close(fd);
    return status;
}

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    return readFileLimited(path, bytes, memoryRoom()) == ReadStatus::Ok;
}

uint64_t memoryRoom() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    uint64_t room = uint64_t(pages) * uint64_t(pageSize);
    // Sizes in pages: the whole address space, then what is resident.
    unsigned long long virtualPages = 0, residentPages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu %llu", &virtualPages, &residentPages) != 2)
            virtualPages = residentPages = 0;
        std::fclose(f);
    }
    const uint64_t resident = uint64_t(residentPages) * uint64_t(pageSize);
    room = room > resident ? room - resident : 0;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = uint64_t(virtualPages) * uint64_t(pageSize);
        const uint64_t left = uint64_t(limit.rlim_cur) > used ? uint64_t(limit.rlim_cur) - used : 0;
        room = std::min(room, left);
    }
    return room;
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path target = resolveLinks(path);
    std::error_code ec;
    // A chain of links that never ends is not replaced by a file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return false;
    const std::filesystem::path folderPath = target.parent_path();
    const std::string name = target.filename().string();
    if (name.empty()) return false;

    Temporary temp;
    temp.folder =
        ::open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (temp.folder < 0) return false;
    struct stat st;
    if (::fstatat(temp.folder, name.c_str(), &st, 0) != 0) {
        if (errno != ENOENT) return false;
        // A new file appears whole or not at all.
        return replaceThroughTemporary(temp, name.c_str(), bytes, nullptr) == Replaced::Yes;
    }
    if (!S_ISREG(st.st_mode)) {
        // Devices and pipes cannot be replaced; write into them directly.
        int fd = ::openat(temp.folder, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        bool ok = writeAll(fd, bytes.data(), bytes.size());
        return ::close(fd) == 0 && ok;
    }

    // An existing file is written only where a plain open for writing would
    // be allowed; when that open fails, nothing is touched.
    int fd = ::openat(temp.folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // Other names of the same file must see the new content, and a
        // folder that lets the file be written but not replaced leaves only
        // the file itself: both are written in place, as a plain open would.
        Replaced replaced = Replaced::NotThisWay;
        if (st.st_nlink <= 1) replaced = replaceThroughTemporary(temp, name.c_str(), bytes, &st);
        ok = replaced == Replaced::NotThisWay ? writeInPlace(fd, bytes) : replaced == Replaced::Yes;
    }
    return ::close(fd) == 0 && ok;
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
