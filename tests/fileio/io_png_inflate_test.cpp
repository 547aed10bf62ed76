// PNG image data through libdeflate: every file, valid or broken, must
// decode exactly as with lodepng's own inflate (pixels, success, error
// text), and the streams libdeflate reads more leniently than lodepng must
// not take the fast path.
#include <libdeflate.h>
#include <lodepng.h>

#include <cstring>

#include "deflate_stream.h"
#include "image_reader.h"
#include "io_fixture.h"
#include "png_inflate.h"

namespace {

using dstream::Bytes;
using dstream::Token;

// Common form in which the results of the different decoders are compared. A failed decode by
// lodepng alone leaves the sizes at 0 and the buffers empty, so comparing against it also checks
// that the reader leaves nothing half filled after an error.
struct Decoded {
    bool ok = false;
    std::string error;
    int32_t width = 0, height = 0;
    bool is16 = false;
    std::vector<uint8_t> rgba8;
    std::vector<uint16_t> rgba16;
    std::vector<uint32_t> palette;
};

// What lodepng alone makes of the file, with the reader's settings.
Decoded withLodepngOnly(const Bytes& png) {
    Decoded d;
    unsigned w = 0, h = 0;
    lodepng::State probe;
    // Only the header is read here, because the raw format to ask for depends on the file's bit
    // depth and must be set before the decode. A failure skips the decode and goes straight to the
    // error text.
    unsigned code = lodepng_inspect(&w, &h, &probe, png.data(), png.size());
    if (code == 0) {
        lodepng::State state;
        state.info_raw.colortype = LCT_RGBA;
        // 16-bit files keep their depth; 1, 2, 4 and 8 bits all come out as 8-bit RGBA.
        state.info_raw.bitdepth = probe.info_png.color.bitdepth == 16 ? 16 : 8;
        std::vector<unsigned char> out;
        code = lodepng::decode(out, w, h, state, png.data(), png.size());
        if (code == 0) {
            d.ok = true;
            d.width = int32_t(w);
            d.height = int32_t(h);
            d.is16 = state.info_raw.bitdepth == 16;
            if (d.is16) {
                for (size_t i = 0; i + 1 < out.size(); i += 2) {
                    // lodepng delivers 16-bit samples with the high byte first, so the bytes 0x12,
                    // 0x34 become 0x1234 whatever the byte order of the machine.
                    d.rgba16.push_back(uint16_t(out[i] << 8 | out[i + 1]));
                }
            } else {
                d.rgba8 = out;
            }
            // info_png describes the file's own colour mode, not the RGBA that was asked for, so
            // the palette can still be read after the conversion. Its entries take four bytes
            // each, in the order R, G, B, A.
            const LodePNGColorMode& m = state.info_png.color;
            if (m.colortype == LCT_PALETTE) {
                for (size_t i = 0; i < m.palettesize; ++i) {
                    const unsigned char* e = m.palette + 4 * i;
                    d.palette.push_back(vl::packRgba(e[0], e[1], e[2], e[3]));
                }
            }
        }
    }
    // The prefix is part of the comparison: the reader has to report lodepng's text in exactly
    // this form.
    if (code != 0) d.error = std::string("PNG: ") + lodepng_error_text(code);
    return d;
}

Decoded fromImage(bool ok, const vlio::Image& image, const std::string& error) {
    Decoded d;
    d.ok = ok;
    d.error = error;
    d.width = image.width;
    d.height = image.height;
    d.is16 = image.is16;
    d.rgba8 = image.rgba8;
    d.rgba16 = image.rgba16;
    d.palette = image.palette;
    return d;
}

Decoded withReader(const Bytes& png) {
    vlio::Image image;
    std::string error;
    const bool ok = vlio::decodeImage(png.data(), png.size(), "in.png", image, error);
    return fromImage(ok, image, error);
}

// Compares failures as strictly as successes: the error texts, sizes and buffers must agree even
// when neither side decodes the file.
void expectSameDecode(const Bytes& png, const std::string& what) {
    const Decoded a = withLodepngOnly(png), b = withReader(png);
    EXPECT_EQ(a.ok, b.ok) << what;
    EXPECT_EQ(a.error, b.error) << what;
    EXPECT_EQ(a.width, b.width) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.is16, b.is16) << what;
    EXPECT_TRUE(a.rgba8 == b.rgba8) << what;
    EXPECT_TRUE(a.rgba16 == b.rgba16) << what;
    EXPECT_EQ(a.palette, b.palette) << what;
}

// `fast` copies the hook's own report of whether the fast path delivered the result. It stays
// false when lodepng's inflate is called directly, since that does not touch the context.
struct Inflated {
    unsigned error = 0;
    Bytes out;
    bool fast = false;
};

