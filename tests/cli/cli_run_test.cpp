// vellomar-cli run as a process on images the tests make: output names and
// formats, palettes, direct mode, the mask, saved extras and failures.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_driver.h"
#include "color.h"
#include "image_reader.h"
#include "image_writer.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using clitest::runProgram;

// Packed colours keep red in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red
// and 0xFFFF0000 opaque blue. writePng hands these words to the writer as raw bytes, which gives
// R, G, B, A order on a little-endian machine.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u,
                   kWhite = 0xFFFFFFFFu, kClear = 0u;

// Passes just a pointer to the writer, so `pixels` must hold w * h entries. ASSERT_TRUE leaves
// this helper and not the calling test: after a failed write the test is marked failed but runs
// on.
void writePng(const fs::path& path, int w, int h, const std::vector<uint32_t>& pixels) {
    std::string error;
    ASSERT_TRUE(
        vlio::writeRgbaPng(path, w, h, reinterpret_cast<const uint8_t*>(pixels.data()), error))
        << error;
}

// Binary mode keeps "\n" a single byte on every platform. The temporary stream is closed at the
// end of the statement, so the text is on disk before a test starts the program.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string. Two missing files would therefore compare
// equal, so a test comparing outputs byte for byte also has to know that one of them holds data.
std::string readBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file's pixels as packed colours; empty when it cannot be read.
std::vector<uint32_t> pixelsOf(const fs::path& path, int* w = nullptr, int* h = nullptr) {
    // On failure `w` and `h` stay as they were, which is why callers start them at 0. Indexed
    // files come back as colours, so results can be compared without depending on the order of the
    // palette.
    vlio::Image img;
    std::string error;
    if (!vlio::loadImage(path, img, error)) return {};
    if (w) *w = img.width;
    if (h) *h = img.height;
    return vl::toRgba8(img.view());
}

// Every time "12.345 s" in `text` replaced by "T s", so that verbose output
// compares exactly.
std::string maskTimes(const std::string& text) {
    // The bounds check lets the scan look ahead past the end of the text: a position out of range
    // simply counts as no digit.
    auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (digit(j))
            ++j;
        // "0.012 s" matches, while "99.00 dB" has two decimals and "0.000  ΔE" lacks the " s", so
        // metric values survive the masking. digit(j + 3) being true proves j + 4 <= text.size(),
        // so compare cannot throw.
        if (j > i && j < text.size() && text[j] == '.' && digit(j + 1) && digit(j + 2) &&
            digit(j + 3) && text.compare(j + 4, 2, " s") == 0) {
            out += "T s";
            // Skips the point, three digits and " s", six characters after the whole part.
            i = j + 6;
        } else {
            // Copies a whole run of digits at once, or one character when there is no run. Taking
            // at least i + 1 guarantees progress; copying digits one by one would let the tail of
            // a rejected number be tested again as a new one.
            out.append(text, i, std::max(j, i + 1) - i);
            i = std::max(j, i + 1);
        }
    }
    return out;
}

// Number of palette entries of an indexed PNG.
size_t paletteSize(const fs::path& path) {
    vlio::Image img;
    std::string error;
    // 0 also stands for a file that cannot be loaded.
    return vlio::loadImage(path, img, error) ? img.palette.size() : 0;
}

// Colour type byte of a PNG's header (3 = palette).
int pngColorType(const fs::path& path) {
    std::string b = readBytes(path);
    // The signature takes 8 bytes, the IHDR length and name 8 more, width and height another 8;
    // bit depth is then byte 24 and colour type byte 25. Anything too short or without the "PNG"
    // mark gives -1, which no colour type can equal.
    return b.size() > 25 && b.compare(1, 3, "PNG") == 0 ? uint8_t(b[25]) : -1;
}

// 4 x 2: half red, a quarter green, an eighth blue and white each.
const std::vector<uint32_t> kFour = {kRed, kRed, kRed, kRed, kGreen, kGreen, kBlue, kWhite};
// Shares no colour with kBlueWhite, so a palette made for both images needs four entries and one
// made for either needs two. The palette tests tell the two modes apart by these counts.
const std::vector<uint32_t> kRedGreen = {kRed, kRed, kGreen, kGreen};
const std::vector<uint32_t> kBlueWhite = {kBlue, kWhite, kBlue, kWhite};

