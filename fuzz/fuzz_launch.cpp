// Any command line through the windowed program's option parser: the input
// split at NUL bytes into the arguments after the program name.
//
// Checks: nothing throws, the screenshot size stays positive, the input path
// is one of the arguments, every integer reads as strtol would read it
// clamped to 32 bits, and a preset name given to "--save-preset" is stored
// under a name the preset folder can hold.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "launch.h"
#include "settings_text.h"

namespace {

// The plain definition of the integer options: the C library's conversion,
// saturated to the 32-bit range.
int32_t plainInt(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

bool storableName(const std::string& name) {
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string("\\/:*?\"<>|").find(c) != std::string::npos) return false;
    }
    if (!name.empty() && (name.back() == ' ' || name.back() == '.' || name.front() == ' '))
        return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size) args.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }

    const LaunchOptions o = parseLaunchOptions(args);
    FUZZ_CHECK(o.shotWidth >= 1 && o.shotHeight >= 1);
    FUZZ_CHECK(o.screenshotMode() == !o.shotPath.empty());
    if (!o.inputPath.empty()) {
        bool found = false;
        for (const std::string& a : args)
            found = found || o.inputPath == a;
        FUZZ_CHECK(found);
    }
    size_t argBytes = 0;
    for (const std::string& a : args) {
        argBytes += a.size();
        FUZZ_CHECK(parseLaunchInt(a) == plainInt(a));
    }
    FUZZ_CHECK(o.onList.size() <= argBytes);

    const std::string name = sanitizePresetName(o.savePresetName);
    FUZZ_CHECK(storableName(name));
    FUZZ_CHECK(sanitizePresetName(name) == name);
    return 0;
}
