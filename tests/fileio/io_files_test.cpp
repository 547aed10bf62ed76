// Whole-file reading and writing, extensions and trimming.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file_util.h"
#include "image_reader.h"
#include "io_fixture.h"

namespace {

using iotest::Bytes;
using iotest::slurp;
using iotest::spit;

class Files : public iotest::ScratchDir {};

TEST_F(Files, ReadsWholeFilesAndRefusesWhatIsNoRegularFile) {
    Bytes content(70000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    spit(at("data.bin"), content);
    spit(at("empty.bin"), Bytes{});
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);

    Bytes got = {1, 2, 3};
    EXPECT_TRUE(vlio::readFile(at("data.bin"), got));
    EXPECT_EQ(got, content);
    EXPECT_TRUE(vlio::readFile(at("empty.bin"), got));
    EXPECT_TRUE(got.empty());

    // A directory, a pipe (which must not block) and a missing file all fail.
    for (const char* name : {"", "pipe", "missing.bin"}) {
        EXPECT_FALSE(vlio::readFile(at(name), got)) << name;
    }
}

// A file longer than the bound is refused from its size: a sparse file of
// 64 GB costs nothing to refuse, whatever memory the machine has.
TEST_F(Files, AReadLongerThanItsBoundIsRefusedUnread) {
    spit(at("data.bin"), Bytes(100, 7));
    Bytes got = {1};
    EXPECT_EQ(vlio::readFileLimited(at("data.bin"), got, 100), vlio::ReadStatus::Ok);
    EXPECT_EQ(got.size(), 100u);
    got = {1};
    EXPECT_EQ(vlio::readFileLimited(at("data.bin"), got, 99), vlio::ReadStatus::TooLarge);
    EXPECT_EQ(got, Bytes{1});
    EXPECT_EQ(vlio::readFileLimited(at("missing.bin"), got, 99), vlio::ReadStatus::CannotRead);

    const uint64_t room = vlio::memoryRoom();
    EXPECT_GT(room, uint64_t(0));
    if (room >= uint64_t(64) << 30) GTEST_SKIP() << "a machine that could hold 64 GB";
    { std::ofstream make(at("sparse.png")); }
    std::filesystem::resize_file(at("sparse.png"), uint64_t(64) << 30);
    EXPECT_FALSE(vlio::readFile(at("sparse.png"), got));
    vlio::Image image;
    std::string error;
    EXPECT_FALSE(vlio::loadImage(at("sparse.png"), image, error));
    EXPECT_EQ(error, "file too large for the available memory");
}

TEST_F(Files, WriteCreatesAndReplacesWithoutLeftovers) {
    const auto target = at("out.bin");
    EXPECT_TRUE(vlio::writeFile(target, Bytes{1, 2, 3}));
    EXPECT_EQ(slurp(target), (Bytes{1, 2, 3}));
    ::chmod(target.c_str(), 0640);
    EXPECT_TRUE(vlio::writeFile(target, Bytes{9}));
    EXPECT_EQ(slurp(target), Bytes{9});
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    EXPECT_TRUE(vlio::writeFile(target, Bytes{}));
    EXPECT_TRUE(slurp(target).empty());
    // Only the target is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(Files, WriteFollowsSymbolicLinks) {
    std::filesystem::create_directory(at("real"));
    spit(at("real/file.bin"), Bytes{1});
    std::filesystem::create_symlink("real/file.bin", at("link.bin"));
    EXPECT_TRUE(vlio::writeFile(at("link.bin"), Bytes{4, 5}));
    EXPECT_TRUE(std::filesystem::is_symlink(at("link.bin")));
    EXPECT_EQ(slurp(at("real/file.bin")), (Bytes{4, 5}));

    // A dangling link creates the file it names; a loop of links fails and
    // stays a loop.
    std::filesystem::create_symlink("real/new.bin", at("dangling.bin"));
    EXPECT_TRUE(vlio::writeFile(at("dangling.bin"), Bytes{6}));
    EXPECT_EQ(slurp(at("real/new.bin")), Bytes{6});
    std::filesystem::create_symlink("loop2", at("loop1"));
    std::filesystem::create_symlink("loop1", at("loop2"));
    EXPECT_FALSE(vlio::writeFile(at("loop1"), Bytes{7}));
    EXPECT_TRUE(std::filesystem::is_symlink(at("loop1")));
}

TEST_F(Files, WriteIntoDevicesDirectly) {
    EXPECT_TRUE(vlio::writeFile("/dev/null", Bytes{1, 2}));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // A device that fails the write reports it.
    EXPECT_FALSE(vlio::writeFile("/dev/full", Bytes{1, 2}));
}

TEST_F(Files, FailedWriteKeepsTheOldFile) {
    const auto target = at("keep.bin");
    const Bytes old(100, 0xAB);
    spit(target, old);

    // A write that runs out of space (the file size limit stands in for a
    // full disk) fails and leaves the old content and no temporary behind.
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    bool ok = vlio::writeFile(target, Bytes(5000, 1));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(target), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    EXPECT_FALSE(vlio::writeFile(at("no/such/folder/x.bin"), Bytes{1}));
    // What permissions allow is in io_write_safety_test.
}

TEST(FileExtension, FollowsThePathRule) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"Cat.PNG", ".png"},
        {"archive.tar.GZ", ".gz"},
        {"README", ""},
        {"dir.d/README", ""},
        {".profile", ""},
        {"name.", "."},
        {".", ""},
        {"..", ""},
        {"/a/b/Photo.JpEg", ".jpeg"},
        {"Ünïcode.ÄCT", ".Äct"},  // only ASCII letters are lower-cased
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vlio::fileExtension(std::filesystem::u8path(c.path)), c.ext) << c.path;
    }
}

TEST(Trim, RemovesBlanksAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" \tGIMP Palette\r\n", "GIMP Palette"},
        {"\r\n", ""},
        {"", ""},
        {"a  b", "a  b"},
        {"\v x \f", "\v x \f"},  // only space, tab, CR and LF count
    };
    for (const Case& c : cases)
        EXPECT_EQ(vlio::trim(c.in), c.out) << c.in;
}

}  // namespace