// A raw deflate stream through the hook, as lodepng calls it for image data
// expected to decode to `expected` bytes, or through lodepng's inflate.
Inflated inflate(const Bytes& deflate, size_t expected, bool hooked) {
    LodePNGDecompressSettings settings;
    lodepng_decompress_settings_init(&settings);
    vlio::detail::InflateContext context;
    // The context names these very settings as those of the image data and carries the expected
    // size. The hook receives nothing but the settings, so custom_context is its way to both.
    context.imageData = &settings;
    context.expectedSize = expected;
    settings.custom_context = &context;
    unsigned char* out = nullptr;
    size_t size = 0;
    Inflated r;
    r.error =
        hooked ? vlio::detail::fastInflate(&out, &size, deflate.data(), deflate.size(), &settings)
               : lodepng_inflate(&out, &size, deflate.data(), deflate.size(), &settings);
    // Copied on failure too, so `out` may then hold partial output. With a null pointer and size 0
    // the range is empty and the result is an empty vector.
    r.out.assign(out, out + size);
    r.fast = context.fastPathUsed;
    // lodepng's default allocator is malloc, so the buffer is the caller's to release with free,
    // whichever of the two functions made it.
    std::free(out);
    return r;
}

// The concatenated image data of a PNG.
Bytes zlibData(const Bytes& png) {
    Bytes z;
    // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, n data bytes
    // and a 4-byte CRC, hence the step of 12 + n. The condition covers the 12 fixed bytes but not
    // the n data bytes, so the PNG passed in must be well formed.
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t n = uint32_t(png[p]) << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
        if (std::memcmp(&png[p + 4], "IDAT", 4) == 0) {
            z.insert(z.end(), png.begin() + long(p + 8), png.begin() + long(p + 8 + n));
        }
        p += 12 + n;
    }
    return z;
}

// The PNG with its image data cut into IDAT chunks of `chunk` bytes.
Bytes rechunked(const Bytes& png, size_t chunk) {
    // The signature is copied as it is, and so are the chunks other than IDAT, CRC included.
    // `chunk` must be greater than 0, or the cutting loop would not advance.
    Bytes out(png.begin(), png.begin() + 8);
    bool idatDone = false;
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t n = uint32_t(png[p]) << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
        const bool idat = std::memcmp(&png[p + 4], "IDAT", 4) == 0;
        if (!idat) {
            out.insert(out.end(), png.begin() + long(p), png.begin() + long(p + 12 + n));
        } else if (!idatDone) {
            // The whole image data go out at the place of the first IDAT chunk; later IDAT chunks
            // are dropped because their bytes are already included. With 12 bytes of data and a
            // `chunk` of 5 the pieces are 5, 5 and 2 bytes long.
            const Bytes z = zlibData(png);
            for (size_t at = 0; at < z.size(); at += chunk) {
                const size_t k = std::min(chunk, z.size() - at);
                dstream::putChunk(out, "IDAT",
                                  Bytes(z.begin() + long(at), z.begin() + long(at + k)));
            }
            idatDone = true;
        }
        p += 12 + n;
    }
    return out;
}

// A test picture in the given format: gradients with runs, so that every
// block type finds literals and matches.
// Keyed: a transparent key colour (grey and RGB) equal to the first pixel;
// ShortPalette: fewer palette entries than the samples' values can reach.
enum class Variant { Plain, Keyed, ShortPalette };

Bytes encodeTestImage(LodePNGColorType type, unsigned depth, bool interlaced, unsigned btype,
                      unsigned width = 37, unsigned height = 23,
                      LodePNGFilterStrategy filter = LFS_MINSUM, Variant variant = Variant::Plain) {
    lodepng::State state;
    state.info_raw.colortype = type;
    state.info_raw.bitdepth = depth;
    // Without this lodepng may pick a smaller colour type or depth that holds the same pixels, and
    // the file would no longer have the format under test.
    state.encoder.auto_convert = 0;
    state.encoder.zlibsettings.btype = btype;
    state.encoder.filter_strategy = filter;
    state.info_png.interlace_method = interlaced ? 1 : 0;
    if (type == LCT_PALETTE) {
        // At depth 4 the short palette has 16 / 2 + 1 = 9 entries, so the sample values 9 to 15
        // point past its end. At depth 1 the formula gives 2, which is the full palette.
        const unsigned n = variant == Variant::ShortPalette ? (1u << depth) / 2 + 1 : 1u << depth;
        for (unsigned i = 0; i < n; ++i) {
            lodepng_palette_add(&state.info_raw, (uint8_t)(i * 255 / (n - 1 ? n - 1 : 1)),
                                (uint8_t)(i * 37), (uint8_t)(255 - i), (uint8_t)(255 - i * 3));
        }
    }
    // The file's colour mode equals the raw one, palette included, so that the encoder stores the
    // samples without converting them.
    lodepng_color_mode_copy(&state.info_png.color, &state.info_raw);
    // Each row is rounded up to whole bytes: 37 pixels of 1 bit take 5 bytes, and 23 rows take
    // 115. lodepng packs raw rows without padding between them, so for narrow samples it may read
    // a little less than this.
    const size_t bytes = (size_t(width) * lodepng_get_bpp(&state.info_raw) + 7) / 8 * height;
    Bytes raw(bytes);
    // A fixed seed gives the same picture on each run, which keeps failures repeatable. The
    // generator steps for each byte, but its value is used only in every fifth group of seven
    // bytes (0 to 6, 35 to 41, and so on); the rest is a slow ramp.
    uint32_t seed = 12345;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        raw[i] = (i / 7) % 5 == 0 ? uint8_t(seed >> 24) : uint8_t(i / 3);
    }
    if (variant == Variant::Keyed && (type == LCT_GREY || type == LCT_RGB)) {
        // The first pixel's samples; below 8 bits, those of the first byte's
        // high bits.
        auto sample = [&](unsigned k) {
            if (depth == 16) return unsigned(raw[2 * k] << 8 | raw[2 * k + 1]);
            // Below 8 bits the first pixel sits in the top bits: at depth 2 a first byte of 0xB4
            // gives 0xB4 >> 6 = 2. `k` can be ignored there because RGB exists only at 8 and 16
            // bits.
            return depth == 8 ? unsigned(raw[k]) : unsigned(raw[0] >> (8 - depth));
        };
        state.info_raw.key_defined = 1;
        state.info_raw.key_r = sample(0);
        state.info_raw.key_g = type == LCT_RGB ? sample(1) : state.info_raw.key_r;
        state.info_raw.key_b = type == LCT_RGB ? sample(2) : state.info_raw.key_r;
        // The key was set after the first copy of the colour mode, so the mode has to be copied
        // again or the file would carry no transparent key.
        lodepng_color_mode_copy(&state.info_png.color, &state.info_raw);
    }
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, raw.data(), width, height, state), 0u);
    return png;
}

