// Golden outputs: a fixed set of small generated images run through the built
// vellomar-cli with a fixed set of options; the SHA-256 of every file each run
// writes must match tests/cli/golden/outputs.sha256 byte for byte. Any change to
// an output is either a fault or an intended result change, which is then
// re-recorded with tests/cli/golden/record.
//
// With VL_GOLDEN_RECORD=<file> set, the runs write their hashes to <file>
// (in `sha256sum` format) instead of comparing them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_driver.h"
#include "image_writer.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;

// --- SHA-256 (FIPS 180-4), enough for hashing test outputs ---------------

struct Sha256 {
    // The running hash. It begins at the algorithm's starting values and takes in one block per
    // compress(), so one object serves one message.
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Bytes wait here until 64 are together. Between calls of add() `used` stays below 64, as a
    // full block is compressed at once.
    uint8_t block[64] = {};
    size_t used = 0;
    // Message length in bits, which the final block has to carry.
    uint64_t bits = 0;

    // `n` must lie between 1 and 31, since a shift by 32 is undefined; the amounts used here run
    // from 2 to 25.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Mixes the full 64-byte block into `h`. It leaves `used` alone, so resetting that is up to
    // the caller.
    void compress() {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Words are built from bytes with the first byte highest, which gives the same result on
        // hosts of either byte order.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
                   uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
        // The 16 words of the block are stretched to 64; each new word draws on the ones 16, 15, 7
        // and 2 places back, so they have to be made in rising order.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on copies, because the old state is needed again after the loop.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            // Sums wrap modulo 2^32, as the algorithm requires; uint32_t does this by definition.
            uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The values move along by one, starting from the last, so each is copied before it is
            // overwritten. `e` must take the old `d` before `d` changes.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds' result is added to the previous state instead of replacing it, which chains
        // each block to those before it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }

    // May be called repeatedly with pieces of any size; splitting a message differently gives the
    // same hash. A partial block simply waits for the next call.
    void add(const uint8_t* data, size_t size) {
        bits += uint64_t(size) * 8;
        for (size_t i = 0; i < size; ++i) {
            block[used++] = data[i];
            if (used == 64) {
                compress();
                used = 0;
            }
        }
    }

    // Pads the message, compresses what is left and returns 64 lower-case digits. This changes the
    // state, so it can be called once per object, after the last add().
    std::string hex() {
        // Kept aside because the padding also goes through add(), which would count it as message
        // bits.
        uint64_t total = bits;
        uint8_t pad = 0x80;
        add(&pad, 1);
        uint8_t zero = 0;
        // Zeros run up to byte 56, leaving 8 for the length. For "abc" `used` is 4 after the 0x80
        // and 52 zeros follow. With 60 bytes it is 61, so 3 zeros complete that block and 56 more
        // fill the next.
        while (used != 56)
            add(&zero, 1);
        // The length goes in highest byte first, straight into the block. That bypasses the check
        // in add(), hence the explicit compress() after it.
        for (int i = 7; i >= 0; --i)
            block[used++] = uint8_t(total >> (8 * i));
        compress();
        std::string out;
        char buf[9];
        for (uint32_t v : h) {
            // Eight digits with leading zeros for each word, plus the terminator, fill the 9-byte
            // buffer.
            std::snprintf(buf, sizeof buf, "%08x", v);
            out += buf;
        }
        return out;
    }
};

std::string sha256(const std::string& bytes) {
    Sha256 s;
    s.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return s.hex();
}

// Binary mode matters, since the hash is over exact bytes. A file that cannot be opened yields an
// empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// --- Inputs ----------------------------------------------------------------

// The input folder of this test process, written once: generated images and
// an imposed palette.
const fs::path& inputDir() {
    // The first call builds the folder and later calls return the same path. The process id keeps
    // test processes running side by side apart, and remove_all clears leftovers of an earlier
    // process with the same id.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vlgolden_in_" + std::to_string(getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        auto save = [&](const char* name, const synth::Rgba& img) {
            std::string error;
            bool ok =
                vlio::writeRgbaPng(d / name, img.width, img.height,
                                   reinterpret_cast<const uint8_t*>(img.pixels.data()), error);
            // A failed write is only printed here; the missing image then shows up as a failing
            // run of the cases that use it.
            if (!ok) std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        };
        save("photo.png", synth::photo(128, 96));
        save("ui.png", synth::uiRender(192, 144));
        save("sprites.png", synth::spriteSheet(128, 128));
        save("sprites2.png", synth::spriteSheet(128, 64, 7));
        // Nine colours, one per line. The stream closes at the end of the statement, before a run
        // can read the file.
        std::ofstream(d / "pal.hex") << "000000\nffffff\nff0000\n00ff00\n0000ff\n"
                                        "ffff00\n00ffff\nff00ff\n808080\n";
        return d;
    }();
    return dir;
}

