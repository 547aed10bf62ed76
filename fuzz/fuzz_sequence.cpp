// Any text through the frame-sequence sidecar reader and the frame list of
// "--on". The first two bytes give the frame count (0..4095), the third the
// rate and the flags the text is read over; the text follows.
//
// Checks: the flags keep their size and hold only 0 and 1, the rate stays
// within 1..120, a list reads the same first frames whatever the frame
// count, the written list reads back to the same flags, and the written
// sidecar reads back to the same flags and rate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sequence.h"

namespace {

bool zeroOrOne(const std::vector<uint8_t>& flags) {
    for (uint8_t f : flags)
        if (f > 1) return false;
    return true;
}

// The list as the writer puts it: ascending runs, no spaces.
bool listCharacters(const std::string& list) {
    for (char c : list)
        if (!(c >= '0' && c <= '9') && c != ',' && c != '-') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t count = (data[0] | data[1] << 8) & 0x0FFF;
    const int32_t startFps = 1 + data[2] % 120;
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

    // The sidecar over all frames on, or over a pattern of the third byte.
    std::vector<uint8_t> flags(count, 1);
    if (data[2] & 0x80)
        for (size_t i = 0; i < count; ++i)
            flags[i] = (data[2] >> (i % 7)) & 1;
    int32_t fps = startFps;
    applySequenceFileText(text, fps, flags);
    FUZZ_CHECK(flags.size() == count);
    FUZZ_CHECK(zeroOrOne(flags));
    FUZZ_CHECK(fps >= 1 && fps <= 120);

    // The whole text as one "--on" list, on this frame count and on more
    // frames: the same first frames, whatever lies past the count.
    std::vector<uint8_t> listed(count, 1), longer(count + 7, 0);
    parseFrameList(text, listed);
    parseFrameList(text, longer);
    FUZZ_CHECK(listed.size() == count && longer.size() == count + 7);
    FUZZ_CHECK(zeroOrOne(listed) && zeroOrOne(longer));
    FUZZ_CHECK(std::vector<uint8_t>(longer.begin(), longer.begin() + count) == listed);

    // The writer's list reads back to the same flags, over any flags.
    const std::string list = formatFrameList(flags);
    FUZZ_CHECK(listCharacters(list));
    std::vector<uint8_t> back(count, 1);
    parseFrameList(list, back);
    FUZZ_CHECK(back == flags);
    FUZZ_CHECK(formatFrameList(back) == list);

    // And so does the whole sidecar, over other flags and another rate.
    std::vector<uint8_t> reread(count);
    for (size_t i = 0; i < count; ++i)
        reread[i] = !flags[i];
    int32_t rereadFps = fps == 120 ? 1 : 120;
    applySequenceFileText(sequenceFileText(flags, fps), rereadFps, reread);
    FUZZ_CHECK(reread == flags);
    FUZZ_CHECK(rereadFps == fps);
    return 0;
}
