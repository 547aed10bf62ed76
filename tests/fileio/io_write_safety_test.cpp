// Writing a file decides as a plain open for writing would, keeps what that
// open would keep (other names, owner, mode), and leaves neither a damaged old
// file nor a temporary file behind, also when the program is interrupted.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "file_util.h"
#include "image_writer.h"
#include "io_fixture.h"

#ifndef VL_CLI_EXE
#error "VL_CLI_EXE must name the vellomar-cli executable"
#endif

namespace {

namespace fs = std::filesystem;
using iotest::Bytes;
using iotest::slurp;
using iotest::spit;

// The account unprivileged cases run as when the tests run as root, whose
// rights ignore permission bits; and a second owner for files that belong
// to someone else.
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 12345;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Runs `write` as a user without privileges: directly when the tests already
// run as one, else in a child process that gives up root first, as
// `setpriv --reuid --regid --clear-groups` would. Returns 1 or 0 for the
// result of `write`, -1 when privileges cannot be dropped here.
int runUnprivileged(const std::function<bool()>& write) {
    if (::geteuid() != 0) return write() ? 1 : 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(3);
        }
        ::_exit(write() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    return WEXITSTATUS(status);
}

class WriteSafety : public iotest::ScratchDir {};

TEST_F(WriteSafety, DecidesAsAPlainOpenWould) {
    enum Owner { Writer, Other };
    struct Case {
        const char* what;
        std::string name;  // the target's file name
        mode_t oldMode;    // 0: no old file
        mode_t folderMode;
        Owner owner;        // of the old file and its folder
        bool twin;          // the old file has a second name
        bool unprivileged;  // written by a user whose rights the permission bits limit
        bool ok;
    };
    const std::string longName = std::string(246, 'n') + ".png";
    const Case cases[] = {
        {"read-only target", "out.png", 0444, 0755, Writer, false, true, false},
        {"read-only folder, writable file", "out.png", 0644, 0555, Writer, false, true, true},
        {"new file in a read-only folder", "out.png", 0, 0555, Writer, false, true, false},
        {"hard-linked target", "out.png", 0644, 0755, Writer, true, false, true},
        {"250-byte name, new file", longName, 0, 0755, Writer, false, false, true},
        {"250-byte name, old file", longName, 0600, 0755, Writer, false, false, true},
        {"mode bits kept", "out.png", 0751, 0755, Writer, false, false, true},
        {"another user's writable file in a sticky folder", "out.png", 0666, 01777, Other, false,
         true, true},
        {"owner and group kept", "out.png", 0640, 0755, Other, false, false, true},
    };
    const Bytes oldBytes(1000, 0xA5), newBytes(3000, 0x5A);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool root = ::geteuid() == 0;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uid_t writer = root && c.unprivileged ? kNobody : ::geteuid();
        // Someone other than the writer: only root can make such files.
        const uid_t other = writer == 0 ? kStranger : 0;
        if (c.owner == Other && !root) {
            std::printf("skipped \"%s\": needs root to make another user's file\n", c.what);
            continue;
        }
        const uid_t owner = c.owner == Other ? other : writer;
        const gid_t writerGroup = root && c.unprivileged ? kNobody : ::getegid();
        const gid_t group = c.owner == Other ? other : writerGroup;
        const fs::path folder = at("case" + std::to_string(index++));
        fs::create_directory(folder);
        // The scratch folder must let the writer through.
        ::chmod(dir.c_str(), 0755);
        const fs::path target = folder / c.name;
        if (c.oldMode) {
            spit(target, oldBytes);
            ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.oldMode), 0);
            if (c.twin) fs::create_hard_link(target, folder / "twin");
        }
        ASSERT_EQ(::chown(folder.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // Opened again after the case, so that the scratch folder can go.
        struct Reopen {
            const fs::path& folder;
            ~Reopen() { ::chmod(folder.c_str(), 0755); }
        } reopen{folder};

        auto write = [&] { return vlio::writeFile(target, newBytes); };
        bool ok;
        if (c.unprivileged) {
            const int result = runUnprivileged(write);
            if (result < 0) {
                std::printf("skipped \"%s\": cannot drop root's privileges here\n", c.what);
                continue;
            }
            ok = result == 1;
        } else {
            ok = write();
        }
        EXPECT_EQ(ok, c.ok);

        // Only the target (and its second name) is left: no temporary file.
        std::set<std::string> expected;
        if (c.oldMode || c.ok) expected.insert(c.name);
        if (c.twin) expected.insert("twin");
        EXPECT_EQ(entries(folder), expected);
        if (!c.oldMode && !c.ok) continue;
        EXPECT_TRUE(slurp(target) == (c.ok ? newBytes : oldBytes))
            << (c.ok ? "the new content must be there" : "the old content must stay");
        if (c.twin) {
            EXPECT_TRUE(slurp(folder / "twin") == newBytes) << "the other name sees it too";
        }
        struct stat st;
        if (::stat(target.c_str(), &st) != 0) {
            ADD_FAILURE() << "no target";
            continue;
        }
        EXPECT_EQ(st.st_mode & 07777, c.oldMode ? c.oldMode : 0666 & ~mask);
        EXPECT_EQ(st.st_uid, c.oldMode ? owner : writer);
        EXPECT_EQ(st.st_gid, c.oldMode ? group : writerGroup);
        if (c.twin) {
            EXPECT_EQ(st.st_nlink, 2u);
        }
    }
}

