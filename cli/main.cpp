// Entry point of vellomar-cli. Arguments arrive as the UTF-8 bytes they are
// and the program stays in the "C" locale, so numbers always print with ".".
#include <csignal>

#include "cli_run.h"
#include "file_util.h"

int main(int argc, char** argv) {
    // A reader that closes the pipe early (| head) must not stop the
    // remaining outputs from being written.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C or a kill during a write leaves no temporary file behind.
    vlio::installWriteCleanup();
    return vl::cli::runCli(argc, argv);
}
