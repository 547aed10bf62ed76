// Palette files: detection order, each reader, palettes from images, the
// writers' exact bytes and the type from an extension.
#include <lodepng.h>

#include "io_fixture.h"
#include "palette_file.h"

namespace {

using iotest::Bytes;
using iotest::bytesOf;
using iotest::slurp;
using iotest::spit;

// Most readers yield opaque colours, so expected values are written without an alpha.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return vl::packRgba(r, g, b, 255);
}

// Builds an ACT file of 256 RGB entries, with a trailer for the colour count and transparent index
// when size is 772. The loop fills 768 bytes whatever the size, so size must be at least 768.
Bytes act(size_t size, int count = -1, int transparent = -1) {
    Bytes b(size);
    for (size_t i = 0; i < 768; ++i)
        b[i] = static_cast<uint8_t>(i / 3);  // entry i is (i, i, i)
    if (size == 772) {
        // Both trailer values are 16 bits with the high byte first: a count of 300 is stored as
        // 0x01, 0x2C.
        b[768] = static_cast<uint8_t>(count >> 8), b[769] = static_cast<uint8_t>(count);
        b[770] = static_cast<uint8_t>(transparent >> 8), b[771] = static_cast<uint8_t>(transparent);
    }
    return b;
}

// RIFF palette stating `stated` entries and holding `held` of them; entry i
// is (i, 2i, 3i) with a flags byte of 7.
Bytes riff(int stated, int held) {
    // The RIFF size and the chunk size are both left at 0, so files built here load only if the
    // reader does not depend on them.
    Bytes b = bytesOf("RIFF");
    b.insert(b.end(), {0, 0, 0, 0});
    for (char c : std::string("PAL data"))
        b.push_back(static_cast<uint8_t>(c));
    // After the zero chunk size come the version bytes 0, 3 and the count, low byte first: 300 is
    // stored as 0x2C, 0x01. The entries begin at byte 24.
    b.insert(b.end(),
             {0, 0, 0, 0, 0, 3, static_cast<uint8_t>(stated), static_cast<uint8_t>(stated >> 8)});
    for (int i = 0; i < held; ++i) {
        // The casts keep the low byte, so 2 * i and 3 * i wrap for larger i. The tests look at
        // entry 2, where nothing has wrapped.
        b.insert(b.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i),
                           static_cast<uint8_t>(3 * i), 7});
    }
    return b;
}

// Line i holds the colour (i, 1, 2), so a test can tell from the red value which line an entry
// came from.
std::string lines(int count, const char* prefix = "", const char* eol = "\n") {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += prefix + std::to_string(i) + " 1 2" + eol;
    return s;
}

// The packed pixels are passed to lodepng as raw bytes, which it takes as R, G, B, A; this needs
// red to come first in memory.
Bytes rgbaPng(int w, int h, const std::vector<uint32_t>& pixels) {
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, reinterpret_cast<const unsigned char*>(pixels.data()), w, h),
              0u);
    return Bytes(png.begin(), png.end());
}

// Saves bytes under a chosen name and loads them as a palette. The name matters because both the
// extension and the content take part in choosing the reader.
class PaletteRead : public iotest::ScratchDir {
protected:
    // The palette is filled with stale values first, so anything the loader fails to reset shows
    // up. Shares must be cleared on both outcomes, and a failure must also empty the colours and
    // set the transparent index to -1. The result is returned so that a test can expect either
    // outcome.
    bool read(const std::string& name, const Bytes& bytes) {
        spit(at(name), bytes);
        palette.colors = {1, 2, 3};
        palette.transparentIndex = 5;
        palette.shares = {0.5f};
        error = "untouched";
        bool ok = vlio::loadPalette(at(name), palette, error);
        EXPECT_TRUE(palette.shares.empty());
        if (ok) {
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_TRUE(palette.colors.empty());
            EXPECT_EQ(palette.transparentIndex, -1);
        }
        return ok;
    }
    vl::Palette palette;
    std::string error;
};

