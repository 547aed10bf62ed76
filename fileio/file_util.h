// Whole-file reading and writing, path extensions and line trimming: the
// small helpers every reader and writer of the file library is built on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vlio {

// Why a whole-file read failed.
enum class ReadStatus { Ok, CannotRead, TooLarge };

// Reads the whole file into `bytes` (resized to the file's length). Fails
// with CannotRead when the path is not a readable regular file (directories,
// pipes and devices are refused) or reading fails, and with TooLarge, before
// anything is read or allocated, when the file is longer than `limit` bytes.
// An empty file gives Ok and no bytes.
ReadStatus readFileLimited(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                           uint64_t limit);

// readFileLimited bounded by memoryRoom(): a file that could never be held
// is refused instead of read (a sparse file of many gigabytes costs no time
// to refuse). True on Ok.
bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// The longest settings, preset or sidecar file read: far beyond any real one
// (100,000 fixed colours take under 1 MB), small enough to hold at once.
constexpr uint64_t kTextFileLimit = uint64_t(64) << 20;

// Bytes this process may still allocate: the machine's physical memory less
// what the process already holds in it, and no more than its address-space
// limit (setrlimit, prlimit) leaves.
uint64_t memoryRoom();

// Writes `bytes` as the whole content of the file. Returns true only when
// everything was written and closed. It decides as a plain open for writing
// with truncation would: an existing target that this process may not write
// is refused and left untouched, and a symbolic link's destination is
// written, the link staying. A regular target is replaced through a
// temporary file in the same folder, so a failure leaves an existing file as
// it was and a new file appears whole or not at all; the replacement keeps
// the old file's permission bits, and its owner and group where this process
// may set them. Written in place instead (as a plain open would, so a failure
// part-way leaves a partial file): a target with more than one hard link, a
// target in a folder that lets it be written but not replaced, and targets
// that are no regular files (devices, pipes).
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Makes SIGINT and SIGTERM remove the temporary file of any write under way
// before the program ends of the signal as it would have without this. Each
// program calls it once at start; a signal that is ignored or has a handler
// of the program's own is left as it is.
void installWriteCleanup();

// Removes the temporary file of every write under way, using nothing but
// unlinkat: safe in a signal handler, for a program that ends of a signal
// in its own way. The writes themselves then fail.
void removeWriteTemporaries();

// Extension of the path's file name, dot included, with A-Z lower-cased, as
// UTF-8: "Cat.PNG" gives ".png", "a.tar.GZ" gives ".gz", "README" and
// ".profile" give "", "name." gives ".".
std::string fileExtension(const std::filesystem::path& path);

// Copy of `s` without leading and trailing spaces, tabs, CR and LF.
std::string trim(std::string_view s);

}  // namespace vlio