// Every colour type at every bit depth PNG allows for it.
const struct {
    LodePNGColorType type;
    unsigned depth;
} kFormats[] = {{LCT_GREY, 1},        {LCT_GREY, 2},    {LCT_GREY, 4},    {LCT_GREY, 8},
                {LCT_GREY, 16},       {LCT_RGB, 8},     {LCT_RGB, 16},    {LCT_PALETTE, 1},
                {LCT_PALETTE, 2},     {LCT_PALETTE, 4}, {LCT_PALETTE, 8}, {LCT_GREY_ALPHA, 8},
                {LCT_GREY_ALPHA, 16}, {LCT_RGBA, 8},    {LCT_RGBA, 16}};

TEST(PngInflate, EncodedImagesOfEveryFormatDecodeAsWithLodepng) {
    for (const auto& f : kFormats) {
        for (bool interlaced : {false, true}) {
            for (unsigned btype : {0u, 1u, 2u}) {
                const std::string what =
                    "type " + std::to_string(f.type) + " depth " + std::to_string(f.depth) +
                    " interlaced " + std::to_string(interlaced) + " btype " + std::to_string(btype);
                const Bytes png = encodeTestImage(f.type, f.depth, interlaced, btype);
                expectSameDecode(png, what);
                EXPECT_TRUE(withReader(png).ok) << what;
                // The image data take the fast path.
                const Bytes z = zlibData(png);
                // Drops the 2-byte zlib header. The 4-byte Adler-32 stays behind the stream, so
                // the fast path also has to cope with bytes after the final block.
                const Bytes deflate(z.begin() + 2, z.end());
                // The expected size is far above what these small pictures inflate to (a plain
                // 16-bit RGBA one takes 23 rows of 297 bytes, 6831 in all). The fast path must
                // therefore accept output shorter than expected.
                const Inflated fast = inflate(deflate, 1u << 20, true);
                EXPECT_TRUE(fast.fast) << what;
                EXPECT_TRUE(fast.out == inflate(deflate, 1u << 20, false).out) << what;
            }
        }
    }
}

TEST(PngInflate, ManyImageDataChunksAndTextChunks) {
    const Bytes png = encodeTestImage(LCT_RGBA, 8, false, 2, 61, 47);
    // With chunks of one byte, each byte of image data sits in a chunk of its own, so even the
    // 2-byte zlib header is split.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}}) {
        expectSameDecode(rechunked(png, chunk), "chunks of " + std::to_string(chunk));
    }
    // Compressed text goes through lodepng's inflate, the image data through
    // the fast path.
    lodepng::State state;
    // Makes lodepng write the texts as compressed chunks, so that the file contains zlib streams
    // that are not image data.
    state.encoder.text_compression = 1;
    state.encoder.zlibsettings.btype = 2;
    lodepng_add_text(&state.info_png, "Comment", std::string(400, 'x').c_str());
    lodepng_add_itext(&state.info_png, "Title", "en", "Title", std::string(300, 'y').c_str());
    Bytes raw(32 * 8 * 4, 90);
    std::vector<unsigned char> withText;
    ASSERT_EQ(lodepng::encode(withText, raw.data(), 32, 8, state), 0u);
    expectSameDecode(withText, "text chunks");
    EXPECT_TRUE(withReader(withText).ok);
}

// --- Hand-built streams -----------------------------------------------------

// `count` zero bytes: a literal (when nothing precedes) and matches at
// distance 1.
std::vector<Token> zeros(size_t count, bool first) {
    // `first` must be true when no output precedes, as a match at distance 1 needs a byte to copy.
    // For 512 bytes with `first` set the tokens are one literal and matches of 258 and 253.
    std::vector<Token> t;
    size_t made = 0;
    if (first && count > 0) {
        t.push_back(dstream::literal(0));
        made = 1;
    }
    // Deflate matches are 3 to 258 bytes long, so a rest of one or two bytes is made of literals:
    // 260 bytes after earlier output become a match of 258 and two literals.
    while (count - made >= 3) {
        const size_t l = std::min<size_t>(258, count - made);
        t.push_back(dstream::match(unsigned(l), 1));
        made += l;
    }
    for (; made < count; ++made)
        t.push_back(dstream::literal(0));
    return t;
}

