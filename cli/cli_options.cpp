/*
 * Turns the command line into a CliSettings and holds the help text. One pass over the arguments
 * compares each with the known options; an option with a value fetches it through a helper that
 * moves the shared index on, and small parsers turn the word into a number, colour or code.
 * Nothing here ends the process itself: help, version and errors throw CliExit with the exit code,
 * which the caller has to catch. Codes are 0 for help and version, 1 when no input is named and 2
 * for a bad argument. Settings not mentioned keep the values the caller passed in.
 */
#include "cli_options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "methods.h"

namespace vl::cli {
namespace {

// The defaults quoted here are plain text, not taken from the settings, so a changed default needs
// an edit here as well. The text contains bare percent signs, so it must be printed with fputs and
// never used as a printf format.
const char kUsage[] =
    "減色ツール（--version でバージョン表示）\n"
    "\n"
    "使い方: vellomar-cli [オプション] 入力画像...\n"
    "\n"
    " 前処理（スプライト用。指定した順ではなく 背景除去→縮小→トリミング の順に実行）\n"
    "      --bg <mode>           背景除去: auto | chroma（グリーンバック等）| flood（白背景等）| "
    "none\n"
    "      --bg-color <#rrggbb>  キー色（既定: 画像の外周から自動検出）\n"
    "      --bg-tol <0-100>      背景とみなす許容値（既定 24）\n"
    "      --bg-soft <0-100>     境界のぼかし幅（既定 20）\n"
    "      --bg-edge <px>        半透明にしてよい境界の幅（クロマキー, 既定 3）\n"
    "      --bg-lines <px>       背景に描かれた細いグレーの線（スピード線など）も消す: "
    "線の太さの上限\n"
    "      --despill <0-100>     縁のキー色かぶり除去（既定 100）\n"
    "      --bg-seed <x,y>       白背景などで囲まれた隙間も背景として消す起点（複数可, "
    "元画像の座標）\n"
    "      --height <px> / --width <px> / --scale <%>   縮小（縦横比は維持）\n"
    "      --filter <name>       lanczos（既定）| mitchell | box（面積平均）| bilinear | nearest\n"
    "      --linear-resize       リニア光で縮小（既定は sRGB: 細い線が痩せにくい）\n"
    "      --sharpen <0-100>     縮小後のシャープ（既定 0）\n"
    "      --lines <0-100>       線画を残す縮小: 輪郭線を1pxの線として残す強さ（既定 0）\n"
    "      --line-contrast <0-100>  線とみなす暗さの差（既定 12）\n"
    "      --trim <px>           透明な余白を切り詰め、周囲に px "
    "の余白を付ける（縮小サイズはキャラ本体に対して）\n"
    "      --save-prep <path>    前処理後の画像（RGBA PNG）も保存\n"
    "\n"
    " 減色\n"
    "  -c, --colors <n>          色数 1-256（透明色を含む, 既定 256）\n"
    "  -d, --dither <name>       none | fs | jjn | stucki | burkes | sierra | sierra2 | sierralite "
    "|\n"
    "                            atkinson | bayer2 | bayer4 | bayer8 | bluenoise   (既定 fs)\n"
    "  -s, --strength <0-100>    ディザ強度（既定 100）\n"
    "      --no-adaptive         適応ディザ（輪郭・ベタ塗りの保護）を切る\n"
    "      --no-serpentine       誤差拡散を常に左→右で走査\n"
    "      --dither-alpha        アルファもディザ\n"
    "  -a, --alpha <mode>        full（RGBAパレット, 既定）| binary（抜き色）| ignore\n"
    "      --alpha-threshold <n> binary 時のしきい値（既定 128）\n"
    "      --alpha-snap <n>      full 時、0/255 からこの差以内のアルファを完全透明/不透明に（既定 "
    "8）\n"
    "      --transparent-last    透明色を最後のインデックスに\n"
    "      --reserve-transparent 透明ピクセルが無くても透明色を確保\n"
    "  -q, --quality <0-100>     画質（既定 80）\n"
    "      --detail <0-100>      小さな色の保護: 大きな色ずれを強く嫌う（既定 50）\n"
    "      --balance <-100..100> -100 明度優先 … 0 標準 … 100 色相優先\n"
    "      --alpha-priority <0-100>  アルファ差の重み（既定 50）\n"
    "      --smooth <0-100>      平坦部・グラデーション優先度（既定 0）\n"
    "      --min-distance <0-15> パレットの色どうしの最小色差（ΔE×100）: 近い色をまとめる（既定 "
    "0）\n"
    "      --importance <mask>   重要領域マスク画像（白いほど重視, 前処理後の画像と同サイズ）\n"
    "      --palette-bits <fmt>  rgb565 | rgb555 | rgba5551 | rgba4444 | rgb444 | rgb333 | rgb222 "
    "| R,G,B,A\n"
    "      --fix <#rrggbb[aa][@i]>  固定色（複数可, @i でインデックス指定）\n"
    "      --order <name>        luma（既定）| freq | hue | none\n"
    "      --shared              全入力で共通パレット（アニメーションのコマ等）\n"
    "      --palette <file>      既存パレット(.act/.pal/.gpl/.hex/画像)で減色（生成しない）\n"
    "      --direct <fmt>        パレットを作らずビット深度だけ削減（rgb565 等）、RGBA PNG 出力\n"
    "\n"
    " 出力\n"
    "  -o, --output <path>       出力ファイル（入力1枚時）または出力フォルダ\n"
    "      --format <name>       png（インデックス, 既定）| bmp | tga | rgba（32bit PNG）\n"
    "      --bit-depth <n>       インデックスのビット深度を固定（1/2/4/8）\n"
    "      --pad-palette <n>     パレットを n 色分まで埋めて保存\n"
    "      --transparent-rgb <#rrggbb>  透明インデックスに書く色（BMP 等の抜き色）\n"
    "      --save-palette <file> パレット書き出し（.act / .pal / .gpl / .hex）\n"
    "      --suffix <str>        フォルダ出力時のファイル名接尾辞（既定 _q）\n"
    "      --metrics             PSNR / ΔE を表示\n"
    "      --print-palette       パレットを表示\n"
    "  -v, --verbose             処理時間を表示\n";

bool isBlank(char c) {
    // The cast matters: isspace is undefined for negative values, which bytes of UTF-8 text have
    // where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One "%d" conversion at p: blanks, an optional sign, at least one digit.
// Saturates instead of wrapping. Advances p past what was read.
bool scanInt(const char*& p, int32_t& out) {
    // Works on a copy, so a failed read leaves both p and out as they were.
    const char* q = p;
    while (isBlank(*q))
        ++q;
    bool negative = false;
    // Steps over the sign in either case, but only a minus sets the flag.
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!isDigit(*q)) return false;
    int64_t v = 0;
    for (; isDigit(*q); ++q) {
        // Stops adding digits once v exceeds 2147483648, so v stays far below the int64_t limit,
        // while the loop still steps over the remaining digits. The limit is one above INT32_MAX
        // so that "-2147483648" comes out exact; "99999999999" ends as INT32_MAX.
        if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*q - '0');
    }
    if (negative) v = -v;
    out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    p = q;
    return true;
}

// Reads "%d,%d,..." into up to `count` values; returns how many were read.
int scanIntList(const char* text, int32_t* values, int count) {
    const char* p = text;
    int n = 0;
    while (n < count) {
        if (n > 0) {
            // The comma must follow the digits directly, though blanks after it are skipped by
            // scanInt: "5, 6" yields two values, "5 ,6" only one. Text after the last value read
            // is ignored, and entries not read keep their old contents.
            if (*p != ',') break;
            ++p;
        }
        if (!scanInt(p, values[n])) break;
        ++n;
    }
    return n;
}

// The format must contain exactly one %s. Since this never returns, callers can go on as if their
// value were valid.
[[noreturn]] void fail(const char* format, const char* value) {
    std::fprintf(stderr, format, value);
    throw CliExit{2};
}

// Passes no slot, so an "@i" suffix is cut off and dropped here; only --fix makes use of it.
uint32_t needColor(int& i, int argc, const char* const* argv, const char* option) {
    const char* value = needValue(i, argc, argv, option);
    uint32_t rgba = 0;
    if (!parseColor(value, rgba, nullptr)) fail("色の形式が不正: %s\n", value);
    return rgba;
}

// 80 becomes 0.8. Nothing is clamped: 250 gives 2.5, and negative input stays negative, which
// --balance relies on.
float needPercent(int& i, int argc, const char* const* argv, const char* option) {
    return float(needInt(i, argc, argv, option)) / 100.0f;
}

// Any other word, "none" included, gives 0 without an error. The same pattern holds for the three
// functions below: the last return is both the default and the answer to an unknown word.
uint8_t bgModeOf(const std::string& word) {
    if (word == "auto") return 1;
    if (word == "chroma") return 2;
    if (word == "flood") return 3;
    return 0;
}

// The numbers do not follow the order of the help text; "lanczos" has no test of its own and
// arrives at the final 4.
uint8_t filterOf(const std::string& word) {
    if (word == "mitchell") return 3;
    if (word == "box") return 1;
    if (word == "bilinear") return 2;
    if (word == "nearest") return 0;
    return 4;
}

// "full" is the fall-through case, 0.
uint8_t alphaModeCode(const std::string& word) {
    if (word == "binary") return 1;
    if (word == "ignore") return 2;
    return 0;
}

// "luma" is the fall-through case, 0.
uint8_t orderOf(const std::string& word) {
    if (word == "freq") return 1;
    if (word == "hue") return 2;
    if (word == "none") return 3;
    return 0;
}

void printHeader() {
    // Ends without a newline on purpose of layout: the first line of the help text continues this
    // one.
    std::printf("Vellomar CLI %s - ", kVersion);
}

}  // namespace

