// The frame store's temporary files: unlinked from the start, so no name is
// ever visible in the temp folder and nothing survives the process, read and
// written positionally so that threads share one descriptor without a lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "video_worker.h"

namespace {

// Each read or write call moves at most 1 GiB.
constexpr int64_t kChunk = int64_t(1) << 30;

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// An unnamed file in `dir`; where the file system cannot make one, a named
// file that is unlinked at once.
int createUnlinked(const std::string& dir) {
    if (!TempFile::refuseUnnamed.load()) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    std::string name = dir + "/vlvXXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::unlink(name.c_str()) != 0) {
        ::close(fd);  // a file that would outlive us is not a temporary file
        return -1;
    }
    return fd;
}

}  // namespace

std::atomic<bool> TempFile::refuseUnnamed{false};

bool TempFile::create() {
    close();
    handle = createUnlinked(tempFolder());
    cursor.store(0);
    return handle >= 0;
}

int64_t TempFile::append(const void* bytes, int64_t length) {
    if (length < 0 || handle < 0) return -1;
    int64_t offset = cursor.fetch_add(length);
    const char* p = static_cast<const char*>(bytes);
    int64_t done = 0;
    while (done < length) {
        size_t ask = size_t(std::min(length - done, kChunk));
        ssize_t n = ::pwrite(handle, p + done, ask, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
    }
    return offset;
}

bool TempFile::readAt(int64_t offset, void* buffer, int64_t length) const {
    if (length < 0 || offset < 0 || handle < 0) return false;
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        size_t ask = size_t(std::min(length - done, kChunk));
        ssize_t n = ::pread(handle, p + done, ask, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the end of the file
        done += n;
    }
    return true;
}

void TempFile::close() {
    if (handle >= 0) ::close(handle);
    handle = -1;
}