std::vector<Token> operator+(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What libdeflate makes of the stream, else `fallback`: the Adler-32 of a
// test PNG is that of libdeflate's reading, so that a file the fast path
// wrongly accepted would decode where lodepng fails.
Bytes libdeflateReading(const Bytes& deflate, const Bytes& fallback) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // A stream that inflates to more than 1 MiB counts as unreadable here and yields the fallback.
    // The largest hand-built case, 300 times 512 bytes, fits easily.
    Bytes out(1u << 20);
    size_t got = 0;
    // Passing `got` lets the output be shorter than the buffer; without it libdeflate would report
    // a short output as an error.
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        d, deflate.data(), deflate.size(), out.data(), out.size(), nullptr, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS) return fallback;
    out.resize(got);
    return out;
}

// `fast` speaks of the inflate step alone, not of the whole file. The case "one byte too few" sets
// it, although the PNG around that stream must fail for lack of a byte.
struct StreamCase {
    std::string name;
    Bytes deflate;
    uint32_t width, height;  // of the 8-bit grey PNG around it (pixels 0)
    bool fast;               // the fast path should take it
};

dstream::DynamicHeader oneDistanceSymbol() {
    // Only distance symbol 0, which means distance 1, gets a code: the single bit 0. The bit 1
    // stays unassigned, and the cases below use this code in both ways.
    dstream::DynamicHeader h = dstream::completeCodes();
    h.distLengths.assign(1, 1);
    return h;
}

