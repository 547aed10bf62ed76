// Image reading: PNG through lodepng, the other formats through stb_image,
// the checks in front of stb_image, and format names.
#include <lodepng.h>
#include <sys/mman.h>

#include <cstring>
#include <thread>

#include "image_reader.h"
#include "io_fixture.h"

namespace {

using iotest::Bytes;
using iotest::spit;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// An 8 x 8 baseline JPEG (4:2:0) of a red/green ramp over blue 128.
const Bytes& smallJpeg() {
    static const Bytes bytes = fromHex(
        "ffd8ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f1e1d1a1c1c20242e27"
        "20222c"
        "231c1c2837292c30313434341f27393d38323c2e333432ffdb0043010909090c0b0c180d0d1832211c21323232"
        "323232"
        "3232323232323232323232323232323232323232323232323232323232323232323232323232323232323232ff"
        "c00011"
        "080008000803012200021101031101ffc4001f0000010501010101010100000000000000000102030405060708"
        "090a0b"
        "ffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a108"
        "2342b1"
        "c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a53545556575859"
        "5a6364"
        "65666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6"
        "b7b8b9"
        "bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f0100"
        "030101"
        "010101010101010000000000000102030405060708090a0bffc400b51100020102040403040705040400010277"
        "000102"
        "031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a26"
        "272829"
        "2a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a828384858687"
        "88898a"
        "92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9da"
        "e2e3e4"
        "e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00a3a1781beefeebf4a28a2b831598e23d"
        "a3d4db"
        "22cdb15f538fbc7fffd9");
    return bytes;
}

// Offsets of the JPEG's segments with the given marker code.
std::vector<size_t> segments(const Bytes& jpeg, uint8_t marker) {
    std::vector<size_t> found;
    for (size_t p = 2; p + 4 <= jpeg.size();) {
        if (jpeg[p + 1] == marker) found.push_back(p);
        if (jpeg[p + 1] == 0xDA) break;
        p += 2 + (jpeg[p + 2] << 8 | jpeg[p + 3]);
    }
    return found;
}

void put16le(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put16be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32be(Bytes& b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// 2 x 2, 24 bits, bottom-up rows: top row red, green; bottom row blue, white.
Bytes bmp2x2() {
    Bytes b;
    append(b, "BM");
    put32le(b, 54 + 16);
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, 2);
    put32le(b, 2);
    put16le(b, 1);
    put16le(b, 24);
    for (uint32_t v : {0u, 16u, 2835u, 2835u, 0u, 0u})
        put32le(b, v);
    for (uint8_t v : {255, 0, 0, 255, 255, 255, 0, 0})
        b.push_back(v);  // bottom row, BGR
    for (uint8_t v : {0, 0, 255, 0, 255, 0, 0, 0})
        b.push_back(v);  // top row
    return b;
}

// 3 x 1, 8 bits per pixel, with a palette of two entries and the given
// indices; `offset` moves the pixel data (54 + 8 is right after the palette).
Bytes bmp8(std::initializer_list<uint8_t> indices, uint32_t offset = 62) {
    Bytes b;
    append(b, "BM");
    put32le(b, 66);
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, 3);
    put32le(b, 1);
    put16le(b, 1);
    put16le(b, 8);
    for (uint32_t v : {0u, 4u, 2835u, 2835u, 2u, 0u})
        put32le(b, v);
    for (uint8_t v : {10, 20, 30, 0, 40, 50, 60, 0})
        b.push_back(v);
    b.insert(b.end(), indices);
    b.push_back(0);  // row padding
    return b;
}

// 2 x 1 uncompressed true-colour TGA with alpha, top-left origin.
Bytes tga2x1() {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16le(b, 2);
    put16le(b, 1);
    b.push_back(32);
    b.push_back(0x28);
    for (uint8_t v : {30, 20, 10, 40, 60, 50, 40, 255})
        b.push_back(v);  // BGRA
    return b;
}

Bytes pnm(const std::string& header, std::initializer_list<uint8_t> data) {
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), data);
    return b;
}

