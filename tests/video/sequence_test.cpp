// The frame list, the sidecar text and the export names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>

#include "sequence.h"

namespace {

// One flag per character, the first standing for frame 1: "0110" gives {0, 1, 1, 0}, so frames 2
// and 3 are on.
std::vector<uint8_t> flagsOf(const char* bits) {
    std::vector<uint8_t> f;
    for (const char* p = bits; *p; ++p)
        f.push_back(*p == '1');
    return f;
}

std::string bitsOf(const std::vector<uint8_t>& f) {
    std::string s;
    for (uint8_t v : f)
        s += v ? '1' : '0';
    return s;
}

}  // namespace

// Frame numbers in the text count from 1 and ranges include both ends, so "1-2,4-6,9" turns on
// indices 0, 1, 3, 4, 5 and 8. A start of 0 moves up to 1, an end of 20 stops at the tenth frame,
// and a range whose start lies past its end, such as "5-3", selects nothing.
TEST(FrameList, ParsesItemsOntoClearedFlags) {
    struct Case {
        const char* text;
        const char* expected;  // ten frames
    } cases[] = {
        {"", "0000000000"},
        {"1-2,4-6,9", "1101110010"},
        {"0-2", "1100000000"},
        {"5-3", "0000000000"},
        {"x", "0000000000"},
        {"8-20", "0000000111"},
        {"3", "0010000000"},
        {" 3- 5", "0011100000"},
        {"3 -5", "0010000000"},  // the range needs "-" right after the number
        {"2x,7", "0100001000"},  // text after the number is ignored
        {",,4,", "0001000000"},
        {"-3-2", "1100000000"},  // starts clamp to 1
        {"99999999999999999999", "0000000000"},
        {"1-99999999999999999999", "1111111111"},  // overflow clamps, never wraps
        {"-99999999999999999999-3", "1110000000"},
    };
    for (const Case& c : cases) {
        // All flags start on, so the cases that expect zeros pass only if the parser clears what
        // was there before.
        std::vector<uint8_t> flags(10, 1);
        parseFrameList(c.text, flags);
        EXPECT_EQ(bitsOf(flags), c.expected) << "list \"" << c.text << "\"";
    }
}

TEST(FrameList, OverlappingAndRandomListsMatchThePlainDefinition) {
    // The plain definition: clear, then set every frame of every item.
    auto plain = [](const std::vector<std::array<long long, 2>>& items, size_t count) {
        std::vector<uint8_t> f(count, 0);
        // The item {-5, 3} sets frames 1 to 3, and {5, 3} does not enter the inner loop. The count
        // is cast to a signed type because comparing a negative end with a size_t would turn it
        // into a huge number.
        for (const auto& it : items)
            for (long long k = std::max(it[0], 1LL); k <= it[1] && k <= (long long)count; ++k)
                f[size_t(k - 1)] = 1;
        return f;
    };
    // A fixed seed repeats the same 300 lists on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const size_t count = rng() % 40;
        std::vector<std::array<long long, 2>> items;
        std::string text;
        const int n = int(rng() % 9);
        for (int i = 0; i < n; ++i) {
            // Values run from -5 to 44 and the count from 0 to 39, so lists reach below the first
            // frame, past the last one and onto an empty clip.
            long long a = (long long)(rng() % 50) - 5, b = (long long)(rng() % 50) - 5;
            const bool single = rng() % 3 == 0;
            if (!text.empty()) text += ',';
            text += std::to_string(a);
            // A negative end puts two minus signs together, as in "3--2", which must read as the
            // range 3 to -2 and select nothing.
            if (!single) text += '-' + std::to_string(b);
            items.push_back({a, single ? a : b});
        }
        std::vector<uint8_t> flags(count, 1);
        parseFrameList(text, flags);
        EXPECT_EQ(flags, plain(items, count)) << "list \"" << text << "\" on " << count;
    }
    // Many ranges over the same frames: each frame once on, the rest off.
    std::string text = "2-4";
    for (int i = 0; i < 1000; ++i)
        text += ",1-5,3-3";
    std::vector<uint8_t> flags(7, 0);
    parseFrameList(text, flags);
    // The 2,001 items overlap heavily, but their union is just frames 1 to 5, which leaves 6 and 7
    // off.
    EXPECT_EQ(bitsOf(flags), "1111100");
}