std::vector<StreamCase> streamCases() {
    using namespace dstream;
    std::vector<StreamCase> cases;
    auto add = [&](const std::string& name, uint32_t w, uint32_t h, bool fast, auto build) {
        BitWriter bw;
        // `build` receives the number of bytes the scanlines need, filter type bytes included: 8
        // rows of 1 + 63 bytes make 512.
        build(bw, size_t(h) * (w + 1));
        cases.push_back({name, bw.bytes, w, h, fast});
    };
    constexpr uint32_t W = 63, H = 8;  // 512 bytes of scanlines

    // Valid streams.
    add("stored, fixed and dynamic blocks", W, H, true, [](BitWriter& w, size_t n) {
        // The three blocks make 40, 100 and n - 140 = 372 bytes. The later two may begin with a
        // match because output precedes them.
        storedBlock(w, false, Bytes(40, 0));
        fixedBlock(w, false, zeros(100, false));
        dynamicBlock(w, true, completeCodes(), zeros(n - 140, false));
    });
    add("one-symbol distance code read as 0", W, H, true,
        [](BitWriter& w, size_t n) { dynamicBlock(w, true, oneDistanceSymbol(), zeros(n, true)); });
    add("empty distance code, never read", W, H, true, [](BitWriter& w, size_t n) {
        // A single distance length of 0 declares that the block has no distances. That is valid as
        // long as the block holds nothing but literals.
        DynamicHeader h = completeCodes();
        h.distLengths.assign(1, 0);
        dynamicBlock(w, true, h, literals(Bytes(n, 0)));
    });
    add("288 and 32 code lengths stated", W, H, true, [](BitWriter& w, size_t n) {
        DynamicHeader h = completeCodes();
        // The added symbols get length 0, so the codes themselves do not change; only the counts
        // stated in the header grow to the largest values their fields can hold.
        h.litLengths.resize(288, 0);
        h.distLengths.resize(32, 0);
        dynamicBlock(w, true, h, zeros(n, true));
    });
    add("codes of up to 15 bits", W, H, true, [](BitWriter& w, size_t n) {
        // Literals 0..14 and the end code: lengths 1, 2, ..., 15, 15; the
        // distance code the same over distance symbols 0..15.
        DynamicHeader h;
        h.litLengths.assign(286, 0);
        for (unsigned s = 0; s < 15; ++s)
            h.litLengths[s] = uint8_t(s + 1);
        h.litLengths[256] = 15;
        h.distLengths.assign(16, 0);
        for (unsigned s = 0; s < 15; ++s)
            h.distLengths[s] = uint8_t(s + 1);
        h.distLengths[15] = 15;
        // A complete code needs one more 15-bit symbol: take literal 14's
        // place for a length symbol, so that matches exist.
        h.litLengths[14] = 0;
        h.litLengths[257] = 15;  // length 3
        std::vector<Token> t;
        size_t made = 0;
        while (made < n) {
            // `r` is the position within a 64-byte row. A match may start at 61 at the latest,
            // covering 61 to 63, so that it does not overwrite the next row's filter type, which
            // must be the literal 0. After 300 bytes the distances, at most 200, lie within the
            // output. Literals stay at 13 or below because larger ones have no code.
            const size_t r = made % (W + 1);
            if (r == 0 || r > W - 2 || made < 300 || n - made < 3) {
                t.push_back(literal(made % (W + 1) == 0 ? 0 : uint8_t(made % 14)));
                ++made;
            } else {
                // Distances of 1 to 200 use the symbols 0 to 15, whose range ends at 256, so each
                // of them has a code.
                t.push_back(match(3, 1 + unsigned(made % 200)));
                made += 3;
            }
        }
        dynamicBlock(w, true, h, t);
    });
    add("data after the final block", W, H, true, [](BitWriter& w, size_t n) {
        fixedBlock(w, true, zeros(n, true));
        w.align();
        w.put(0xA5C3, 16);
    });

    // Streams libdeflate reads and lodepng refuses.
    for (unsigned sym : {286u, 287u}) {
        add("fixed code, symbol " + std::to_string(sym), W, H, false,
            [sym](BitWriter& w, size_t n) {
                // The fixed code assigns bits to 286 and 287, but neither is a valid length
                // symbol. libdeflate reads them as a match of 258 bytes, and n - 258 zeros come
                // before so that its reading has exactly the image's size.
                Token t;
                t.sym = sym;
                t.dist = 0;
                fixedBlock(w, true, zeros(n - 258, true) + std::vector<Token>{t});
            });
    }
    for (unsigned d : {30u, 31u}) {
        add("fixed code, distance symbol " + std::to_string(d), 255, 100, false,
            [d](BitWriter& w, size_t n) {
                // The fixed code has 32 distance symbols, of which 30 and 31 are invalid. Here 13
                // extra bits follow, as for symbol 29, whose distances begin at 24577. That is why
                // this image is larger: 25000 bytes must precede the match for such a distance to
                // lie within the output. The total is 25000 + 10 + 590 = 25600.
                Token t = match(10, 1);
                t.dist = int(d);
                t.distExtraBits = 13;
                fixedBlock(w, true,
                           zeros(25000, true) + std::vector<Token>{t} + zeros(n - 25010, false));
            });
    }
    add("one-symbol distance code read as 1", W, H, false, [](BitWriter& w, size_t n) {
        // The raw fields replace the distance code by the single bit 1, which this code leaves
        // unassigned. The sizes are 100 + 10 + 402 = 512.
        Token t = match(10, 1);
        t.rawDist = 1;
        t.rawDistLength = 1;
        dynamicBlock(w, true, oneDistanceSymbol(),
                     zeros(100, true) + std::vector<Token>{t} + zeros(n - 110, false));
    });
    add("empty distance code read", W, H, false, [](BitWriter& w, size_t n) {
        DynamicHeader h = completeCodes();
        h.distLengths.assign(1, 0);
        // The match needs a distance although the block declares none, so one raw bit stands in
        // the place of the code.
        Token t = match(10, 1);
        t.rawDist = 0;
        t.rawDistLength = 1;
        dynamicBlock(w, true, h,
                     literals(Bytes(100, 0)) + std::vector<Token>{t} + literals(Bytes(n - 110, 0)));
    });
    add("end-code-only code read as 1", W, H, false, [](BitWriter& w, size_t n) {
        // The first block already fills the image, so the outcome depends only on how the second,
        // empty block ends. Its end code is the bit 0, but the bit 1 is written.
        fixedBlock(w, false, zeros(n, true));
        DynamicHeader h;
        h.litLengths.assign(257, 0);
        h.litLengths[256] = 1;
        h.distLengths.assign(1, 0);
        dynamicBlockHeader(w, true, h);
        w.put(1, 1);
    });
    add("code length repeat past the end", W, H, false, [](BitWriter& w, size_t n) {
        // The code lengths are spelled out item by item so that the last one can overrun. 28 fives
        // and a 4 are followed by item 16, which repeats the previous length 3 + 3 = 6 times: 35
        // distance lengths where the code has 30.
        DynamicHeader h = completeCodes();
        for (uint8_t l : h.litLengths)
            h.items.push_back({l});
        for (int i = 0; i < 28; ++i)
            h.items.push_back({5});
        h.items.push_back({4});
        h.items.push_back({16, 3});
        // The codes as they stand when the surplus repeats are ignored: 28 lengths of 5 and two of
        // 4, which is complete (28/32 + 2/16 = 1). The tokens are written with these, so that a
        // lenient reader gets a whole image.
        DynamicHeader codes = h;
        codes.distLengths.assign(30, 5);
        codes.distLengths[28] = codes.distLengths[29] = 4;
        dynamicBlockHeader(w, true, h);
        std::vector<Token> t = zeros(n, true);
        t.push_back(endOfBlock());
        std::vector<uint8_t> lit = codes.litLengths, dist = codes.distLengths;
        lit.resize(288, 0);
        dist.resize(32, 0);
        putTokens(w, t, lit, dist);
    });

    // Streams both refuse (or lodepng alone reads).
    add("repeat of the previous length first", W, H, false, [](BitWriter& w, size_t) {
        DynamicHeader h = completeCodes();
        // Item 16 with extra value 0 stands for three lengths, so the explicit ones resume at
        // index 3. At the very start there is no previous length to repeat.
        h.items.push_back({16, 0});
        for (size_t i = 3; i < h.litLengths.size(); ++i)
            h.items.push_back({h.litLengths[i]});
        for (uint8_t l : h.distLengths)
            h.items.push_back({l});
        dynamicBlockHeader(w, true, h);
    });
    add("no end code length", W, H, false, [](BitWriter& w, size_t) {
        DynamicHeader h = completeCodes();
        // Without a code for symbol 256 the block could not end, so the header alone has to be
        // refused and no tokens follow it.
        h.litLengths[256] = 0;
        dynamicBlockHeader(w, true, h);
    });
    add("over-subscribed code", W, H, false, [](BitWriter& w, size_t) {
        DynamicHeader h = completeCodes();
        // Two codes of one bit use up the whole code space; the third makes it overflow.
        h.litLengths[0] = 1;
        h.litLengths[1] = 1;
        h.litLengths[2] = 1;
        dynamicBlockHeader(w, true, h);
    });
    add("incomplete code", W, H, false, [](BitWriter& w, size_t n) {
        DynamicHeader h;
        h.litLengths.assign(257, 0);
        // Two codes of 2 bits cover half of the code space. The data use assigned codes only, so
        // it is the code that decides, not a bad symbol.
        h.litLengths[0] = 2;
        h.litLengths[256] = 2;
        h.distLengths.assign(1, 0);
        dynamicBlock(w, true, h, literals(Bytes(n, 0)));
    });
    add("one-symbol code of two bits", W, H, false, [](BitWriter& w, size_t n) {
        DynamicHeader h = completeCodes();
        // The one-symbol exception applies to a code of a single bit; at 2 bits the code is merely
        // incomplete.
        h.distLengths.assign(1, 2);
        dynamicBlock(w, true, h, zeros(n, true));
    });
    add("reserved block type", W, H, false, [](BitWriter& w, size_t n) {
        fixedBlock(w, false, zeros(n, true));
        // A final-block bit, then block type 3, which deflate reserves. The 30 zero bits keep the
        // input from ending right after the header, so that the type is what gets judged.
        w.put(1, 1);
        w.put(3, 2);
        w.put(0, 30);
    });
    add("stored length without its complement", W, H, false,
        [](BitWriter& w, size_t n) { storedBlock(w, true, Bytes(n, 0), 0x1234); });
    add("distance beyond the output", W, H, false, [](BitWriter& w, size_t n) {
        // Five bytes exist and the match reaches back six.
        fixedBlock(w, true,
                   literals(Bytes(5, 0)) + std::vector<Token>{match(10, 6)} + zeros(n - 15, false));
    });
    // The output is complete, but a reader must go on to look for another block header and runs
    // out of input.
    add("no final block", W, H, false,
        [](BitWriter& w, size_t n) { fixedBlock(w, false, zeros(n, true)); });
    // The expected size is a limit for the fast path: at 513 bytes instead of 512 it must step
    // back and leave the stream to lodepng's inflate.
    add("one byte too many", W, H, false,
        [](BitWriter& w, size_t n) { fixedBlock(w, true, zeros(n + 1, true)); });
    add("one byte too few", W, H, true,
        [](BitWriter& w, size_t n) { fixedBlock(w, true, zeros(n - 1, true)); });
    add("far too much data", W, H, false,
        [](BitWriter& w, size_t n) { fixedBlock(w, true, zeros(n * 300, true)); });
    return cases;
}