// Runs after all tests. If no test asked for the inputs, the call to inputDir() creates the folder
// just before it is removed; the error code keeps a failed removal from throwing.
struct InputCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(inputDir(), ec);
    }
};

// --- Cases -----------------------------------------------------------------

struct Case {
    // Serves as the test's name, part of its temporary folder's name and the first half of its
    // keys in the recording. It must be unique and use only letters, digits and underscores, and
    // renaming a case calls for a new recording.
    std::string name;
    std::vector<std::string> args;  // "{in}" and "{out}" stand for the folders
    // Names inside inputDir(), passed to the program in this order, which can matter when a
    // palette is shared.
    std::vector<const char*> inputs;
    bool hashStdout = false;  // only for runs whose report holds no timing
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<const char*> kAll = {"photo.png", "ui.png", "sprites.png"};
const std::vector<const char*> kPhoto = {"photo.png"};
const std::vector<const char*> kUi = {"ui.png"};
const std::vector<const char*> kSprites = {"sprites.png"};
const std::vector<const char*> kPhotoSprites = {"photo.png", "sprites.png"};

// A new case needs its hashes recorded before it can pass; one that is removed leaves unused lines
// in the recording, which no test looks at.
std::vector<Case> makeCases() {
    std::vector<Case> cases = {
        {"default_c256", {"-c", "256"}, kAll},
        {"default_c16", {"-c", "16"}, kAll},
        {"colors_2", {"-c", "2"}, kPhotoSprites},
        {"colors_1", {"-c", "1"}, kPhoto},
        {"report_metrics_palette",
         {"-c", "8", "--metrics", "--print-palette"},
         kPhotoSprites,
         true},
        // Dithering options beyond the method.
        {"dither_strength_50", {"-c", "16", "-s", "50"}, kPhotoSprites},
        {"dither_no_serpentine", {"-c", "16", "--no-serpentine"}, kPhoto},
        {"dither_no_adaptive", {"-c", "16", "--no-adaptive"}, kAll},
        {"dither_alpha", {"-c", "16", "--dither-alpha"}, kSprites},
        {"dither_alpha_bayer", {"-c", "16", "-d", "bayer4", "--dither-alpha"}, kSprites},
        // Alpha handling.
        {"alpha_full", {"-c", "32", "-a", "full"}, kSprites},
        {"alpha_binary", {"-c", "32", "-a", "binary"}, kSprites},
        {"alpha_binary_threshold",
         {"-c", "32", "-a", "binary", "--alpha-threshold", "40"},
         kSprites},
        {"alpha_ignore", {"-c", "32", "-a", "ignore"}, kSprites},
        {"alpha_snap_0", {"-c", "32", "--alpha-snap", "0"}, kSprites},
        {"alpha_transparent_last", {"-c", "16", "--transparent-last"}, kSprites},
        {"alpha_reserve_transparent", {"-c", "16", "--reserve-transparent"}, kPhoto},
        // Palette building knobs.
        {"quality_0", {"-c", "16", "-q", "0"}, kPhoto},
        {"quality_100", {"-c", "64", "-q", "100"}, kPhotoSprites},
        {"detail_0", {"-c", "16", "--detail", "0"}, kPhoto},
        {"detail_100", {"-c", "16", "--detail", "100"}, kPhoto},
        {"balance_luma", {"-c", "16", "--balance", "-100"}, kPhoto},
        {"balance_hue", {"-c", "16", "--balance", "100"}, kPhoto},
        {"alpha_priority_100", {"-c", "16", "--alpha-priority", "100"}, kSprites},
        {"smooth_100", {"-c", "16", "--smooth", "100"}, kPhoto},
        {"min_distance_15", {"-c", "64", "--min-distance", "15"}, kPhoto},
        // Fixed colours, with and without an index, one translucent.
        {"fix_colors",
         {"-c", "16", "--fix", "#ff0000", "--fix", "#00ff00@5", "--fix", "#0000ff80"},
         kPhotoSprites},
        {"fix_colors_shared", {"-c", "8", "--shared", "--fix", "#ffffff@0"}, kPhotoSprites},
        // Palette bit formats.
        {"bits_rgb565", {"-c", "32", "--palette-bits", "rgb565"}, kPhoto},
        {"bits_rgb555", {"-c", "32", "--palette-bits", "rgb555"}, kUi},
        {"bits_rgba5551", {"-c", "32", "--palette-bits", "rgba5551"}, kSprites},
        {"bits_rgba4444", {"-c", "32", "--palette-bits", "rgba4444"}, kSprites},
        {"bits_rgb444", {"-c", "32", "--palette-bits", "rgb444"}, kPhoto},
        {"bits_rgb333", {"-c", "32", "--palette-bits", "rgb333"}, kPhoto},
        {"bits_rgb222", {"-c", "64", "--palette-bits", "rgb222"}, kPhoto},
        {"bits_custom", {"-c", "32", "--palette-bits", "3,3,2,8"}, kPhotoSprites},
        // Palette orders.
        {"order_luma", {"-c", "16", "--order", "luma"}, kPhotoSprites},
        {"order_freq", {"-c", "16", "--order", "freq"}, kPhotoSprites},
        {"order_hue", {"-c", "16", "--order", "hue"}, kPhotoSprites},
        {"order_none", {"-c", "16", "--order", "none"}, kPhotoSprites},
        // One palette for several inputs, and an imposed one.
        {"shared_c32",
         {"-c", "32", "--shared"},
         {"photo.png", "ui.png", "sprites.png", "sprites2.png"}},
        {"shared_c256_none", {"--shared", "-d", "none"}, {"sprites.png", "sprites2.png"}},
        {"imposed_palette", {"--palette", "{in}/pal.hex"}, kPhotoSprites},
        {"imposed_palette_none", {"--palette", "{in}/pal.hex", "-d", "none"}, kPhoto},
        // Direct mode: bit depth only.
        {"direct_rgb565", {"--direct", "rgb565"}, kPhoto},
        {"direct_rgb565_none", {"--direct", "rgb565", "-d", "none"}, kPhoto},
        {"direct_rgba4444", {"--direct", "rgba4444"}, kSprites},
        {"direct_rgba5551_alpha", {"--direct", "rgba5551", "--dither-alpha"}, kSprites},
        {"direct_rgb222_bayer", {"--direct", "rgb222", "-d", "bayer8"}, kUi},
        {"direct_custom", {"--direct", "4,4,4,4", "-d", "atkinson"}, kPhotoSprites},
        // Output formats and palette files.
        {"format_bmp", {"-c", "16", "--format", "bmp"}, kPhotoSprites},
        {"format_tga", {"-c", "16", "--format", "tga"}, kPhotoSprites},
        {"format_rgba", {"-c", "16", "--format", "rgba"}, kSprites},
        {"bit_depth_8_pad", {"-c", "4", "--bit-depth", "8", "--pad-palette", "256"}, kPhoto},
        {"transparent_rgb_bmp",
         {"-c", "16", "--format", "bmp", "--transparent-rgb", "#ff00ff"},
         kSprites},
        {"save_palettes", {"-c", "16", "--save-palette", "{out}/pal.gpl"}, kSprites},
        {"save_palette_act", {"-c", "16", "--save-palette", "{out}/pal.act"}, kPhoto},
    };
    // Every dither method, at a small and a full palette.
    for (const char* method :
         {"none", "fs", "jjn", "stucki", "burkes", "sierra", "sierra2", "sierralite", "atkinson",
          "bayer2", "bayer4", "bayer8", "bluenoise"}) {
        // Each of the 13 methods gives two cases, for instance "dither_fs" and "dither_fs_c256",
        // so this loop adds 26.
        cases.push_back(
            {std::string("dither_") + method, {"-c", "16", "-d", method}, kPhotoSprites});
        // No -c is passed, so these cases also pin the program's default palette size.
        cases.push_back({std::string("dither_") + method + "_c256", {"-d", method}, kUi});
    }
    return cases;
}

// Built once and kept for the life of the process, so every caller sees the same list.
const std::vector<Case>& allCases() {
    static const std::vector<Case> cases = makeCases();
    return cases;
}

// --- Golden file -------------------------------------------------------------

fs::path goldenFile() {
    // Built from the source folder set at compile time, so it does not depend on where the test is
    // started.
    return fs::path(VL_SOURCE_DIR) / "tests" / "cli" / "golden" / "outputs.sha256";
}

// "case/file" -> hash, from the recorded file.
const std::map<std::string, std::string>& recorded() {
    // Read on first use. A missing file leaves the table empty, which the test then reports as a
    // case without a recording.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        std::ifstream in(goldenFile());
        std::string hash, name;
        // Fields are split at white space, so a recorded file name cannot contain a space. If a
        // name occurs twice, the later line wins.
        while (in >> hash >> name)
            t[name] = hash;
        return t;
    }();
    return table;
}

