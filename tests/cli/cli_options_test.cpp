// Command line of vellomar-cli: the value parsers and the option loop called
// directly, and the texts and exit codes of the program run as a process.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_driver.h"
#include "cli_options.h"
#include "methods.h"

namespace {

using vl::cli::CliExit;
using vl::cli::CliSettings;

// Parses `args` (the program name is added); returns the exit code the loop
// ended with, or -1 when it handed the settings on.
int parse(const std::vector<std::string>& args, CliSettings& s) {
    // The loop expects the program name in slot 0, as in main. The other entries point into the
    // strings of args, which outlive the call.
    std::vector<const char*> argv{"vellomar-cli"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    try {
        vl::cli::parseArguments(int(argv.size()), argv.data(), s);
    } catch (const CliExit& e) {
        return e.code;
    }
    // No exit code expected in these tests is negative, so -1 cannot be mistaken for one.
    return -1;
}

// For command lines that must be accepted. EXPECT is used because ASSERT cannot return from a
// function with a result; after an early exit the test is marked failed and the settings filled so
// far are returned.
CliSettings parsed(const std::vector<std::string>& args) {
    CliSettings s;
    EXPECT_EQ(parse(args, s), -1);
    return s;
}

// Stands directly before the first usage line when the program prints help. The --version output
// has no trailing dash and is spelled out in its own cases.
const std::string kHeader = "Vellomar CLI 1.2.0 - ";

// The usage text, line by line.
const char* const kUsageLines[] = {
    "減色ツール（--version でバージョン表示）",
    "",
    "使い方: vellomar-cli [オプション] 入力画像...",
    "",
    " 前処理（スプライト用。指定した順ではなく 背景除去→縮小→トリミング の順に実行）",
    "      --bg <mode>           背景除去: auto | chroma（グリーンバック等）| flood（白背景等）| "
    "none",
    "      --bg-color <#rrggbb>  キー色（既定: 画像の外周から自動検出）",
    "      --bg-tol <0-100>      背景とみなす許容値（既定 24）",
    "      --bg-soft <0-100>     境界のぼかし幅（既定 20）",
    "      --bg-edge <px>        半透明にしてよい境界の幅（クロマキー, 既定 3）",
    "      --bg-lines <px>       背景に描かれた細いグレーの線（スピード線など）も消す: "
    "線の太さの上限",
    "      --despill <0-100>     縁のキー色かぶり除去（既定 100）",
    "      --bg-seed <x,y>       白背景などで囲まれた隙間も背景として消す起点（複数可, "
    "元画像の座標）",
    "      --height <px> / --width <px> / --scale <%>   縮小（縦横比は維持）",
    "      --filter <name>       lanczos（既定）| mitchell | box（面積平均）| bilinear | nearest",
    "      --linear-resize       リニア光で縮小（既定は sRGB: 細い線が痩せにくい）",
    "      --sharpen <0-100>     縮小後のシャープ（既定 0）",
    "      --lines <0-100>       線画を残す縮小: 輪郭線を1pxの線として残す強さ（既定 0）",
    "      --line-contrast <0-100>  線とみなす暗さの差（既定 12）",
    "      --trim <px>           透明な余白を切り詰め、周囲に px "
    "の余白を付ける（縮小サイズはキャラ本体に対して）",
    "      --save-prep <path>    前処理後の画像（RGBA PNG）も保存",
    "",
    " 減色",
    "  -c, --colors <n>          色数 1-256（透明色を含む, 既定 256）",
    "  -d, --dither <name>       none | fs | jjn | stucki | burkes | sierra | sierra2 | sierralite "
    "|",
    "                            atkinson | bayer2 | bayer4 | bayer8 | bluenoise   (既定 fs)",
    "  -s, --strength <0-100>    ディザ強度（既定 100）",
    "      --no-adaptive         適応ディザ（輪郭・ベタ塗りの保護）を切る",
    "      --no-serpentine       誤差拡散を常に左→右で走査",
    "      --dither-alpha        アルファもディザ",
    "  -a, --alpha <mode>        full（RGBAパレット, 既定）| binary（抜き色）| ignore",
    "      --alpha-threshold <n> binary 時のしきい値（既定 128）",
    "      --alpha-snap <n>      full 時、0/255 からこの差以内のアルファを完全透明/不透明に（既定 "
    "8）",
    "      --transparent-last    透明色を最後のインデックスに",
    "      --reserve-transparent 透明ピクセルが無くても透明色を確保",
    "  -q, --quality <0-100>     画質（既定 80）",
    "      --detail <0-100>      小さな色の保護: 大きな色ずれを強く嫌う（既定 50）",
    "      --balance <-100..100> -100 明度優先 … 0 標準 … 100 色相優先",
    "      --alpha-priority <0-100>  アルファ差の重み（既定 50）",
    "      --smooth <0-100>      平坦部・グラデーション優先度（既定 0）",
    "      --min-distance <0-15> パレットの色どうしの最小色差（ΔE×100）: 近い色をまとめる（既定 "
    "0）",
    "      --importance <mask>   重要領域マスク画像（白いほど重視, 前処理後の画像と同サイズ）",
    "      --palette-bits <fmt>  rgb565 | rgb555 | rgba5551 | rgba4444 | rgb444 | rgb333 | rgb222 "
    "| R,G,B,A",
    "      --fix <#rrggbb[aa][@i]>  固定色（複数可, @i でインデックス指定）",
    "      --order <name>        luma（既定）| freq | hue | none",
    "      --shared              全入力で共通パレット（アニメーションのコマ等）",
    "      --palette <file>      既存パレット(.act/.pal/.gpl/.hex/画像)で減色（生成しない）",
    "      --direct <fmt>        パレットを作らずビット深度だけ削減（rgb565 等）、RGBA PNG 出力",
    "",
    " 出力",
    "  -o, --output <path>       出力ファイル（入力1枚時）または出力フォルダ",
    "      --format <name>       png（インデックス, 既定）| bmp | tga | rgba（32bit PNG）",
    "      --bit-depth <n>       インデックスのビット深度を固定（1/2/4/8）",
    "      --pad-palette <n>     パレットを n 色分まで埋めて保存",
    "      --transparent-rgb <#rrggbb>  透明インデックスに書く色（BMP 等の抜き色）",
    "      --save-palette <file> パレット書き出し（.act / .pal / .gpl / .hex）",
    "      --suffix <str>        フォルダ出力時のファイル名接尾辞（既定 _q）",
    "      --metrics             PSNR / ΔE を表示",
    "      --print-palette       パレットを表示",
    "  -v, --verbose             処理時間を表示",
};

// Ends every line with a newline, the last one included, so the comparison also fixes how the text
// ends.
std::string expectedUsage() {
    std::string text;
    for (const char* line : kUsageLines)
        text += std::string(line) + "\n";
    return text;
}

TEST(CliHelp, UsageTextIsExact) {
    // Neighbouring string literals join when a comma is missing, and some entries are split over
    // two literals on purpose. The count exposes two entries fused by accident before the texts
    // are compared.
    ASSERT_EQ(std::size(kUsageLines), 60u);
    EXPECT_EQ(vl::cli::usageText(), expectedUsage());
}

// Runs the real program, since which stream is used and which code is returned only show from
// outside. Asking for help exits with 0, while a missing input prints the same text but exits with
// 1.
TEST(CliHelp, HelpVersionAndNoInput) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // The program puts its header before the usage text, which usageText itself does not contain.
    const std::string help = kHeader + expectedUsage();
    const Case cases[] = {
        {{"--help"}, 0, help},
        {{"-h", "--bogus"}, 0, help},  // later arguments are never looked at
        {{}, 1, help},
        {{"-c", "16"}, 1, help},  // options but no input
        {{"--version"}, 0, "Vellomar CLI 1.2.0\n"},
        {{"--version", "--bogus"}, 0, "Vellomar CLI 1.2.0\n"},
    };
    for (const Case& c : cases) {
        clitest::Outcome r = clitest::runProgram(c.args);
        EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        // Usage goes to standard output even when the exit code is 1, so standard error has to
        // stay empty in every case.
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    }
}

// Arguments are judged from left to right and the first bad one ends the run: --bogus wins over a
// later --version. With missing.png before -x, the message is about the option and not about the
// file, so inputs are not opened while options are still being read.
TEST(CliHelp, OptionErrorsExitWithTwoBeforeAnyFileIsRead) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Covers an option at the end without its value, unknown options including a lone dash, and
    // malformed values. Dither and format names are case-sensitive, and a bit format list needs
    // more than two numbers.
    const Case cases[] = {
        {{"-c"}, "-c には値が必要です\n"},
        {{"in.png", "--colors"}, "--colors には値が必要です\n"},
        {{"in.png", "--save-prep"}, "--save-prep には値が必要です\n"},
        {{"--bogus", "--version"}, "不明なオプション: --bogus\n"},
        {{"-"}, "不明なオプション: -\n"},
        {{"missing.png", "-x"}, "不明なオプション: -x\n"},
        {{"--bg-color", "#12345"}, "色の形式が不正: #12345\n"},
        {{"--fix", "red"}, "色の形式が不正: red\n"},
        {{"--transparent-rgb", "ff00ff0"}, "色の形式が不正: ff00ff0\n"},
        {{"--bg-seed", "10"}, "座標の形式が不正: 10\n"},
        {{"--bg-seed", "10;20"}, "座標の形式が不正: 10;20\n"},
        {{"-d", "FS"}, "不明なディザ: FS\n"},
        {{"--palette-bits", "RGB565"}, "不明な形式: RGB565\n"},
        {{"--palette-bits", "3,3"}, "不明な形式: 3,3\n"},
    };
    for (const Case& c : cases) {
        clitest::Outcome r = clitest::runProgram(c.args);
        EXPECT_EQ(r.code, 2) << testing::PrintToString(c.args);
        // Unlike a missing input, a bad option prints no usage text, only the one-line message on
        // standard error.
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

// Colours are packed with red in the lowest byte and alpha in the highest, so 11223344 becomes
// 0x44332211. Six digits imply an alpha of 255, which turns ff8000 into 0xFF0080FF, and the
// leading # is optional.
TEST(CliParsers, Colors) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t rgba;
        int32_t slot;
    };
    // The part after @ is read separately from the colour: without it the slot is -1, text that is
    // no number gives 0, and @3 alone yields slot 3 although the colour is rejected. Digit counts
    // other than six or eight fail.
    const Case cases[] = {
        {"#ff8000", true, 0xFF0080FFu, -1},
        {"ff8000", true, 0xFF0080FFu, -1},
        {"00000080@3", true, 0x80000000u, 3},
        {"ff8000@x", true, 0xFF0080FFu, 0},
        {"#11223344@255", true, 0x44332211u, 255},
        {"#ff8000@99999999999", true, 0xFF0080FFu, INT32_MAX},  // saturated, not wrapped
        {"#ff80", false, 0, -1},
        {"ff8000ff0", false, 0, -1},
        {"@3", false, 0, 3},
        {"", false, 0, -1},
    };
    for (const Case& c : cases) {
        uint32_t rgba = 0;
        // Starts at a value that no case expects, so a parser that left the slot unwritten would
        // be noticed.
        int32_t slot = 7;
        EXPECT_EQ(vl::cli::parseColor(c.text, rgba, &slot), c.ok) << c.text;
        EXPECT_EQ(slot, c.slot) << c.text;
        // The rgba column of rejected texts is only a filler; what the parser leaves there is not
        // pinned down.
        if (c.ok) {
            EXPECT_EQ(rgba, c.rgba) << c.text;
        }
    }
    uint32_t rgba = 0;
    // Callers without use for a slot may pass null; the suffix is still accepted and the colour
    // comes out as usual.
    EXPECT_TRUE(vl::cli::parseColor("#00ff00@2", rgba, nullptr));
    EXPECT_EQ(rgba, 0xFF00FF00u);
}

