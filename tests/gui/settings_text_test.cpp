// The settings and preset text: its exact layout, the reader's rules and
// conversions, the resets, the built-in presets, preset names, the preset
// listing and where the files live.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "io_fixture.h"
#include "settings_fixture.h"
#include "settings_text.h"

namespace {

// The settings file of the start values, line by line.
const char* const kStartSettings[] = {
    "key.mode=1",
    "key.auto=1",
    "key.color=4278255360",
    "key.tolerance=0.1199999973",
    "key.softness=0.1000000015",
    "key.edge=3",
    "key.despill=1",
    "video.stabilize=0.5",
    "trim=0",
    "margin=0",
    "size.mode=0",
    "size.value=128",
    "resize.filter=4",
    "resize.linear=0",
    "resize.sharpen=0",
    "resize.lines=0",
    "resize.lineContrast=0.1199999973",
    "colors=256",
    "alpha.mode=0",
    "alpha.threshold=128",
    "alpha.snap=8",
    "alpha.priority=0.5",
    "alpha.dither=0",
    "transparent.first=1",
    "transparent.reserve=0",
    "quality=80",
    "detail=0.5",
    "balance=0",
    "smooth=0",
    "minDistance=0",
    "bits=0",
    "order=0",
    "dither=1",
    "dither.strength=1",
    "dither.adaptive=1",
    "dither.serpentine=1",
    "direct=0",
    "direct.preset=1",
    "out.format=0",
    "out.bitDepth=0",
    "out.pad=0",
    "out.key=0",
    "view=0",
    "background=0",
    "grid=1",
};

// Splits text at CR LF and drops the line ends. The check on the terminator is non-fatal, so a
// last line without CR LF marks the test as failed and is left out of the returned list.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        // The break is needed because the check above does not leave the function: npos + 2 wraps
        // around to 1, so the next round would start near the beginning again and the loop would
        // never end.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Takes the start values by copy, so the caller's object stays unchanged and can serve several
// reads. Without a third argument the reader works on top of default values.
SettingsValues read(const std::string& text, bool preset, SettingsValues start = {}) {
    applySettingsText(text, preset, start);
    return start;
}

}  // namespace

TEST(SettingsText, StartValuesInTheFileLayout) {
    std::string text = settingsText(SettingsValues{}, false);
    std::string expected;
    for (const char* line : kStartSettings)
        expected += std::string(line) + "\r\n";
    // One comparison of the whole text also fixes the order of the keys, the line end after the
    // last line and the absence of anything extra.
    EXPECT_EQ(text, expected);
}

TEST(SettingsText, FortyFiveKeysRoundTripByteForByte) {
    SettingsValues v = unusualSettings();
    std::string text = settingsText(v, false);
    // One line for each entry of kStartSettings: a new key has to be added to that table and to
    // this count.
    EXPECT_EQ(linesOf(text).size(), 45u);
    SettingsValues back = read(text, false);
    // Comparing the rewritten text covers every stored key at once: a value that lost a digit or
    // was clamped on the way in would come out differently.
    EXPECT_EQ(settingsText(back, false), text);
    EXPECT_EQ(back.options.detail, v.options.detail);  // ten digits bring a float back exactly
    EXPECT_EQ(back.prep.keyColor, v.prep.keyColor);
    // The view 6 and the grid turned off differ from the start values 0 and 1, so these two checks
    // fail if the reader skips the lines.
    EXPECT_EQ(back.view, 6);
    EXPECT_FALSE(back.grid);

    // Ten significant digits of the exact double of a float.
    EXPECT_NE(text.find("\r\nkey.tolerance=0.3000000119\r\n"), std::string::npos);
    // 0.4f is exactly 0.4000000059604..., which rounds to 0.4000000060 at ten digits; the trailing
    // zero is dropped, leaving nine digits in the file.
    EXPECT_NE(text.find("\r\nresize.lines=0.400000006\r\n"), std::string::npos);
    // 2148676694 is 0x80123456, above the largest int32_t (2147483647), so colours have to be
    // written as unsigned numbers.
    EXPECT_NE(text.find("\r\nkey.color=2148676694\r\n"), std::string::npos);
}