TEST(PngInflate, HandBuiltStreamsDecodeAsWithLodepng) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t(c.height) * (c.width + 1);
        // Each stream is tested twice: on its own, which shows whether the fast path took it, and
        // then inside a PNG, where the checksum and the image size count as well.
        const Inflated plain = inflate(c.deflate, n, false);
        const Inflated hooked = inflate(c.deflate, n, true);
        EXPECT_EQ(hooked.fast, c.fast) << c.name;
        EXPECT_EQ(hooked.error, plain.error) << c.name;
        // (After a failure lodepng's output may end in bytes it never wrote.)
        if (plain.error == 0) {
            EXPECT_TRUE(hooked.out == plain.out) << c.name;
        }
        const Bytes content = libdeflateReading(c.deflate, Bytes(n, 0));
        const Bytes png =
            dstream::pngWith(c.width, c.height, 8, 0, 0, dstream::zlibWrap(c.deflate, content));
        expectSameDecode(png, c.name);
        // A stream of the image's size decodes (the PNG around it is sound).
        if (c.fast) {
            // The fast path accepts a stream that is too short, but the file must then still fail;
            // with n bytes it has to decode.
            EXPECT_EQ(withReader(png).ok, hooked.out.size() == n) << c.name;
        }
    }
}

TEST(PngInflate, StoredBlockHeaderAtTheVeryEnd) {
    // lodepng's inflate wants a byte after a stored block's two lengths.
    dstream::BitWriter w;
    dstream::fixedBlock(w, false, zeros(50, true));
    // The empty block adds no output, so the 50 bytes are complete and only the position of the
    // block's header at the end of the input matters.
    dstream::storedBlock(w, true, {});
    const Inflated plain = inflate(w.bytes, 50, false), hooked = inflate(w.bytes, 50, true);
    EXPECT_NE(plain.error, 0u);
    EXPECT_FALSE(hooked.fast);
    EXPECT_EQ(hooked.error, plain.error);
    // One byte after the lengths is enough for lodepng, and from there on the fast path may take
    // the stream too.
    Bytes more = w.bytes;
    more.push_back(0);
    EXPECT_EQ(inflate(more, 50, false).error, 0u);
    EXPECT_TRUE(inflate(more, 50, true).fast);
}

