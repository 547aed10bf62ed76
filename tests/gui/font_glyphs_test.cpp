// Every character in the string literals of the windowed program's sources
// must be baked into the UI font (Dear ImGui 1.86 draws any other as the
// missing-glyph mark), and the installed font must have a glyph for it.
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "shell.h"

namespace fs = std::filesystem;

namespace {

// Folders (under the source root) whose literals the program shows.
const char* const kTextFolders[] = {"gui", "platform", "core"};

struct Use {
    std::string file;
    int line;
};

// Decodes the code point that starts at s[i] and leaves i on the next one, so a loop that runs
// until i reaches s.size() meets each character once. The caller must make sure that i is inside
// s.
uint32_t decodeUtf8(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's range gives the number of continuation bytes: 0xE3 gives 2, plain ASCII
    // gives 0.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The mask drops the length bits of the lead byte. For あ (E3 81 82) it leaves 3; the loop then
    // makes 0xC1 and 0x3042 by adding six bits a time.
    uint32_t cp = extra ? c & (0x3F >> extra) : c;
    ++i;
    // The size test ends a sequence that is cut short instead of reading past the string.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

bool isIdentChar(char c) {
    // The cast is needed because char may be signed: a byte of a UTF-8 character would then be
    // negative, which isalnum does not accept.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// R" starts a raw string unless it ends an identifier (u8R", LR" and the
// like are prefixes).
bool rawPrefixOk(const std::string& src, size_t i) {
    if (i == 0 || !isIdentChar(src[i - 1])) return true;
    // Walks back over the whole identifier that touches the R, since only an exact prefix counts.
    // In FOUR" the part before R is FOU, so the quote opens an ordinary string.
    size_t start = i;
    while (start > 0 && isIdentChar(src[start - 1]))
        --start;
    const std::string prefix = src.substr(start, i - start);
    return prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
}

// The contents of the string literals of one C++ source, with the line of
// each. Comments, character literals and the escapes' own letters are
// skipped; \x, \u and \U escapes give the bytes or code points they name.
std::vector<std::pair<std::string, int>> stringLiterals(const std::string& src) {
    // One pass in which each branch eats a whole token, so a quote inside a comment or a character
    // literal cannot open a string. The raw string test has to come before the plain quote:
    // otherwise the R would be stepped over and its quote taken for an ordinary one.
    std::vector<std::pair<std::string, int>> out;
    int line = 1;
    size_t i = 0;
    // Moves i and counts the newlines it passes, which keeps line right across block comments and
    // raw strings. It stops at the end of src, so a caller may ask for more than is left.
    auto advance = [&](size_t n) {
        for (size_t k = 0; k < n && i < src.size(); ++k, ++i)
            if (src[i] == '\n') ++line;
    };
    auto appendCodePoint = [](std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xC0 | cp >> 6));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xE0 | cp >> 12));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(char(0xF0 | cp >> 18));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        }
    };
    while (i < src.size()) {
        if (src.compare(i, 2, "//") == 0) {
            // Stops on the newline without eating it; the last branch then counts it through
            // advance.
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (src.compare(i, 2, "/*") == 0) {
            size_t end = src.find("*/", i + 2);
            advance((end == std::string::npos ? src.size() : end + 2) - i);
        } else if (src.compare(i, 2, "R\"") == 0 && rawPrefixOk(src, i)) {
            size_t open = src.find('(', i + 2);
            if (open == std::string::npos) {
                advance(1);
                continue;
            }
            // Builds the only sequence that may close this literal: R"x( gives )x", so a lone
            // quote or bracket in the body does not end it.
            std::string delim = ")";
            delim.append(src, i + 2, open - i - 2);
            delim.push_back('"');
            size_t end = src.find(delim, open);
            if (end == std::string::npos) end = src.size();
            // Taken before advance moves line on, so a text of several lines is reported where it
            // opens.
            int at = line;
            std::string body = src.substr(open + 1, end - open - 1);
            advance(end + delim.size() - i);
            out.emplace_back(body, at);
        } else if (src[i] == '\'') {
            // A character literal, or a digit separator (1'000).
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1])) &&
                i + 1 < src.size() && std::isxdigit(static_cast<unsigned char>(src[i + 1]))) {
                // Without this, the mark in 1'000 would open a character literal and swallow the
                // code up to the next single quote.
                ++i;
                continue;
            }
            ++i;
            while (i < src.size() && src[i] != '\'') {
                // Steps over the backslash so that the escaped character, which may itself be a
                // single quote, does not end the literal.
                if (src[i] == '\\') ++i;
                advance(1);
            }
            ++i;
        } else if (src[i] == '"') {
            int at = line;
            std::string body;
            ++i;
            while (i < src.size() && src[i] != '"' && src[i] != '\n') {
                if (src[i] != '\\') {
                    body.push_back(src[i++]);
                    continue;
                }
                ++i;
                char e = i < src.size() ? src[i] : 0;
                if (e == 'x') {
                    ++i;
                    uint32_t v = 0;
                    // A \x escape has no fixed length in C++, so it takes hex digits until
                    // something else comes: \x41\n stops at the second backslash with 0x41.
                    while (i < src.size() && std::isxdigit(static_cast<unsigned char>(src[i])))
                        v = v * 16 + uint32_t(std::stoi(std::string(1, src[i++]), nullptr, 16));
                    // Gives one byte, not a code point. A character spelled as several \x escapes
                    // is put together in body and decoded by the caller.
                    body.push_back(char(v & 0xFF));
                } else if (e == 'u' || e == 'U') {
                    int digits = e == 'u' ? 4 : 8;
                    uint32_t cp =
                        uint32_t(std::stoul(src.substr(i + 1, size_t(digits)), nullptr, 16));
                    i += size_t(1 + digits);
                    appendCodePoint(body, cp);
                } else if (e == '\n') {
                    // A line continued with a backslash adds nothing to the text, but its newline
                    // must still be counted.
                    advance(1);
                } else {
                    ++i;  // \n, \t, \", \\ and the like: nothing a glyph is drawn for
                }
            }
            ++i;
            out.emplace_back(body, at);
        } else {
            advance(1);
        }
    }
    return out;
}