TEST(SettingsText, PresetLayoutHasTheHeaderAndTheFixedLine) {
    SettingsValues v;
    std::vector<std::string> lines = linesOf(settingsText(v, true));
    // The header, the 45 settings less view, background and grid, and the fixed line: 1 + 42 + 1 =
    // 44.
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines.front(), "; Vellomar preset");
    // The line is written even when there are no fixed colours, and it comes last, after the
    // numeric keys.
    EXPECT_EQ(lines.back(), "fixed=");
    for (size_t i = 0; i < 42; ++i)
        EXPECT_EQ(lines[i + 1], kStartSettings[i]);

    v.options.fixedColors = {{0x800000FFu, 3}, {0xFF00FF00u, -1}, {0x0Au, 255}};
    lines = linesOf(settingsText(v, true));
    // The text gives red, green, blue, alpha while the number holds red in its lowest byte:
    // 0x800000FF is red FF, green 00, blue 00, alpha 80 and becomes FF000080. Likewise 0x0A is red
    // 0A with all else zero. The slot index follows the "@", with -1 written out.
    EXPECT_EQ(lines.back(), "fixed=FF000080@3;00FF00FF@-1;0A000000@255");

    // A preset stores no view, background or grid; a current view 4 is
    // written as 0 in the settings file.
    v.view = 4;
    EXPECT_EQ(settingsText(v, true).find("view="), std::string::npos);
    EXPECT_NE(settingsText(v, false).find("\r\nview=0\r\n"), std::string::npos);
}

TEST(SettingsText, ReaderConvertsAndClamps) {
    // The check is a function because the cases look at fields of different types; the line
    // doubles as the failure message.
    struct Case {
        std::string line;
        std::function<bool(const SettingsValues&)> check;
    };
    // Integer keys drop the fraction first and clamp second: 16.9 gives 16, -16.9 gives -16 and
    // then 2, and abc reads as 0 and then 2. Colours wrap at 32 bits instead: -1 gives 0xFFFFFFFF
    // and 4294967296, which is 2^32, gives 0. For out.key the top byte is dropped, so 4278190335
    // (0xFF0000FF) leaves 0x000000FF. A view of 4 turns into 0, though 9 clamps to 6. Size matters
    // too: 1e3 clamps to the top of the range, but 1e300 ends at the bottom.
    const Case cases[] = {
        {"colors=1", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"colors=999", [](const SettingsValues& v) { return v.options.colors == 256; }},
        {"colors=16.9", [](const SettingsValues& v) { return v.options.colors == 16; }},
        {"colors=-16.9", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"colors=abc", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"colors=  24xyz", [](const SettingsValues& v) { return v.options.colors == 24; }},
        {"colors=1e3", [](const SettingsValues& v) { return v.options.colors == 256; }},
        {"size.value=0", [](const SettingsValues& v) { return v.sizeValue == 1; }},
        {"minDistance=0.5", [](const SettingsValues& v) { return v.options.minDistance == 0.15f; }},
        {"balance=-3", [](const SettingsValues& v) { return v.options.balance == -1.0f; }},
        {"key.tolerance=0.12", [](const SettingsValues& v) { return v.prep.tolerance == 0.12f; }},
        {"view=4", [](const SettingsValues& v) { return v.view == 0; }},
        {"view=9", [](const SettingsValues& v) { return v.view == 6; }},
        {"key.color=-1", [](const SettingsValues& v) { return v.prep.keyColor == 0xFFFFFFFFu; }},
        {"key.color=4294967296", [](const SettingsValues& v) { return v.prep.keyColor == 0u; }},
        {"out.key=4278190335", [](const SettingsValues& v) { return v.output.key == 0x000000FFu; }},
        {"trim=0.5", [](const SettingsValues& v) { return v.prep.trim; }},
        {"grid=0", [](const SettingsValues& v) { return !v.grid; }},
        {"direct.preset=0", [](const SettingsValues& v) { return v.directPreset == 1; }},
        {"bits=8", [](const SettingsValues& v) { return v.bits == 7; }},
        {"dither=13", [](const SettingsValues& v) { return v.options.dither == 12; }},
        {"alpha.mode=-1", [](const SettingsValues& v) { return v.options.alphaMode == 0; }},
        // Not-a-number and infinities: int and colour keys take the lowest
        // value of their range (colour 0); float keys clamp infinities and
        // keep their value for nan, as does a bool key.
        {"colors=nan", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"colors=inf", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"colors=-inf", [](const SettingsValues& v) { return v.options.colors == 2; }},
        {"size.value=1e300", [](const SettingsValues& v) { return v.sizeValue == 1; }},
        {"key.color=nan", [](const SettingsValues& v) { return v.prep.keyColor == 0u; }},
        {"key.color=inf", [](const SettingsValues& v) { return v.prep.keyColor == 0u; }},
        {"key.color=1e30", [](const SettingsValues& v) { return v.prep.keyColor == 0u; }},
        {"out.key=-inf", [](const SettingsValues& v) { return v.output.key == 0u; }},
        {"key.tolerance=nan", [](const SettingsValues& v) { return v.prep.tolerance == 0.12f; }},
        {"key.tolerance=inf", [](const SettingsValues& v) { return v.prep.tolerance == 0.5f; }},
        {"balance=-inf", [](const SettingsValues& v) { return v.options.balance == -1.0f; }},
        {"detail=1e300", [](const SettingsValues& v) { return v.options.detail == 1.0f; }},
        {"minDistance=nan", [](const SettingsValues& v) { return v.options.minDistance == 0.0f; }},
        {"grid=nan", [](const SettingsValues& v) { return v.grid; }},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh start values, so a line cannot pass on the effect of an
        // earlier one.
        SettingsValues v = read(c.line + "\r\n", false);
        EXPECT_TRUE(c.check(v)) << c.line;
        // Comparisons with a not-a-number are all false, so a clamp built from them can let it
        // through; this runs for every line.
        EXPECT_FALSE(std::isnan(v.prep.tolerance)) << c.line;
    }
}