// Hashes collected in recording mode, written out when the program ends.
std::map<std::string, std::string>& fresh() {
    // Being a map, it is written out sorted by name, so the recording does not depend on the order
    // in which the tests ran.
    static std::map<std::string, std::string> t;
    return t;
}

const char* recordTarget() {
    const char* p = std::getenv("VL_GOLDEN_RECORD");
    // An empty variable counts as unset, so the tests compare in both cases.
    return p && *p ? p : nullptr;
}

// Writes the collected hashes once all tests are done. The target is truncated first, so recording
// with a test filter leaves only the cases that ran, and the cases must share one process to end
// up in one file.
struct RecordWriter : ::testing::Environment {
    void TearDown() override {
        const char* target = recordTarget();
        if (!target) return;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        for (const auto& [name, hash] : fresh())
            out << hash << "  " << name << "\n";
    }
};

// Initialising this constant registers both environments before the tests start, without a main()
// of its own. GoogleTest takes ownership of the two objects, so they are not deleted here.
const bool kRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new RecordWriter);
    ::testing::AddGlobalTestEnvironment(new InputCleanup);
    return true;
}();

std::string substitute(std::string arg, const fs::path& out) {
    auto replace = [&](const std::string& key, const std::string& value) {
        // The search starts over after each replacement, so repeated keys are all handled. The
        // value must not contain the key itself, or the loop would not end.
        for (size_t p; (p = arg.find(key)) != std::string::npos;)
            arg.replace(p, key.size(), value);
    };
    replace("{in}", inputDir().string());
    replace("{out}", out.string());
    return arg;
}