// A format is either a known lower-case name or a list of three or four bit counts. When alpha is
// not given it counts as 8 bits, as in 5,6,5.
TEST(CliParsers, BitFormats) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t bits;
    };
    // List entries are limited to 1..8 rather than refused, so 9,0,5 reads as 8, 1, 5. Huge
    // numbers saturate first and then meet the same limits: 99999999999 ends as 8 and its negative
    // as 1. A blank may follow a comma but not precede it.
    const Case cases[] = {
        {"rgba8888", true, vl::bitFormat(8, 8, 8, 8)},
        {"rgb565", true, vl::bitFormat(5, 6, 5, 8)},
        {"rgba5551", true, vl::bitFormat(5, 5, 5, 1)},
        {"rgb222", true, vl::bitFormat(2, 2, 2, 8)},
        {"bgr555", true, vl::bitFormat(5, 5, 5, 8)},
        {"5,6,5", true, vl::bitFormat(5, 6, 5, 8)},
        {"4,4,4,1", true, vl::bitFormat(4, 4, 4, 1)},
        {"9,0,5", true, vl::bitFormat(8, 1, 5, 8)},
        {"-3, 2, 7,0", true, vl::bitFormat(1, 2, 7, 1)},
        {"5,6,99999999999", true, vl::bitFormat(5, 6, 8, 8)},
        {"5,6,-99999999999", true, vl::bitFormat(5, 6, 1, 8)},
        {"3,3", false, 0},
        {"5 ,6,5", false, 0},
        {"RGB565", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t bits = 0;
        EXPECT_EQ(vl::cli::parseBitDepthFormat(c.text, bits), c.ok) << c.text;
        // As with colours, the output value is compared only for accepted texts.
        if (c.ok) {
            EXPECT_EQ(bits, c.bits) << c.text;
        }
    }
}

