// The window's quit signals, each in a child process of its own (a signal
// that ends the program would end the test): the first asks to quit and
// wakes the loop, a second ends the program of that signal without leaving
// the temporary file of a write under way, and the end of an orderly quit
// re-raises the first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_util.h"
#include "shell.h"

namespace {

std::atomic<int> g_wakes{0};
void countWake() {
    ++g_wakes;
}

// Waits at most ten seconds for the child; false if it is still running.
bool waitChild(pid_t pid, int& status) {
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

bool wokenWithin(int ms) {
    for (int i = 0; i < ms && g_wakes.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_wakes.load() > 0;
}

// Child exit codes: which step went wrong.
enum Step { kNotRecorded = 3, kNotWoken = 4, kSurvivedSecond = 5, kSurvivedEnd = 6 };

}  // namespace

TEST(QuitSignals, TheFirstAsksAndWakesTheLoopASecondEndsTheProgram) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // The child tells through the pipe that it outlived the first signal.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(report[0]);
            installQuitSignals();
            startQuitWatcher(countWake);
            ::raise(sig);
            if (quitSignal() != sig) ::_exit(kNotRecorded);
            if (!wokenWithin(5000)) ::_exit(kNotWoken);
            if (::write(report[1], "1", 1) != 1) ::_exit(kNotRecorded);
            ::raise(sig);
            ::_exit(kSurvivedSecond);
        }
        ::close(report[1]);
        int status = 0;
        ASSERT_TRUE(waitChild(pid, status));
        char byte = 0;
        EXPECT_EQ(::read(report[0], &byte, 1), 1) << "the first signal ended the program";
        ::close(report[0]);
        EXPECT_FALSE(WIFEXITED(status)) << "step " << WEXITSTATUS(status);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST(QuitSignals, AnOrderlyQuitEndsOfTheSignalThatAskedForIt) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        installQuitSignals();
        startQuitWatcher(countWake);
        ::raise(SIGHUP);
        if (!wokenWithin(5000)) ::_exit(kNotWoken);
        stopQuitWatcher();  // the shutdown
        endOfQuitSignal();
        ::_exit(kSurvivedEnd);
    }
    int status = 0;
    ASSERT_TRUE(waitChild(pid, status));
    EXPECT_FALSE(WIFEXITED(status)) << "step " << WEXITSTATUS(status);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(QuitSignals, WithoutASignalTheEndReturns) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        installQuitSignals();
        startQuitWatcher(countWake);
        stopQuitWatcher();
        endOfQuitSignal();
        ::_exit(g_wakes.load() == 0 && quitSignal() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(waitChild(pid, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(QuitSignals, ASecondSignalDuringAWriteLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("vl_quit_write_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto temporaries = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(".vl-", 0) == 0) ++n;
        return n;
    };
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        installQuitSignals();
        ::raise(SIGTERM);  // quitting: the shutdown writes the settings
        // A write long enough that the next signal lands inside one.
        const std::vector<uint8_t> bytes(size_t(64) << 20, 7);
        for (;;)
            vlio::writeFile(folder / "Vellomar.ini", bytes);
    }
    // Once a write's temporary file exists, the second signal.
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = temporaries() > 0;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(waitChild(pid, status));
    EXPECT_TRUE(seen) << "no write was under way";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(temporaries(), 0);
    fs::remove_all(folder);
}