// Each test works in `dir`, from which the program also resolves the relative names in its
// arguments. Files left by one run stay for the later runs of the same test, so an output name
// used twice needs care.
class CliRun : public clitest::ScratchDir {
protected:
    Outcome run(const std::vector<std::string>& args) { return runProgram(args, dir); }
    bool exists(const std::string& name) const { return fs::exists(dir / name); }
    void four(const std::string& name) { writePng(dir / name, 4, 2, kFour); }
    void photo(const std::string& name, int w = 32, int h = 24, uint32_t seed = 1) {
        synth::Rgba img = synth::photo(w, h, seed);
        writePng(dir / name, w, h, img.pixels);
    }
};

// With one input, -o names a file unless a folder of that name exists; with several inputs it
// names a folder, made along with its parents. Without -o the output lands beside its input. The
// report shows bare file names, so sub/c.png appears as c.png.
TEST_F(CliRun, OutputNamesInFileAndFolderMode) {
    four("a.png");
    four("b.png");
    fs::create_directories(dir / "existing");
    fs::create_directories(dir / "sub");
    four("sub/c.png");
    four("猫 1.png");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;
        std::string out;
    };
    const std::string tail = "  (4x2, 4 colors)\n";
    // No output path occurs twice in the table, so a file left by an earlier case cannot satisfy a
    // later one.
    const Case cases[] = {
        {{"a.png"}, {"a_q.png"}, "a.png -> a_q.png" + tail},
        {{"sub/c.png"}, {"sub/c_q.png"}, "c.png -> c_q.png" + tail},
        {{"a.png", "--suffix", "_x"}, {"a_x.png"}, "a.png -> a_x.png" + tail},
        {{"猫 1.png", "--suffix", "_減色"}, {"猫 1_減色.png"}, "猫 1.png -> 猫 1_減色.png" + tail},
        {{"a.png", "-o", "named.bmp"}, {"named.bmp"}, "a.png -> named.bmp" + tail},
        {{"a.png", "-o", "noext"}, {"noext"}, "a.png -> noext" + tail},
        {{"a.png", "-o", "existing"}, {"existing/a_q.png"}, "a.png -> a_q.png" + tail},
        {{"a.png", "b.png", "-o", "new/deeper"},
         {"new/deeper/a_q.png", "new/deeper/b_q.png"},
         "a.png -> a_q.png" + tail + "b.png -> b_q.png" + tail},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.code, 0) << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        for (const std::string& name : c.written) {
            EXPECT_EQ(pngColorType(dir / name), 3) << name;  // an indexed PNG, whatever the name
            // Exact equality is fair here because the image's four colours all fit in the palette,
            // leaving no error to dither.
            EXPECT_EQ(pixelsOf(dir / name), kFour) << name;
        }
    }
    // A missing extension does not turn the -o name into a folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "noext"));
}

TEST_F(CliRun, EveryOutputFormatHoldsTheSamePixels) {
    photo("p.png");
    // The reference must use the same colour count as the cases below, because their reduced
    // pixels are compared with it exactly.
    ASSERT_EQ(run({"p.png", "-c", "16", "-o", "ref.png"}).code, 0);
    std::vector<uint32_t> ref = pixelsOf(dir / "ref.png");
    ASSERT_EQ(ref.size(), 32u * 24u);
    struct Case {
        const char* format;
        const char* output;
    };
    const Case cases[] = {
        {"png", "p_q.png"},  {"bmp", "p_q.bmp"}, {"tga", "p_q.tga"},
        {"rgba", "p_q.png"}, {"gif", "p_q.png"}, {"PNG", "p_q.png"},
    };
    for (const Case& c : cases) {
        // Four of the formats write p_q.png. Without the removal, a run that wrote nothing would
        // pass on the file left by the case before.
        fs::remove(dir / c.output);
        Outcome r = run({"p.png", "-c", "16", "--format", c.format});
        ASSERT_EQ(r.code, 0) << c.format << r.err;
        // The extension follows the format, with unknown words falling back to .png, and the
        // palette size is reported even for rgba output.
        EXPECT_EQ(r.out, std::string("p.png -> ") + c.output + "  (32x24, 16 colors)\n");
        EXPECT_EQ(pixelsOf(dir / c.output), ref) << c.format;
    }
    std::string bmp = readBytes(dir / "p_q.bmp"), tga = readBytes(dir / "p_q.tga");
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    ASSERT_GT(tga.size(), 18u);
    EXPECT_EQ(tga[1], 1);  // colour map present
    EXPECT_EQ(tga[2], 1);  // uncompressed colour-mapped
    // Unknown words write the indexed PNG itself.
    run({"p.png", "-c", "16", "--format", "gif", "-o", "gif.png"});
    // Comparing bytes is stricter than comparing pixels: palette order, bit depth and compression
    // must agree too.
    EXPECT_EQ(readBytes(dir / "gif.png"), readBytes(dir / "ref.png"));
}