TEST(FrameList, FormatsMaximalRunsAndReadsBack) {
    struct Case {
        const char* bits;
        const char* text;
    } cases[] = {
        {"110111001", "1-2,4-6,9"}, {"000", ""}, {"1", "1"},      {"0110", "2-3"},
        {"1101", "1-2,4"},          {"", ""},    {"1111", "1-4"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> flags = flagsOf(c.bits);
        EXPECT_EQ(formatFrameList(flags), c.text);
        // The copy starts all on, so "000", which formats to an empty text, reads back correctly
        // only if empty text clears every flag.
        std::vector<uint8_t> back(flags.size(), 1);
        parseFrameList(formatFrameList(flags), back);
        EXPECT_EQ(back, flags) << c.bits;
    }
}

// With no frame on, the "on=" line is still written with nothing after it. The reader takes that
// as all frames off, whereas a missing line would leave its flags as they were.
TEST(Sidecar, TextHasFourCrLfLines) {
    EXPECT_EQ(sequenceFileText(flagsOf("110111001"), 12),
              "Vellomar sequence 1\r\nframes=9\r\nfps=12\r\non=1-2,4-6,9\r\n");
    EXPECT_EQ(sequenceFileText(flagsOf("00"), 30),
              "Vellomar sequence 1\r\nframes=2\r\nfps=30\r\non=\r\n");
}

TEST(Sidecar, ReaderClampsTheRateAndAppliesTheLaterLine) {
    struct Case {
        const char* text;
        int fps;
        const char* bits;
    } cases[] = {
        {"fps=0\n", 1, "1111"},
        {"fps=abc\n", 1, "1111"},
        {"fps=500\r\n", 120, "1111"},
        {"fps= 24\r\n", 24, "1111"},
        {"on=2-3\r\nfps=8\r\n", 8, "0110"},
        {"fps=8\r\non=\r\n", 8, "0000"},
        {"on=1\non=4\n", 12, "0001"},
        {"Vellomar sequence 1\r\nframes=99\r\nfps=15\r\non=1,3\r\n", 15, "1010"},
        {"fp=3\nonx=1\n", 12, "1111"},
        {"fps=99999999999999999999\n", 120, "1111"},
    };
    for (const Case& c : cases) {
        // The starting rate of 12 and four flags on show what a text leaves alone: "fp=3" keeps
        // the 12, and a text without an "on=" line keeps "1111". A rate line is held to 1 to 120,
        // with "abc" read as 1, and "frames=99" does not resize the flags.
        int32_t fps = 12;
        std::vector<uint8_t> flags(4, 1);
        applySequenceFileText(c.text, fps, flags);
        EXPECT_EQ(fps, c.fps) << c.text;
        EXPECT_EQ(bitsOf(flags), c.bits) << c.text;
    }
}

// Only the last extension is replaced, so "a.b.webm" keeps "a.b". std::filesystem treats a leading
// dot as part of the stem, so ".hidden" has no extension and gets one added.
TEST(Sidecar, PathSitsBesideTheVideoUnderItsStem) {
    EXPECT_EQ(sequenceFilePathFor("/clips/walk.mp4"), std::filesystem::path("/clips/walk.vlseq"));
    EXPECT_EQ(sequenceFilePathFor("/clips/a.b.webm"), std::filesystem::path("/clips/a.b.vlseq"));
    EXPECT_EQ(sequenceFilePathFor("/clips/.hidden"), std::filesystem::path("/clips/.hidden.vlseq"));
}

// Indices start at 0 and names at 1, padded to four digits but not cut to them: 12344 gives 12345.
// An underscore is added unless the stem already ends in one, so an empty stem gets it too.
TEST(ExportNames, FollowTheTrailingUnderscoreRule) {
    EXPECT_EQ(exportFrameName("walk", 0, "png"), "walk_0001.png");
    EXPECT_EQ(exportFrameName("walk_", 1, "bmp"), "walk_0002.bmp");
    EXPECT_EQ(exportFrameName("", 0, "png"), "_0001.png");
    EXPECT_EQ(exportFrameName("w", 12344, "tga"), "w_12345.tga");
    EXPECT_EQ(exportPaletteName("walk"), "walk_palette.act");
    EXPECT_EQ(exportPaletteName("walk_"), "walk_palette.act");
    EXPECT_EQ(exportPaletteName(""), "_palette.act");

    vlio::OutputSettings out;
    // In the cases with direct set, the chosen format gives way to png. Otherwise 1 and 2 select
    // bmp and tga, and an unknown value such as 9 falls back to png.
    const struct {
        bool direct;
        int format;
        const char* ext;
    } cases[] = {{false, 0, "png"}, {false, 1, "bmp"}, {false, 2, "tga"}, {false, 3, "png"},
                 {true, 1, "png"},  {true, 2, "png"},  {false, 9, "png"}};
    for (const auto& c : cases) {
        out.format = c.format;
        EXPECT_EQ(exportExtension(c.direct, out), c.ext) << c.direct << " " << c.format;
    }
}

TEST(ExportNames, SaveFrameImageRefusesAResultWithoutPixels) {
    Result r;
    r.direct = true;
    std::string error;
    auto path = std::filesystem::temp_directory_path() / "vl_sequence_test_none.png";
    EXPECT_FALSE(saveFrameImage(path, r, vlio::OutputSettings{}, error));
    EXPECT_EQ(error, "empty image");
    // The refusal must come before the file is opened, or an empty image file would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}
