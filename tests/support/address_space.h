// Caps the calling process's address space a given number of bytes above
// what it has mapped now, so that a test run in a forked child fails with
// std::bad_alloc (or a thread that cannot start) instead of taking the
// machine's memory. Sanitizer builds reserve far more address space than they
// use: tests that rely on this are left out of them.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fixture {

// False when the limit could not be set.
inline bool limitAddressSpaceBeyondNow(uint64_t extraBytes) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long vmKb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vmKb = std::atol(line.c_str() + 7);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(vmKb) * 1024 + rlim_t(extraBytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace fixture