class Golden : public ::testing::TestWithParam<Case> {};

// Runs the program for one case, hashes all it wrote and either stores the hashes or compares them
// with the recording in both directions.
TEST_P(Golden, OutputsMatchRecording) {
    const Case& c = GetParam();
    // Case name and process id together give every run a folder of its own, so cases can run in
    // parallel processes.
    fs::path out =
        fs::temp_directory_path() / ("vlgolden_" + c.name + "_" + std::to_string(getpid()));
    fs::remove_all(out);
    fs::create_directories(out);

    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(substitute(a, out));
    // The folder already exists at this point, so a run with a single input also writes into it
    // and does not take the path as a file name.
    args.push_back("-o");
    args.push_back(out.string());
    for (const char* in : c.inputs)
        args.push_back((inputDir() / in).string());
    clitest::Outcome run = clitest::runProgram(args);
    ASSERT_EQ(run.code, 0) << run.err;

    // The case's outputs, by name: every file the run wrote, plus its report.
    std::map<std::string, std::string> got;
    // Files the case itself asked for under "{out}", such as a saved palette, are picked up along
    // with the images. Subfolders are not searched.
    for (const fs::directory_entry& e : fs::directory_iterator(out))
        got[c.name + "/" + e.path().filename().string()] = sha256(readAll(e.path()));
    if (c.hashStdout) got[c.name + "/stdout"] = sha256(run.out);
    // Catches a run that exits with 0 but leaves out an image, in recording mode too.
    EXPECT_GE(got.size(), c.inputs.size());
    std::error_code ec;
    // The hashes are already taken, so the folder goes before the comparison and a failing case
    // leaves nothing behind.
    fs::remove_all(out, ec);

    // Recording never fails on a difference: the hashes are stored for RecordWriter and the
    // comparison is skipped.
    if (recordTarget()) {
        fresh().insert(got.begin(), got.end());
        return;
    }
    std::map<std::string, std::string> want;
    // The slash ends the name, so "dither_fs/" does not also collect the entries of
    // "dither_fs_c256".
    const std::string prefix = c.name + "/";
    for (const auto& [name, hash] : recorded())
        if (name.compare(0, prefix.size(), prefix) == 0) want[name] = hash;
    // Without this check a case with no entries would have nothing to compare on the recorded
    // side.
    ASSERT_FALSE(want.empty()) << c.name << " has no recording in " << goldenFile()
                               << " (run tests/cli/golden/record)";
    // Recorded names are checked for missing and changed files; the second loop finds files that
    // are new.
    for (const auto& [name, hash] : want) {
        auto it = got.find(name);
        if (it == got.end())
            ADD_FAILURE() << name << " was recorded but not written";
        else
            EXPECT_EQ(it->second, hash) << name << " differs from its recording";
    }
    for (const auto& [name, hash] : got)
        if (!want.count(name)) ADD_FAILURE() << name << " was written but not recorded";
}

INSTANTIATE_TEST_SUITE_P(Cli, Golden, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Tests are named after their cases, as in
                             // Cli/Golden.OutputsMatchRecording/default_c16, so a single one can
                             // be picked with a filter.
                             return info.param.name;
                         });

// The hash itself, against published test vectors, so a broken hash cannot
// make every comparison agree.
TEST(GoldenSha256, KnownVectors) {
    // The lengths exercise different paths: the empty text is padding alone, "abc" fits one block,
    // and 1000 bytes make 15 full blocks with 40 bytes left for a padded sixteenth.
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
