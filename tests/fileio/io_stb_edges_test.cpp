// The image reader where it stands in front of stb_image: 16-bit PNM and PSD
// come out as the decoder's own 8-bit road makes them, TGA and PNM read in
// their own channel count as the decoder converts them, data too short for
// the image is refused, and a JPEG the decoder refuses by itself is refused
// with the decoder's own reason. This
// file compiles a private copy of the decoder to ask it directly, only on
// data it reads safely.
#include <cstring>
#include <functional>

#include "image_reader.h"
#include "io_fixture.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_ONLY_PSD
#define STBI_ONLY_PNM
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using iotest::Bytes;

// What the decoder's 8-bit entry makes of the data as RGBA, or its reason
// for refusing it.
struct StbResult {
    Bytes rgba;
    std::string reason;
};
StbResult stbDecode(const Bytes& data) {
    stbi__g_failure_reason = nullptr;
    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &n, 4);
    StbResult r;
    if (p) {
        r.rgba.assign(p, p + size_t(w) * size_t(h) * 4);
        stbi_image_free(p);
    } else {
        r.reason = stbi__g_failure_reason ? stbi__g_failure_reason : "(no reason)";
    }
    return r;
}

struct Decoded {
    bool ok;
    vlio::Image image;
    std::string error;
};
Decoded readerDecode(const Bytes& data, const char* name) {
    Decoded d;
    d.ok = vlio::decodeImage(data.data(), data.size(), name, d.image, d.error);
    return d;
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// A w x h RGB PSD with `channels` planes of samples made by sample(channel,
// pixel), 8 or 16 bits, raw or as run-length data of one literal run per row.
Bytes psd(int depth, int channels, int w, int h, bool rle,
          const std::function<uint32_t(int, int)>& sample) {
    Bytes b = {'8', 'B', 'P', 'S'};
    put16(b, 1);
    b.insert(b.end(), 6, 0);
    put16(b, static_cast<uint32_t>(channels));
    put32(b, static_cast<uint32_t>(h));
    put32(b, static_cast<uint32_t>(w));
    put16(b, static_cast<uint32_t>(depth));
    put16(b, 3);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put16(b, rle ? 1 : 0);
    if (rle) {
        // The loader reads runs as bytes whatever the depth.
        for (int i = 0; i < channels * h; ++i)
            put16(b, static_cast<uint32_t>(w + 1));
        for (int c = 0; c < channels; ++c) {
            for (int y = 0; y < h; ++y) {
                b.push_back(static_cast<uint8_t>(w - 1));
                for (int x = 0; x < w; ++x)
                    b.push_back(static_cast<uint8_t>(sample(c, y * w + x)));
            }
        }
        return b;
    }
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < w * h; ++i) {
            if (depth == 16) {
                put16(b, sample(c, i));
            } else {
                b.push_back(static_cast<uint8_t>(sample(c, i)));
            }
        }
    }
    return b;
}

// Samples that tell the high byte from any rounding: low bytes from 0 to 255
// under high bytes from 0 to 255.
const uint16_t kSamples[] = {0x00FF, 0xFF00, 0x7FFF, 0x8000, 0x1234, 0xFFFF, 0x0080, 0xFE7F};
constexpr int kSampleCount = sizeof kSamples / sizeof kSamples[0];