const char* usageText() {
    return kUsage;
}

// Reads a leading number and ignores what follows, so "12px" gives 12. Text without a number gives
// 0, which the caller cannot tell from a real "0".
int32_t parseIntSaturating(const char* text) {
    int32_t v = 0;
    const char* p = text;
    return scanInt(p, v) ? v : 0;
}

// Moves i onto the value, so the loop's own ++i then goes on to the next option. The value is
// taken as it stands even if it starts with a dash, which "--balance -50" needs. The pointer
// returned points into argv.
const char* needValue(int& i, int argc, const char* const* argv, const char* option) {
    if (i + 1 >= argc) fail("%s には値が必要です\n", option);
    return argv[++i];
}

int32_t needInt(int& i, int argc, const char* const* argv, const char* option) {
    return parseIntSaturating(needValue(i, argc, argv, option));
}

// Accepts six or eight digits, with or without "#", and an optional "@i" that goes to slot. A
// given slot is set to -1 first, meaning no index was named, and may be written even when the
// result is false; rgba changes only on success.
bool parseColor(const std::string& text, uint32_t& rgba, int32_t* slot) {
    if (slot) *slot = -1;
    std::string s = text;
    size_t at = s.find('@');
    if (at != std::string::npos) {
        if (slot) *slot = parseIntSaturating(s.c_str() + at + 1);
        s.resize(at);
    }
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    if (s.size() != 6 && s.size() != 8) return false;
    // Only the low 32 bits count, as with a 32-bit unsigned long.
    uint32_t v = uint32_t(std::strtoul(s.c_str(), nullptr, 16));
    // Six digits get an opaque alpha, so both lengths continue as RRGGBBAA.
    if (s.size() == 6) v = (v << 8) + 255u;
    // Reverses the byte order to put red in the lowest byte: "#ff8000" is 0xFF8000FF at this point
    // and is stored as 0xFF0080FF.
    rgba = (v >> 24) | ((v >> 16) & 0xFFu) << 8 | ((v >> 8) & 0xFFu) << 16 | (v & 0xFFu) << 24;
    return true;
}

