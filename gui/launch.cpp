/*
 * Turns the argument list into a LaunchOptions value and does the frame counting behind two loop
 * decisions. Parsing is one left-to-right pass in which numeric text goes through a shared integer
 * scanner that reports failure by return value and saturates, so bad input ends in a default or a
 * clamped number. The two frame rules keep no state of their own: the caller owns the counter
 * struct and calls once per frame, since each call advances the count.
 */
#include "launch.h"

#include <climits>
#include <cstddef>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads one scanf-style "%d" at text[pos]: blanks, an optional sign, at least
// one digit. Advances pos past it and returns true; false (pos unchanged)
// when no digit follows.
bool scanInt(const std::string& text, size_t& pos, int32_t& value) {
    size_t i = pos;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Capping at 2^31 on every digit keeps the 64-bit value from overflowing while the
        // remaining digits are still consumed. One above INT32_MAX is allowed so that a negated
        // value can reach INT32_MIN: "-99999999999" gives -2147483648, the same digits unsigned
        // give 2147483647.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    value = int32_t(v);
    pos = i;
    return true;
}

// "%d<sep>%d": each field read is stored; a field the text does not supply
// keeps its value, and so does one below `minimum`.
void scanPair(const std::string& text, char separator, int32_t minimum, int32_t& a, int32_t& b) {
    size_t pos = 0;
    int32_t v = 0;
    if (!scanInt(text, pos, v)) return;
    // A rejected first number does not end the scan: with minimum 1, "0x720" keeps the old width
    // and still sets the height to 720.
    if (v >= minimum) a = v;
    if (pos >= text.size() || text[pos] != separator) return;
    ++pos;
    if (scanInt(text, pos, v) && v >= minimum) b = v;
}

// The frame list is ASCII; other characters go through UTF-16 and keep the
// low byte of each unit, as the list has always been read.
void appendNarrowed(std::string& out, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // Continuation bytes and the leads 0xC0 and 0xC1 get 0, so they stay U+FFFD, add the
            // byte 0xFD and advance by one.
            size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
            if (need > 0 && c < 0xF5 && i + need < text.size()) {
                // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for one, two or three
                // continuation bytes.
                uint32_t v = c & (0x3F >> need);
                bool ok = true;
                for (size_t k = 1; k <= need; ++k) {
                    unsigned char d = static_cast<unsigned char>(text[i + k]);
                    if ((d & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (d & 0x3F);
                }
                static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
                // Rejects overlong forms, surrogates and values past U+10FFFF; len is then still
                // 1, so decoding resumes at the very next byte.
                if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    len = need + 1;
                }
            }
        }
        if (cp >= 0x10000) {
            // Splits into a surrogate pair, giving two bytes: U+1F600 becomes D83D DE00 and adds
            // 0x3D and 0x00.
            uint32_t u = cp - 0x10000;
            out.push_back(char((0xD800 + (u >> 10)) & 0xFF));
            out.push_back(char((0xDC00 + (u & 0x3FF)) & 0xFF));
        } else {
            out.push_back(char(cp & 0xFF));
        }
        i += len;
    }
}

}  // namespace

int32_t parseLaunchInt(const std::string& text) {
    size_t pos = 0;
    int32_t v = 0;
    return scanInt(text, pos, v) ? v : 0;
}

LaunchOptions parseLaunchOptions(const std::vector<std::string>& args) {
    LaunchOptions o;
    struct IntOption {
        const char* name;
        int32_t LaunchOptions::*field;
    };
    static const IntOption kIntOptions[] = {
        {"--view", &LaunchOptions::view},
        {"--preset", &LaunchOptions::preset},
        {"--edit-palette", &LaunchOptions::editPalette},
        {"--step", &LaunchOptions::step},
        {"--min-distance", &LaunchOptions::minDistance},
        {"--colors", &LaunchOptions::colors},
        {"--stabilize", &LaunchOptions::stabilize},
        {"--frame", &LaunchOptions::frame},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--pick") {
            o.pick = true;
            continue;
        }
        if (hasValue) {
            const std::string& v = args[i + 1];
            bool taken = true;
            if (a == "--shot") {
                o.shotPath = v;
            } else if (a == "--size") {
                scanPair(v, 'x', 1, o.shotWidth, o.shotHeight);
            } else if (a == "--export") {
                o.exportFolder = v;
            } else if (a == "--save-preset") {
                o.savePresetName = v;
            } else if (a == "--load-preset") {
                o.loadPresetName = v;
            } else if (a == "--on") {
                // Repeated options join with no separator: "--on 1 --on 2" yields "12".
                appendNarrowed(o.onList, v);
            } else if (a == "--mouse") {
                scanPair(v, ',', INT32_MIN, o.mouseX, o.mouseY);
            } else {
                taken = false;
                for (const IntOption& opt : kIntOptions) {
                    if (a == opt.name) {
                        // Text without digits stores 0 over the default, so "--view abc" gives 0,
                        // not -1.
                        o.*opt.field = parseLaunchInt(v);
                        taken = true;
                        break;
                    }
                }
            }
            if (taken) {
                ++i;
                continue;
            }
        }
        o.inputPath = a;
    }
    return o;
}

// One busy frame with an input restarts the idle run, while the total count never goes back.
// Without an input the seventh call returns true.
bool settleFrame(ShotSettle& settle, bool inputGiven, bool idle) {
    ++settle.frames;
    if (inputGiven && !idle)
        settle.idleFrames = 0;
    else
        ++settle.idleFrames;
    return settle.idleFrames >= kSettleIdleFrames || settle.frames > kSettleFrameCap;
}

// After a frame with activity, three quiet frames follow: the count goes 3, 2, 1, 0 and the third
// returns true. It then stays at 0, so later quiet frames also return true until something
// changes.
bool idleAfterFrame(LoopIdle& idle, bool activity, bool changing) {
    if (activity || changing)
        idle.framesLeft = kActiveFramesAfterChange;
    else if (idle.framesLeft > 0)
        --idle.framesLeft;
    return idle.framesLeft == 0;
}
