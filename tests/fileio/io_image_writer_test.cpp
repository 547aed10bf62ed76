// Indexed PNG, BMP and TGA output, the output palette and RGBA PNG output.
#include <lodepng.h>

#include <cstring>
#include <map>
#include <tuple>

#include "image_reader.h"
#include "image_writer.h"
#include "io_fixture.h"

namespace {

using iotest::Bytes;
using iotest::slurp;

// The chunks of a PNG, IDAT data joined and inflated.
std::map<std::string, Bytes> pngChunks(const Bytes& png) {
    // The result is keyed by chunk type, so a type that occurs twice keeps its last data. Tests
    // may look up a missing type with [] and get empty bytes, but that lookup also inserts the
    // key, which matters for count().
    std::map<std::string, Bytes> chunks;
    Bytes idat;
    // Start behind the 8-byte signature. Besides its data a chunk takes 12 bytes (length, type and
    // CRC, 4 each), so the loop ends once fewer than 12 bytes are left.
    for (size_t p = 8; p + 12 <= png.size();) {
        size_t len =
            static_cast<size_t>(png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3]);
        std::string type(png.begin() + static_cast<long>(p + 4),
                         png.begin() + static_cast<long>(p + 8));
        Bytes data(png.begin() + static_cast<long>(p + 8),
                   png.begin() + static_cast<long>(p + 8 + len));
        if (type == "IDAT") {
            // An encoder may split one zlib stream over several IDAT chunks at arbitrary points,
            // so the pieces have to be joined before they can be inflated.
            idat.insert(idat.end(), data.begin(), data.end());
        } else {
            chunks[type] = data;
        }
        // Steps over the data and the CRC as well; the CRC is not compared here.
        p += 12 + len;
    }
    // lodepng allocates this buffer and the caller owns it, so it is copied into a Bytes and then
    // released with free().
    unsigned char* out = nullptr;
    size_t outSize = 0;
    EXPECT_EQ(lodepng_zlib_decompress(&out, &outSize, idat.data(), idat.size(),
                                      &lodepng_default_decompress_settings),
              0u);
    // The inflated rows still carry their filter byte, which is why expected IDAT values in the
    // tests start each row with 0.
    chunks["IDAT"] = Bytes(out, out + outSize);
    free(out);
    return chunks;
}

// Nothing is validated here: the tests use it to build images with too few indices, negative sides
// or indices past the palette. A transparent value of -1 means there is no transparent entry.
vl::IndexedImage indexed(int w, int h, std::vector<uint8_t> indices, std::vector<uint32_t> colors,
                         int transparent = -1) {
    vl::IndexedImage img;
    img.width = w;
    img.height = h;
    img.indices = std::move(indices);
    img.palette.colors = std::move(colors);
    img.palette.transparentIndex = transparent;
    return img;
}

// Entry i is (i, i, i), so an entry's position can be read from its colour. Where n exceeds 256,
// the tests compare against greys() again, so both sides went through the same packing.
std::vector<uint32_t> greys(int n) {
    std::vector<uint32_t> c;
    for (int i = 0; i < n; ++i)
        c.push_back(vl::packRgba(i, i, i, 255));
    return c;
}

// Writes images into the scratch folder and hands back the file's bytes, so the tests can compare
// exact contents or single header fields.
class Writer : public iotest::ScratchDir {
protected:
    // The preset text shows that a successful write leaves the caller's error string alone. The
    // default name has no extension, so the format has to come from the settings, and repeated
    // writes in one test replace the same file.
    Bytes write(const vl::IndexedImage& img, vlio::OutputSettings s, const char* name = "out") {
        error = "untouched";
        bool ok = vlio::writeIndexed(at(name), img, s, error);
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(error, "untouched");
        return slurp(at(name));
    }
    // Fills in the format, depth and padding and leaves the other settings at their defaults. With
    // bitDepth 0 the depth follows from the palette size, and with pad 0 nothing is added.
    Bytes writeAs(const vl::IndexedImage& img, vlio::OutputFormat f, int32_t bitDepth = 0,
                  int32_t pad = 0) {
        vlio::OutputSettings s;
        s.format = static_cast<int32_t>(f);
        s.bitDepth = bitDepth;
        s.pad = pad;
        return write(img, s);
    }
    std::string error;
};

