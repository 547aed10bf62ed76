// The settings and preset text: one table of keys walked by the writer and
// by the reader, so both always agree on order, kinds and ranges.
#include "settings_text.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

#include "file_util.h"
#include "job.h"

namespace {

// Walks the 42 settings every file stores, in file order. `visit` offers
// integer(key, member, lo, hi), boolean(key, member, missing),
// real(key, member, lo, hi, missing or nullopt) and colour(key, member,
// missing or nullopt, clearAlpha).
template <typename Values, typename Visitor>
void visitSettings(Values& v, Visitor& visit) {
    // The key strings are the file format: renaming one makes existing files lose that setting.
    // Ranges are enforced on reading alone, so they should agree with the limits the panels use,
    // or a value set there would come back changed.
    visit.integer("key.mode", v.prep.bgMode, 0, 3);
    visit.boolean("key.auto", v.prep.autoKey, true);
    visit.colour("key.color", v.prep.keyColor, std::nullopt, false);
    visit.real("key.tolerance", v.prep.tolerance, 0.0f, 0.5f, std::nullopt);
    visit.real("key.softness", v.prep.softness, 0.0f, 0.5f, std::nullopt);
    visit.integer("key.edge", v.prep.edge, 0, 8);
    visit.real("key.despill", v.prep.despill, 0.0f, 1.0f, std::nullopt);
    visit.real("video.stabilize", v.stabilize, 0.0f, 1.0f, std::nullopt);
    visit.boolean("trim", v.prep.trim, false);
    visit.integer("margin", v.prep.margin, 0, 64);
    visit.integer("size.mode", v.sizeMode, 0, 3);
    visit.integer("size.value", v.sizeValue, 1, 8192);
    visit.integer("resize.filter", v.prep.resize.filter, 0, 4);
    visit.boolean("resize.linear", v.prep.resize.linear, false);
    visit.real("resize.sharpen", v.prep.resize.sharpen, 0.0f, 1.0f, std::nullopt);
    visit.real("resize.lines", v.prep.resize.lines, 0.0f, 1.0f, std::nullopt);
    visit.real("resize.lineContrast", v.prep.resize.lineContrast, 0.0f, 0.5f, std::nullopt);
    visit.integer("colors", v.options.colors, 2, 256);
    visit.integer("alpha.mode", v.options.alphaMode, 0, 2);
    visit.integer("alpha.threshold", v.options.alphaThreshold, 1, 255);
    visit.integer("alpha.snap", v.options.alphaSnap, 0, 64);
    visit.real("alpha.priority", v.options.alphaPriority, 0.0f, 1.0f, std::nullopt);
    visit.boolean("alpha.dither", v.options.ditherAlpha, false);
    visit.boolean("transparent.first", v.options.transparentFirst, true);
    visit.boolean("transparent.reserve", v.options.reserveTransparent, false);
    visit.integer("quality", v.options.quality, 0, 100);
    visit.real("detail", v.options.detail, 0.0f, 1.0f, std::nullopt);
    visit.real("balance", v.options.balance, -1.0f, 1.0f, std::nullopt);
    visit.real("smooth", v.options.smooth, 0.0f, 1.0f, std::nullopt);
    // The 0.0 makes a file without this key read as 0 instead of keeping the current value, unlike
    // the neighbouring real settings.
    visit.real("minDistance", v.options.minDistance, 0.0f, 0.15f, 0.0);
    visit.integer("bits", v.bits, 0, 7);
    visit.integer("order", v.options.order, 0, 3);
    visit.integer("dither", v.options.dither, 0, 12);
    visit.real("dither.strength", v.options.ditherStrength, 0.0f, 1.0f, std::nullopt);
    visit.boolean("dither.adaptive", v.options.adaptive, true);
    visit.boolean("dither.serpentine", v.options.serpentine, true);
    visit.boolean("direct", v.direct, false);
    visit.integer("direct.preset", v.directPreset, 1, 7);
    visit.integer("out.format", v.output.format, 0, 3);
    visit.integer("out.bitDepth", v.output.bitDepth, 0, 8);
    visit.integer("out.pad", v.output.pad, 0, 256);
    // The last argument clears the top byte on reading, so an alpha value in the file has no
    // effect on this key.
    visit.colour("out.key", v.output.key, 0.0, true);
}

void appendLine(std::string& text, const std::string& line) {
    text += line;
    text += "\r\n";
}

std::string numberText(double value) {
    char buffer[64];
    // Ten significant digits are enough to bring a float back unchanged and to write any 32-bit
    // colour exactly, as 4294967295 has ten digits. 0.4f comes out as 0.400000006.
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Has the same four methods as Reader so that visitSettings can drive either. The range and
// missing-value arguments are ignored here: values are written as they stand and limited when read
// back.
struct Writer {
    std::string text;
    void line(const char* key, double value) {
        text += key;
        text += '=';
        text += numberText(value);
        text += "\r\n";
    }
    template <typename T>
    void integer(const char* key, const T& member, int, int) {
        line(key, double(member));
    }
    void boolean(const char* key, const bool& member, bool) { line(key, member ? 1.0 : 0.0); }
    void real(const char* key, const float& member, float, float, std::optional<double>) {
        line(key, double(member));
    }
    void colour(const char* key, const uint32_t& member, std::optional<double>, bool) {
        // A double holds every 32-bit integer exactly, so colours pass through the shared number
        // path without loss.
        line(key, double(member));
    }
};

// An int key: truncated toward zero; not a number, or outside the signed
// 32-bit range, reads as the range's lowest value.
int32_t readInteger(double d, int32_t lo, int32_t hi) {
    double t = std::trunc(d);
    // Written as a negated range test because comparisons with nan are false, which sends nan down
    // this branch too. It must come before the cast, which is undefined for a number that int32_t
    // cannot hold.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return lo;
    // For the range 2..256, 300.9 is cut to 300 and then limited to 256.
    return std::clamp(int32_t(t), lo, hi);
}

// A colour key: truncated toward zero to 64 bits, its low 32 bits kept;
// not a number or outside the 64-bit range gives 0.
uint32_t readColour(double d) {
    double t = std::trunc(d);
    // The upper bound is strict because 2^63 itself is a double but does not fit in int64_t.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    // Going through the signed type gives negative numbers their two's complement bits: -1 becomes
    // 0xFFFFFFFF, while 4294967296 keeps only zero bits.
    return uint32_t(uint64_t(int64_t(t)));
}

// Holds the map by reference, so the map must outlive the reader. Where no constant is given, the
// member's present value is the fallback, so whatever reset is wanted has to happen before the
// walk.
struct Reader {
    const SettingsMap& map;
    template <typename T>
    void integer(const char* key, T& member, int lo, int hi) {
        // The fallback goes through the same clamp, so a missing key also brings an out-of-range
        // member back into its range.
        double d = settingNumber(map, key, double(member));
        member = T(readInteger(d, lo, hi));
    }
    void boolean(const char* key, bool& member, bool missing) {
        // A missing flag takes the constant from the table, not the member's present value. Any
        // number other than zero counts as true, 0.5 included.
        double d = settingNumber(map, key, missing ? 1.0 : 0.0);
        member = std::isnan(d) ? missing : d != 0.0;
    }
    void real(const char* key, float& member, float lo, float hi, std::optional<double> missing) {
        // Tests whether a constant was given, not its value, so a given 0.0 is used as the
        // fallback.
        double fallback = missing ? *missing : double(member);
        double d = settingNumber(map, key, fallback);
        if (std::isnan(d)) d = fallback;  // treated as missing
        // Clamping before the rounding to single precision gives the same
        // value and keeps huge numbers out of the conversion.
        member = float(vl::clampd(d, double(lo), double(hi)));
    }
    void colour(const char* key, uint32_t& member, std::optional<double> missing, bool clearAlpha) {
        double d = settingNumber(map, key, missing ? *missing : double(member));
        member = readColour(d);
        if (clearAlpha) member &= 0x00FFFFFFu;
    }
};

bool writableFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Creating a file in a folder needs both write and search permission, hence both flags. The
    // error_code overload turns a failed lookup into false instead of an exception.
    return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

bool readTextFile(const std::filesystem::path& path, std::string& text, std::string& error) {
    error.clear();
    try {
        std::vector<uint8_t> bytes;
        const vlio::ReadStatus status = vlio::readFileLimited(path, bytes, vlio::kTextFileLimit);
        if (status == vlio::ReadStatus::TooLarge) {
            // The shift by 20 turns the byte limit into whole megabytes for the message.
            error = "ファイルが大きすぎます（" + std::to_string(vlio::kTextFileLimit >> 20) +
                    " MB まで）";
            return false;
        }
        // Leaves error empty on purpose: that is how a caller tells an unreadable or missing file
        // from one that was refused with a message.
        if (status != vlio::ReadStatus::Ok) return false;
        text.assign(bytes.begin(), bytes.end());
        return true;
    } catch (...) {
        error = failureText();
        return false;
    }
}

std::string settingsText(const SettingsValues& values, bool preset) {
    Writer w;
    // The leading semicolon makes parseSettingsText skip this line, so it is a label and not a
    // check.
    if (preset) appendLine(w.text, "; Vellomar preset");
    visitSettings(values, w);
    if (preset) {
        std::string fixed = "fixed=";
        for (size_t i = 0; i < values.options.fixedColors.size(); ++i) {
            const vl::FixedColor& f = values.options.fixedColors[i];
            // Large enough for the longest item: a separator, eight hex digits, "@", an
            // 11-character int and the terminator make 22 bytes. A first item looks like
            // FF0000FF@3, later ones like ;00FF00FF@-1.
            char item[32];
            std::snprintf(item, sizeof item, "%s%02X%02X%02X%02X@%d", i ? ";" : "",
                          unsigned(vl::chanR(f.rgba)), unsigned(vl::chanG(f.rgba)),
                          unsigned(vl::chanB(f.rgba)), unsigned(vl::chanA(f.rgba)), int(f.index));
            fixed += item;
        }
        appendLine(w.text, fixed);
    } else {
        // View 4 is stored as 0, and applySettingsText makes the same replacement when reading, so
        // a session does not start in that view.
        w.line("view", values.view == 4 ? 0.0 : double(values.view));
        w.line("background", double(values.background));
        w.line("grid", values.grid ? 1.0 : 0.0);
    }
    return w.text;
}

SettingsMap parseSettingsText(const std::string& text) {
    SettingsMap map;
    size_t start = 0;
    // The final line needs no LF: end becomes text.size() and start moves one past it, which ends
    // the loop. For "a=1", end is 3 and start becomes 4.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splitting at the first "=" leaves later ones in the value: "a=b=c" gives key "a" and
        // value "b=c". Assignment through the index lets a repeated key replace the earlier value.
        map[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return map;
}

double settingNumber(const SettingsMap& map, const std::string& key, double fallback) {
    auto it = map.find(key);
    if (it == map.end()) return fallback;
    // A key that is present without a number gives 0 here, not the fallback: "margin=" reads as 0,
    // while a text with no margin line keeps the old margin.
    return std::strtod(it->second.c_str(), nullptr);
}

void presetReset(SettingsValues& values) {
    // Seeds are not among the stored settings. They are moved aside because the assignment of
    // startPrep() replaces the whole record, and put back after it.
    std::vector<int32_t> seeds = std::move(values.prep.seeds);
    values.options = vl::Options{};
    values.prep = SettingsValues::startPrep();
    values.prep.seeds = std::move(seeds);
    values.output = vlio::OutputSettings{};
    // These constants repeat the member defaults in SettingsValues; a change to one has to be made
    // in both places.
    values.sizeMode = 0;
    values.sizeValue = 128;
    values.bits = 0;
    values.direct = false;
    values.directPreset = 1;
    values.stabilize = 0.5f;
}

std::vector<vl::FixedColor> parseFixedColors(const std::string& text) {
    std::vector<vl::FixedColor> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        start = end + 1;
        unsigned r = 0, g = 0, b = 0, a = 0;
        int used = 0;
        // %n does not count towards the result, so a full match returns 4. For "FF0000FF@3" used
        // becomes 8, the position of the "@".
        if (std::sscanf(piece.c_str(), "%2x%2x%2x%2x%n", &r, &g, &b, &a, &used) < 4) continue;
        vl::FixedColor f;
        f.rgba = vl::packRgba(r, g, b, a);
        if (size_t(used) < piece.size() && piece[size_t(used)] == '@') {
            // A decimal index as %d reads it; parsed wide and clamped so a
            // huge number cannot overflow.
            const char* digits = piece.c_str() + used + 1;
            char* after = nullptr;
            long long index = std::strtoll(digits, &after, 10);
            // With no digits after the "@", index keeps its default; "@999" is limited to 255.
            if (after != digits) f.index = int32_t(std::clamp(index, -1LL, 255LL));
        }
        out.push_back(f);
    }
    return out;
}

void applySettingsText(const std::string& text, bool preset, SettingsValues& values) {
    SettingsMap map = parseSettingsText(text);
    if (preset) {
        // Must precede the walk below, where most missing keys fall back to the member's present
        // value. Without it, a preset lacking a key would inherit whatever was set before.
        presetReset(values);
        auto fixed = map.find("fixed");
        values.options.fixedColors = parseFixedColors(fixed == map.end() ? "" : fixed->second);
    }
    Reader r{map};
    visitSettings(values, r);
    if (!preset) {
        r.integer("view", values.view, 0, 6);
        // The clamp to 0..6 lets 4 through, so it is replaced afterwards.
        if (values.view == 4) values.view = 0;
        r.integer("background", values.background, 0, 5);
        r.boolean("grid", values.grid, true);
    }
}

void applyBuiltinPreset(int n, SettingsValues& v) {
    if (n <= 0) return;
    // Saved before the reset sets sizeMode to 0, because spriteSize needs to know what sizeValue
    // meant until now.
    const int32_t sizeModeBefore = v.sizeMode;
    // Unlike presetReset, a built-in preset keeps the fixed colours as well as the seeds, and
    // leaves the output settings and the stabiliser alone.
    std::vector<vl::FixedColor> fixed = std::move(v.options.fixedColors);
    std::vector<int32_t> seeds = std::move(v.prep.seeds);
    v.options = vl::Options{};
    v.options.fixedColors = std::move(fixed);
    v.prep = SettingsValues::startPrep();
    v.prep.seeds = std::move(seeds);
    v.prep.margin = 1;
    v.sizeMode = 0;
    v.direct = false;
    v.bits = 0;

    auto spriteSize = [&] {
        // The old number is kept only if it already was a target height: mode 1 with 96 stays 96,
        // while mode 3 with 50 (percent) becomes a height of 128.
        if (sizeModeBefore != 1) v.sizeValue = 128;
        v.sizeMode = 1;
        v.prep.trim = true;
    };
    // The case numbers are the rows of the built-in preset list in the settings panel, so both
    // must change together.
    switch (n) {
        case 2:
        case 3:
            v.options.colors = n == 2 ? 16 : 32;
            v.options.alphaMode = 1;
            v.options.dither = 0;
            v.prep.resize.lines = 0.4f;
            spriteSize();
            break;
        case 4:
            v.options.colors = 256;
            v.options.alphaMode = 0;
            v.options.dither = 0;
            v.prep.resize.lines = 0.3f;
            spriteSize();
            break;
        case 5:
            v.options.colors = 16;
            v.options.alphaMode = 1;
            v.prep.resize.lines = 0.4f;
            v.options.dither = 10;
            v.options.ditherStrength = 0.8f;
            spriteSize();
            break;
        case 6:
            v.direct = true;
            v.directPreset = 1;
            break;
        case 7:
            v.direct = true;
            v.directPreset = 4;
            break;
        default:  // 1, and anything above 7: the reset alone
            break;
    }
}

std::string sanitizePresetName(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        // Plain char may be signed, and the bytes of UTF-8 text from 0x80 up would then be
        // negative and pass for control codes.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            c = '_';
    }
    // Runs after the replacement, so "../x" has become ".._x" by now; the leading trim below then
    // gives "_x". A name of nothing but spaces and full stops ends up empty here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    // A leading full stop would make a hidden file ("../x" as ".._x.ini").
    size_t lead = s.find_first_not_of(" .");
    return lead == std::string::npos ? std::string() : s.substr(lead);
}

std::vector<std::string> listPresetNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return names;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // keep the names found so far
        // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
        // listing.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (vlio::fileExtension(it->path()) != ".ini") continue;
        // stem() removes the last extension only: "a.b.ini" is listed as "a.b".
        names.push_back(it->path().stem().string());
    }
    // Directory iteration has no defined order, so the sort is what keeps the list stable between
    // calls.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path settingsFolder(const std::filesystem::path& executableFolder) {
    if (writableFolder(executableFolder)) return executableFolder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored and the search goes on to HOME, so the folder does not depend on
    // the current directory.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "vellomar";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "vellomar";
    // The last resort when neither variable helps: the folder is returned although the test above
    // found it not writable, so a caller cannot take the result as proof that saving will work.
    return executableFolder;
}
