// Palette file readers and writers.
#include "palette_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "file_util.h"
#include "image_reader.h"

namespace vlio {

namespace {

// Cap shared by the text, RIFF and image readers and the ACT writer. The text and RIFF readers
// stop quietly at it, while readImageColors fails beyond it.
constexpr size_t kMaxColors = 256;

// The palette file formats read here give no alpha per colour, so entries start with alpha 255;
// readAct clears it later for the transparent one.
uint32_t opaque(int r, int g, int b) {
    return vl::packRgba(static_cast<uint32_t>(r), static_cast<uint32_t>(g),
                        static_cast<uint32_t>(b), 255);
}

// The range '\t' to '\r' takes in tab, LF, vertical tab, form feed and CR, independent of the
// locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One decimal integer the way "%d" reads it (leading white space, an
// optional sign, at least one digit), saturating instead of wrapping.
bool parseInt(std::string_view s, size_t& pos, int& value) {
    // Skipped white space stays consumed even on failure; past that, `pos` moves only when a
    // number was read.
    while (pos < s.size() && isSpace(s[pos]))
        ++pos;
    size_t p = pos;
    bool negative = false;
    // A sign without a digit after it fails on the next line and leaves `value` untouched.
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    int64_t v = 0;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
        // The cap is one above INT_MAX so that "-2147483648" keeps its full magnitude and becomes
        // INT_MIN. A longer run of digits stays at the cap, so v * 10 cannot overflow 64 bits; the
        // clamp below then brings a positive value down to INT_MAX.
        v = std::min<int64_t>(v * 10 + (s[p] - '0'), int64_t{INT_MAX} + 1);
    }
    v = negative ? -v : v;
    value = static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
    pos = p;
    return true;
}

// "%d %d %d" on a line, each number clamped to 0..255; trailing text ignored.
bool parseRgb(std::string_view line, uint32_t& color) {
    // `pos` carries over from number to number, and only white space may stand between them: "300
    // -5 12" gives 255, 0, 12, while "255,0,0" fails at the first comma. `color` is set only when
    // three numbers were found.
    size_t pos = 0;
    int v[3];
    for (int& x : v) {
        if (!parseInt(line, pos, x)) return false;
    }
    color = opaque(std::clamp(v[0], 0, 255), std::clamp(v[1], 0, 255), std::clamp(v[2], 0, 255));
    return true;
}

// Lines split at LF; a CR before it stays on the line.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The views point into `text`, which must outlive them. Empty lines in the middle are kept,
    // which matters to readJasc as it counts lines; an LF at the very end adds no empty line.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Big-endian, for the ACT trailer; le16 below serves the RIFF header.
uint32_t be16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t le16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

// Expects exactly 768 or 772 bytes, which parsePalette checks; the offsets below are not tested
// again.
void readAct(const uint8_t* data, size_t size, vl::Palette& palette) {
    size_t count = 256;
    int32_t transparent = -1;
    // The longer form ends in two 16-bit numbers, the colour count and the transparent index. A
    // count of 0 or above 256 is ignored and 256 entries are read.
    if (size == 772) {
        uint32_t c = be16(data + 768);
        if (c != 0 && c <= 256) count = c;
        uint32_t t = be16(data + 770);
        // Comparing with the count also turns 0xFFFF, which writePalette stores for "none", into
        // -1.
        if (t < count) transparent = static_cast<int32_t>(t);
    }
    for (size_t i = 0; i < count; ++i) {
        palette.colors.push_back(opaque(data[3 * i], data[3 * i + 1], data[3 * i + 2]));
    }
    // Only alpha is cleared; the RGB stays available. This has to follow the loop that creates the
    // entry.
    if (transparent >= 0) palette.colors[transparent] &= 0x00FFFFFFu;
    palette.transparentIndex = transparent;
}

// The caller guarantees 24 bytes, enough for the count at offset 22. Entries follow from offset
// 24.
void readRiff(const uint8_t* data, size_t size, vl::Palette& palette) {
    const size_t stated = le16(data + 22);
    // The last condition protects against a count larger than the file: 88 bytes that state 256
    // entries yield (88 - 24) / 4 = 16. The fourth byte of an entry is ignored.
    for (size_t i = 0; i < stated && i < kMaxColors && 24 + 4 * i + 4 <= size; ++i) {
        const uint8_t* e = data + 24 + 4 * i;
        palette.colors.push_back(opaque(e[0], e[1], e[2]));
    }
}

void readJasc(std::string_view text, vl::Palette& palette) {
    std::vector<std::string_view> lines = splitLines(text);
    // Header, version and the stated count are not trusted.
    for (size_t i = 3; i < lines.size() && palette.colors.size() < kMaxColors; ++i) {
        uint32_t c;
        if (parseRgb(lines[i], c)) palette.colors.push_back(c);
    }
}

void readGimp(std::string_view text, vl::Palette& palette) {
    for (std::string_view raw : splitLines(text)) {
        if (palette.colors.size() >= kMaxColors) break;
        // Numbers may be right-aligned, as in "  0  12 255", so the digit test needs the leading
        // blanks gone.
        std::string line = trim(raw);
        // Only colour lines begin with a digit; names, columns and comments
        // do not.
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        uint32_t c;
        if (parseRgb(line, c)) palette.colors.push_back(c);
    }
}

void readHex(std::string_view text, vl::Palette& palette) {
    for (std::string_view raw : splitLines(text)) {
        if (palette.colors.size() >= kMaxColors) break;
        std::string line = trim(raw);
        // "#FF8000" and "FF8000" both give 255, 128, 0. Lines with fewer than six characters after
        // the '#' are skipped, and of longer ones at most the first six characters are converted.
        if (!line.empty() && line[0] == '#') line.erase(0, 1);
        unsigned v = 0;
        if (line.size() >= 6 && std::sscanf(line.c_str(), "%6x", &v) == 1) {
            palette.colors.push_back(opaque((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
        }
    }
}

bool readImageColors(const uint8_t* data, size_t size, const std::filesystem::path& name,
                     vl::Palette& palette, std::string& error) {
    Image image;
    if (!decodeImage(data, size, name, image, error)) return false;
    // An indexed PNG hands over its own palette, keeping entry order, duplicates and entries no
    // pixel uses. Other images go through the pixel scan below.
    if (!image.palette.empty()) {
        palette.colors = image.palette;
    } else {
        std::vector<uint32_t> pixels = vl::toRgba8(image.view());
        // Colours are collected in order of first appearance, top to bottom. Alpha is part of the
        // comparison, so the same RGB with two alphas makes two entries.
        std::unordered_set<uint32_t> seen;
        for (uint32_t c : pixels) {
            if (!seen.insert(c).second) continue;
            // Reached at the 257th distinct colour, when 256 are already stored. They are cleared
            // because a failed read must leave no colours.
            if (seen.size() > kMaxColors) {
                palette.colors.clear();
                error = "the image has more than 256 colors";
                return false;
            }
            palette.colors.push_back(c);
        }
    }
    // The first entry with alpha 0 becomes the transparent one. Without such an entry the index
    // keeps the value from parsePalette's reset.
    auto clear = std::find_if(palette.colors.begin(), palette.colors.end(),
                              [](uint32_t c) { return vl::chanA(c) == 0; });
    if (clear != palette.colors.end()) {
        palette.transparentIndex = static_cast<int32_t>(clear - palette.colors.begin());
    }
    return true;
}

bool startsWith(const uint8_t* data, size_t size, std::string_view prefix) {
    // The length test comes first so that memcmp does not read past the end of short data.
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string formatLine(const char* fmt, auto... args) {
    char buf[128];
    // snprintf returns the untruncated length, which is used as the string's length, so a line
    // must fit in 127 characters. The longest one here, a GIMP line with a 20-digit index, has 53.
    // A negative result gives an empty string.
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

}  // namespace

bool parsePalette(const uint8_t* data, size_t size, const std::filesystem::path& name,
                  vl::Palette& palette, std::string& error) {
    palette = vl::Palette{};
    const std::string ext = fileExtension(name);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // ACT data has no signature, so both extension and exact size must match. An ".act" file of
    // another size goes on to the signature tests and finally to the image decoder.
    if (ext == ".act" && (size == 768 || size == 772)) {
        readAct(data, size, palette);
        return true;
    }
    // The 24 bytes cover both the signature at offset 8 and the header readRiff reads.
    if (size >= 24 && startsWith(data, size, "RIFF") && std::memcmp(data + 8, "PAL data", 8) == 0) {
        readRiff(data, size, palette);
    } else if (startsWith(data, size, "JASC-PAL")) {
        readJasc(text, palette);
    } else if (startsWith(data, size, "GIMP Palette")) {
        readGimp(text, palette);
    } else if (ext == ".hex" || ext == ".txt") {
        readHex(text, palette);
    } else {
        // Returns directly because readImageColors sets its own error, which the general text
        // below would replace.
        return readImageColors(data, size, name, palette, error);
    }
    if (palette.colors.empty()) {
        error = "no colors in palette file";
        return false;
    }
    return true;
}

bool loadPalette(const std::filesystem::path& path, vl::Palette& palette, std::string& error) {
    // Also done by parsePalette, but needed here so that a file that cannot be read leaves an
    // empty palette.
    palette = vl::Palette{};
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes)) {
        error = "cannot read file";
        return false;
    }
    return parsePalette(bytes.data(), bytes.size(), path, palette, error);
}

bool paletteFileType(const std::filesystem::path& path, int& type) {
    const std::string ext = fileExtension(path);
    PaletteFileType t;
    if (ext == ".act") {
        t = PaletteFileType::Act;
    } else if (ext == ".pal") {
        // ".pal" is shared by two formats; choosing JASC means a RIFF file is written only when
        // the caller passes that code itself.
        t = PaletteFileType::JascPal;
    } else if (ext == ".gpl") {
        t = PaletteFileType::Gimp;
    } else if (ext == ".hex" || ext == ".txt") {
        t = PaletteFileType::Hex;
    } else {
        return false;
    }
    type = static_cast<int>(t);
    return true;
}

bool writePalette(const std::filesystem::path& path, const vl::Palette& palette, int type,
                  std::string& error) {
    const std::vector<uint32_t>& colors = palette.colors;
    const size_t n = colors.size();
    const int32_t transparent = palette.transparentIndex;
    std::vector<uint8_t> out;
    switch (static_cast<PaletteFileType>(type)) {
        case PaletteFileType::Act: {
            // 256 RGB triples and the 4-byte trailer; slots beyond the colours stay zero, and the
            // stored count tells readAct to leave them out.
            out.assign(772, 0);
            const size_t count = std::min(n, kMaxColors);
            for (size_t i = 0; i < count; ++i) {
                out[3 * i] = static_cast<uint8_t>(vl::chanR(colors[i]));
                out[3 * i + 1] = static_cast<uint8_t>(vl::chanG(colors[i]));
                out[3 * i + 2] = static_cast<uint8_t>(vl::chanB(colors[i]));
            }
            // An index outside the stored entries is written as "none".
            const uint32_t t = transparent >= 0 && static_cast<size_t>(transparent) < count
                                   ? static_cast<uint32_t>(transparent)
                                   : 0xFFFFu;
            // High byte first, as be16 reads it: 16 colours with entry 3 transparent give 0, 16,
            // 0, 3.
            out[768] = static_cast<uint8_t>(count >> 8);
            out[769] = static_cast<uint8_t>(count);
            out[770] = static_cast<uint8_t>(t >> 8);
            out[771] = static_cast<uint8_t>(t);
            break;
        }
        case PaletteFileType::JascPal: {
            std::string s = "JASC-PAL\r\n0100\r\n" + std::to_string(n) + "\r\n";
            for (uint32_t c : colors) {
                s += formatLine("%u %u %u\r\n", vl::chanR(c), vl::chanG(c), vl::chanB(c));
            }
            out = bytesOf(s);
            break;
        }
        case PaletteFileType::RiffPal: {
            // The count field is 16 bits wide.
            const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, 65535));
            // Appends the low `bytes` bytes of v, least significant first, as RIFF requires.
            auto put = [&out](uint32_t v, int bytes) {
                for (int i = 0; i < bytes; ++i)
                    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            };
            out = bytesOf("RIFF");
            // A RIFF size leaves out the 8 bytes up to and including itself. What follows is 8
            // bytes of "PAL data", the 4-byte chunk size, two 16-bit fields and the entries. Two
            // colours give 24 here, 12 for the chunk and a file of 32 bytes.
            put(4 * count + 16, 4);
            for (char ch : std::string_view("PAL data"))
                out.push_back(static_cast<uint8_t>(ch));
            put(4 * count + 4, 4);
            put(0x0300, 2);
            put(count, 2);
            for (uint32_t i = 0; i < count; ++i) {
                out.push_back(static_cast<uint8_t>(vl::chanR(colors[i])));
                out.push_back(static_cast<uint8_t>(vl::chanG(colors[i])));
                out.push_back(static_cast<uint8_t>(vl::chanB(colors[i])));
                out.push_back(0);
            }
            break;
        }
        case PaletteFileType::Gimp: {
            // The name goes out as UTF-8 whatever the platform's path encoding. A u8string does
            // not convert to std::string, hence the copy by iterators.
            std::u8string stem = path.stem().u8string();
            std::string s = "GIMP Palette\nName: " + std::string(stem.begin(), stem.end()) +
                            "\nColumns: 16\n#\n";
            for (size_t i = 0; i < n; ++i) {
                const uint32_t c = colors[i];
                // The note after the index is for people: readGimp ignores text behind the
                // numbers, so transparency does not come back from this format. The signed
                // comparison keeps a transparentIndex of -1 from matching an entry.
                s += formatLine("%3u %3u %3u\tIndex %zu%s\n", vl::chanR(c), vl::chanG(c),
                                vl::chanB(c), i,
                                static_cast<int64_t>(i) == transparent ? " (transparent)" : "");
            }
            out = bytesOf(s);
            break;
        }
        case PaletteFileType::Hex: {
            std::string s;
            for (uint32_t c : colors) {
                // Six digits with leading zeros, since readHex skips shorter lines: pure blue is
                // "0000ff". Alpha is not written.
                s += formatLine("%02x%02x%02x\n", vl::chanR(c), vl::chanG(c), vl::chanB(c));
            }
            out = bytesOf(s);
            break;
        }
        default:
            error = "unknown palette type";
            return false;
    }
    if (!writeFile(path, out)) {
        error = "cannot write file";
        return false;
    }
    return true;
}

}  // namespace vlio