TEST(CliParsers, DitherNamesAndIntegers) {
    // 99 matches none of the codes checked below, so a parser that returned true without writing
    // would fail.
    uint8_t code = 99;
    EXPECT_TRUE(vl::cli::parseDitherName("fs", code));
    EXPECT_EQ(code, 1);
    // Reset because both names give the same code; otherwise the value left by fs would let a
    // broken floyd pass.
    code = 99;
    EXPECT_TRUE(vl::cli::parseDitherName("floyd", code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(vl::cli::parseDitherName("none", code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(vl::cli::parseDitherName("bluenoise", code));
    EXPECT_EQ(code, 12);
    // Only the refusal is checked here, not what the call leaves in code.
    EXPECT_FALSE(vl::cli::parseDitherName("FS", code));
    EXPECT_FALSE(vl::cli::parseDitherName("", code));

    struct Int {
        const char* text;
        int32_t value;
    };
    // The parser reads leading blanks, one sign and then digits, and stops at the first other
    // character: 12abc is 12. Without digits right after the sign the result is 0, as for "- 5".
    // Values outside 32 bits stick to the nearest limit, and the limits themselves pass unchanged.
    const Int ints[] = {
        {"16", 16},
        {"12abc", 12},
        {"abc", 0},
        {"  -7", -7},
        {"+5", 5},
        {"", 0},
        {"- 5", 0},
        {"3000000000", INT32_MAX},
        {"-3000000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const Int& c : ints)
        EXPECT_EQ(vl::cli::parseIntSaturating(c.text), c.value) << c.text;
}

// Pins the settings that stand when no option touches them, so a changed default shows up here
// rather than in the output of a run.
TEST(CliOptionLoop, DefaultsBeforeAnyOption) {
    CliSettings s = parsed({"in.png"});
    EXPECT_EQ(s.options.colors, 256);
    // The code that parseDitherName gives for fs.
    EXPECT_EQ(s.options.dither, 1);
    // Stays negative until --trim stores a number, which keeps an absent option apart from a trim
    // of 0.
    EXPECT_EQ(s.prep.cliTrim, -1);
    // Opaque green in the packed order. It is paired with autoKey, which stays true until
    // --bg-color names a colour.
    EXPECT_EQ(s.prep.prep.keyColor, 0xFF00FF00u);
    EXPECT_TRUE(s.prep.prep.autoKey);
    // The same code that the word lanczos selects, and that unknown filter words fall back to.
    EXPECT_EQ(s.prep.prep.resize.filter, 4);
    EXPECT_EQ(s.output.format, 0);
    EXPECT_EQ(s.formatName, "png");
    EXPECT_EQ(s.suffix, "_q");
    EXPECT_TRUE(s.directFormat.empty());
    EXPECT_TRUE(s.outputPath.empty());
    EXPECT_FALSE(s.shared || s.metrics || s.printPalette || s.verbose);
    ASSERT_EQ(s.inputs.size(), 1u);
    EXPECT_EQ(s.inputs[0], "in.png");
}

// Passes one long command line and checks where each value lands and how it is scaled. It guards
// against options wired to the wrong field, and against an option that takes too many or too few
// arguments, which would shift everything after it.
TEST(CliOptionLoop, ValuesReachTheirFields) {
    // Inputs stand at both ends of the list to show that options and files may be mixed.
    CliSettings s = parsed({"a.png",
                            "--bg",
                            "flood",
                            "--bg-tol",
                            "30",
                            "--bg-soft",
                            "1",
                            "--bg-edge",
                            "5",
                            "--bg-lines",
                            "2",
                            "--despill",
                            "50",
                            "--bg-seed",
                            "1,2",
                            "--bg-seed",
                            "3, 4",
                            "--height",
                            "40",
                            "--width",
                            "30",
                            "--scale",
                            "50",
                            "--filter",
                            "box",
                            "--linear-resize",
                            "--sharpen",
                            "25",
                            "--lines",
                            "75",
                            "--line-contrast",
                            "20",
                            "--trim",
                            "2",
                            "--save-prep",
                            "prep",
                            "-c",
                            "16",
                            "-d",
                            "floyd",
                            "-s",
                            "50",
                            "--no-adaptive",
                            "--no-serpentine",
                            "--dither-alpha",
                            "-a",
                            "binary",
                            "--alpha-threshold",
                            "100",
                            "--alpha-snap",
                            "3",
                            "--transparent-last",
                            "--reserve-transparent",
                            "-q",
                            "90",
                            "--detail",
                            "20",
                            "--balance",
                            "-100",
                            "--alpha-priority",
                            "10",
                            "--smooth",
                            "40",
                            "--min-distance",
                            "5",
                            "--importance",
                            "m.png",
                            "--palette-bits",
                            "rgb565",
                            "--order",
                            "hue",
                            "--shared",
                            "--palette",
                            "p.gpl",
                            "--direct",
                            "rgb444",
                            "-o",
                            "out",
                            "--format",
                            "tga",
                            "--bit-depth",
                            "8",
                            "--pad-palette",
                            "32",
                            "--transparent-rgb",
                            "#ff00ff",
                            "--save-palette",
                            "s.pal",
                            "--suffix",
                            "_x",
                            "--metrics",
                            "--print-palette",
                            "-v",
                            "b.png"});
    const vl::PrepOptions& p = s.prep.prep;
    EXPECT_EQ(p.bgMode, 3);
    // Tolerance and softness are percentages divided by 200, so 30 becomes 0.15, while most other
    // percentages are divided by 100. Repeating the division lets the floats be compared exactly.
    EXPECT_EQ(p.tolerance, 30.0f / 200.0f);
    EXPECT_EQ(p.softness, 1.0f / 200.0f);
    // Pixel counts are stored as given, without scaling.
    EXPECT_EQ(p.edge, 5);
    EXPECT_EQ(p.bgLines, 2);
    EXPECT_EQ(p.despill, 0.5f);
    // Repeated seeds are appended to one flat list as x, y, x, y; the blank after the comma in "3,
    // 4" is accepted.
    EXPECT_EQ(p.seeds, (std::vector<int32_t>{1, 2, 3, 4}));
    // Height, width and scale are all kept side by side: the option loop neither picks one of them
    // nor reports a conflict.
    EXPECT_EQ(p.height, 40);
    EXPECT_EQ(p.width, 30);
    EXPECT_EQ(p.scale, 50);
    EXPECT_EQ(p.resize.filter, 1);
    EXPECT_TRUE(p.resize.linear);
    EXPECT_EQ(p.resize.sharpen, 0.25f);
    EXPECT_EQ(p.resize.lines, 0.75f);
    EXPECT_EQ(p.resize.lineContrast, 0.2f);
    EXPECT_EQ(s.prep.cliTrim, 2);
    EXPECT_FALSE(p.trim);  // derived by the run, not by the option
    EXPECT_EQ(s.savePrepPath, "prep");

    const vl::Options& o = s.options;
    EXPECT_EQ(o.colors, 16);
    EXPECT_EQ(o.dither, 1);
    EXPECT_EQ(o.ditherStrength, 0.5f);
    EXPECT_FALSE(o.adaptive);
    EXPECT_FALSE(o.serpentine);
    EXPECT_TRUE(o.ditherAlpha);
    EXPECT_EQ(o.alphaMode, 1);
    EXPECT_EQ(o.alphaThreshold, 100);
    EXPECT_EQ(o.alphaSnap, 3);
    EXPECT_FALSE(o.transparentFirst);
    EXPECT_TRUE(o.reserveTransparent);
    EXPECT_EQ(o.quality, 90);
    // 20 / 100 rounds to the same float as the literal 0.2f, so exact comparison works here and
    // for the similar values below.
    EXPECT_EQ(o.detail, 0.2f);
    // The value -100 begins with a dash yet is taken as a number; the scale runs from -1 to 1.
    EXPECT_EQ(o.balance, -1.0f);
    EXPECT_EQ(o.alphaPriority, 0.1f);
    EXPECT_EQ(o.smooth, 0.4f);
    EXPECT_EQ(o.minDistance, 0.05f);
    EXPECT_EQ(o.paletteBits, vl::bitFormat(5, 6, 5, 8));
    EXPECT_EQ(o.order, 2);
    EXPECT_EQ(s.importancePath, "m.png");
    EXPECT_TRUE(s.shared);
    EXPECT_EQ(s.palettePath, "p.gpl");
    // Kept as text, whereas --palette-bits is turned into a packed format at once.
    EXPECT_EQ(s.directFormat, "rgb444");

    EXPECT_EQ(s.outputPath, "out");
    EXPECT_EQ(s.formatName, "tga");
    EXPECT_EQ(s.output.format, 0);  // mapped by the run
    EXPECT_EQ(s.output.bitDepth, 8);
    EXPECT_EQ(s.output.pad, 32);
    // The six digits get an alpha of 255. This colour looks alike in either byte order, so the
    // order itself is established by the colour parser cases.
    EXPECT_EQ(s.output.key, 0xFFFF00FFu);
    EXPECT_EQ(s.savePalettePath, "s.pal");
    EXPECT_EQ(s.suffix, "_x");
    EXPECT_TRUE(s.metrics && s.printPalette && s.verbose);
    // Arguments that belong to no option become inputs, in the order given, however many options
    // lie between them.
    EXPECT_EQ(s.inputs, (std::vector<std::filesystem::path>{"a.png", "b.png"}));
}

// Unlike a bad colour or dither name, an unknown word for these four options is no error and
// selects a fixed fallback. The comparison is case-sensitive, so Flood turns background removal
// off and HUE gives the luma order.
TEST(CliOptionLoop, WordsFallBackAndLastOneWins) {
    struct Case {
        std::vector<std::string> args;
        uint8_t bg, filter, alpha, order;
    };
    // The last row gives a valid word and then an unknown one. The later word still wins and sets
    // the fallback, so the earlier flood and box do not survive.
    const Case cases[] = {
        {{"--bg", "auto", "--filter", "mitchell", "-a", "ignore", "--order", "freq"}, 1, 3, 2, 1},
        {{"--bg", "chroma", "--filter", "bilinear", "-a", "full", "--order", "none"}, 2, 2, 0, 3},
        {{"--bg", "none", "--filter", "nearest", "-a", "binary", "--order", "luma"}, 0, 0, 1, 0},
        {{"--bg", "Flood", "--filter", "lanczos", "-a", "x", "--order", "HUE"}, 0, 4, 0, 0},
        {{"--bg", "flood", "--bg", "bogus", "--filter", "box", "--filter", "?"}, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Adds an input file so that each row forms a complete command line.
        args.push_back("in.png");
        CliSettings s = parsed(args);
        EXPECT_EQ(s.prep.prep.bgMode, c.bg) << testing::PrintToString(c.args);
        EXPECT_EQ(s.prep.prep.resize.filter, c.filter) << testing::PrintToString(c.args);
        EXPECT_EQ(s.options.alphaMode, c.alpha) << testing::PrintToString(c.args);
        EXPECT_EQ(s.options.order, c.order) << testing::PrintToString(c.args);
    }
    // Both spellings write the same field, so the later one replaces 8, and 12abc counts as 12.
    CliSettings s = parsed({"-c", "8", "in.png", "--colors", "12abc"});
    EXPECT_EQ(s.options.colors, 12);
    // Text without digits gives 0, which the loop passes on; no lower limit for the colour count
    // is applied at this stage.
    s = parsed({"-c", "abc", "in.png"});
    EXPECT_EQ(s.options.colors, 0);
    s = parsed({"-c", "3000000000", "in.png"});  // not wrapped to a small count
    EXPECT_EQ(s.options.colors, INT32_MAX);
    // Both coordinates saturate, each towards its own limit, instead of wrapping to a point that
    // might lie inside the image.
    s = parsed({"--bg-seed", "99999999999,-99999999999", "in.png"});
    EXPECT_EQ(s.prep.prep.seeds, (std::vector<int32_t>{INT32_MAX, INT32_MIN}));
}

// An option that needs a value takes the next argument unseen, even when it begins with a dash or
// spells another option.
TEST(CliOptionLoop, ValuesAreTakenWhateverTheyLookLike) {
    // Here --help is consumed as the suffix, so parsing goes on to the input instead of printing
    // the usage text.
    CliSettings s = parsed({"--balance", "-50", "--suffix", "--help", "in.png"});
    EXPECT_EQ(s.options.balance, -0.5f);
    EXPECT_EQ(s.suffix, "--help");

    // An empty argument is kept as an input of its own and not skipped, so the inputs still match
    // the command line one for one.
    s = parsed({"a.png", "-c", "16", "", "b.png"});
    EXPECT_EQ(s.options.colors, 16);
    EXPECT_EQ(s.inputs, (std::vector<std::filesystem::path>{"a.png", "", "b.png"}));

    // Fixed colours accumulate in the order given instead of replacing one another. Without @ the
    // index stays -1, and @5 asks for index 5.
    s = parsed({"--fix", "#ff0000", "--fix", "00ff00@5", "in.png"});
    ASSERT_EQ(s.options.fixedColors.size(), 2u);
    EXPECT_EQ(s.options.fixedColors[0].rgba, 0xFF0000FFu);
    EXPECT_EQ(s.options.fixedColors[0].index, -1);
    EXPECT_EQ(s.options.fixedColors[1].rgba, 0xFF00FF00u);
    EXPECT_EQ(s.options.fixedColors[1].index, 5);

    // Eight digits carry their own alpha, and the key keeps it: 80 ends up in the top byte.
    s = parsed({"--bg-color", "#00ff0080", "in.png"});
    EXPECT_EQ(s.prep.prep.keyColor, 0x8000FF00u);
    // Naming a key colour switches automatic detection off; there is no separate option for it in
    // this command line.
    EXPECT_FALSE(s.prep.prep.autoKey);
    // The colour syntax is shared with --fix, so an @ suffix is accepted here as well, and only
    // the colour reaches the settings.
    s = parsed({"--bg-color", "#0000ff@2", "in.png"});
    EXPECT_EQ(s.prep.prep.keyColor, 0xFFFF0000u);

    // An empty path means "not given".
    s = parsed({"-o", "", "--palette", "", "--direct", "", "in.png"});
    // The empty strings are still consumed as values, so in.png is read as the input and not as
    // one of the paths.
    EXPECT_TRUE(s.outputPath.empty());
    EXPECT_TRUE(s.palettePath.empty());
    EXPECT_TRUE(s.directFormat.empty());
}

}  // namespace