TEST_F(PaletteRead, Act) {
    // A stated count of 0 or above 256 gives 256 colours. The transparent index counts only below
    // the number of colours: with 16 colours, 3 is accepted, while 16, 20 and 0xFFFF all give -1.
    struct Case {
        const char* name;
        Bytes bytes;
        size_t count;
        int transparent;
    } cases[] = {
        {"a.act", act(768), 256, -1},
        {"b.ACT", act(768), 256, -1},
        {"c.act", act(772, 16, 3), 16, 3},
        {"d.act", act(772, 0, 3), 256, 3},
        {"e.act", act(772, 300, 0xFFFF), 256, -1},
        {"f.act", act(772, 16, 0xFFFF), 16, -1},
        {"g.act", act(772, 16, 20), 16, -1},
        {"h.act", act(772, 16, 16), 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(read(c.name, c.bytes)) << error;
        ASSERT_EQ(palette.colors.size(), c.count);
        EXPECT_EQ(palette.transparentIndex, c.transparent);
        for (size_t i = 0; i < c.count; ++i) {
            // The transparent entry keeps its stored colour and loses only its alpha.
            uint32_t a = static_cast<int>(i) == c.transparent ? 0 : 255;
            EXPECT_EQ(palette.colors[i], vl::packRgba(i, i, i, a)) << i;
        }
    }
    // The ACT test comes first: 768 bytes named ".act" are ACT whatever
    // they hold.
    Bytes jasc = bytesOf("JASC-PAL\n0100\n1\n1 2 3\n");
    // Zero bytes bring the text to exactly 768, the length that makes it ACT. The letters J, A and
    // S then become the first entry instead of a header.
    jasc.resize(768, 0);
    ASSERT_TRUE(read("text.act", jasc));
    EXPECT_EQ(palette.colors.size(), 256u);
    EXPECT_EQ(palette.colors[0], vl::packRgba('J', 'A', 'S', 255));

    // Other lengths are no ACT file: these bytes are no image either.
    EXPECT_FALSE(read("odd.act", Bytes(770, 0x10)));
    // This message comes from the image reader, which shows that a file failing the ACT length
    // test is passed on rather than rejected at once.
    EXPECT_EQ(error, "unsupported or broken image (unknown image type)");
}

// Covers the text readers and RIFF, including lines that each reader clamps, trims or skips.
TEST_F(PaletteRead, TextAndRiffFormats) {
    std::vector<uint32_t> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(rgb(i, 1, 2));
    // In JASC files the stated count is not used: 16 is stated, but all 20 lines are read. Values
    // are clamped to 0..255, so 300 becomes 255 and -5 becomes 0. 4294967296 also becomes 255,
    // where wrapping to 32 bits would give 0. Lines without three numbers are skipped, and text
    // after the third is ignored.
    struct Case {
        const char* name;
        // The GIMP reader takes no signs, so the lines with -1 and +4 are skipped, unlike in JASC
        // files. In hex files the # is optional, blanks around a value are trimmed, the last two
        // of eight digits are dropped and three-digit values are skipped.
        std::string text;
        // An empty list marks the 300-line case, which is checked by its size and last entry
        // instead.
        std::vector<uint32_t> colors;
    } cases[] = {
        {"b.pal", "JASC-PAL\r\n0100\r\n16\r\n" + lines(20, "", "\r\n"), twenty},
        {"c.pal",
         "JASC-PAL\n0100\n3\n300 -5 12\n4294967296 -4294967296 +7 name\nbad\n1 2\n 9\t8 7\n",
         {rgb(255, 0, 12), rgb(255, 0, 7), rgb(9, 8, 7)}},
        {"d.txt", "JASC-PAL\n0100\n300\n" + lines(300), {}},
        {"e.gpl",
         "GIMP Palette\r\nName: x\r\nColumns: 16\r\n# 1 2 3\r\n  12 34 56   Dark red\r\n-1 2 3\r\n"
         "+4 5 6\r\n\t7 8 9\r\n",
         {rgb(12, 34, 56), rgb(7, 8, 9)}},
        {"f.hex",
         "#FF8000\nff8000cc\nabc\n\n  #0a0B0c  \r\n",
         {rgb(255, 128, 0), rgb(255, 128, 0), rgb(10, 11, 12)}},
        {"g.TXT", "#FF8000\nff8000cc\nabc\n", {rgb(255, 128, 0), rgb(255, 128, 0)}},
        // Headers decide before extensions: GIMP text in a ".hex" file.
        {"h.hex", "GIMP Palette\n1 2 3\n", {rgb(1, 2, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(read(c.name, bytesOf(c.text))) << error;
        if (c.colors.empty()) {
            EXPECT_EQ(palette.colors.size(), 256u);
            // Red 255 in the last entry shows that the first 256 lines were kept and the later
            // ones dropped.
            EXPECT_EQ(palette.colors[255], rgb(255, 1, 2));
        } else {
            EXPECT_EQ(palette.colors, c.colors);
        }
        EXPECT_EQ(palette.transparentIndex, -1);
    }

    // RIFF under any extension; the stated count, the file's end and the
    // 256 limit.
    for (auto [stated, held, expected] : {std::tuple{300, 300, 256}, {10, 7, 7}, {3, 5, 3}}) {
        // The number of entries is the smallest of the stated count, those present and 256: 10
        // stated with 7 held gives 7, and 3 stated with 5 held gives 3. The .png name does not
        // send the file to the image reader.
        ASSERT_TRUE(read("riff.png", riff(stated, held)));
        ASSERT_EQ(palette.colors.size(), static_cast<size_t>(expected));
        // Entry 2 is opaque although its fourth byte is 7, so the flags are not taken as alpha.
        EXPECT_EQ(palette.colors[2], rgb(2, 4, 6));
    }
}

TEST_F(PaletteRead, FilesWithoutColoursFail) {
    // Each file is recognised by its header or extension and then yields nothing, so the message
    // is about colours and not about an unknown type. Even the empty .txt file counts as a palette
    // file.
    const char* cases[][2] = {
        {"a.pal", "JASC-PAL\r\n0100\r\n0\r\n"},
        {"b.pal", "JASC-PAL\n0100\n1 2 3\n"},  // the count line is never a colour
        {"c.gpl", "GIMP Palette\nName: empty\n"},
        {"d.hex", "\n#zzzzzz\nabc\n"},
        {"e.txt", ""},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(read(c[0], bytesOf(c[1]))) << c[0];
        EXPECT_EQ(error, "no colors in palette file") << c[0];
    }
    // With no entries this file is 24 bytes long, so the .act name does not make it ACT and its
    // RIFF header decides.
    EXPECT_FALSE(read("riff.act", riff(0, 0)));
    EXPECT_EQ(error, "no colors in palette file");

    // Headers count only at the very first byte: these fall to the image reader.
    for (const char* text : {"\xEF\xBB\xBFJASC-PAL\n0100\n1\n1 2 3\n", "\nGIMP Palette\n1 2 3\n"}) {
        // One text starts with a UTF-8 byte order mark, the other with a line break. The .pal
        // extension alone does not select a text reader.
        EXPECT_FALSE(read("late.pal", bytesOf(text)));
        EXPECT_EQ(error, "unsupported or broken image (unknown image type)");
    }
    EXPECT_FALSE(vlio::loadPalette(at("missing.act"), palette, error));
    EXPECT_EQ(error, "cannot read file");
}

TEST_F(PaletteRead, ColoursOfAnImage) {
    // Colours in order of first appearance; transparent pixels are one colour 0.
    std::vector<uint32_t> px = {rgb(9, 9, 9),
                                vl::packRgba(1, 2, 3, 0),
                                rgb(5, 5, 5),
                                vl::packRgba(7, 7, 7, 0),
                                vl::packRgba(9, 9, 9, 128),
                                rgb(9, 9, 9)};
    // Six pixels give four colours. Both transparent pixels merge into one entry although their
    // hidden colours differ, while (9, 9, 9) at alpha 128 stays apart from the opaque one.
    ASSERT_TRUE(read("img.png", rgbaPng(3, 2, px))) << error;
    EXPECT_EQ(palette.colors,
              (std::vector<uint32_t>{rgb(9, 9, 9), 0, rgb(5, 5, 5), vl::packRgba(9, 9, 9, 128)}));
    // The transparent entry keeps its place of first appearance, the second pixel, rather than
    // moving to the front.
    EXPECT_EQ(palette.transparentIndex, 1);

    std::vector<uint32_t> many(300);
    // Green changes from 0 to 1 at i = 256, so no colour repeats and the image has 300 of them.
    for (int i = 0; i < 300; ++i)
        many[i] = rgb(i & 255, i >> 8, 0);
    EXPECT_FALSE(read("many.png", rgbaPng(300, 1, many)));
    EXPECT_EQ(error, "the image has more than 256 colors");
    // Cutting to 256 pixels leaves 256 distinct colours, the most that is accepted, in the same
    // order as the pixels.
    many.resize(256);
    ASSERT_TRUE(read("full.png", rgbaPng(256, 1, many)));
    EXPECT_EQ(palette.colors, many);

    // An indexed PNG gives its whole palette, used or not, alphas included.
    lodepng::State state;
    // The raw and the file colour mode get the same palette, so lodepng can store the indices as
    // they are.
    for (LodePNGColorMode* m : {&state.info_raw, &state.info_png.color}) {
        m->colortype = LCT_PALETTE;
        m->bitdepth = 8;
        lodepng_palette_add(m, 1, 2, 3, 255);
        lodepng_palette_add(m, 4, 5, 6, 0);
        lodepng_palette_add(m, 7, 8, 9, 255);
        lodepng_palette_add(m, 10, 11, 12, 0);
    }
    // With automatic conversion on, lodepng could choose another colour type or palette, and the
    // unused entries under test might be lost.
    state.encoder.auto_convert = 0;
    std::vector<unsigned char> png;
    // The two pixels use entries 0 and 2, leaving both transparent entries without a pixel.
    const uint8_t raw[2] = {0, 2};
    ASSERT_EQ(lodepng::encode(png, raw, 2, 1, state), 0u);
    ASSERT_TRUE(read("indexed.png", Bytes(png.begin(), png.end())));
    // Transparent entries keep their own colours here and are not merged into 0 as transparent
    // pixels of an RGBA image are.
    EXPECT_EQ(palette.colors, (std::vector<uint32_t>{rgb(1, 2, 3), vl::packRgba(4, 5, 6, 0),
                                                     rgb(7, 8, 9), vl::packRgba(10, 11, 12, 0)}));
    // Entries 1 and 3 both have alpha 0; the first of them becomes the transparent index.
    EXPECT_EQ(palette.transparentIndex, 1);

    // A full PNG signature followed by one stray byte, so the file is recognised as PNG and fails
    // later, in decoding.
    EXPECT_FALSE(read("broken.png", Bytes{137, 80, 78, 71, 13, 10, 26, 10, 1}));
    // Only the prefix is compared, because the rest of the message may depend on the decoder.
    EXPECT_EQ(error.rfind("PNG: ", 0), 0u);
}

// Holds the palette that the tests change and write, and returns the resulting file for
// comparison.
class PaletteWrite : public iotest::ScratchDir {
protected:
    Bytes write(const std::string& name, vlio::PaletteFileType type) {
        error = "untouched";
        // writePalette takes the type as a plain int, which lets the error test pass values
        // outside the enum.
        EXPECT_TRUE(vlio::writePalette(at(name), palette, static_cast<int>(type), error));
        EXPECT_EQ(error, "untouched");
        return slurp(at(name));
    }
    // Opaque black and transparent white, with index 1 as the transparent one and no shares.
    vl::Palette palette{{vl::packRgba(0, 0, 0, 255), vl::packRgba(255, 255, 255, 0)}, 1, {}};
    std::string error;
};

TEST_F(PaletteWrite, Golden) {
    Bytes a = write("x.act", vlio::PaletteFileType::Act);
    // An ACT file has a fixed length, so the unused entries stay 0. White fills bytes 3 to 5, and
    // the trailer holds count 2 and transparent index 1 in its low bytes.
    Bytes expected(772, 0);
    for (int i = 3; i < 6; ++i)
        expected[i] = 255;
    expected[769] = 2;
    expected[771] = 1;
    EXPECT_EQ(a, expected);

    // JASC output uses CR LF line ends and has no place for the transparency, so white is written
    // like any other colour.
    EXPECT_EQ(write("x.pal", vlio::PaletteFileType::JascPal),
              bytesOf("JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 255 255\r\n"));
    EXPECT_EQ(write("shades.gpl", vlio::PaletteFileType::Gimp),
              bytesOf("GIMP Palette\nName: shades\nColumns: 16\n#\n  0   0   0\tIndex 0\n"
                      "255 255 255\tIndex 1 (transparent)\n"));
    // Six lower-case digits without a #, one colour a line; the alpha is dropped.
    EXPECT_EQ(write("x.hex", vlio::PaletteFileType::Hex), bytesOf("000000\nffffff\n"));
    // The chunk size is 12: 4 bytes for version and count plus two entries of 4. The RIFF size of
    // 24 adds the form type and the chunk's own 8-byte header, leaving out the first 8 bytes of
    // the file.
    EXPECT_EQ(write("x.riff", vlio::PaletteFileType::RiffPal),
              (Bytes{'R', 'I', 'F', 'F', 24, 0, 0, 0, 'P', 'A', 'L', ' ', 'd', 'a', 't', 'a',
                     12,  0,   0,   0,   0,  3, 2, 0, 0,   0,   0,   0,   255, 255, 255, 0}));

    // Without a transparent entry ACT stores 0xFFFF; GIMP names come from the
    // file name without its extension, UTF-8 kept.
    palette.transparentIndex = -1;
    // 0x0C checks that a small value keeps its leading zero in the hex file.
    palette.colors = {vl::packRgba(0xAB, 0x0C, 0x7F, 255)};
    a = write("y.act", vlio::PaletteFileType::Act);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 3), (Bytes{0xAB, 0x0C, 0x7F}));
    EXPECT_EQ(Bytes(a.begin() + 768, a.end()), (Bytes{0, 1, 0xFF, 0xFF}));
    EXPECT_EQ(write("x.hex", vlio::PaletteFileType::Hex), bytesOf("ab0c7f\n"));
    // Only the last extension is removed, so .v2 stays in the name. Numbers are padded to three
    // columns, as 12 shows.
    EXPECT_EQ(write("パレット.v2.gpl", vlio::PaletteFileType::Gimp),
              bytesOf("GIMP Palette\nName: パレット.v2\nColumns: 16\n#\n171  12 127\tIndex 0\n"));
}

// Uses a full palette of 256 entries, the upper limit of the readers, so an entry lost at the end
// would show.
TEST_F(PaletteWrite, EveryFormatReadsBack) {
    palette.colors.clear();
    for (int i = 0; i < 256; ++i)
        palette.colors.push_back(rgb(i, 255 - i, (i * 37) & 255));
    // All colours are opaque and none is marked transparent, because the text formats written
    // above do not store an alpha that could be read back.
    palette.transparentIndex = -1;
    const std::pair<const char*, vlio::PaletteFileType> cases[] = {
        {"r.act", vlio::PaletteFileType::Act},        {"r.pal", vlio::PaletteFileType::JascPal},
        {"riff.pal", vlio::PaletteFileType::RiffPal}, {"r.gpl", vlio::PaletteFileType::Gimp},
        {"r.hex", vlio::PaletteFileType::Hex},
    };
    for (auto [name, type] : cases) {
        // The extension has to suit the type for ACT and hex, which are recognised by it. The two
        // .pal files are told apart by their headers.
        write(name, type);
        vl::Palette back;
        ASSERT_TRUE(vlio::loadPalette(at(name), back, error)) << name << ": " << error;
        EXPECT_EQ(back.colors, palette.colors) << name;
    }
}

TEST_F(PaletteWrite, Errors) {
    // -1 and 5 lie just outside the valid types 0 to 4.
    for (int type : {-1, 5, 100}) {
        EXPECT_FALSE(vlio::writePalette(at("x.bin"), palette, type, error));
        EXPECT_EQ(error, "unknown palette type");
    }
    // The type must be checked before the file is opened, or an empty file would be left.
    EXPECT_FALSE(std::filesystem::exists(at("x.bin")));
    // Type 0 is valid, so this failure comes from the missing folders, which are not created.
    EXPECT_FALSE(vlio::writePalette(at("no/such/x.act"), palette, 0, error));
    EXPECT_EQ(error, "cannot write file");
}

// Upper and lower case count the same, and only the last extension does: a.act.bak is unknown, as
// is a bare act without a dot. Both .hex and .txt give 4, and .pal gives 1, the JASC type.
TEST(PaletteFileType, FromTheExtension) {
    struct Case {
        const char* path;
        bool known;
        int type;
    } cases[] = {{"a.act", true, 0}, {"a.PAL", true, 1},      {"dir/a.gpl", true, 3},
                 {"a.hex", true, 4}, {"a.Txt", true, 4},      {"a.png", false, 42},
                 {"act", false, 42}, {"a.act.bak", false, 42}};
    for (const Case& c : cases) {
        // 42 is no palette type, so finding it unchanged shows that an unknown extension leaves
        // the caller's value alone.
        int type = 42;
        EXPECT_EQ(vlio::paletteFileType(c.path, type), c.known) << c.path;
        EXPECT_EQ(type, c.type) << c.path;
    }
}

}  // namespace