TEST(SettingsText, LinesThatSetNothing) {
    SettingsValues start;
    // 40 is neither the default 256 nor a number used in the cases, so finding it afterwards shows
    // that the line set nothing.
    start.options.colors = 40;
    struct Case {
        const char* text;
        int32_t colors;
    };
    // These cases also show that a bare LF ends a line as well as CR LF does. Spaces around a key
    // are part of the key, whereas spaces in front of a number are skipped. In "12=13" the first
    // equals sign splits the line and the number stops at the second, which gives 12.
    const Case cases[] = {
        {";colors=8\r\n", 40},          // a comment, even with an equals sign
        {"colors\r\n", 40},             // no equals sign
        {"colors = 16\r\n", 40},        // the key is "colors " with a space
        {" colors=16\r\n", 40},         //
        {"Colors=16\r\n", 40},          // keys are case-sensitive
        {"colors=8\ncolors=32\n", 32},  // the last one wins
        {"colors=8\r\r\n", 8},          // only one CR is removed: "8\r" still reads 8
        {"\r\n\n=5\ncolors=9", 9},      // empty lines, an empty key, no final line end
        {"colors=12=13\r\n", 12},       // the value runs to the end of the line
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text, false, start).options.colors, c.colors) << c.text;
}

TEST(SettingsText, PresetResetsWhereTheSettingsFileKeeps) {
    // Starting far from the defaults makes the two modes tell apart: a kept field shows the
    // unusual value, a reset one the default.
    SettingsValues start = unusualSettings();
    start.options.fixedColors = {{0xFF0000FFu, 1}};
    start.prep.seeds = {5, 6};

    // The settings file: only colors changes; a missing bool key and
    // minDistance and out.key take their constants.
    SettingsValues kept = read("colors=16\r\n", false, start);
    EXPECT_EQ(kept.options.colors, 16);
    EXPECT_EQ(kept.sizeValue, 4000);
    EXPECT_EQ(kept.prep.margin, 9);
    EXPECT_EQ(kept.view, 6);
    EXPECT_EQ(kept.options.fixedColors.size(), 1u);  // no fixed line is read here
    EXPECT_TRUE(kept.prep.autoKey);                  // missing bool: its constant
    EXPECT_FALSE(kept.prep.trim);
    EXPECT_EQ(kept.options.minDistance, 0.0f);
    EXPECT_EQ(kept.output.key, 0u);
    EXPECT_EQ(read("fixed=00FF00FF\r\n", false, start).options.fixedColors.size(), 1u);

    // A preset: everything else from the reset.
    SettingsValues preset = read("colors=16\r\n", true, start);
    SettingsValues expected;
    expected.options.colors = 16;
    expected.prep.seeds = {5, 6};  // carried over
    expected.view = 6;             // not stored in presets: untouched
    expected.background = 5;
    expected.grid = false;
    // The settings layout is used for both, since it includes view, background and grid. It holds
    // neither fixed colours nor seeds, so those need the separate checks below.
    EXPECT_EQ(settingsText(preset, false), settingsText(expected, false));
    EXPECT_TRUE(preset.options.fixedColors.empty());
    EXPECT_EQ(preset.prep.seeds, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(preset.prep.margin, 0);
    EXPECT_EQ(preset.sizeValue, 128);

    // View, background and grid lines in a preset are ignored.
    SettingsValues ignored = read("view=2\r\nbackground=1\r\ngrid=1\r\n", true, start);
    EXPECT_EQ(ignored.view, 6);
    EXPECT_EQ(ignored.background, 5);
    EXPECT_FALSE(ignored.grid);

    // A preset saved with no fixed colours empties them when loaded.
    SettingsValues none;
    EXPECT_TRUE(read(settingsText(none, true), true, start).options.fixedColors.empty());
    // And one with fixed colours brings them back.
    none.options.fixedColors = {{0x11223344u, 7}, {0xFFFFFFFFu, -1}};
    SettingsValues back = read(settingsText(none, true), true, start);
    // Fatal on purpose: the lines below index into the list, which must not happen when it is too
    // short.
    ASSERT_EQ(back.options.fixedColors.size(), 2u);
    EXPECT_EQ(back.options.fixedColors[0].rgba, 0x11223344u);
    EXPECT_EQ(back.options.fixedColors[0].index, 7);
    EXPECT_EQ(back.options.fixedColors[1].index, -1);
}

TEST(SettingsText, FixedLinePieces) {
    // Four pieces give three colours: "zz" is skipped without ending the list, a piece without "@"
    // gets index -1, and 300 is clamped to 255.
    std::vector<vl::FixedColor> f = parseFixedColors("FF000080@3;00FF00FF;zz;0000FFFF@300");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].rgba, 0x800000FFu);
    EXPECT_EQ(f[0].index, 3);
    EXPECT_EQ(f[1].rgba, 0xFF00FF00u);
    EXPECT_EQ(f[1].index, -1);
    EXPECT_EQ(f[2].rgba, 0xFFFF0000u);
    EXPECT_EQ(f[2].index, 255);

    struct Case {
        const char* text;
        size_t count;
        int32_t firstIndex;
    };
    // A colour needs all four fields, so "FF0000" yields nothing. In "F F0000FF" the space ends
    // the first field early, and the fields read F, F0, 00 and FF. Where the count is 0 the index
    // column is not looked at.
    const Case cases[] = {
        {"", 0, 0},
        {";;", 0, 0},
        {"FF0000", 0, 0},        // three fields only
        {"ff0000ff@-7", 1, -1},  // clamped up to "any slot"
        {"ff0000ff@99999999999999999999", 1, 255},
        {"ff0000ff@", 1, -1},    // no index after "@"
        {"ff0000ffx@4", 1, -1},  // "@" must follow the colour
        {"F F0000FF", 1, -1},    // hex fields of up to two digits each
    };
    for (const Case& c : cases) {
        std::vector<vl::FixedColor> got = parseFixedColors(c.text);
        EXPECT_EQ(got.size(), c.count) << c.text;
        // An empty result has no first element to read.
        if (!got.empty()) {
            EXPECT_EQ(got[0].index, c.firstIndex) << c.text;
        }
    }
}