// 1 x 2 RGB PSD of the given planes (one per channel, two samples each),
// 8 or 16 bits, raw or run-length coded.
Bytes psd(int depth, const std::vector<std::vector<uint32_t>>& planes, bool rle = false) {
    Bytes b;
    append(b, "8BPS");
    put16be(b, 1);
    b.insert(b.end(), 6, 0);
    put16be(b, static_cast<uint32_t>(planes.size()));
    put32be(b, 2);  // height
    put32be(b, 1);  // width
    put16be(b, static_cast<uint32_t>(depth));
    put16be(b, 3);  // RGB
    put32be(b, 0);
    put32be(b, 0);
    put32be(b, 0);
    put16be(b, rle ? 1 : 0);
    if (rle) {
        for (size_t i = 0; i < planes.size() * 2; ++i)
            put16be(b, 2);  // row byte counts
        for (const auto& plane : planes) {
            for (uint32_t v : plane)
                b.insert(b.end(), {0, static_cast<uint8_t>(v)});  // 1-byte literals
        }
        return b;
    }
    for (const auto& plane : planes) {
        for (uint32_t v : plane) {
            if (depth == 16) {
                put16be(b, v);
            } else {
                b.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return b;
}

// 2 x 1 Softimage PIC, one uncompressed RGB packet.
Bytes pic2x1() {
    Bytes b = {0x53, 0x80, 0xF6, 0x34};
    b.insert(b.end(), 84, 0);
    append(b, "PICT");
    put16be(b, 2);
    put16be(b, 1);
    b.insert(b.end(), 8, 0);  // ratio, fields, pad
    for (uint8_t v : {0, 8, 0, 0xE0})
        b.push_back(v);
    for (uint8_t v : {1, 2, 3, 250, 251, 252})
        b.push_back(v);
    return b;
}

// 1 x 1 GIF whose only pixel is colour 0 (red) of its global table.
Bytes gif1x1() {
    return fromHex(
        "474946383961010001008000"
        "00ff0000000000"
        "2c00000000010001000002024401003b");
}

uint32_t pixelAt(const vlio::Image& img, int x, int y) {
    const uint8_t* p = img.rgba8.data() + (static_cast<size_t>(y) * img.width + x) * 4;
    return vl::packRgba(p[0], p[1], p[2], p[3]);
}

class ImageReader : public iotest::ScratchDir {
protected:
    vlio::Image load(const std::string& name, const Bytes& bytes, bool expectOk = true) {
        spit(at(name), bytes);
        vlio::Image img;
        img.width = 99;  // must be reset
        error = "untouched";
        bool ok = vlio::loadImage(at(name), img, error);
        EXPECT_EQ(ok, expectOk) << name << ": " << error;
        if (ok) {
            EXPECT_EQ(error, "untouched");
        }
        return img;
    }
    std::string error;
};

TEST_F(ImageReader, SixteenBitPngKeepsItsSamples) {
    // 2 x 1 RGB at 16 bits: samples 0x1234, 0x5678, 0x9ABC, then 0, 1, 65535.
    Bytes raw = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 1, 0xFF, 0xFF};
    std::vector<unsigned char> png;
    ASSERT_EQ(lodepng::encode(png, raw.data(), 2, 1, LCT_RGB, 16), 0u);
    vlio::Image img = load("deep.png", Bytes(png.begin(), png.end()));
    EXPECT_TRUE(img.is16);
    EXPECT_TRUE(img.rgba8.empty());
    EXPECT_EQ(img.format, "PNG");
    EXPECT_TRUE(img.palette.empty());
    EXPECT_EQ(img.rgba16,
              (std::vector<uint16_t>{0x1234, 0x5678, 0x9ABC, 65535, 0, 1, 65535, 65535}));
    vl::ImageView v = img.view();
    EXPECT_EQ(v.format, 3);
    EXPECT_EQ(v.pixels, img.rgba16.data());
    EXPECT_EQ(v.width, 2);
    EXPECT_EQ(v.height, 1);
    EXPECT_EQ(v.stride, 0);
}

TEST_F(ImageReader, PalettePngsKeepTheirPalette) {
    struct Case {
        unsigned depth;
        int entries;
    } cases[] = {{8, 5}, {4, 16}, {1, 2}};
    for (const Case& c : cases) {
        lodepng::State state;
        for (LodePNGColorMode* m : {&state.info_raw, &state.info_png.color}) {
            m->colortype = LCT_PALETTE;
            m->bitdepth = c.depth;
            for (int i = 0; i < c.entries; ++i) {
                // The first two entries are translucent, which makes a tRNS
                // chunk of two entries; the others get alpha 255 by default.
                unsigned a = i == 0 ? 0 : i == 1 ? 128 : 255;
                lodepng_palette_add(m, 10 * i, 100, 200, a);
            }
        }
        state.encoder.auto_convert = 0;
        // 2 x 1 pixels using entries 1 and 0 (packed from the top bit).
        Bytes raw = {static_cast<uint8_t>(c.depth == 8 ? 1 : 1u << (8 - c.depth)), 0};
        if (c.depth == 8) raw = {1, 0};
        std::vector<unsigned char> png;
        ASSERT_EQ(lodepng::encode(png, raw.data(), 2, 1, state), 0u);
        vlio::Image img = load("indexed.bmp", Bytes(png.begin(), png.end()));
        EXPECT_FALSE(img.is16);
        EXPECT_EQ(img.format, "PNG") << "the signature decides, not the name";
        ASSERT_EQ(img.palette.size(), static_cast<size_t>(c.entries));
        EXPECT_EQ(img.palette[0], vl::packRgba(0, 100, 200, 0));
        EXPECT_EQ(img.palette[1], vl::packRgba(10, 100, 200, 128));
        if (c.entries > 2) {
            EXPECT_EQ(img.palette.back(), vl::packRgba(10 * (c.entries - 1), 100, 200, 255));
        }
        ASSERT_EQ(img.rgba8.size(), 8u);
        EXPECT_EQ(pixelAt(img, 0, 0), img.palette[1]);
        EXPECT_EQ(pixelAt(img, 1, 0), img.palette[0]);
        EXPECT_EQ(img.view().format, 0);
    }
}

TEST_F(ImageReader, OtherFormatsDecodeToRgba8) {
    struct Case {
        const char* name;
        Bytes bytes;
        int width, height;
        std::vector<uint32_t> pixels;  // leading pixels in row order
    };
    const Case cases[] = {
        {"a.bmp",
         bmp2x2(),
         2,
         2,
         {vl::packRgba(255, 0, 0, 255), vl::packRgba(0, 255, 0, 255), vl::packRgba(0, 0, 255, 255),
          vl::packRgba(255, 255, 255, 255)}},
        {"a.tga", tga2x1(), 2, 1, {vl::packRgba(10, 20, 30, 40), vl::packRgba(40, 50, 60, 255)}},
        {"a.ppm",
         pnm("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}),
         2,
         1,
         {vl::packRgba(1, 2, 3, 255), vl::packRgba(4, 5, 6, 255)}},
        // 16-bit PNM goes through the 16-bit loader and keeps each sample's
        // high byte, as the 8-bit loader does for other formats.
        {"a.ppm",
         pnm("P6 1 1 65535 ", {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80}),
         1,
         1,
         {vl::packRgba(18, 255, 0, 255)}},
        {"a.pgm",
         pnm("P5 2 1 65535\n", {0x80, 0x00, 0x00, 0x7F}),
         2,
         1,
         {vl::packRgba(128, 128, 128, 255), vl::packRgba(0, 0, 0, 255)}},
        {"a.psd",
         psd(8, {{0x12, 0xFF}, {0x80, 0}, {0x00, 0x7F}}),
         1,
         2,
         {vl::packRgba(0x12, 0x80, 0x00, 255), vl::packRgba(0xFF, 0, 0x7F, 255)}},
        {"a.psd",
         psd(16, {{0x1234, 0xFFFF}, {0x8000, 0}, {0x00FF, 0x7F7F}}),
         1,
         2,
         {vl::packRgba(18, 128, 0, 255), vl::packRgba(255, 0, 127, 255)}},
        // Translucent PSD colours are stored over white and un-matted; a
        // colour below its matte clamps to 0 instead of overflowing.
        {"a.psd",
         psd(8, {{200, 0}, {255, 9}, {0, 7}, {128, 0}}),
         1,
         2,
         {vl::packRgba(145, 255, 0, 128), vl::packRgba(0, 9, 7, 0)}},
        {"a.psd",
         psd(8, {{200, 0}, {255, 9}, {0, 7}, {128, 0}}, true),
         1,
         2,
         {vl::packRgba(145, 255, 0, 128), vl::packRgba(0, 9, 7, 0)}},
        {"a.psd",
         psd(16, {{200 * 257, 0}, {65535, 0x0909}, {0, 0x0707}, {128 * 257, 65535}, {1, 2}}),
         1,
         2,
         {vl::packRgba(145, 255, 0, 128), vl::packRgba(0, 9, 7, 255)}},
        {"a.bmp",
         bmp8({1, 0, 1}),
         3,
         1,
         {vl::packRgba(60, 50, 40, 255), vl::packRgba(30, 20, 10, 255),
          vl::packRgba(60, 50, 40, 255)}},
        {"a.pic", pic2x1(), 2, 1, {vl::packRgba(1, 2, 3, 255), vl::packRgba(250, 251, 252, 255)}},
        {"a.gif", gif1x1(), 1, 1, {vl::packRgba(255, 0, 0, 255)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vlio::Image img = load(c.name, c.bytes);
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        EXPECT_FALSE(img.is16);
        EXPECT_TRUE(img.rgba16.empty());
        EXPECT_TRUE(img.palette.empty());
        ASSERT_EQ(img.rgba8.size(), static_cast<size_t>(c.width) * c.height * 4);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            EXPECT_EQ(pixelAt(img, static_cast<int>(i % c.width), static_cast<int>(i / c.width)),
                      c.pixels[i])
                << "pixel " << i;
        }
    }
}

TEST_F(ImageReader, JpegDecodes) {
    vlio::Image img = load("photo.JPEG", smallJpeg());
    ASSERT_EQ(img.width, 8);
    ASSERT_EQ(img.height, 8);
    EXPECT_EQ(img.format, "JPEG");
    // Lossy, but near the source ramp: (x * 32, y * 32, 128).
    uint32_t c = pixelAt(img, 4, 2);
    EXPECT_NEAR(static_cast<int>(vl::chanR(c)), 128, 24);
    EXPECT_NEAR(static_cast<int>(vl::chanG(c)), 64, 24);
    EXPECT_NEAR(static_cast<int>(vl::chanB(c)), 128, 24);
    EXPECT_EQ(vl::chanA(c), 255u);
}

TEST_F(ImageReader, FormatNameComesFromTheExtension) {
    struct Case {
        const char* name;
        const char* format;
    } cases[] = {
        {"x.bmp", "BMP"}, {"x.Tga", "TGA"}, {"noext", "IMAGE"}, {"dot.", ""}, {"a.b.pPm", "PPM"}};
    for (const Case& c : cases) {
        const Bytes bytes = std::string(c.format) == "TGA" ? tga2x1() : bmp2x2();
        EXPECT_EQ(load(c.name, bytes).format, c.format) << c.name;
    }
}

TEST_F(ImageReader, FailuresLeaveTheImageEmpty) {
    Bytes brokenPng = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0};
    Bytes badSignature = {137, 80, 78, 71, 13, 10, 26, 11, 0, 0, 0, 0};
    // A header that claims an absurd width, with a correct CRC.
    Bytes huge = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13};
    append(huge, "IHDR");
    put32be(huge, 0x80000000u);
    put32be(huge, 1);
    for (uint8_t v : {8, 6, 0, 0, 0})
        huge.push_back(v);
    put32be(huge, lodepng_crc32(huge.data() + 12, 17));
    Bytes crcBroken = huge;
    crcBroken[16] = 0;
    crcBroken[19] = 4;  // 4 x 1 now, CRC wrong, no data

    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"empty.png", {}, "unsupported or broken image (unknown image type)"},
        {"short.png", {137, 80, 78}, "unsupported or broken image (unknown image type)"},
        {"sig.png", badSignature, "unsupported or broken image (unknown image type)"},
        {"broken.png", brokenPng, std::string("PNG: ") + lodepng_error_text(27)},
        {"huge.png", huge, "PNG: image too large (2147483648 x 1)"},
        {"crc.png", crcBroken, std::string("PNG: ") + lodepng_error_text(57)},
        {"zero.pgm", pnm("P5 0 0 255 ", {}), ""},
    };
    for (const Case& c : cases) {
        vlio::Image img = load(c.name, c.bytes, false);
        EXPECT_EQ(img.width, 0) << c.name;
        EXPECT_EQ(img.height, 0);
        EXPECT_TRUE(img.rgba8.empty() && img.rgba16.empty() && img.palette.empty());
        EXPECT_TRUE(img.format.empty());
        EXPECT_FALSE(img.is16);
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.name;
        } else {
            EXPECT_EQ(error.rfind("unsupported or broken image (", 0), 0u) << error;
        }
    }

    // A failed load empties an image that held pixels before.
    vlio::Image img;
    spit(at("ok.bmp"), bmp2x2());
    ASSERT_TRUE(vlio::loadImage(at("ok.bmp"), img, error));
    for (const char* name : {"missing.png", ""}) {  // a missing file and a directory
        error.clear();
        EXPECT_FALSE(vlio::loadImage(at(name), img, error));
        EXPECT_EQ(error, "cannot read file");
        EXPECT_EQ(img.width, 0);
        EXPECT_TRUE(img.rgba8.empty());
    }
}