TEST(PngInflate, TruncatedDataAndBadChecksum) {
    dstream::BitWriter w;
    dstream::dynamicBlock(w, true, dstream::completeCodes(), zeros(5000, true));
    const Bytes content(5000, 0);
    const Bytes z = dstream::zlibWrap(w.bytes, content);
    // Cuts of up to 4 bytes touch only the Adler-32; larger ones reach into the deflate data, down
    // to a single byte that is not even a whole zlib header.
    for (size_t cut : {size_t{1}, size_t{3}, size_t{5}, size_t{9}, z.size() / 2, z.size() - 8,
                       z.size() - 4, z.size() - 1}) {
        const Bytes part(z.begin(), z.end() - long(cut));
        expectSameDecode(dstream::pngWith(99, 50, 8, 0, 0, part), "cut " + std::to_string(cut));
        // The 2-byte header is skipped next, which needs at least two bytes.
        if (part.size() < 2) continue;
        const Bytes raw(part.begin() + 2, part.end());
        const Inflated plain = inflate(raw, 5000, false), hooked = inflate(raw, 5000, true);
        EXPECT_EQ(hooked.error, plain.error) << cut;
        if (plain.error == 0) {
            EXPECT_TRUE(hooked.out == plain.out) << cut;
        }
    }
    Bytes badAdler = z;
    badAdler.back() ^= 1;
    expectSameDecode(dstream::pngWith(99, 50, 8, 0, 0, badAdler), "bad Adler-32");
    EXPECT_FALSE(withReader(dstream::pngWith(99, 50, 8, 0, 0, badAdler)).ok);
    // A declared size far beyond what the data can hold.
    expectSameDecode(dstream::pngWith(4000, 4000, 8, 0, 0, z), "large declared size");
}

// --- Decoding into the image's own buffer ----------------------------------

// The direct decode of the file, from a copy it may rearrange when
// `writable`; the copy must hold the file again when the decode declines.
Decoded withDirectDecode(const Bytes& png, bool writable, bool& declined) {
    // The decode gets a copy, so that `png` stays untouched and can serve as the reference for the
    // check after a decline.
    Bytes file = png;
    Decoded d;
    unsigned w = 0, h = 0;
    lodepng::State state;
    d.ok = vlio::detail::decodePngDirect(file.data(), writable ? file.data() : nullptr, file.size(),
                                         d.rgba8, d.rgba16, w, h, state);
    declined = !d.ok;
    if (!d.ok) {
        // A declined file is handed on to lodepng, so the joining of IDAT chunks in place must
        // have been undone and no partial pixels may remain.
        EXPECT_TRUE(file == png);
        EXPECT_TRUE(d.rgba8.empty() && d.rgba16.empty());
        return d;
    }
    d.width = int32_t(w);
    d.height = int32_t(h);
    d.is16 = state.info_raw.bitdepth == 16;
    return d;
}

// Success, error text and palette are left out because the direct decode does not supply the last
// two; its caller checks success through `declined`.
void expectSamePixels(const Decoded& lodepngOnly, const Decoded& direct, const std::string& what) {
    EXPECT_EQ(lodepngOnly.width, direct.width) << what;
    EXPECT_EQ(lodepngOnly.height, direct.height) << what;
    EXPECT_EQ(lodepngOnly.is16, direct.is16) << what;
    EXPECT_TRUE(lodepngOnly.rgba8 == direct.rgba8) << what;
    EXPECT_TRUE(lodepngOnly.rgba16 == direct.rgba16) << what;
}

// The reader on the file as loadImage reads it (a buffer it owns).
Decoded withLoadImage(const Bytes& png, const std::filesystem::path& path) {
    iotest::spit(path, png);
    vlio::Image image;
    std::string error;
    const bool ok = vlio::loadImage(path, image, error);
    return fromImage(ok, image, error);
}

void expectSameDecode(const Decoded& a, const Decoded& b, const std::string& what) {
    EXPECT_EQ(a.ok, b.ok) << what;
    EXPECT_EQ(a.error, b.error) << what;
    expectSamePixels(a, b, what);
    EXPECT_EQ(a.palette, b.palette) << what;
}

// Every format in shapes where a row shrinks or grows the most when widened
// to RGBA (one pixel, one column, one row, odd widths that leave part of a
// byte), under each filter type and with transparent keys and palette
// indices past the palette's end.
TEST(PngDirect, EveryFormatAndShapeDecodesAsWithLodepng) {
    // Together with the formats, filters and variants this makes 15 x 6 x 6 x 3 = 1620 pictures. A
    // variant that does not apply to a format, such as a key for RGBA, simply repeats the plain
    // picture.
    const struct { unsigned w, h; } shapes[] = {{1, 1}, {1, 29}, {29, 1}, {3, 5}, {9, 4}, {37, 23}};
    const LodePNGFilterStrategy filters[] = {LFS_ZERO,  LFS_ONE,  LFS_TWO,
                                             LFS_THREE, LFS_FOUR, LFS_MINSUM};
    for (const auto& f : kFormats) {
        for (const auto& shape : shapes) {
            for (LodePNGFilterStrategy filter : filters) {
                for (Variant variant : {Variant::Plain, Variant::Keyed, Variant::ShortPalette}) {
                    const std::string what =
                        "type " + std::to_string(f.type) + " depth " + std::to_string(f.depth) +
                        " " + std::to_string(shape.w) + " x " + std::to_string(shape.h) +
                        " filter " + std::to_string(filter) + " variant " +
                        std::to_string(int(variant));
                    const Bytes png = encodeTestImage(f.type, f.depth, false, 2, shape.w, shape.h,
                                                      filter, variant);
                    const Decoded reference = withLodepngOnly(png);
                    // If lodepng itself failed, the comparisons below would have nothing to
                    // compare against, so the test stops here.
                    ASSERT_TRUE(reference.ok) << what;
                    bool declined = false;
                    expectSamePixels(reference, withDirectDecode(png, false, declined), what);
                    EXPECT_FALSE(declined) << what;
                    // Several IDAT chunks, joined in place or in a copy.
                    const Bytes split = rechunked(png, 5);
                    for (bool writable : {false, true}) {
                        expectSamePixels(reference, withDirectDecode(split, writable, declined),
                                         what);
                        EXPECT_FALSE(declined) << what;
                    }
                    // Also goes through the reader, whose choice between the direct decode and
                    // lodepng must not show in the result.
                    expectSameDecode(png, what);
                }
            }
        }
    }
}

