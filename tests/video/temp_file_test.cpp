// The frame store's temporary files: invisible in the temp folder, gone with
// their descriptor, positional appends from many threads at once, and exact
// reads that refuse anything short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "video_test_util.h"
#include "video_worker.h"

using namespace videotest;

namespace {

// Gives each test a fresh folder named after it and points TMPDIR there, so whatever is found in
// the folder comes from that test alone.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("TMPDIR", dir.c_str(), 1);
    }
    // Both settings are process-wide and would carry over into later tests. Resetting them here
    // also covers a test that an ASSERT ends early.
    void TearDown() override {
        unsetenv("TMPDIR");
        TempFile::refuseUnnamed.store(false);
    }
    fs::path dir;
};

}  // namespace

// Both roads to a temporary file: the unnamed one, and the named file
// unlinked at once where a file system refuses unnamed files.
TEST_F(TempFolder, AFileHasNoNameAndVanishesWithItsDescriptorOnEitherRoad) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named and unlinked" : "unnamed");
        TempFile::refuseUnnamed.store(named);
        {
            TempFile f;
            ASSERT_TRUE(f.create());
            EXPECT_TRUE(fs::is_empty(dir));
            // The empty listing shows there is no name, and this count shows that the file still
            // exists behind its open descriptor.
            EXPECT_EQ(deletedFilesIn(dir).size(), 1u);
            // Creating again closes the first file and rewinds.
            uint8_t b[3] = {1, 2, 3};
            // append returns the offset where the block was placed, 0 for the first one. After the
            // second create() the next block lands at 0 again.
            EXPECT_EQ(f.append(b, 3), 0);
            ASSERT_TRUE(f.create());
            EXPECT_EQ(f.cursor.load(), 0);
            EXPECT_EQ(deletedFilesIn(dir).size(), 1u);
            std::vector<uint8_t> block(100000, 7), back(100000);
            EXPECT_EQ(f.append(block.data(), int64_t(block.size())), 0);
            ASSERT_TRUE(f.readAt(0, back.data(), int64_t(back.size())));
            EXPECT_EQ(back, block);
            EXPECT_TRUE(fs::is_empty(dir));
        }
        EXPECT_TRUE(deletedFilesIn(dir).empty());
        EXPECT_TRUE(fs::is_empty(dir));

        // A process killed while it holds written files leaves nothing.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TempFile a, b;
            std::vector<uint8_t> block(1 << 16, 9);
            bool ok =
                a.create() && b.create() && a.append(block.data(), int64_t(block.size())) >= 0;
            char c = ok ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(2);
            // Holds both files open until the signal arrives. SIGKILL runs no destructors, so the
            // cleanup is left to the kernel closing the descriptors.
            pause();
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before writing gives read() an end
        // of file instead of blocking it forever.
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'y');
        EXPECT_TRUE(fs::is_empty(dir));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child has been waited for, its descriptors are closed, so the folder check that
        // follows cannot run too early.
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(fs::is_empty(dir));
    }
    TempFile::refuseUnnamed.store(false);
}

TEST_F(TempFolder, AFolderThatCannotHoldFilesGivesFalse) {
    // The folder itself exists but "missing" inside it does not, so create() has nowhere to put a
    // file. The handle stays at -1, and later calls must report failure rather than use it.
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    TempFile f;
    EXPECT_FALSE(f.create());
    EXPECT_EQ(f.handle, -1);
    uint8_t b = 0;
    EXPECT_EQ(f.append(&b, 1), -1);
    EXPECT_FALSE(f.readAt(0, &b, 1));
}

TEST_F(TempFolder, AppendsReadBackAndShortReadsFail) {
    TempFile f;
    ASSERT_TRUE(f.create());
    std::vector<uint8_t> a(1000), b(37);
    // One pattern climbs by 7 and the other falls from 200, so bytes taken from the wrong block or
    // shifted by one do not match.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 7);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(200 - i);
    EXPECT_EQ(f.append(a.data(), int64_t(a.size())), 0);
    EXPECT_EQ(f.append(b.data(), 0), 1000);  // nothing written, nothing reserved
    EXPECT_EQ(f.append(b.data(), int64_t(b.size())), 1000);
    std::vector<uint8_t> back(37);
    ASSERT_TRUE(f.readAt(1000, back.data(), 37));
    EXPECT_EQ(back, b);
    ASSERT_TRUE(f.readAt(3, back.data(), 10));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, a.begin() + 3));
    // The file holds 1000 + 37 = 1037 bytes, and this read would need 1038. A partial read counts
    // as failure, while reading zero bytes exactly at the end succeeds.
    EXPECT_FALSE(f.readAt(1000, back.data(), 38));  // one byte past the end
    EXPECT_FALSE(f.readAt(-1, back.data(), 1));
    EXPECT_TRUE(f.readAt(1037, back.data(), 0));
}

TEST_F(TempFolder, ConcurrentAppendsGetTheirOwnRanges) {
    TempFile f;
    ASSERT_TRUE(f.create());
    constexpr int kThreads = 8, kPerThread = 200, kLen = 613;
    std::vector<std::vector<int64_t>> offsets(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> block(kLen);
            for (int k = 0; k < kPerThread; ++k) {
                for (int i = 0; i < kLen; ++i)
                    block[size_t(i)] = uint8_t(t * 31 + k + i);
                // The outer vector has its full size before the threads start, and each thread
                // adds only to its own entry, so no lock is needed.
                offsets[size_t(t)].push_back(f.append(block.data(), kLen));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 * 200 * 613 = 980,800 bytes: each append moved the cursor by exactly its own length, with
    // nothing lost between threads.
    EXPECT_EQ(f.cursor.load(), int64_t(kThreads) * kPerThread * kLen);
    std::vector<uint8_t> back(kLen);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kPerThread; ++k) {
            int64_t off = offsets[size_t(t)][size_t(k)];
            ASSERT_GE(off, 0);
            // All blocks have the same length, so each offset must be a multiple of 613. Another
            // remainder would mean two ranges overlap or a gap lies between them.
            ASSERT_EQ(off % kLen, 0);
            ASSERT_TRUE(f.readAt(off, back.data(), kLen));
            for (int i = 0; i < kLen; ++i)
                ASSERT_EQ(back[size_t(i)], uint8_t(t * 31 + k + i));
        }
    }
}
