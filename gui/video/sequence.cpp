#include "sequence.h"

#include "batch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// A decimal number at `p` as strtol reads it (leading blanks and a sign),
// clamped to the int range; false when no digit was read.
bool readInt(const char*& p, long long& value) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p) return false;
    // For a number too long for long long, strtoll returns its largest or smallest value, so these
    // clamps cover overflow too.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    value = v;
    p = end;
    return true;
}

// Reads "a" or "a-b" as the "%d-%d" scan would, numbers clamped to int.
int scanItem(const std::string& item, long long& a, long long& b) {
    const char* p = item.c_str();
    if (!readInt(p, a)) return 0;
    // Text after the number is ignored unless it starts with '-': "2 - 5" gives just 2, because a
    // blank follows the 2.
    if (*p != '-') return 1;
    ++p;
    // The scan skips blanks before the second number, as %d does.
    if (!readInt(p, b)) return 1;
    return 2;
}

std::string padded(int32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return buf;
}

bool endsWithUnderscore(const std::string& s) {
    return !s.empty() && s.back() == '_';
}

}  // namespace

void parseFrameList(const std::string& text, std::vector<uint8_t>& flags) {
    // Each range only marks where its frames begin and end; one sweep over
    // the flags then sets them, so a list of many long or overlapping ranges
    // costs its length plus the frame count, not their product.
    const long long count = static_cast<long long>(flags.size());
    std::vector<int64_t> edges(flags.size() + 1, 0);
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long long a = 0, b = 0;
        int n = scanItem(item, a, b);
        if (n == 1) b = a;
        const long long first = a < 1 ? 1 : a, last = b < count ? b : count;
        if (n > 0 && first <= last) {
            ++edges[size_t(first - 1)];
            --edges[size_t(last)];
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    int64_t depth = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        depth += edges[i];
        flags[i] = depth > 0 ? 1 : 0;
    }
}

std::string formatFrameList(const std::vector<uint8_t>& flags) {
    std::string text;
    size_t i = 0;
    while (i < flags.size()) {
        if (!flags[i]) {
            ++i;
            continue;
        }
        // `end` stops on the last on flag of the run: flags 1,1,0,1 give "1-2", then "4".
        size_t end = i;
        while (end + 1 < flags.size() && flags[end + 1])
            ++end;
        if (!text.empty()) text += ',';
        text += std::to_string(i + 1);
        if (end > i) text += '-' + std::to_string(end + 1);
        i = end + 1;
    }
    return text;
}

std::filesystem::path sequenceFilePathFor(const std::filesystem::path& video) {
    std::filesystem::path name = video.stem();
    // Appending to the stem keeps its earlier dots: clip.v2.mp4 becomes clip.v2.vlseq.
    name += ".vlseq";
    return video.parent_path() / name;
}

std::string sequenceFileText(const std::vector<uint8_t>& flags, int32_t fps) {
    std::string text = "Vellomar sequence 1\r\n";
    text += "frames=" + std::to_string(flags.size()) + "\r\n";
    text += "fps=" + std::to_string(fps) + "\r\n";
    text += "on=" + formatFrameList(flags) + "\r\n";
    return text;
}

void applySequenceFileText(const std::string& text, int32_t& fps, std::vector<uint8_t>& flags) {
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string line =
            text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 4, "fps=") == 0) {
            long long v = 0;
            const char* p = line.c_str() + 4;
            if (!readInt(p, v)) v = 0;
            // Without digits v is 0, so "fps=abc" gives 1; "fps=500" gives 120.
            fps = static_cast<int32_t>(v >= 121 ? 120 : v < 1 ? 1 : v);
        } else if (line.compare(0, 3, "on=") == 0) {
            parseFrameList(line.substr(3), flags);
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
}

std::string exportFrameName(const std::string& stem, int32_t k, const std::string& extension) {
    // Frame 0 of "clip" with "png" becomes clip_0001.png; four digits are a minimum, so longer
    // numbers are not cut.
    return stem + (endsWithUnderscore(stem) ? "" : "_") + padded(k + 1) + "." + extension;
}

std::string exportPaletteName(const std::string& stem) {
    return stem + (endsWithUnderscore(stem) ? "palette.act" : "_palette.act");
}

std::string exportExtension(bool direct, const vlio::OutputSettings& output) {
    return resultExtension(direct, output);
}

bool saveFrameImage(const std::filesystem::path& path, const Result& result,
                    const vlio::OutputSettings& output, std::string& error) {
    return writeResult(path, result, output, error);
}
