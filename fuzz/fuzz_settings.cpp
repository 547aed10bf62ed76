// Any text through the settings and preset reader, as the App applies it.
// The first byte picks the mode (bit 0: preset, else settings file) and the
// values the text is read over (bit 1: every setting away from its start
// value, else the start values); the text follows.
//
// Checks after reading: every value inside the range the reader clamps it
// to, no NaN anywhere, what a mode does not read left as it was, and the
// writer's text of the result, read over other values, giving the same
// settings and the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings_text.h"

namespace {

template <typename T>
bool within(T v, T lo, T hi) {
    return v >= lo && v <= hi;  // false for NaN
}

// Every stored setting inside its range and away from its start value, with
// fixed colours and seed points, so that "unchanged" and "carried over" are
// seen to hold.
SettingsValues unusual() {
    SettingsValues v;
    v.prep.bgMode = 3;
    v.prep.autoKey = false;
    v.prep.keyColor = 0x80123456u;
    v.prep.tolerance = 0.3f;
    v.prep.softness = 0.05f;
    v.prep.edge = 7;
    v.prep.despill = 0.25f;
    v.prep.seeds = {4, 9, 17, 2};
    v.stabilize = 0.1f;
    v.prep.trim = true;
    v.prep.margin = 9;
    v.sizeMode = 3;
    v.sizeValue = 4000;
    v.prep.resize.filter = 2;
    v.prep.resize.linear = true;
    v.prep.resize.sharpen = 0.7f;
    v.prep.resize.lines = 0.4f;
    v.prep.resize.lineContrast = 0.33f;
    v.options.colors = 17;
    v.options.alphaMode = 2;
    v.options.alphaThreshold = 3;
    v.options.alphaSnap = 60;
    v.options.alphaPriority = 0.9f;
    v.options.ditherAlpha = true;
    v.options.transparentFirst = false;
    v.options.reserveTransparent = true;
    v.options.quality = 11;
    v.options.detail = 0.123456789f;
    v.options.balance = -0.75f;
    v.options.smooth = 0.2f;
    v.options.minDistance = 0.1f;
    v.options.fixedColors = {{0x11223344u, 7}, {0xFF0000FFu, -1}};
    v.bits = 5;
    v.options.order = 2;
    v.options.dither = 12;
    v.options.ditherStrength = 0.6f;
    v.options.adaptive = false;
    v.options.serpentine = false;
    v.direct = true;
    v.directPreset = 6;
    v.output.format = 3;
    v.output.bitDepth = 4;
    v.output.pad = 200;
    v.output.key = 0x00ABCDEFu;
    v.view = 6;
    v.background = 5;
    v.grid = false;
    return v;
}

void checkRanges(const SettingsValues& v) {
    FUZZ_CHECK(within<int>(v.prep.bgMode, 0, 3));
    FUZZ_CHECK(within(v.prep.tolerance, 0.0f, 0.5f));
    FUZZ_CHECK(within(v.prep.softness, 0.0f, 0.5f));
    FUZZ_CHECK(within(v.prep.edge, 0, 8));
    FUZZ_CHECK(within(v.prep.despill, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.stabilize, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.prep.margin, 0, 64));
    FUZZ_CHECK(within(v.sizeMode, 0, 3));
    FUZZ_CHECK(within(v.sizeValue, 1, 8192));
    FUZZ_CHECK(within<int>(v.prep.resize.filter, 0, 4));
    FUZZ_CHECK(within(v.prep.resize.sharpen, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.prep.resize.lines, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.prep.resize.lineContrast, 0.0f, 0.5f));
    FUZZ_CHECK(within(v.options.colors, 2, 256));
    FUZZ_CHECK(within<int>(v.options.alphaMode, 0, 2));
    FUZZ_CHECK(within(v.options.alphaThreshold, 1, 255));
    FUZZ_CHECK(within(v.options.alphaSnap, 0, 64));
    FUZZ_CHECK(within(v.options.alphaPriority, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.options.quality, 0, 100));
    FUZZ_CHECK(within(v.options.detail, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.options.balance, -1.0f, 1.0f));
    FUZZ_CHECK(within(v.options.smooth, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.options.minDistance, 0.0f, 0.15f));
    FUZZ_CHECK(within(v.bits, 0, 7));
    FUZZ_CHECK(within<int>(v.options.order, 0, 3));
    FUZZ_CHECK(within<int>(v.options.dither, 0, 12));
    FUZZ_CHECK(within(v.options.ditherStrength, 0.0f, 1.0f));
    FUZZ_CHECK(within(v.directPreset, 1, 7));
    FUZZ_CHECK(within(v.output.format, 0, 3));
    FUZZ_CHECK(within(v.output.bitDepth, 0, 8));
    FUZZ_CHECK(within(v.output.pad, 0, 256));
    FUZZ_CHECK((v.output.key >> 24) == 0);
    FUZZ_CHECK(within(v.view, 0, 6) && v.view != 4);
    FUZZ_CHECK(within(v.background, 0, 5));
    for (const vl::FixedColor& f : v.options.fixedColors)
        FUZZ_CHECK(within(f.index, -1, 255));
}

// Both texts together hold every stored field; %.10g tells every float
// apart (and -0 from 0), so equal texts mean equal settings.
std::string everything(const SettingsValues& v) {
    return settingsText(v, true) + settingsText(v, false);
}

bool sameFixed(const std::vector<vl::FixedColor>& a, const std::vector<vl::FixedColor>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].rgba != b[i].rgba || a[i].index != b[i].index) return false;
    return true;
}

size_t lineCount(const std::string& text) {
    size_t lines = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') ++lines;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool preset = data[0] & 1;
    const bool fromUnusual = data[0] & 2;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const SettingsValues start = fromUnusual ? unusual() : SettingsValues{};
    SettingsValues v = start;
    applySettingsText(text, preset, v);
    checkRanges(v);
    FUZZ_CHECK(v.prep.seeds == start.prep.seeds);
    if (preset) {
        FUZZ_CHECK(v.view == start.view && v.background == start.background &&
                   v.grid == start.grid);
    } else {
        FUZZ_CHECK(sameFixed(v.options.fixedColors, start.options.fixedColors));
    }

    // The writer's text, read over the other start values (with what the
    // mode does not store taken from the result), brings the same settings.
    const std::string written = settingsText(v, preset);
    FUZZ_CHECK(lineCount(written) == (preset ? 44u : 45u));
    SettingsValues other = fromUnusual ? SettingsValues{} : unusual();
    other.prep.seeds = v.prep.seeds;
    if (preset) {
        other.view = v.view;
        other.background = v.background;
        other.grid = v.grid;
    } else {
        other.options.fixedColors = v.options.fixedColors;
    }
    applySettingsText(written, preset, other);
    FUZZ_CHECK(everything(other) == everything(v));
    FUZZ_CHECK(settingsText(other, preset) == written);
    return 0;
}
