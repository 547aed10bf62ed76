// Quit signals: the handler only records the signal and writes one byte to
// a pipe; a watcher thread turns the byte into a wake of the main loop,
// which then quits as File > Quit does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "file_util.h"
#include "shell.h"

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};  // read end, write end (non-blocking)
std::thread g_watcher;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler uses g_signal");

void dieOf(int sig) {
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    ::raise(sig);
}

void onQuitSignal(int sig) {
    const int savedErrno = errno;
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig)) {
        // Asked again while quitting (a shutdown that hangs, an impatient
        // user): end now, leaving no temporary file of a write behind.
        vlio::removeWriteTemporaries();
        dieOf(sig);
        return;
    }
    if (g_pipe[1] >= 0) {
        const char byte = 'q';
        ssize_t written = ::write(g_pipe[1], &byte, 1);
        (void)written;  // a full pipe already holds a byte for the watcher
    }
    errno = savedErrno;
}

}  // namespace

void installQuitSignals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) == 0) {
        ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    }
    for (int sig : kQuitSignals) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction quit = {};
        quit.sa_handler = onQuitSignal;
        quit.sa_flags = SA_RESTART;  // other threads' reads and writes go on undisturbed
        sigemptyset(&quit.sa_mask);
        for (int other : kQuitSignals)
            sigaddset(&quit.sa_mask, other);
        ::sigaction(sig, &quit, nullptr);
    }
}

int quitSignal() {
    return g_signal.load();
}

void startQuitWatcher(void (*wake)()) {
    if (g_pipe[0] < 0 || g_watcher.joinable()) return;
    g_watcher = std::thread([wake] {
        for (;;) {
            char byte = 0;
            ssize_t n = ::read(g_pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == 's') return;
            wake();
        }
    });
}

void stopQuitWatcher() {
    if (!g_watcher.joinable()) return;
    // The pipe has room: the handler writes at most one byte in a run.
    const char byte = 's';
    while (::write(g_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    g_watcher.join();
}

void endOfQuitSignal() {
    if (int sig = g_signal.load()) dieOf(sig);
}