TEST(StbEdges, SixteenBitPsdComesOutAsTheDecodersEightBitRoad) {
    // Translucent pixels keep colours at or above their white matte, where
    // the decoder's own un-matting stays in range and can be compared.
    auto colour = [](int c, int i) { return uint32_t(kSamples[(i + c) % kSampleCount]); };
    auto alpha = [](int i) { return uint32_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 0xFFFF : 0x8000); };
    auto translucent = [&](int c, int i) {
        if (c == 3) return alpha(i);
        return alpha(i) == 0x8000 ? 0xC000 + (colour(c, i) & 0x3FFF) : colour(c, i);
    };
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"RGB, raw", psd(16, 3, 4, 3, false, colour)},
        {"RGB, run-length", psd(16, 3, 4, 3, true, colour)},
        {"RGBA, raw", psd(16, 4, 4, 3, false, translucent)},
        {"RGBA, run-length", psd(16, 4, 4, 3, true, translucent)},
        {"RGBA and a fifth plane, raw", psd(16, 5, 4, 3, false, translucent)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StbResult reference = stbDecode(c.file);
        ASSERT_TRUE(reference.reason.empty()) << reference.reason;
        const Decoded got = readerDecode(c.file, "a.psd");
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_FALSE(got.image.is16);
        EXPECT_EQ(got.image.rgba8, reference.rgba);
    }
    // The high byte of each sample, not the nearest 8-bit value.
    const Decoded one =
        readerDecode(psd(16, 3, 1, 1, false, [](int, int) { return 0x00FFu; }), "a.psd");
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.image.rgba8, (Bytes{0, 0, 0, 255}));
}

TEST(StbEdges, SixteenBitPnmKeepsTheHighByte) {
    // The decoder's 8-bit entry overruns its buffer on 16-bit PNM data; its
    // 8-bit result of the same picture stored with the high bytes is the
    // reference.
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels == 1 ? "P5" : "P6");
        const std::string dims = std::string(channels == 1 ? "P5" : "P6") + " 4 2 ";
        Bytes wide(dims.begin(), dims.end()), narrow = wide;
        for (char ch : std::string("65535\n"))
            wide.push_back(static_cast<uint8_t>(ch));
        for (char ch : std::string("255\n"))
            narrow.push_back(static_cast<uint8_t>(ch));
        for (int i = 0; i < 8 * channels; ++i) {
            const uint16_t v = kSamples[i % kSampleCount];
            put16(wide, v);
            narrow.push_back(static_cast<uint8_t>(v >> 8));
        }
        const StbResult reference = stbDecode(narrow);
        ASSERT_TRUE(reference.reason.empty()) << reference.reason;
        const Decoded got = readerDecode(wide, channels == 1 ? "a.pgm" : "a.ppm");
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.image.rgba8, reference.rgba);
    }
}

// Offset of the first segment with the given marker code.
size_t segment(const Bytes& jpeg, uint8_t marker) {
    for (size_t p = 2; p + 3 < jpeg.size();) {
        if (jpeg[p + 1] == marker) return p;
        p += 2 + (jpeg[p + 2] << 8 | jpeg[p + 3]);
    }
    ADD_FAILURE() << "no segment " << int(marker);
    return 0;
}

Bytes spliced(const Bytes& data, size_t at, size_t drop, const Bytes& insert) {
    Bytes out(data.begin(), data.begin() + static_cast<long>(at));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), data.begin() + static_cast<long>(at + drop), data.end());
    return out;
}