TEST(SettingsText, SettingNumberIsTheNumericPrefixOrTheFallback) {
    // The fallback 7 is for a missing key only: "b=" is present with no number and gives 0. A
    // hexadecimal prefix is read as a number too, so 0x10 is 16.
    SettingsMap m = parseSettingsText("a=12.5x\nb=\nc=  -3\nd=0x10\n");
    EXPECT_EQ(settingNumber(m, "a", 7), 12.5);
    EXPECT_EQ(settingNumber(m, "b", 7), 0.0);
    EXPECT_EQ(settingNumber(m, "c", 7), -3.0);
    EXPECT_EQ(settingNumber(m, "d", 7), 16.0);
    EXPECT_EQ(settingNumber(m, "missing", 7), 7.0);
}

TEST(BuiltinPresets, EachRowAndTheCommonReset) {
    SettingsValues start = unusualSettings();
    start.options.fixedColors = {{0xFF0000FFu, 2}};
    start.prep.seeds = {1, 1};
    start.sizeMode = 0;
    // 300 differs from the 128 that the sprite rows set, so the table below can tell a kept size
    // from a replaced one.
    start.sizeValue = 300;

    // n <= 0 changes nothing.
    for (int n : {0, -3}) {
        SettingsValues v = start;
        applyBuiltinPreset(n, v);
        // The preset layout is compared because it includes the fixed colours, which the settings
        // layout lacks.
        EXPECT_EQ(settingsText(v, true), settingsText(start, true)) << n;
    }

    // The common reset of every row: fixed colours, seeds, output, the
    // stabiliser and the view settings stay.
    for (int n = 1; n <= 9; ++n) {
        SettingsValues v = start;
        applyBuiltinPreset(n, v);
        EXPECT_EQ(v.options.fixedColors.size(), 1u) << n;
        EXPECT_EQ(v.prep.seeds, start.prep.seeds) << n;
        EXPECT_EQ(v.prep.bgMode, 1) << n;
        EXPECT_EQ(v.prep.margin, 1) << n;
        EXPECT_EQ(v.bits, 0) << n;
        EXPECT_EQ(v.output.pad, 200) << n;
        EXPECT_EQ(v.stabilize, 0.1f) << n;
        EXPECT_EQ(v.view, 6) << n;
        EXPECT_EQ(v.options.quality, 80) << n;
        EXPECT_EQ(v.direct, n == 6 || n == 7) << n;
    }

    struct Row {
        int n;
        int32_t colors;
        uint8_t alphaMode, dither;
        float ditherStrength, lines;
        bool trim;
        int32_t sizeMode, sizeValue, directPreset;
    };
    // Rows 2 to 5 turn trim on and move the size to mode 1 with value 128; the others leave mode 0
    // and value 300 from the start. Rows 6 and 7, the two with direct on, expect direct presets 1
    // and 4.
    const Row rows[] = {
        {1, 256, 0, 1, 1.0f, 0.0f, false, 0, 300, 6}, {2, 16, 1, 0, 1.0f, 0.4f, true, 1, 128, 6},
        {3, 32, 1, 0, 1.0f, 0.4f, true, 1, 128, 6},   {4, 256, 0, 0, 1.0f, 0.3f, true, 1, 128, 6},
        {5, 16, 1, 10, 0.8f, 0.4f, true, 1, 128, 6},  {6, 256, 0, 1, 1.0f, 0.0f, false, 0, 300, 1},
        {7, 256, 0, 1, 1.0f, 0.0f, false, 0, 300, 4}, {9, 256, 0, 1, 1.0f, 0.0f, false, 0, 300, 6},
    };
    for (const Row& r : rows) {
        SettingsValues v = start;
        applyBuiltinPreset(r.n, v);
        EXPECT_EQ(v.options.colors, r.colors) << r.n;
        EXPECT_EQ(v.options.alphaMode, r.alphaMode) << r.n;
        EXPECT_EQ(v.options.dither, r.dither) << r.n;
        EXPECT_EQ(v.options.ditherStrength, r.ditherStrength) << r.n;
        EXPECT_EQ(v.prep.resize.lines, r.lines) << r.n;
        EXPECT_EQ(v.prep.trim, r.trim) << r.n;
        EXPECT_EQ(v.sizeMode, r.sizeMode) << r.n;
        EXPECT_EQ(v.sizeValue, r.sizeValue) << r.n;
        EXPECT_EQ(v.directPreset, r.directPreset) << r.n;
    }

    // The size value of a sprite row stays when the size mode already was 1.
    SettingsValues height = start;
    height.sizeMode = 1;
    height.sizeValue = 64;
    applyBuiltinPreset(2, height);
    EXPECT_EQ(height.sizeValue, 64);
    // The object still holds 64 from the step above. Coming from mode 2 the preset changes the
    // mode to 1, so this time the value is replaced by 128.
    height.sizeMode = 2;
    applyBuiltinPreset(2, height);
    EXPECT_EQ(height.sizeValue, 128);
}