// stb_image takes lengths as int: larger input is refused, not truncated.
TEST(ImageDecode, InputBeyondTwoGigabytesIsRefused) {
    const size_t size = (size_t{1} << 31) + 16;
    void* zeros =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    vlio::Image img;
    std::string error;
    EXPECT_FALSE(
        vlio::decodeImage(static_cast<const uint8_t*>(zeros), size, "big.tga", img, error));
    EXPECT_EQ(error, "unsupported or broken image (file too large)");
    ::munmap(zeros, size);
}

// The decoder's failure reason is kept per thread.
TEST(ImageDecode, ConcurrentFailuresKeepTheirOwnReason) {
    Bytes rle = bmp2x2();
    rle[30] = 1;  // run-length compression, which the decoder does not support
    const Bytes unknown(64, 0x55);
    auto run = [](const Bytes& data, const std::string& expected, bool& allMatch) {
        for (int i = 0; i < 300; ++i) {
            vlio::Image img;
            std::string error;
            vlio::decodeImage(data.data(), data.size(), "x", img, error);
            allMatch = allMatch && error == expected;
        }
    };
    bool a = true, b = true;
    std::thread ta(run, std::cref(rle), "unsupported or broken image (BMP RLE)", std::ref(a));
    std::thread tb(run, std::cref(unknown), "unsupported or broken image (unknown image type)",
                   std::ref(b));
    ta.join();
    tb.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

// Malformed input that this stb_image version mishandles is refused before
// it gets there.
TEST_F(ImageReader, MalformedInputIsRefusedBeforeTheDecoder) {
    const Bytes& good = smallJpeg();
    std::vector<size_t> dht = segments(good, 0xC4);
    std::vector<size_t> sos = segments(good, 0xDA);
    ASSERT_FALSE(dht.empty());
    ASSERT_EQ(sos.size(), 1u);

    // A Huffman table that states more than 256 symbols.
    Bytes tooManySymbols = good;
    std::memset(tooManySymbols.data() + dht[0] + 5, 200, 16);
    // A scan that selects tables 3, which were never defined.
    Bytes undefinedTable = good;
    const size_t components = undefinedTable[sos[0] + 4];
    for (size_t i = 0; i < components; ++i)
        undefinedTable[sos[0] + 6 + 2 * i] = 0x33;
    // A DHT segment dropped altogether.
    Bytes noTables(good.begin(), good.begin() + static_cast<long>(dht[0]));
    for (size_t p = dht[0]; p < good.size();) {
        size_t len = 2 + (good[p + 2] << 8 | good[p + 3]);
        if (good[p + 1] == 0xDA) {
            noTables.insert(noTables.end(), good.begin() + static_cast<long>(p), good.end());
            break;
        }
        if (good[p + 1] != 0xC4) {
            noTables.insert(noTables.end(), good.begin() + static_cast<long>(p),
                            good.begin() + static_cast<long>(p + len));
        }
        p += len;
    }

    // Without its quantisation tables, and with a scan that names the first
    // component three times, so the others are never written.
    std::vector<size_t> dqt = segments(good, 0xDB);
    ASSERT_FALSE(dqt.empty());
    Bytes noQuant(good.begin(), good.begin() + static_cast<long>(dqt[0]));
    for (size_t p = dqt[0]; p < good.size();) {
        size_t len = 2 + (good[p + 2] << 8 | good[p + 3]);
        if (good[p + 1] == 0xDA) {
            noQuant.insert(noQuant.end(), good.begin() + static_cast<long>(p), good.end());
            break;
        }
        if (good[p + 1] != 0xDB) {
            noQuant.insert(noQuant.end(), good.begin() + static_cast<long>(p),
                           good.begin() + static_cast<long>(p + len));
        }
        p += len;
    }
    // A progressive JPEG whose first scan (the DC scan) is cut out, so its
    // AC scans would add to blocks that were never cleared.
    Bytes progressive =
        iotest::slurp(std::string(VL_SOURCE_DIR) + "/fuzz/corpus/image/progressive.jpg");
    std::vector<size_t> scans;
    for (size_t p = 2; p + 1 < progressive.size(); ++p) {
        if (progressive[p] == 0xFF && progressive[p + 1] == 0xDA) scans.push_back(p);
    }
    ASSERT_GE(scans.size(), 2u);
    Bytes acFirst(progressive.begin(), progressive.begin() + static_cast<long>(scans[0]));
    // The next marker after the first scan's data (a DHT or the next SOS).
    size_t next = scans[0] + 2;
    while (!(progressive[next] == 0xFF && progressive[next + 1] != 0 &&
             progressive[next + 1] < 0xD0)) {
        ++next;
    }
    acFirst.insert(acFirst.end(), progressive.begin() + static_cast<long>(next), progressive.end());
    Bytes shortTga = tga2x1();
    shortTga.pop_back();

    Bytes unscanned = good;
    for (size_t i = 1; i < components; ++i)
        unscanned[sos[0] + 5 + 2 * i] = unscanned[sos[0] + 5];

    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"many.jpg", tooManySymbols, "bad Huffman table"},
        {"noquant.jpg", noQuant, "JPEG quantization table missing"},
        {"unscanned.jpg", unscanned, "JPEG component without image data"},
        {"acfirst.jpg", acFirst, "JPEG scan before the first DC scan"},
        {"short.tga", shortTga, "TGA data too short"},
        // The loader's palette is not cleared: every index must name an entry.
        {"index.bmp", bmp8({0, 2, 1}), "BMP pixel outside its palette"},
        {"offset.bmp", bmp8({0, 1, 1}, 20), "BMP palette missing"},
        {"undefined.jpg", undefinedTable, "Huffman table used before it is defined"},
        {"none.jpg", noTables, "Huffman table used before it is defined"},
        {"short.ppm", pnm("P6 2 2 255\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         "PNM data too short"},
        {"short16.pgm", pnm("P5 2 1 256\n", {1, 2, 3}), "PNM data too short"},
        {"long.ppm", pnm("P6 99999999999999 1 255\n", {1, 2, 3}), "PNM header number too large"},
    };
    for (const Case& c : cases) {
        load(c.name, c.bytes, false);
        EXPECT_EQ(error, std::string("unsupported or broken image (") + c.reason + ")") << c.name;
    }
}

}  // namespace