// What the direct decode leaves to lodepng, and what it must not accept.
TEST(PngDirect, InterlacedAndCorruptFilesDecodeAsWithLodepng) {
    const unsigned w = 13, h = 6;
    // RGB rows with every filter type, and one bad type when `badRow` < h.
    auto scanlines = [&](unsigned badRow) {
        Bytes rows;
        for (unsigned y = 0; y < h; ++y) {
            // Filter types cycle 0, 1, 2, 3, 4, 0 over the six rows, and 5 is not a valid type.
            // Passing h as `badRow` matches no row and gives valid data of 6 x 40 = 240 bytes.
            rows.push_back(y == badRow ? 5 : uint8_t(y % 5));
            for (unsigned i = 0; i < 3 * w; ++i)
                rows.push_back(uint8_t(i * 7 + y * 31));
        }
        return rows;
    };
    auto zlib = [](const Bytes& content) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        Bytes out(libdeflate_zlib_compress_bound(c, content.size()));
        out.resize(
            libdeflate_zlib_compress(c, content.data(), content.size(), out.data(), out.size()));
        libdeflate_free_compressor(c);
        return out;
    };
    // The last argument cuts the image data into IDAT chunks of 9 bytes; the offsets below depend
    // on it.
    const Bytes good = dstream::pngWith(w, h, 8, 2, 0, zlib(scanlines(h)), 9);
    // The second IDAT chunk's CRC, and a text chunk between IDAT chunks.
    Bytes badCrc = good;
    // The second IDAT chunk starts at 8 + 25 (signature and IHDR chunk) + 12 + 9 = 54. Its length
    // and type take 8 bytes and its data 9, so index 71 is the first byte of its CRC.
    badCrc[33 + 12 + 9 + 8 + 9] ^= 1;
    Bytes textBetween(good.begin(), good.begin() + 33 + 12 + 9);
    // The text's length is given explicitly because the zero byte that separates keyword and text
    // would otherwise end the string.
    dstream::putChunk(textBetween, "tEXt", iotest::bytesOf(std::string("a\0b", 3)));
    textBetween.insert(textBetween.end(), good.begin() + 33 + 12 + 9, good.end());
    Bytes badAdler = zlib(scanlines(h));
    badAdler.back() ^= 1;
    Bytes rowShort = scanlines(h);
    // The stream and its checksum stay valid; only the image size reveals that the last row lacks
    // a byte.
    rowShort.pop_back();
    // `direct` tells whether the direct decode should take the file. False does not mean broken:
    // the interlaced picture is valid and is merely left to lodepng. The file cut at 70 bytes ends
    // one byte before the end of the second chunk's data, and the last 12 bytes removed for "no
    // IEND" are that whole chunk.
    const struct {
        const char* what;
        Bytes png;
        bool direct;
    } cases[] = {
        {"good", good, true},
        {"interlaced", encodeTestImage(LCT_RGBA, 8, true, 2), false},
        {"bad filter type", dstream::pngWith(w, h, 8, 2, 0, zlib(scanlines(2)), 9), false},
        {"bad CRC in the second IDAT", badCrc, false},
        {"text between IDAT chunks", textBetween, false},
        {"bad Adler-32", dstream::pngWith(w, h, 8, 2, 0, badAdler, 9), false},
        {"a byte short", dstream::pngWith(w, h, 8, 2, 0, zlib(rowShort), 9), false},
        {"cut in the image data", Bytes(good.begin(), good.begin() + 70), false},
        {"no IEND", Bytes(good.begin(), good.end() - 12), false},
        {"palette without PLTE", dstream::pngWith(w, h, 8, 3, 0, zlib(scanlines(h)), 9), false},
    };
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vlio-direct-" + std::to_string(::getpid()) + ".png");
    for (const auto& c : cases) {
        bool declined = false;
        for (bool writable : {false, true}) {
            // The returned pixels are not needed here; the call itself checks that a declined file
            // was put back as it was.
            withDirectDecode(c.png, writable, declined);
            EXPECT_EQ(declined, !c.direct) << c.what;
        }
        const Decoded reference = withLodepngOnly(c.png);
        // Both ways into the reader are compared: loading from disk, where it owns the buffer, and
        // decoding from memory that belongs to the caller.
        expectSameDecode(reference, withLoadImage(c.png, path), c.what);
        expectSameDecode(c.png, c.what);
    }
    std::filesystem::remove(path);
}

}  // namespace