// Runs each palette size and requested depth through all three formats, because each format
// supports its own set of depths.
TEST_F(Writer, DepthFollowsPaletteSizeAndRequest) {
    // A request of 0 or -1 picks the smallest depth that holds the palette. A supported request is
    // a lower limit: 10 colours with request 2 still get 4 bits. Requests 3 and 16 end up at 8.
    // BMP has no 2-bit form here, so 3 colours get 4 bits by default, while an explicit request of
    // 2 gives 8.
    struct Case {
        int colors;
        int32_t request;
        int png, bmp;
    } cases[] = {
        {1, 0, 1, 1},  {2, 0, 1, 1},  {3, 0, 2, 4},   {4, 0, 2, 4},  {5, 0, 4, 4},
        {16, 0, 4, 4}, {17, 0, 8, 8}, {256, 0, 8, 8}, {2, 4, 4, 4},  {10, 2, 4, 4},
        {2, 3, 8, 8},  {2, 2, 2, 8},  {2, -1, 1, 1},  {2, 16, 8, 8}, {2, 8, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours, request " << c.request);
        // The second pixel uses the last palette entry, so the image stays within the palette and
        // the depth depends on the palette size alone.
        vl::IndexedImage img =
            indexed(2, 1, {0, static_cast<uint8_t>(c.colors - 1)}, greys(c.colors));
        Bytes png = writeAs(img, vlio::OutputFormat::Png, c.request);
        auto chunks = pngChunks(png);
        ASSERT_EQ(chunks["IHDR"].size(), 13u);
        // IHDR starts with 4 bytes of width and 4 of height, which puts the bit depth at byte 8
        // and the colour type at byte 9.
        EXPECT_EQ(chunks["IHDR"][8], c.png);
        EXPECT_EQ(chunks["IHDR"][9], 3) << "palette colour type";
        // The palette is not rounded up to what the depth could hold: 3 colours give 9 bytes
        // although 2 bits could address 4 entries.
        EXPECT_EQ(chunks["PLTE"].size(), 3u * c.colors);
        Bytes bmp = writeAs(img, vlio::OutputFormat::Bmp, c.request);
        // Byte 28 is the low byte of the bits per pixel: 14 bytes of file header plus offset 14 in
        // the info header.
        EXPECT_EQ(bmp[28], c.bmp);
        // TGA indices are always 8 bits.
        Bytes tga = writeAs(img, vlio::OutputFormat::Tga, c.request);
        EXPECT_EQ(tga[16], 8);
    }
}

TEST_F(Writer, PngGolden) {
    // 3 x 2 images with a non-grey palette; rows are byte-aligned in the PNG
    // with filter 0, each row led by its filter byte.
    const std::vector<uint32_t> colors = {
        vl::packRgba(10, 20, 30, 255), vl::packRgba(200, 100, 50, 255), vl::packRgba(1, 2, 3, 255),
        vl::packRgba(4, 5, 6, 255), vl::packRgba(7, 8, 9, 255)};
    // Indices are packed from the high bits down and the rest of the last byte is 0. At 1 bit the
    // row 0 1 1 becomes 01100000, or 0x60. At 2 bits 0 1 2 becomes 00 01 10 00, or 0x18. At 4 bits
    // 4 3 0 takes two bytes, 0x43 and 0x00.
    struct Case {
        int colors;
        int32_t request;
        std::vector<uint8_t> indices;
        Bytes rows;
    } cases[] = {
        {2, 0, {0, 1, 1, 1, 0, 1}, {0, 0x60, 0, 0xA0}},
        {4, 0, {0, 1, 2, 3, 2, 1}, {0, 0x18, 0, 0xE4}},
        {5, 0, {0, 1, 2, 4, 3, 0}, {0, 0x01, 0x20, 0, 0x43, 0x00}},
        {5, 8, {0, 1, 2, 4, 3, 0}, {0, 0, 1, 2, 0, 4, 3, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pal(colors.begin(), colors.begin() + c.colors);
        Bytes png = writeAs(indexed(3, 2, c.indices, pal), vlio::OutputFormat::Png, c.request);
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
        auto chunks = pngChunks(png);
        // The requests in this table are 0 or 8, so any non-zero request means 8 bits here; a new
        // case with another depth would need a different formula.
        const uint8_t depth = c.request ? 8 : c.colors <= 2 ? 1 : c.colors <= 4 ? 2 : 4;
        // Width 3 and height 2 as big-endian words, then the depth, colour type 3 for palette, and
        // zeros for compression, filter method and no interlacing.
        EXPECT_EQ(chunks["IHDR"], (Bytes{0, 0, 0, 3, 0, 0, 0, 2, depth, 3, 0, 0, 0}));
        Bytes plte;
        for (uint32_t col : pal) {
            for (uint32_t v : {vl::chanR(col), vl::chanG(col), vl::chanB(col)})
                plte.push_back(v);
        }
        EXPECT_EQ(chunks["PLTE"], plte);
        EXPECT_EQ(chunks.count("tRNS"), 0u) << "opaque palettes need no tRNS";
        // Comparing the inflated rows keeps the test independent of how well or in what blocks the
        // data was compressed.
        EXPECT_EQ(chunks["IDAT"], c.rows) << c.colors;
    }

    // One pixel, one colour: a 1-bit PNG with a single-entry PLTE.
    Bytes png = writeAs(indexed(1, 1, {0}, {vl::packRgba(9, 8, 7, 255)}), vlio::OutputFormat::Png);
    auto chunks = pngChunks(png);
    EXPECT_EQ(chunks["IHDR"][8], 1);
    EXPECT_EQ(chunks["PLTE"], (Bytes{9, 8, 7}));
    // One filter byte, then one byte whose top bit is index 0 and whose other seven bits are
    // padding.
    EXPECT_EQ(chunks["IDAT"], (Bytes{0, 0}));
}

TEST_F(Writer, BmpGolden) {
    // 3 x 2 at 1 bit: rows padded to 4 bytes, stored bottom-up.
    Bytes bmp = writeAs(indexed(3, 2, {0, 1, 0, 1, 1, 0},
                                {vl::packRgba(10, 20, 30, 255), vl::packRgba(255, 255, 255, 255)}),
                        vlio::OutputFormat::Bmp);
    // The sizes add up from the parts: pixels start at 14 + 40 + 2 * 4 = 62, and two padded rows
    // of 4 bytes make an image size of 8 and a file of 70 bytes. 2835 is 0x0B13, stored low byte
    // first.
    const Bytes expected = {
        'B',  'M', 70, 0, 0,   0,   0,   0, 0,    0,    62, 0, 0,    0,  // file header
        40,   0,   0,  0, 3,   0,   0,   0, 2,    0,    0,  0, 1,    0,
        1,    0,  // size, width, height, planes, bits
        0,    0,   0,  0, 8,   0,   0,   0, 0x13, 0x0B, 0,  0, 0x13, 0x0B,
        0,    0,                             // 2835 pixels per metre
        2,    0,   0,  0, 0,   0,   0,   0,  // colours used, important
        30,   20,  10, 0, 255, 255, 255, 0,  // palette as B, G, R, 0
        0xC0, 0,   0,  0,                    // bottom row: 1 1 0
        0x40, 0,   0,  0,                    // top row: 0 1 0
    };
    EXPECT_EQ(bmp, expected);

    // 4 and 8 bits: nibbles from the high end, bytes as they are.
    Bytes four = writeAs(indexed(3, 1, {1, 2, 3}, greys(4)), vlio::OutputFormat::Bmp);
    // 54 bytes of headers, four palette entries of 4 bytes, and one row of two bytes padded to 4.
    EXPECT_EQ(four.size(), 54u + 16 + 4);
    EXPECT_EQ(Bytes(four.end() - 4, four.end()), (Bytes{0x12, 0x30, 0, 0}));
    // 17 colours are one more than 4 bits can address, so this image is written with a byte per
    // pixel.
    Bytes eight = writeAs(indexed(3, 1, {1, 2, 16}, greys(17)), vlio::OutputFormat::Bmp);
    EXPECT_EQ(Bytes(eight.end() - 4, eight.end()), (Bytes{1, 2, 16, 0}));
    // Byte 46 is the low byte of the colours-used field. It states the real 17 entries rather than
    // the 256 that 8 bits allow, so a reader can tell how long the table is.
    EXPECT_EQ(eight[46], 17);
}

TEST_F(Writer, TgaGolden) {
    Bytes tga = writeAs(indexed(2, 2, {0, 1, 2, 0},
                                {vl::packRgba(10, 20, 30, 255), vl::packRgba(1, 2, 3, 255),
                                 vl::packRgba(4, 5, 6, 255)}),
                        vlio::OutputFormat::Tga);
    // The header is 18 bytes: map type 1 and image type 1 for uncompressed indexed data, 3 map
    // entries of 24 bits, a 2 x 2 size and 8 bits per index. The final 32 sets the bit for a
    // top-left origin, which matches the rows being stored top first.
    const Bytes expected = {
        0,  1,  1,  0, 0, 3, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 32,  // header, 24-bit map
        30, 20, 10, 3, 2, 1, 6, 5,  4,                              // map as B, G, R
        0,  1,  2,  0,                                              // indices, top row first
    };
    EXPECT_EQ(tga, expected);

    // Any alpha other than 255 makes a 32-bit map.
    Bytes alpha =
        writeAs(indexed(1, 1, {0}, {vl::packRgba(10, 20, 30, 128)}), vlio::OutputFormat::Tga);
    // The same header with a map length of 1 and 32 bits per entry, then the entry as B, G, R, A
    // and the single index.
    EXPECT_EQ(alpha,
              (Bytes{0, 1, 1, 0, 0, 1, 0, 32, 0, 0, 0, 0, 1, 0, 1, 0, 8, 32, 30, 20, 10, 128, 0}));
}

// The three formats get the same replaced colour but differ in how they keep the transparency
// itself.
TEST_F(Writer, TransparentEntryTakesTheKeyColour) {
    vl::IndexedImage img =
        indexed(2, 1, {0, 1}, {vl::packRgba(1, 1, 1, 0), vl::packRgba(50, 60, 70, 255)}, 0);
    // The format is left at its default, which is PNG as the chunk reading below needs. The key
    // set here carries over to the BMP and TGA writes that reuse these settings.
    vlio::OutputSettings s;
    s.key = vl::packRgba(255, 0, 255, 77);  // alpha of the key is ignored
    auto chunks = pngChunks(write(img, s));
    EXPECT_EQ(chunks["PLTE"], (Bytes{255, 0, 255, 50, 60, 70}));
    // One alpha byte is enough for two entries, because PNG treats palette entries beyond the end
    // of tRNS as opaque.
    EXPECT_EQ(chunks["tRNS"], Bytes{0});

    s.format = static_cast<int32_t>(vlio::OutputFormat::Bmp);
    Bytes bmp = write(img, s);
    // The palette starts right behind the 54 header bytes. The fourth byte of a BMP entry is 0 for
    // the opaque colour too, so the key colour is the only mark of transparency.
    EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 62), (Bytes{255, 0, 255, 0, 70, 60, 50, 0}));

    s.format = static_cast<int32_t>(vlio::OutputFormat::Tga);
    Bytes tga = write(img, s);
    // The replaced entry has alpha 0, which switches the map to 32 bits; it starts at byte 18, and
    // the opaque entry keeps its 255.
    EXPECT_EQ(tga[7], 32);
    EXPECT_EQ(Bytes(tga.begin() + 18, tga.begin() + 26), (Bytes{255, 0, 255, 0, 70, 60, 50, 255}));
}

// Calls outputPalette directly, so minCount can be set without building an image that has high
// indices.
TEST(OutputPalette, ReplacesPadsAndNeverShortens) {
    const uint32_t black = 0xFF000000u;
    const uint32_t key = vl::packRgba(1, 2, 3, 200);
    // The resulting size is the largest of the colour count, minCount and pad, with pad held to
    // 256. So 5 colours with pad 1000 give 256 and with pad -3 stay at 5, while 300 colours stay
    // 300 because this step does not cut; the writers do that.
    struct Case {
        int colors;
        int transparent;
        int32_t pad;
        int minCount;
        size_t size;
        uint32_t entry0;
    } cases[] = {
        {4, -1, 0, 4, 4, vl::packRgba(0, 0, 0, 255)},
        {4, 0, 0, 4, 4, vl::packRgba(1, 2, 3, 0)},
        {4, 4, 0, 4, 4, vl::packRgba(0, 0, 0, 255)},  // index past the palette changes nothing
        {4, -1, 0, 8, 8, vl::packRgba(0, 0, 0, 255)},
        {5, -1, 20, 5, 20, vl::packRgba(0, 0, 0, 255)},
        {5, -1, 1000, 5, 256, vl::packRgba(0, 0, 0, 255)},
        {5, -1, -3, 5, 5, vl::packRgba(0, 0, 0, 255)},
        {300, -1, 20, 300, 300, vl::packRgba(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        vl::IndexedImage img = indexed(1, 1, {0}, greys(c.colors), c.transparent);
        vlio::OutputSettings s;
        s.key = key;
        s.pad = c.pad;
        std::vector<uint32_t> out = vlio::outputPalette(img, s, c.minCount);
        ASSERT_EQ(out.size(), c.size) << c.colors << " " << c.pad;
        EXPECT_EQ(out[0], c.entry0);
        for (size_t i = 1; i < out.size(); ++i) {
            // Entry 0 is checked apart because it is the one the key may replace; the other
            // originals stay as they were and added entries are opaque black.
            EXPECT_EQ(out[i], i < static_cast<size_t>(c.colors) ? greys(c.colors)[i] : black);
        }
    }
}

TEST_F(Writer, PaddingAndHighIndicesGrowThePalette) {
    // pad 20 with 5 colours: 20 entries, so PNG and BMP become 8-bit.
    vl::IndexedImage five = indexed(2, 1, {0, 4}, greys(5));
    auto chunks = pngChunks(writeAs(five, vlio::OutputFormat::Png, 0, 20));
    EXPECT_EQ(chunks["IHDR"][8], 8);
    EXPECT_EQ(chunks["PLTE"].size(), 60u);
    // Byte 59 is the blue value of entry 19, the last padding entry.
    EXPECT_EQ(chunks["PLTE"][59], 0);
    Bytes bmp = writeAs(five, vlio::OutputFormat::Bmp, 0, 20);
    EXPECT_EQ(bmp[28], 8);
    EXPECT_EQ(bmp[46], 20);
    // Bytes 5 and 6 of a TGA header hold the map length, low byte first, so 256 entries read as 0
    // and 1.
    EXPECT_EQ(writeAs(five, vlio::OutputFormat::Tga, 0, 20)[5], 20);
    EXPECT_EQ(writeAs(five, vlio::OutputFormat::Tga, 0, 1000)[6], 1) << "256 entries";

    // Index 7 with a 4-colour palette: entries 4 to 7 are opaque black.
    chunks = pngChunks(writeAs(indexed(2, 1, {7, 0}, greys(4)), vlio::OutputFormat::Png));
    // Index 7 needs 8 entries, which take 3 bits, and the next depth PNG offers is 4. The four
    // given colours alone would have led to 2 bits.
    EXPECT_EQ(chunks["IHDR"][8], 4);
    EXPECT_EQ(chunks["PLTE"].size(), 24u);
    // More than 256 entries: all formats keep the first 256.
    vl::IndexedImage many = indexed(1, 1, {255}, greys(256));
    many.palette.colors.resize(300, vl::packRgba(9, 9, 9, 255));
    EXPECT_EQ(pngChunks(writeAs(many, vlio::OutputFormat::Png))["PLTE"].size(), 768u);
    // Byte 47 is the second byte of the colours-used field, so a 1 there stands for 256.
    EXPECT_EQ(writeAs(many, vlio::OutputFormat::Bmp)[47], 1);
    Bytes tga = writeAs(many, vlio::OutputFormat::Tga);
    EXPECT_EQ(tga[5] | tga[6] << 8, 256);
}

// Checks both that bad input is refused with a fixed message and that no file is left behind.
TEST_F(Writer, RefusesWhatItCannotStore) {
    // The 2 x 2 image has three indices instead of four. For -1 x -1 the product is 1 and matches
    // the single index, so a check of the product alone would let it pass. A width of 65536 is one
    // more than the 16-bit TGA size field can hold.
    struct Case {
        vl::IndexedImage image;
        int32_t format;
        std::string error;
    } cases[] = {
        {indexed(2, 2, {0, 0, 0}, greys(2)), 0, "empty image"},
        {indexed(0, 0, {}, greys(2)), 1, "empty image"},
        {indexed(0, 5, {}, greys(2)), 2, "empty image"},
        {indexed(3, 0, {}, greys(2)), 0, "empty image"},
        {indexed(-1, -1, {0}, greys(2)), 0, "empty image"},
        {indexed(65536, 1, std::vector<uint8_t>(65536), greys(2)), 2,
         "image too large for TGA (at most 65535 x 65535 pixels)"},
    };
    for (const Case& c : cases) {
        vlio::OutputSettings s;
        s.format = c.format;
        error = "";
        EXPECT_FALSE(vlio::writeIndexed(at("refused"), c.image, s, error));
        EXPECT_EQ(error, c.error);
        // The checks have to run before the file is opened, or an empty file would remain here.
        EXPECT_FALSE(std::filesystem::exists(at("refused")));
    }
    // The widest TGA that fits is written.
    EXPECT_EQ(
        writeAs(indexed(65535, 1, std::vector<uint8_t>(65535), greys(2)), vlio::OutputFormat::Tga)
            .size(),
        18u + 6 + 65535);

    // The image is valid this time; the write fails because the folder does not exist and is not
    // created.
    for (int32_t format : {0, 1, 2}) {
        vlio::OutputSettings s;
        s.format = format;
        EXPECT_FALSE(vlio::writeIndexed(at("missing/x"), indexed(1, 1, {0}, greys(1)), s, error));
        EXPECT_EQ(error, "cannot write file");
    }
}

TEST_F(Writer, RgbaPngRoundTripsInACompactType) {
    // 8 x 8 images of two colours: grey ones become a grey PNG, colours with a
    // transparent one a palette PNG; both read back exactly.
    struct Case {
        // The second pair differs in alpha alone, so an exact match also requires that a fully
        // transparent pixel keeps its red, green and blue.
        uint32_t a, b;
        unsigned colorType;
    } cases[] = {
        {vl::packRgba(0, 0, 0, 255), vl::packRgba(255, 255, 255, 255), 0},
        {vl::packRgba(10, 20, 30, 255), vl::packRgba(10, 20, 30, 0), 3},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(64);
        // Since 7 leaves remainder 1 when divided by 3, every third pixel starting at 0 gets
        // colour b and the others get a.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (i * 7) % 3 ? c.a : c.b;
        error = "untouched";
        ASSERT_TRUE(vlio::writeRgbaPng(at("rgba.png"), 8, 8, pixels.data(), error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(pngChunks(slurp(at("rgba.png")))["IHDR"][9], c.colorType);
        vlio::Image back;
        ASSERT_TRUE(vlio::loadImage(at("rgba.png"), back, error));
        ASSERT_EQ(back.rgba8.size(), 256u);
        // Packed pixels are compared with the loaded bytes directly, which relies on packRgba
        // placing red first in memory: 64 pixels of 4 bytes are 256 bytes.
        EXPECT_EQ(std::memcmp(back.rgba8.data(), pixels.data(), 256), 0);
    }
    // A 300-colour image keeps every pixel.
    std::vector<uint32_t> rich(300);
    // Red runs from 0 to 255 and starts again with green at 1, so all 300 colours differ and
    // exceed what a palette PNG can hold.
    for (int i = 0; i < 300; ++i)
        rich[i] = vl::packRgba(i & 255, i >> 8, 7, 255);
    ASSERT_TRUE(vlio::writeRgbaPng(at("rich.png"), 20, 15, rich.data(), error));
    vlio::Image back;
    ASSERT_TRUE(vlio::loadImage(at("rich.png"), back, error));
    EXPECT_EQ(std::memcmp(back.rgba8.data(), rich.data(), 1200), 0);

    const uint32_t px = 0;
    // The first tuple fixes the element type and the other braces convert to it, so nullptr
    // becomes a null pixel pointer. The cases are zero width, zero height, a negative width and no
    // pixels.
    for (auto [w, h, p] : {std::tuple{0, 1, &px}, {1, 0, &px}, {-2, 3, &px}, {1, 1, nullptr}}) {
        error.clear();
        EXPECT_FALSE(vlio::writeRgbaPng(at("no.png"), w, h, p, error));
        EXPECT_EQ(error, "empty image");
    }
    EXPECT_FALSE(std::filesystem::exists(at("no.png")));
    // The same valid pixel fails here on the missing folder alone, which gives a different message
    // from bad arguments.
    EXPECT_FALSE(vlio::writeRgbaPng(at("missing/x.png"), 1, 1, &px, error));
    EXPECT_EQ(error, "cannot write file");
}

}  // namespace