TEST(StbEdges, JpegTheDecoderRefusesGetsItsOwnReason) {
    const Bytes good =
        iotest::slurp(std::string(VL_SOURCE_DIR) + "/fuzz/corpus/image/baseline.jpg");
    ASSERT_FALSE(good.empty());
    const size_t sof = segment(good, 0xC0), dht = segment(good, 0xC4), sos = segment(good, 0xDA);
    ASSERT_LT(sof, dht);
    const int components = good[sos + 4];

    // Tables 3 in every scan component: never defined, which the reader
    // refuses itself ...
    Bytes undefined = good;
    for (int i = 0; i < components; ++i)
        undefined[sos + 6 + 2 * i] = 0x33;
    // ... unless the decoder has refused the file before: at a sampling
    // factor of 0 in the frame header, at a baseline scan that does not
    // start at coefficient 0, at a marker it does not know.
    Bytes badFrame = undefined;
    badFrame[sof + 11] = 0x01;
    Bytes badScan = undefined;
    badScan[sos + 5 + 2 * components] = 1;
    // Three codes of length 1: the decoder refuses the table.
    Bytes overfull = good;
    overfull[dht + 5] = 3;
    // More than 256 symbols overrun the decoder's table: refused by the
    // reader, unless the decoder stopped at an unknown marker before it,
    // with the frame header before or after.
    Bytes tooMany = good;
    std::memset(tooMany.data() + dht + 5, 200, 16);
    const Bytes unknownThenTooMany = spliced(tooMany, dht, 0, {0xFF, 0x01});
    const Bytes tables(
        tooMany.begin() + static_cast<long>(dht),
        tooMany.begin() + static_cast<long>(dht + 2 + (tooMany[dht + 2] << 8 | tooMany[dht + 3])));
    const Bytes tooManyFirst = spliced(tooMany, 2, 0, tables);
    const Bytes unknownThenTooManyFirst = spliced(tooManyFirst, 2, 0, {0xFF, 0x01});

    struct Case {
        const char* what;
        const Bytes& file;
        const char* reason;
        bool decoderRefuses;  // safe to ask the decoder itself
    } cases[] = {
        {"undefined tables", undefined, "Huffman table used before it is defined", false},
        {"bad frame header first", badFrame, "bad H", true},
        {"bad scan header", badScan, "bad SOS", true},
        {"overfull Huffman table", overfull, "bad code lengths", true},
        {"too many symbols", tooMany, "bad Huffman table", false},
        {"unknown marker, then too many symbols", unknownThenTooMany, "unknown marker", true},
        {"too many symbols before the frame", tooManyFirst, "bad Huffman table", false},
        {"unknown marker, then too many symbols before the frame", unknownThenTooManyFirst,
         "unknown marker", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.decoderRefuses) {
            EXPECT_EQ(stbDecode(c.file).reason, c.reason);
        }
        const Decoded got = readerDecode(c.file, "a.jpg");
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.error, std::string("unsupported or broken image (") + c.reason + ")");
    }
}

// A w x h uncompressed BMP of `bits` per pixel (with a palette of 256 grey
// entries at 8 bits), whose pixel data are `data` bytes of a ramp.
Bytes bmp(int bits, int32_t w, int32_t h, size_t data) {
    auto put32le = [](Bytes& b, uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            b.push_back(static_cast<uint8_t>(v >> s));
    };
    const uint32_t palette = bits == 8 ? 256 : 0, offset = 14 + 40 + 4 * palette;
    Bytes b = {'B', 'M'};
    put32le(b, offset + static_cast<uint32_t>(data));
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, static_cast<uint32_t>(w));
    put32le(b, static_cast<uint32_t>(h));
    put32le(b, 1u | static_cast<uint32_t>(bits) << 16);  // planes, bits
    for (uint32_t v : {0u, 0u, 2835u, 2835u, palette, 0u})
        put32le(b, v);
    for (uint32_t i = 0; i < palette; ++i)
        put32le(b, i * 0x010101u);
    for (size_t i = 0; i < data; ++i)
        b.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

