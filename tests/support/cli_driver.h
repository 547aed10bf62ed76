// Runs the built vellomar-cli as a child process and captures its exit code,
// standard output and standard error; plus a scratch folder per test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef VL_CLI_EXE
#error "VL_CLI_EXE must name the vellomar-cli executable"
#endif

namespace clitest {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;  // exit code; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs vellomar-cli with `args` in the folder `cwd` (the current folder when
// empty). With `closedStdout` its standard output is a pipe whose reader has
// already gone, so every write to it fails. A non-zero `addressSpace` caps
// the child's memory at that many bytes.
inline Outcome runProgram(const std::vector<std::string>& args, const fs::path& cwd = {},
                          bool closedStdout = false, uint64_t addressSpace = 0) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (closedStdout) {
            int gone[2];
            if (pipe(gone) != 0) _exit(127);
            dup2(gone[1], 1);
            close(gone[0]);
            close(gone[1]);
        }
        if (addressSpace) {
            rlimit limit{addressSpace, addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        static char name[] = "vellomar-cli";
        argv.push_back(name);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VL_CLI_EXE, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    return result;
}

// A fresh, empty folder for the running test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("vlcli_" + std::string(info->test_suite_name()) + "_" +
                                           info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Path inside the scratch folder, as a string for the command line.
    std::string at(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

}  // namespace clitest