TEST(PresetNames, Sanitising) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Dots and spaces are stripped from both ends, while those inside a name stay. Forbidden and
    // control characters each become one underscore, so "../escape" loses its dots and keeps
    // "_escape". The Japanese name guards the bytes from 0x80 up: they are negative where char is
    // signed, and a plain "below 0x20" test would take them for control characters.
    const Case cases[] = {
        {"  a:b.  ", "a_b"},
        {"...", ""},
        {"   ", ""},
        {"", ""},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there", "tab_here"},
        {"x. . ", "x"},
        {" .x", "x"},
        {"../escape", "_escape"},  // never the hidden .._escape.ini
        {".hidden", "hidden"},
        {". . a", "a"},
        {"スプライト 16色", "スプライト 16色"},
        {"a..b", "a..b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizePresetName(c.in), c.out) << c.in;
}

// TEST_F needs a fixture class named like the suite; the scratch folder's dir and at() come from
// the base.
class PresetFolder : public iotest::ScratchDir {};

TEST_F(PresetFolder, ListsIniFilesInByteOrder) {
    iotest::spit(at("b.ini"), std::string("x"));
    iotest::spit(at("X.INI"), std::string("x"));
    iotest::spit(at("a.Ini"), std::string("x"));
    iotest::spit(at("note.txt"), std::string("x"));
    iotest::spit(at("\xE3\x81\x82.ini"), std::string("x"));
    // A folder whose name ends in .ini must not be listed, but the link to a regular file must be,
    // so the file type has to be judged after following links.
    std::filesystem::create_directory(at("y.ini"));
    std::filesystem::create_symlink(at("b.ini"), at("link.ini"));
    // Byte order puts X (0x58) before a (0x61), and the UTF-8 name starting with 0xE3 last, which
    // holds only if bytes compare as unsigned. The extension matches in any case and is cut off.
    EXPECT_EQ(listPresetNames(dir),
              (std::vector<std::string>{"X", "a", "b", "link", "\xE3\x81\x82"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(listPresetNames(at("missing")).empty());
}

TEST_F(PresetFolder, SettingsLiveBesideAWritableProgramElseInTheUserConfig) {
    // The values are copied because a later setenv may invalidate what getenv returned. After that
    // the pointer serves only to tell whether the variable was set at all.
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";

    EXPECT_EQ(settingsFolder(dir), dir);

    std::filesystem::path readOnly = at("ro");
    std::filesystem::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    bool enforced = ::access(readOnly.c_str(), W_OK) != 0;  // not when running as root
    ::setenv("XDG_CONFIG_HOME", at("xdg").c_str(), 1);
    ::setenv("HOME", at("home").c_str(), 1);
    // Root may write despite mode 0555, so the read-only folder would count as writable there and
    // this check is left out.
    if (enforced) {
        EXPECT_EQ(settingsFolder(readOnly), at("xdg") / "vellomar");
    }
    // A folder that is absent, like the empty path below, cannot take the file, so the user's
    // configuration folder is chosen; this holds for root as well.
    EXPECT_EQ(settingsFolder(at("absent")), at("xdg") / "vellomar");
    EXPECT_EQ(settingsFolder({}), at("xdg") / "vellomar");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
    // With the relative value ignored, the result falls back to .config under HOME, the same place
    // as when the variable is unset.
    EXPECT_EQ(settingsFolder(at("absent")), at("home") / ".config" / "vellomar");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settingsFolder(at("absent")), at("home") / ".config" / "vellomar");

    // The environment belongs to the whole process, so later tests would see the changed values. A
    // variable that was unset is removed again, not set to an empty string.
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    ::chmod(readOnly.c_str(), 0755);
}