// An uncompressed (or, with `rle`, run-length) TGA of `bits` per pixel,
// type 2 (colour) or 3 (grey), with samples of a ramp.
Bytes tga(int type, int bits, int w, int h) {
    Bytes b = {0, 0, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.push_back(static_cast<uint8_t>(w)), b.push_back(0);
    b.push_back(static_cast<uint8_t>(h)), b.push_back(0);
    b.push_back(static_cast<uint8_t>(bits));
    b.push_back(bits == 32 ? 0x28 : 0x20);
    const size_t bytes = size_t(w) * size_t(h) * size_t(bits / 8);
    if (type == 10) {
        // One repeated pixel, then the rest as raw packets.
        b.push_back(0x80 | 3);
        for (int i = 0; i < bits / 8; ++i)
            b.push_back(static_cast<uint8_t>(90 + i));
        for (size_t p = 4; p < size_t(w) * size_t(h); ++p) {
            b.push_back(0);
            for (int i = 0; i < bits / 8; ++i)
                b.push_back(static_cast<uint8_t>(p * 13 + size_t(i) * 5));
        }
        return b;
    }
    for (size_t i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(i * 11 + 3));
    return b;
}

Bytes pnmFile(const std::string& head, size_t samples) {
    Bytes b(head.begin(), head.end());
    for (size_t i = 0; i < samples; ++i)
        b.push_back(static_cast<uint8_t>(i * 17 + 1));
    return b;
}

TEST(StbEdges, TgaAndPnmInTheirOwnChannelsComeOutAsTheDecodersRgba) {
    const struct {
        const char* what;
        Bytes file;
        const char* name;
    } cases[] = {
        {"grey TGA", tga(3, 8, 5, 3), "a.tga"},
        {"16-bit grey-alpha TGA", tga(3, 16, 5, 3), "a.tga"},
        {"15/16-bit colour TGA", tga(2, 16, 5, 3), "a.tga"},
        {"RGB TGA", tga(2, 24, 5, 3), "a.tga"},
        {"RGBA TGA", tga(2, 32, 5, 3), "a.tga"},
        {"run-length RGB TGA", tga(10, 24, 5, 3), "a.tga"},
        {"PGM", pnmFile("P5 5 3 255\n", 15), "a.pgm"},
        {"PPM", pnmFile("P6 5 3 255\n", 45), "a.ppm"},
        {"24-bit BMP", bmp(24, 5, 3, 3 * 16), "a.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StbResult reference = stbDecode(c.file);
        ASSERT_TRUE(reference.reason.empty()) << reference.reason;
        const Decoded got = readerDecode(c.file, c.name);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.image.rgba8, reference.rgba);
    }
}

// The decoder reads zeros past the end of BMP and PSD data, so a short file
// would be black pixels; such files are refused as TGA and PNM files are.
TEST(StbEdges, TruncatedBmpAndPsdAreRefused) {
    auto anySample = [](int c, int i) { return uint32_t(c * 50 + i * 3); };
    const Bytes rawPsd = psd(8, 3, 6, 4, false, anySample);
    const Bytes rlePsd = psd(8, 3, 6, 4, true, anySample);
    const Bytes alphaPsd = psd(8, 4, 6, 4, false, anySample);
    // Five rows of 5 x 3 bytes padded to 16, the last one's padding left out.
    const Bytes exact = bmp(24, 5, 5, 4 * 16 + 15);
    const struct {
        const char* what;
        Bytes file;
        const char* name;
        const char* reason;  // null: decoded as the decoder does
    } cases[] = {
        {"4000 x 4000 BMP in 84 bytes", bmp(24, 4000, 4000, 30), "a.bmp", "BMP data too short"},
        {"top-down BMP a byte short", bmp(24, 5, -5, 4 * 16 + 14), "a.bmp", "BMP data too short"},
        {"32-bit BMP a byte short", bmp(32, 3, 2, 23), "a.bmp", "BMP data too short"},
        {"16-bit BMP without its last row", bmp(16, 3, 2, 8), "a.bmp", "BMP data too short"},
        {"palette BMP a byte short", bmp(8, 6, 3, 2 * 8 + 5), "a.bmp", "BMP data too short"},
        {"BMP without the last row's padding", exact, "a.bmp", nullptr},
        {"raw PSD a byte short", Bytes(rawPsd.begin(), rawPsd.end() - 1), "a.psd",
         "PSD data too short"},
        {"run-length PSD a byte short", Bytes(rlePsd.begin(), rlePsd.end() - 1), "a.psd",
         "PSD data too short"},
        {"PSD without its alpha plane", Bytes(alphaPsd.begin(), alphaPsd.end() - 24), "a.psd",
         "PSD data too short"},
        {"whole raw PSD", rawPsd, "a.psd", nullptr},
        {"whole run-length PSD", rlePsd, "a.psd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded got = readerDecode(c.file, c.name);
        if (c.reason) {
            EXPECT_FALSE(got.ok);
            EXPECT_EQ(got.error, std::string("unsupported or broken image (") + c.reason + ")");
            EXPECT_TRUE(got.image.rgba8.empty());
            continue;
        }
        const StbResult reference = stbDecode(c.file);
        ASSERT_TRUE(reference.reason.empty()) << reference.reason;
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.image.rgba8, reference.rgba);
    }
}

}  // namespace