// Tries the named formats first, then "bgr555", then a list of bit counts. bits is written only on
// success.
bool parseBitDepthFormat(const std::string& text, uint32_t& bits) {
    for (const BitDepthFormat& f : kBitDepthFormats) {
        if (text == f.key) {
            bits = f.bits;
            return true;
        }
    }
    if (text == "bgr555") {
        bits = bitFormat(5, 5, 5, 8);
        return true;
    }
    // The fourth count is optional and defaults to 8: "5,6,5" becomes 5,6,5,8, while "5,5" is
    // refused. Counts outside 1 to 8 are pulled into that range, so "0,9,5" becomes 1,8,5,8.
    int32_t c[4] = {0, 0, 0, 8};
    if (scanIntList(text.c_str(), c, 4) < 3) return false;
    for (int32_t& v : c)
        v = clampi(v, 1, 8);
    bits = bitFormat(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]), uint32_t(c[3]));
    return true;
}

// The code is the position in kDitherMethods, so reordering that table changes what each name
// selects. code is left alone when the name is unknown.
bool parseDitherName(const std::string& text, uint8_t& code) {
    for (int k = 0; k < kDitherMethodCount; ++k) {
        if (text == kDitherMethods[k].key) {
            code = uint8_t(k);
            return true;
        }
    }
    if (text == "floyd") {
        // A second spelling with its position written out; it has to follow if the table's order
        // changes.
        code = 1;
        return true;
    }
    return false;
}

