// Shared pieces of the file library's tests: a scratch folder per test and
// whole-file helpers that do not go through the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iotest {

using Bytes = std::vector<uint8_t>;

// A fresh, empty folder removed after the test.
class ScratchDir : public ::testing::Test {
protected:
    // Suite, test name and process id together make the folder unique, so test processes running
    // side by side do not share one.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "vlio-" + std::to_string(::getpid()) + "-" + info->test_suite_name() +
                           "-" + info->name();
        // Parameterized tests have slashes in their names, which would split the folder name into
        // nested folders; "Sizes/Read" becomes "Sizes_Read".
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = std::filesystem::temp_directory_path() / name;
        // An earlier process with the same id may have left a folder behind, so it is cleared
        // first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The error code overloads keep cleanup from throwing. Owner rights come back first,
        // because a folder that a test made read-only would refuse to have its entries deleted.
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path at(const std::string& name) const { return dir / name; }

    std::filesystem::path dir;
};

// A file that cannot be opened gives an empty result, just like an empty file.
inline Bytes slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content; the stream is closed on return, so the file can be read straight
// away.
inline void spit(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
    spit(p, Bytes(text.begin(), text.end()));
}

inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace iotest
