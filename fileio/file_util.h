// Whole-file reading and writing, path extensions and line trimming: the
// small helpers every reader and writer of the file library is built on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vlio {

// Reads the whole file into `bytes` (resized to the file's length). Returns
// false when the path is not a readable regular file (directories, pipes and
// devices are refused) or reading fails; an empty file gives true and no bytes.
bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// Writes `bytes` as the whole content of the file. Returns true only when
// everything was written, flushed and closed. A regular target (or the file a
// symbolic link points to) is replaced through a temporary file in the same
// folder, so a failure leaves any existing file as it was; an existing target
// that is not a regular file (a device, a pipe) is written directly.
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Extension of the path's file name, dot included, with A-Z lower-cased, as
// UTF-8: "Cat.PNG" gives ".png", "a.tar.GZ" gives ".gz", "README" and
// ".profile" give "", "name." gives ".".
std::string fileExtension(const std::filesystem::path& path);

// Copy of `s` without leading and trailing spaces, tabs, CR and LF.
std::string trim(std::string_view s);

}  // namespace vlio