// Writes straight into s, so a repeated option replaces its earlier value, while seeds, fixed
// colours and inputs pile up in the order given. If an exception leaves the function, s keeps what
// was read up to then.
void parseArguments(int argc, const char* const* argv, CliSettings& s) {
    vl::Options& o = s.options;
    vl::PrepOptions& p = s.prep.prep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Still names the option after i has moved on to its value, so error messages can quote
        // it.
        const char* opt = argv[i];
        // Acts as soon as it is met: a bad option before it fails first, and arguments after it
        // are not read.
        if (a == "-h" || a == "--help") {
            printHeader();
            std::fputs(kUsage, stdout);
            throw CliExit{0};
        } else if (a == "--version") {
            std::printf("Vellomar CLI %s\n", kVersion);
            throw CliExit{0};
        }
        // Pre-processing.
        else if (a == "--bg") {
            p.bgMode = bgModeOf(needValue(i, argc, argv, opt));
        } else if (a == "--bg-color") {
            // Naming a colour also switches automatic detection off, wherever --bg stands on the
            // command line.
            p.keyColor = needColor(i, argc, argv, opt);
            p.autoKey = false;
        } else if (a == "--bg-tol") {
            // Divided by 200, not 100, so the scale 0 to 100 maps to 0 to 0.5: 24 is stored as
            // 0.12. --bg-soft uses the same scale, and 20 becomes 0.1.
            p.tolerance = float(needInt(i, argc, argv, opt)) / 200.0f;
        } else if (a == "--bg-soft") {
            p.softness = float(needInt(i, argc, argv, opt)) / 200.0f;
        } else if (a == "--bg-edge") {
            p.edge = needInt(i, argc, argv, opt);
        } else if (a == "--bg-lines") {
            p.bgLines = needInt(i, argc, argv, opt);
        } else if (a == "--despill") {
            p.despill = needPercent(i, argc, argv, opt);
        } else if (a == "--bg-seed") {
            const char* value = needValue(i, argc, argv, opt);
            int32_t xy[2];
            // Both numbers are required, which keeps seeds a flat list of x, y pairs: "10,20" and
            // then "30,40" are stored as 10, 20, 30, 40.
            if (scanIntList(value, xy, 2) != 2) fail("座標の形式が不正: %s\n", value);
            p.seeds.push_back(xy[0]);
            p.seeds.push_back(xy[1]);
        } else if (a == "--height") {
            p.height = needInt(i, argc, argv, opt);
        } else if (a == "--width") {
            p.width = needInt(i, argc, argv, opt);
        } else if (a == "--scale") {
            // Kept as a whole percentage, unlike the options read with needPercent.
            p.scale = needInt(i, argc, argv, opt);
        } else if (a == "--filter") {
            p.resize.filter = filterOf(needValue(i, argc, argv, opt));
        } else if (a == "--linear-resize") {
            p.resize.linear = true;
        } else if (a == "--sharpen") {
            p.resize.sharpen = needPercent(i, argc, argv, opt);
        } else if (a == "--lines") {
            p.resize.lines = needPercent(i, argc, argv, opt);
        } else if (a == "--line-contrast") {
            p.resize.lineContrast = needPercent(i, argc, argv, opt);
        } else if (a == "--trim") {
            // Goes into the CLI's own prep settings and not into p, the options nested inside
            // them.
            s.prep.cliTrim = needInt(i, argc, argv, opt);
        } else if (a == "--save-prep") {
            s.savePrepPath = needValue(i, argc, argv, opt);
        }
        // Colour reduction.
        else if (a == "-c" || a == "--colors") {
            o.colors = needInt(i, argc, argv, opt);
        } else if (a == "-d" || a == "--dither") {
            const char* value = needValue(i, argc, argv, opt);
            // Writes to the option directly; an unknown name leaves it unchanged and ends the run.
            if (!parseDitherName(value, o.dither)) fail("不明なディザ: %s\n", value);
        } else if (a == "-s" || a == "--strength") {
            o.ditherStrength = needPercent(i, argc, argv, opt);
        } else if (a == "--no-adaptive") {
            o.adaptive = false;
        } else if (a == "--no-serpentine") {
            o.serpentine = false;
        } else if (a == "--dither-alpha") {
            o.ditherAlpha = true;
        } else if (a == "-a" || a == "--alpha") {
            o.alphaMode = alphaModeCode(needValue(i, argc, argv, opt));
        } else if (a == "--alpha-threshold") {
            o.alphaThreshold = needInt(i, argc, argv, opt);
        } else if (a == "--alpha-snap") {
            o.alphaSnap = needInt(i, argc, argv, opt);
        } else if (a == "--transparent-last") {
            o.transparentFirst = false;
        } else if (a == "--reserve-transparent") {
            o.reserveTransparent = true;
        } else if (a == "-q" || a == "--quality") {
            o.quality = needInt(i, argc, argv, opt);
        } else if (a == "--detail") {
            o.detail = needPercent(i, argc, argv, opt);
        } else if (a == "--balance") {
            o.balance = needPercent(i, argc, argv, opt);
        } else if (a == "--alpha-priority") {
            o.alphaPriority = needPercent(i, argc, argv, opt);
        } else if (a == "--smooth") {
            o.smooth = needPercent(i, argc, argv, opt);
        } else if (a == "--min-distance") {
            // 5 is stored as 0.05, matching the help text's unit of distance x 100.
            o.minDistance = needPercent(i, argc, argv, opt);
        } else if (a == "--importance") {
            s.importancePath = needValue(i, argc, argv, opt);
        } else if (a == "--palette-bits") {
            const char* value = needValue(i, argc, argv, opt);
            // The format is checked here at once, whereas --direct below only stores its text, so
            // a bad name there is not reported by this function.
            if (!parseBitDepthFormat(value, o.paletteBits)) fail("不明な形式: %s\n", value);
        } else if (a == "--fix") {
            const char* value = needValue(i, argc, argv, opt);
            vl::FixedColor fixed;
            // "#ff0000@3" asks for palette index 3; without the suffix the index is -1.
            if (!parseColor(value, fixed.rgba, &fixed.index)) fail("色の形式が不正: %s\n", value);
            o.fixedColors.push_back(fixed);
        } else if (a == "--order") {
            o.order = orderOf(needValue(i, argc, argv, opt));
        } else if (a == "--shared") {
            s.shared = true;
        } else if (a == "--palette") {
            s.palettePath = needValue(i, argc, argv, opt);
        } else if (a == "--direct") {
            s.directFormat = needValue(i, argc, argv, opt);
        }
        // Output.
        else if (a == "-o" || a == "--output") {
            s.outputPath = needValue(i, argc, argv, opt);
        } else if (a == "--format") {
            s.formatName = needValue(i, argc, argv, opt);
        } else if (a == "--bit-depth") {
            s.output.bitDepth = needInt(i, argc, argv, opt);
        } else if (a == "--pad-palette") {
            s.output.pad = needInt(i, argc, argv, opt);
        } else if (a == "--transparent-rgb") {
            // Six digits give a key with alpha 255, as parseColor fills it in.
            s.output.key = needColor(i, argc, argv, opt);
        } else if (a == "--save-palette") {
            s.savePalettePath = needValue(i, argc, argv, opt);
        } else if (a == "--suffix") {
            s.suffix = needValue(i, argc, argv, opt);
        } else if (a == "--metrics") {
            s.metrics = true;
        } else if (a == "--print-palette") {
            s.printPalette = true;
        } else if (a == "-v" || a == "--verbose") {
            s.verbose = true;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" and a bare "--" are refused here too, so an input whose name begins with
            // a dash has to be written with a path in front, such as ./-a.png.
            fail("不明なオプション: %s\n", opt);
        } else {
            s.inputs.emplace_back(a);
        }
    }
    // Checked after the loop, so a bad option is reported with code 2 before missing inputs can
    // give code 1.
    if (s.inputs.empty()) {
        printHeader();
        std::fputs(kUsage, stdout);
        throw CliExit{1};
    }
}

}  // namespace vl::cli