// A file that cannot be opened for writing in any way is refused before the
// folder is touched, also for root.
TEST_F(WriteSafety, WhatNoOpenCanWriteIsRefused) {
    fs::create_directory(at("folder"));
    EXPECT_FALSE(vlio::writeFile(at("folder"), Bytes{1}));
    EXPECT_FALSE(vlio::writeFile(at("folder/"), Bytes{1}));
    EXPECT_TRUE(fs::is_directory(at("folder")));
    EXPECT_EQ(entries(dir), std::set<std::string>{"folder"});
}

// The console program writing a large image is stopped in the middle of the
// write and sent SIGINT or SIGTERM: it ends of that signal, the temporary
// file is gone and the old output is as it was.
TEST_F(WriteSafety, InterruptedWriteLeavesTheOldFileAndNoTemporary) {
    // A two-colour 4096 x 4096 input is small on disk; written as an 8-bit
    // BMP it takes 16 MB, long enough a write to stop it in.
    vl::IndexedImage image;
    image.width = image.height = 4096;
    image.indices.resize(size_t{4096} * 4096);
    for (size_t i = 0; i < image.indices.size(); ++i)
        image.indices[i] = static_cast<uint8_t>((i / 4096 / 8 + i % 4096 / 8) % 2);
    image.palette.colors = {vl::packRgba(10, 20, 30, 255), vl::packRgba(200, 210, 220, 255)};
    std::string error;
    ASSERT_TRUE(vlio::writeIndexed(at("in.png"), image, {}, error)) << error;
    spit(at("pal.hex"), std::string("0a141e\nc8d2dc\n"));
    fs::create_directory(at("out"));
    const fs::path output = at("out/result.bmp");
    const Bytes oldBytes(5000, 0x42);

    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        bool stopped = false;
        // The stop can come too late when the whole write slips in between;
        // a few attempts make that practically impossible.
        for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
            spit(output, oldBytes);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, at("out").c_str(), IN_CREATE), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl(VL_CLI_EXE, "vellomar-cli", at("in.png").c_str(), "-o", output.c_str(),
                        "--format", "bmp", "--pad-palette", "256", "--palette",
                        at("pal.hex").c_str(), "-d", "none", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ASSERT_GT(pid, 0);
            // Wait for the temporary file to appear beside the output, then
            // stop the program at once; or for the program to end without
            // one.
            std::string temp;
            int status = 0;
            pid_t done = 0;
            alignas(inotify_event) char buffer[4096];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (temp.empty() && done == 0 && std::chrono::steady_clock::now() < deadline) {
                pollfd p = {watch, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) {
                    done = ::waitpid(pid, &status, WNOHANG);
                    continue;
                }
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                for (ssize_t off = 0; off < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
                    if (e->len && std::string(e->name) != "result.bmp") {
                        ::kill(pid, SIGSTOP);
                        temp = e->name;
                        break;
                    }
                    off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
            ::close(watch);
            if (!temp.empty() && done == 0) {
                // SIGSTOP takes effect a moment after kill returns: the
                // temporary is looked for once the program is really stopped,
                // or the write could still finish after the look.
                int stopStatus = 0;
                if (::waitpid(pid, &stopStatus, WUNTRACED) == pid && !WIFSTOPPED(stopStatus)) {
                    done = pid;
                    status = stopStatus;
                }
            }
            stopped = done == 0 && !temp.empty() && fs::exists(at("out") / temp);
            if (done == 0) {
                if (stopped) ::kill(pid, sig);
                ::kill(pid, SIGCONT);
                // Bounded wait for the end.
                for (int i = 0; i < 1200 && done == 0; ++i) {
                    done = ::waitpid(pid, &status, WNOHANG);
                    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            if (done == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "the program did not end";
            }
            if (!stopped) continue;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
                << "status " << status << ": the exit status must be that of the signal";
            EXPECT_EQ(entries(at("out")), std::set<std::string>{"result.bmp"});
            EXPECT_TRUE(slurp(output) == oldBytes) << "the old output must stay whole";
        }
        EXPECT_TRUE(stopped) << "the write was never caught in progress";
    }
}

}  // namespace