// The ranges are pairs of first and last code point, both inclusive, ended by a zero. Their
// entries have 16 bits, so nothing above 0xFFFF counts as baked.
bool baked(uint32_t cp) {
    const std::vector<uint16_t>& r = japaneseGlyphRanges();
    for (size_t k = 0; k + 1 < r.size() && r[k] != 0; k += 2)
        if (cp >= r[k] && cp <= r[k + 1]) return true;
    return false;
}

std::string utf8(uint32_t cp) {
    std::string text;
    if (cp < 0x80) {
        text = std::string(1, char(cp));
    } else if (cp < 0x800) {
        text = {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
    } else {
        text = {char(0xE0 | cp >> 12), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
    return text;
}

// Every character (code point 0x20 and up) used in the program's texts,
// with its first use.
std::map<uint32_t, Use> charactersInSources() {
    std::map<uint32_t, Use> uses;
    const fs::path root = VL_SOURCE_DIR;
    for (const char* folder : kTextFolders) {
        // The iterator throws when a folder does not exist, so a renamed folder fails the test
        // instead of quietly dropping its texts from the check.
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const auto& [text, line] : stringLiterals(src)) {
                for (size_t i = 0; i < text.size();) {
                    uint32_t cp = decodeUtf8(text, i);
                    // Control codes are left out because no glyph is drawn for them. The count
                    // test keeps the first use found, in whatever order the directory is walked.
                    if (cp >= 0x20 && !uses.count(cp))
                        uses[cp] = {fs::relative(e.path(), root).string(), line};
                }
            }
        }
    }
    return uses;
}

}  // namespace

TEST(FontGlyphs, LiteralScannerFindsTextsAndSkipsComments) {
    const std::string src =
        "// 無視\n"
        "/* 無視 */ const char* a = \"開く\"; char c = '\"';\n"
        "int n = 1'000; auto r = R\"x(生\")x\"; auto e = \"\\u2192\\x41\\n\";\n";
    auto lits = stringLiterals(src);
    // The words in the two comments and the quote in the character literal must add nothing to the
    // three real strings.
    ASSERT_EQ(lits.size(), 3u);
    EXPECT_EQ(lits[0].first, "開く");
    EXPECT_EQ(lits[0].second, 2);
    EXPECT_EQ(lits[1].first, "生\"");
    EXPECT_EQ(lits[2].first, "→A");
    EXPECT_EQ(lits[2].second, 3);
}

TEST(FontGlyphs, RangesHoldTheJapaneseSetAndTheExtras) {
    EXPECT_TRUE(baked('A'));
    EXPECT_TRUE(baked(0x3042));   // あ
    EXPECT_TRUE(baked(0x6E1B));   // 減
    EXPECT_TRUE(baked(0x2192));   // → (an extra)
    EXPECT_FALSE(baked(0x0E01));  // Thai
}

TEST(FontGlyphs, EveryCharacterOfTheProgramsTextsIsBaked) {
    std::map<uint32_t, Use> uses = charactersInSources();
    // An empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(uses.empty());
    for (const auto& [cp, use] : uses) {
        EXPECT_TRUE(baked(cp)) << use.file << ":" << use.line << ": character U+" << std::hex
                               << std::uppercase << cp << " '" << utf8(cp)
                               << "' is not baked into the UI font; add it to kExtraGlyphs in "
                                  "platform/fonts.cpp";
    }
}

TEST(FontGlyphs, TheInstalledFontHasEveryGlyphUsed) {
    const FontCandidate& ipa = kFontCandidates[0];
    std::ifstream in(ipa.path, std::ios::binary);
    if (!in) GTEST_SKIP() << ipa.path << " is not installed";
    // stb_truetype keeps a pointer into this buffer instead of copying it, so data must outlive
    // font.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    ASSERT_TRUE(stbtt_InitFont(&font, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0)));
    for (const auto& [cp, use] : charactersInSources()) {
        if (cp == 0x20 || cp >= 0xFFFF) continue;
        // Glyph index 0 is the font's missing-glyph entry, so any other value means that the
        // character can be drawn.
        EXPECT_NE(stbtt_FindGlyphIndex(&font, int(cp)), 0)
            << use.file << ":" << use.line << ": U+" << std::hex << std::uppercase << cp << " '"
            << utf8(cp) << "' has no glyph in " << ipa.path;
    }
    // The extras are there for texts, so the font must draw them too.
    std::string extras = kExtraGlyphs;
    for (size_t i = 0; i < extras.size();) {
        uint32_t cp = decodeUtf8(extras, i);
        EXPECT_NE(stbtt_FindGlyphIndex(&font, int(cp)), 0)
            << "kExtraGlyphs: U+" << std::hex << std::uppercase << cp << " '" << utf8(cp)
            << "' has no glyph in " << ipa.path;
    }
}