TEST_F(CliRun, OutputSettingsReachTheWriter) {
    // One clear, two red and one green pixel need three entries, the transparent one included.
    writePng(dir / "t.png", 2, 2, {kClear, kRed, kRed, kGreen});
    Outcome r =
        run({"t.png", "--pad-palette", "32", "--bit-depth", "8", "--transparent-rgb", "#ff00ff"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "t.png -> t_q.png  (2x2, 3 colors)\n");  // the report counts real entries
    std::string png = readBytes(dir / "t_q.png");
    ASSERT_GT(png.size(), 25u);
    EXPECT_EQ(uint8_t(png[24]), 8);  // bit depth
    vlio::Image img;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(dir / "t_q.png", img, error)) << error;
    // Three real entries are padded to the 32 asked for. The transparent one sits at index 0, and
    // the last padding entry is checked to be opaque black.
    ASSERT_EQ(img.palette.size(), 32u);
    EXPECT_EQ(img.palette[0], 0x00FF00FFu);  // the key colour with alpha 0
    EXPECT_EQ(img.palette[31], 0xFF000000u);

    r = run({"t.png", "--format", "bmp", "--bit-depth", "8"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bmp = readBytes(dir / "t_q.bmp");
    ASSERT_GT(bmp.size(), 30u);
    // The file header takes 14 bytes, and the bit count lies 14 bytes into the info header that
    // follows, hence offset 28.
    EXPECT_EQ(uint8_t(bmp[28]), 8);  // bits per pixel
}

TEST_F(CliRun, ReportMetricsAndPaletteListing) {
    four("a.png");
    // Imposing the palette fixes the order of its entries, so the listing below can be compared as
    // exact text.
    writeText(dir / "four.hex", "ff0000\n00ff00\n0000ff\nffffff\n");
    Outcome r =
        run({"a.png", "--palette", "four.hex", "-d", "none", "--metrics", "--print-palette"});
    EXPECT_EQ(r.code, 0) << r.err;
    // An exact match has no finite PSNR and is printed as 99.00. The shares are pixel counts over
    // the 8 pixels: 4 red give 50.00%, one blue 12.50%.
    EXPECT_EQ(r.out,
              "a.png -> a_q.png  (4x2, 4 colors)\n"
              "    PSNR 99.00 dB  ΔE 0.000 (max 0.00)  ΔE(blur) 0.000\n"
              "      0  #ff0000 a255   50.00%\n"
              "      1  #00ff00 a255   25.00%\n"
              "      2  #0000ff a255   12.50%\n"
              "      3  #ffffff a255   12.50%\n");
    EXPECT_EQ(r.err, "");

    // The transparent entry is marked; timing only with -v.
    writePng(dir / "t.png", 2, 2, {kClear, kRed, kRed, kRed});
    r = run({"t.png", "-v", "--print-palette"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The summary line gains a time with -v, and a closing total follows the palette listing. One
    // clear pixel of four gives the 25.00%.
    EXPECT_EQ(maskTimes(r.out),
              "t.png -> t_q.png  (2x2, 2 colors, T s)\n"
              "      0  #000000 a  0   25.00%  (transparent)\n"
              "      1  #ff0000 a255   75.00%\n"
              "total T s\n");
}

// Without --metrics the indices are written over the pixels they come from;
// with it the pixels stay for the metrics and the indices go apart. Both
// roads give the same files on every kind of remap, with transparent and
// translucent pixels, and on rows so wide that the adaptive mask is made a
// row at a time.
TEST_F(CliRun, IndicesWrittenOverThePixelsMatchTheSeparateRoad) {
    synth::Rgba img = synth::spriteSheet(203, 61, 9);
    synth::Rgba photoImg = synth::photo(203, 61, 4);
    // Every third pixel is taken from the photo, with its alpha masked by 0x80 at odd positions: i
    // = 0 and 6 keep their alpha, i = 3 and 9 are cut to half. This mixes translucent pixels into
    // the sprite sheet.
    for (size_t i = 0; i < img.pixels.size(); i += 3)
        img.pixels[i] = photoImg.pixels[i] & (i % 2 ? 0x80FFFFFFu : 0xFFFFFFFFu);
    writePng(dir / "a.png", 203, 61, img.pixels);
    // 1048579 pixels per row; two rows are enough to go from one row to the next while keeping the
    // image small in total.
    const int wide = (1 << 20) + 3;
    synth::Rgba wideImg = synth::photo(wide, 2, 5);
    writePng(dir / "w.png", wide, 2, wideImg.pixels);
    writeText(dir / "p.hex", "ff0000\n00ff00\n0000ff\nffffff\n303030\n");
    struct Case {
        std::string file;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"a.png", {"-d", "none"}},
        {"a.png", {"-c", "16"}},
        {"a.png", {"-d", "atkinson", "--no-serpentine", "--dither-alpha"}},
        {"a.png", {"-d", "jjn", "--no-adaptive", "-s", "70"}},
        {"a.png", {"-d", "bayer8"}},
        {"a.png", {"-d", "bluenoise", "-a", "binary"}},
        {"a.png", {"--palette", "p.hex"}},
        {"a.png", {"--format", "rgba"}},
        {"w.png", {"-c", "64"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> plain = {c.file, "-o", "plain.png"};
        plain.insert(plain.end(), c.options.begin(), c.options.end());
        // Copying the finished argument list keeps both runs alike except for the output name, at
        // index 2, and the added --metrics.
        std::vector<std::string> metered = plain;
        metered[2] = "metered.png";
        metered.push_back("--metrics");
        std::string label = c.file;
        for (const std::string& o : c.options)
            label += " " + o;
        // The assertions below do not name the options in use; the trace adds them to any failure
        // message.
        SCOPED_TRACE(label);
        ASSERT_EQ(run(plain).code, 0);
        ASSERT_EQ(run(metered).code, 0);
        const std::string a = readBytes(dir / "plain.png"), b = readBytes(dir / "metered.png");
        // Keeps two unreadable files from passing as equal.
        EXPECT_FALSE(a.empty());
        // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from dumping both binary files into
        // the test log.
        EXPECT_TRUE(a == b);
    }
}

TEST_F(CliRun, ImposedSharedAndOwnPalettes) {
    writePng(dir / "a.png", 2, 2, kRedGreen);
    writePng(dir / "b.png", 2, 2, kBlueWhite);
    photo("p.png");
    writeText(dir / "four.hex", "ff0000\n00ff00\n0000ff\nffffff\n");

    // Imposed: four colours for every input, and it wins over --shared.
    Outcome r = run({"a.png", "p.png", "--palette", "four.hex", "--shared"});
    EXPECT_EQ(r.code, 0) << r.err;
    // If --shared had taken effect, the palette would have come from the inputs; a count of four
    // for the photo shows the imposed one in use.
    EXPECT_EQ(r.out,
              "a.png -> a_q.png  (2x2, 4 colors)\n"
              "p.png -> p_q.png  (32x24, 4 colors)\n");
    for (uint32_t c : pixelsOf(dir / "p_q.png"))
        EXPECT_TRUE(c == kRed || c == kGreen || c == kBlue || c == kWhite);

    // Shared: one palette holding the colours of both inputs.
    r = run({"a.png", "b.png", "--shared", "-v"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(maskTimes(r.out),
              "shared palette: 4 colors from 2 images (T s)\n"
              "a.png -> a_q.png  (2x2, 4 colors, T s)\n"
              "b.png -> b_q.png  (2x2, 4 colors, T s)\n"
              "total T s\n");
    // These checks must come before the next run, which writes the same two output names again.
    EXPECT_EQ(pixelsOf(dir / "a_q.png"), kRedGreen);
    EXPECT_EQ(pixelsOf(dir / "b_q.png"), kBlueWhite);

    // Own palettes: each input keeps only its colours.
    r = run({"a.png", "b.png"});
    EXPECT_EQ(r.out,
              "a.png -> a_q.png  (2x2, 2 colors)\n"
              "b.png -> b_q.png  (2x2, 2 colors)\n");

    r = run({"a.png", "--palette", "missing.gpl"});
    // An unreadable palette fails the whole run, with the path reported as it was typed.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "missing.gpl: cannot read file\n");
}

TEST_F(CliRun, DirectMode) {
    writePng(dir / "a.png", 2, 2, {kRed, kGreen, kBlue, 0x80FFFFFFu});
    photo("p.png");

    // Silent without --metrics or -v; palette options play no part.
    Outcome r = run({"a.png", "p.png", "--direct", "rgb565", "--palette", "missing.hex", "--shared",
                     "--save-palette", "pal.act"});
    // Exit code 0 proves that missing.hex was never opened; the palette modes above fail with code
    // 1 on such a file.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists("pal.act"));
    std::vector<uint32_t> a = pixelsOf(dir / "a_q.png");
    // Channel values 0 and 255 survive reduction to 5 or 6 bits, so these colours return
    // unchanged. The format has no alpha bits, and alpha 0x80 is carried over as it is.
    EXPECT_EQ(a, (std::vector<uint32_t>{kRed, kGreen, kBlue, 0x80FFFFFFu}));
    int w = 0, h = 0;
    std::vector<uint32_t> p = pixelsOf(dir / "p_q.png", &w, &h);
    ASSERT_EQ(p.size(), 32u * 24u);
    std::set<uint32_t> reds, greens, blues;
    for (uint32_t c : p) {
        reds.insert(vl::chanR(c));
        greens.insert(vl::chanG(c));
        blues.insert(vl::chanB(c));
    }
    // Five bits allow at most 32 distinct levels and six bits 64, whatever the photo contains.
    EXPECT_LE(reds.size(), 32u);
    EXPECT_LE(greens.size(), 64u);
    EXPECT_LE(blues.size(), 32u);
    EXPECT_GT(greens.size(), 8u);  // reduced, not flattened

    r = run({"a.png", "--direct", "5,6,5", "--metrics", "-v", "--format", "bmp"});
    EXPECT_EQ(r.code, 0) << r.err;
    // "5,6,5" spells out the same channel widths as rgb565, so the reduction is again exact.
    EXPECT_EQ(maskTimes(r.out), "a.png: PSNR 99.00 dB  ΔE 0.000  ΔE(blur) 0.000\ntime T s\n");
    EXPECT_GE(pngColorType(dir / "a_q.png"), 0);  // always a PNG
    EXPECT_FALSE(exists("a_q.bmp"));

    // An unknown format is found only after every input was read.
    r = run({"a.png", "missing.png", "--direct", "bogus"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "missing.png: cannot read file\n");
    r = run({"a.png", "--direct", "bogus", "--trim", "0", "--save-prep", "prep.png"});
    // Code 2 marks a bad argument, while the unreadable input above gives code 1. The prepared
    // image is already on disk at this point, because pre-processing and its saving come before
    // the format is parsed.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "不明な形式: bogus\n");
    EXPECT_TRUE(exists("prep.png"));
}

// Mean squared RGB error over the columns [x0, x1).
double columnError(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int x0,
                   int x1) {
    // `b` must have at least as many pixels as `a`: the loop runs over `a` and indexes `b` without
    // a check.
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Pixels are stored row by row, so the remainder by the width is the column; for w = 48, i
        // = 50 is column 2.
        int x = int(i % size_t(w));
        if (x < x0 || x >= x1) continue;
        // Shifts 0, 8 and 16 pick red, green and blue; alpha at 24 is left out.
        for (int s = 0; s < 24; s += 8) {
            double d = double((a[i] >> s) & 255) - double((b[i] >> s) & 255);
            sum += d * d;
        }
    }
    return sum;
}

TEST_F(CliRun, ImportanceMask) {
    const int w = 48, h = 32;
    photo("p.png", w, h, 7);
    four("small.png");
    // Black all over except for the left quarter, columns 0 to 11 of 48, which becomes white.
    std::vector<uint32_t> mask(size_t(w) * h, 0xFF000000u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 4; ++x)
            mask[size_t(y) * w + x] = kWhite;
    writePng(dir / "mask.png", w, h, mask);

    Outcome r = run({"p.png", "-c", "4", "-d", "none", "-o", "plain.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Four colours are too few for the photo, so favouring the strip has a visible effect.
    // small.png is 4x2 and cannot match the 48x32 mask.
    r = run({"p.png", "small.png", "-c", "4", "-d", "none", "--importance", "mask.png", "--suffix",
             "_m"});
    // A mask of the wrong size is a warning for that input: a line goes to stderr, the image is
    // still written and the exit code stays 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "small.png: マスクと画像のサイズが違います\n");
    EXPECT_TRUE(exists("small_m.png"));
    std::vector<uint32_t> src = pixelsOf(dir / "p.png");
    double plain = columnError(src, pixelsOf(dir / "plain.png"), w, 0, w / 4);
    double weighted = columnError(src, pixelsOf(dir / "p_m.png"), w, 0, w / 4);
    EXPECT_LT(weighted, plain);  // the white strip is reproduced better

    // The mask must match the prepared size, not the original one.
    writePng(dir / "framed.png", 4, 4,
             {kClear, kClear, kClear, kClear, kClear, kRed, kGreen, kClear, kClear, kBlue, kWhite,
              kClear, kClear, kClear, kClear, kClear});
    writePng(dir / "mask4.png", 4, 4, std::vector<uint32_t>(16, kWhite));
    writePng(dir / "mask2.png", 2, 2, std::vector<uint32_t>(4, kWhite));
    // Trimming with margin 0 leaves the 2x2 centre of the 4x4 image. mask4.png has the original's
    // size and is rejected, while mask2.png has the trimmed size and is accepted without a
    // message.
    r = run({"framed.png", "--trim", "0", "--importance", "mask4.png"});
    EXPECT_EQ(r.err, "framed.png: マスクと画像のサイズが違います\n");
    r = run({"framed.png", "--trim", "0", "--importance", "mask2.png"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "framed.png -> framed_q.png  (2x2, 4 colors)\n");

    r = run({"p.png", "--importance", "nomask.png"});
    // Unlike a mask of the wrong size, one that cannot be read ends the run.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "nomask.png: cannot read file\n");
}

TEST_F(CliRun, SavePrep) {
    // Three columns by four rows, with the coloured 2x2 block at columns 1 and 2 of rows 1 and 2;
    // trimming must remove a row above and below and a column on the left.
    const std::vector<uint32_t> framed = {kClear, kClear, kClear, kClear, kRed,   kGreen,
                                          kClear, kBlue,  kWhite, kClear, kClear, kClear};
    writePng(dir / "a.png", 3, 4, framed);
    writePng(dir / "b.png", 3, 4, framed);
    fs::create_directories(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;
    };
    // --save-prep follows the same rule as -o: a file for one input, a folder if it exists already
    // or if there are several inputs. Names inside a folder get the _prep suffix.
    const Case cases[] = {
        {{"a.png", "--trim", "0", "--save-prep", "one.png"}, {"one.png"}},
        {{"a.png", "--trim", "0", "--save-prep", "folder"}, {"folder/a_prep.png"}},
        {{"a.png", "b.png", "--trim", "0", "--save-prep", "made/here"},
         {"made/here/a_prep.png", "made/here/b_prep.png"}},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& name : c.written) {
            int w = 0, h = 0;
            EXPECT_EQ(pixelsOf(dir / name, &w, &h),
                      (std::vector<uint32_t>{kRed, kGreen, kBlue, kWhite}))
                << name;
            // With four pixels confirmed above, a width of 2 settles the height as well.
            EXPECT_EQ(w, 2);
        }
    }
    // Without pre-processing there is nothing to save.
    Outcome r = run({"a.png", "--save-prep", "none.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(exists("none.png"));
    // The untrimmed image keeps its clear border, so the transparent entry joins the four colours.
    EXPECT_EQ(r.out, "a.png -> a_q.png  (3x4, 5 colors)\n");
}

TEST_F(CliRun, SavePaletteByExtension) {
    four("a.png");
    struct Case {
        const char* name;
        const char* starts;
        size_t size;  // 0 = not checked
    };
    // An .act file has a fixed size, 256 entries of 3 bytes and 4 more bytes, however few colours
    // are used. An unknown extension yields a file of that same size.
    const Case cases[] = {
        {"p.act", "", 772},       {"p.unknown", "", 772}, {"p.gpl", "GIMP Palette", 0},
        {"p.pal", "JASC-PAL", 0}, {"p.hex", "", 28},  // four lines "rrggbb\n"
    };
    for (const Case& c : cases) {
        Outcome r = run({"a.png", "--save-palette", c.name});
        EXPECT_EQ(r.code, 0) << c.name << r.err;
        std::string bytes = readBytes(dir / c.name);
        EXPECT_EQ(bytes.compare(0, std::strlen(c.starts), c.starts), 0) << c.name;
        if (c.size) {
            EXPECT_EQ(bytes.size(), c.size) << c.name;
        }
    }
    // Without --palette or --shared the first input's palette is written.
    std::string hex = readBytes(dir / "p.hex");
    // The palette is generated here and not imposed, so each colour is looked for anywhere in the
    // file instead of at a fixed line.
    for (const char* line : {"ff0000\n", "00ff00\n", "0000ff\n", "ffffff\n"})
        EXPECT_NE(hex.find(line), std::string::npos) << hex;

    // A folder occupying the name makes the write fail without relying on file permissions, which
    // would not stop a privileged user.
    fs::create_directories(dir / "taken.gpl");
    Outcome r = run({"a.png", "--save-palette", "taken.gpl"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "taken.gpl: cannot write file\n");
}

TEST_F(CliRun, FailedLoadsAndSaves) {
    four("a.png");
    four("b.png");
    four("c.png");
    writeText(dir / "text.png", "not an image");

    // Every input is read before anything is written.
    Outcome r = run({"a.png", "missing.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "missing.png: cannot read file\n");
    EXPECT_FALSE(exists("a_q.png"));

    // The output folder is made only once every input was read.
    r = run({"a.png", "missing.png", "-o", "newout"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(exists("newout"));

    r = run({"a.png", "サブ/ない.png"});
    // A path with non-ASCII folder and file names must come back in the message exactly as given.
    EXPECT_EQ(r.err, "サブ/ない.png: cannot read file\n");

    r = run({"text.png"});
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 tests for a prefix. The reason inside the parentheses is left open, so
    // its wording may change.
    EXPECT_EQ(r.err.rfind("text.png: unsupported or broken image (", 0), 0u) << r.err;

    // A failed write stops the run: the first output stays, the third is never made.
    fs::create_directories(dir / "b_q.png");
    r = run({"a.png", "b.png", "c.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "a.png -> a_q.png  (4x2, 4 colors)\n");
    EXPECT_EQ(r.err, "b_q.png: cannot write file\n");
    EXPECT_TRUE(exists("a_q.png"));
    EXPECT_FALSE(exists("c_q.png"));
}

TEST_F(CliRun, RunsThatWouldOverwriteTheirOwnOutputsAreRefused) {
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    four("x/s.png");
    four("y/s.png");
    four("s.png");
    writePng(dir / "s.bmp", 4, 2, kFour);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string why = ": more than one file of this run would be written to this path\n";
    // The clashes are, in turn: equal names from two folders, names differing in extension, one
    // file spelled two ways, two prepared images, and a palette aimed at an image output. The
    // third shows that paths are compared by where they lead, with the message using the later
    // spelling.
    const Case cases[] = {
        {{"x/s.png", "y/s.png", "-o", "out"}, "out/s_q.png" + why},
        {{"s.png", "s.bmp"}, "s_q.png" + why},
        {{"s.png", "./s.png"}, "./s_q.png" + why},
        {{"x/s.png", "y/s.png", "--trim", "0", "--save-prep", "prep"}, "prep/s_prep.png" + why},
        {{"s.png", "--save-palette", "s_q.png"}, "s_q.png" + why},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
    }
    // The check comes before any folder or file is made, so a refused run leaves nothing behind.
    EXPECT_FALSE(exists("out"));
    EXPECT_FALSE(exists("prep"));
    EXPECT_FALSE(exists("s_q.png"));
}

TEST_F(CliRun, FolderAndPreprocessingFailures) {
    four("a.png");
    four("b.png");
    writeText(dir / "file", "x");

    // Two inputs make -o a folder, but the name is taken by a regular file. In the next run that
    // file stands where a parent folder is needed. The system's own reason follows in the message,
    // so just the start is compared.
    Outcome r = run({"a.png", "b.png", "-o", "file"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("file: cannot create folder (", 0), 0u) << r.err;
    r = run({"a.png", "b.png", "-o", "file/sub"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("file/sub: ", 0), 0u) << r.err;

    // A target the pre-processing refuses to make.
    r = run({"a.png", "--width", "70000"});
    // 70000 exceeds kMaxPrepSide (65535) and is also wider than the 4-pixel input, so
    // prepSizeAllowed refuses it on both counts.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("a.png: pre-processing failed", 0), 0u) << r.err;
    EXPECT_FALSE(exists("a_q.png"));
}

TEST_F(CliRun, VerboseTimingAndBackgroundLines) {
    std::vector<uint32_t> px(8 * 8, kGreen);
    // A 2x2 red block at rows and columns 3 and 4. The border stays entirely green, so the key
    // colour found from it is exactly #00ff00.
    px[3 * 8 + 3] = px[3 * 8 + 4] = px[4 * 8 + 3] = px[4 * 8 + 4] = kRed;
    writePng(dir / "g.png", 8, 8, px);
    Outcome r = run({"g.png", "--bg", "chroma", "-v"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The palette size is read back from the output instead of being fixed here, since soft edge
    // pixels can add colours to it. This works because the run has finished before the expected
    // text is built.
    EXPECT_EQ(maskTimes(r.out),
              "g.png\n"
              "  background: chroma  key #00ff00\n"
              "preprocess T s\n"
              "g.png -> g_q.png  (8x8, " +
                  std::to_string(paletteSize(dir / "g_q.png")) +
                  " colors, T s)\n"
                  "total T s\n");
}

// Failing to print the report for the first image must neither keep the second from being written
// nor change the exit code.
TEST_F(CliRun, ClosedStandardOutputDoesNotStopTheRun) {
    four("a.png");
    four("b.png");
    Outcome r = runProgram({"a.png", "b.png"}, dir, /*closedStdout=*/true);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(exists("a_q.png"));
    EXPECT_TRUE(exists("b_q.png"));
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer needs more address space than the cap
TEST_F(CliRun, RunningOutOfMemoryIsAnErrorLine) {
    four("a.png");
    // 20000 x 8000 is 160 million pixels, below kMaxPrepPixels (268435456), and both sides are
    // below 65535, so the size check lets it through. At 4 bytes a pixel the result needs 640 MB
    // against a cap of 200 MiB, so it is the allocation that fails.
    Outcome r = runProgram({"a.png", "--width", "20000", "--height", "8000"}, dir, false,
                           uint64_t(200) << 20);
    EXPECT_EQ(r.code, 1);
    // Running out of memory has to end as an ordinary message naming the input, with exit code 1,
    // and not as a crash of the process.
    EXPECT_EQ(r.err, "a.png: out of memory\n");
    EXPECT_FALSE(exists("a_q.png"));
}
#endif

}  // namespace
