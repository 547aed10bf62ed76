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
#include "settings_fixture.h"
#include "settings_text.h"

namespace {

template <typename T>
bool within(T v, T lo, T hi) {
    return v >= lo && v <= hi;  // false for NaN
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

    const SettingsValues start = fromUnusual ? unusualSettings() : SettingsValues{};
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
    SettingsValues other = fromUnusual ? SettingsValues{} : unusualSettings();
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
