// Our PNG deflate against the installed lodepng: the same bytes for every
// kind of input, the hook's delegation for other settings, and whole PNGs
// encoded with and without the hook.
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "deflate.h"
#include "gtest/gtest.h"
#include "synth.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reference stream. It uses EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value. The output buffer comes from lodepng's malloc-based allocator, so it is copied
// and then released with free.
Bytes lodepngDeflate(const Bytes& in, const LodePNGCompressSettings& settings) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_deflate(&out, &size, in.data(), in.size(), &settings), 0u);
    Bytes result(out, out + size);
    std::free(out);
    return result;
}

// Takes no settings: the result is to be compared with lodepng run on
// lodepng_default_compress_settings.
Bytes ourDeflate(const Bytes& in) {
    Bytes out;
    vlio::deflateDefault(in.data(), in.size(), out);
    return out;
}

// Values run from 0 to alphabet - 1, so an alphabet of 3 gives bytes 0, 1 and 2. It must not be 0,
// since it is the divisor. Small alphabets make short repeats likely.
Bytes randomBytes(size_t n, uint32_t seed, unsigned alphabet = 256) {
    synth::Rng rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(rng.next() % alphabet);
    return b;
}

Bytes filled(size_t n, uint8_t value) {
    return Bytes(n, value);
}

// `n` bytes repeating a random block of `period` bytes, with one byte in
// `noise` changed.
Bytes periodic(size_t n, size_t period, uint32_t seed, unsigned noise = 0) {
    synth::Rng rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // After the first period the source is the output itself, so a byte changed by noise is
        // carried into later periods until it is changed again.
        b[i] = i < period ? static_cast<uint8_t>(rng.next()) : b[i - period];
        // Testing noise for 0 first avoids a modulo by zero and also leaves the generator
        // untouched once the first period is filled.
        if (noise != 0 && rng.next() % noise == 0) b[i] = static_cast<uint8_t>(rng.next());
    }
    return b;
}

// Random bytes, then a copy of `length` of them from `distance` back, then
// `tail` random bytes (0 ends the input inside or right after the copy).
Bytes withCopy(size_t lead, size_t distance, size_t length, size_t tail, uint32_t seed) {
    Bytes b = randomBytes(lead, seed);
    // The source position moves along as b grows: with lead 1000 and distance 700 the first byte
    // copied is b[300], the next b[301]. The distance must lie between 1 and lead. A length above
    // the distance would make the copy read its own output.
    for (size_t i = 0; i < length; ++i)
        b.push_back(b[b.size() - distance]);
    // The tail takes another seed because the same one would repeat the start of the lead and add
    // a second, unplanned match.
    Bytes t = randomBytes(tail, seed + 1);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Rows of a palette image as a PNG encoder hands them to deflate: a filter
// byte (0) then one index per pixel.
Bytes paletteRows(int width, int height, const std::function<uint8_t(int, int)>& index) {
    Bytes b;
    b.reserve(size_t(width + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        b.push_back(0);
        for (int x = 0; x < width; ++x)
            b.push_back(index(x, y));
    }
    return b;
}

// Holding a function instead of the bytes means an input is built when the test reaches it, so the
// large ones need not be in memory together.
struct Case {
    std::string name;
    std::function<Bytes()> make;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"empty", [] { return Bytes{}; }},
        {"one zero", [] { return Bytes{0}; }},
        {"one byte", [] { return Bytes{0x9c}; }},
        {"two bytes",
         [] {
             return Bytes{7, 7};
         }},
        {"three zeros",
         [] {
             return Bytes{0, 0, 0};
         }},
        {"three bytes",
         [] {
             return Bytes{1, 2, 3};
         }},
        {"short repeat", [] { return Bytes{5, 5, 5, 5, 5, 5, 5}; }},
        {"random", [] { return randomBytes(100000, 1); }},
        {"random small alphabet", [] { return randomBytes(70000, 2, 3); }},
        {"zeros across blocks", [] { return filled(300000, 0); }},
        {"zeros 257", [] { return filled(257, 0); }},
        {"zeros 258", [] { return filled(258, 0); }},
        {"zeros 259", [] { return filled(259, 0); }},
        {"non-zero run", [] { return filled(70000, 0x41); }},
        // Bytes that hash to zero without being zeros.
        {"zero hash, non-zero bytes",
         [] {
             // The pairs are chosen for a hash that XORs three bytes shifted left by 0, 4 and 8
             // bits: 0x10 0x01 0x00 gives 0x10 ^ 0x10 ^ 0 = 0, and 0x20 0x02 0x00 likewise. The
             // real zeros between them hash to the same value, so a match finder must not take one
             // for the other.
             Bytes b;
             for (int i = 0; i < 3000; ++i) {
                 for (uint8_t v : {0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x02})
                     b.push_back(v);
             }
             return b;
         }},
        {"zero runs of every length",
         [] {
             Bytes b;
             synth::Rng rng(9);
             for (unsigned run = 0; run < 600; ++run) {
                 // Lengths 0 to 299 each occur twice, which passes deflate's longest match of 258.
                 // The byte after a run is 1 to 4, so neighbouring runs cannot merge.
                 b.insert(b.end(), run % 300, 0);
                 b.push_back(static_cast<uint8_t>(1 + rng.next() % 4));
             }
             return b;
         }},
        {"period 2047", [] { return periodic(20000, 2047, 3); }},
        {"period 2048", [] { return periodic(20000, 2048, 4); }},
        {"period 2049", [] { return periodic(20000, 2049, 5); }},
        {"period 4095 noisy", [] { return periodic(30000, 4095, 6, 50); }},
        {"period 300 noisy", [] { return periodic(30000, 300, 7, 20); }},
        {"period 1 to 7 noisy",
         [] {
             Bytes b;
             for (size_t p = 1; p <= 7; ++p) {
                 // With periods this short a match is often longer than its distance, so it
                 // overlaps the bytes it is producing.
                 Bytes part = periodic(3000, p, static_cast<uint32_t>(p), 40);
                 b.insert(b.end(), part.begin(), part.end());
             }
             return b;
         }},
        {"copy of 258", [] { return withCopy(1000, 700, 258, 100, 10); }},
        {"copy of 259", [] { return withCopy(1000, 700, 259, 100, 11); }},
        {"copy of 128", [] { return withCopy(1000, 300, 128, 100, 12); }},
        {"copy of 127", [] { return withCopy(1000, 300, 127, 100, 13); }},
        {"copy of 129", [] { return withCopy(1000, 300, 129, 100, 14); }},
        {"copy of 64 then 66", [] { return withCopy(1000, 100, 64, 0, 15); }},
        {"copy at distance 2048", [] { return withCopy(3000, 2048, 40, 50, 16); }},
        {"input ends inside a copy", [] { return withCopy(1000, 500, 200, 0, 17); }},
        {"input ends after a 3-byte copy", [] { return withCopy(1000, 500, 3, 0, 18); }},
        {"input ends one byte after a copy", [] { return withCopy(1000, 500, 10, 1, 19); }},
        // Rare bytes with counts growing like the Fibonacci numbers among
        // random filler: codes of up to 15 bits.
        {"15-bit codes",
         [] {
             synth::Rng rng(26);
             // The filler stays below 200, so it adds nothing to the counts of the rare bytes 200
             // to 221.
             Bytes b;
             for (int i = 0; i < 20000; ++i)
                 b.push_back(static_cast<uint8_t>(rng.next() % 200));
             size_t a = 1, c = 1;
             // The counts are 1, 1, 2, 3, 5 and so on, up to 17711 for byte 221. Together with the
             // filler that makes 66367 bytes.
             for (uint8_t v = 200; v < 222; ++v) {
                 b.insert(b.end(), a, v);
                 const size_t next = a + c;
                 a = c;
                 c = next;
             }
             // A Fisher-Yates shuffle. Left in order, the equal bytes would form long runs and be
             // coded as matches, and the literal counts would lose their Fibonacci shape.
             for (size_t i = b.size() - 1; i > 0; --i)
                 std::swap(b[i], b[rng.next() % (i + 1)]);
             return b;
         }},
        {"flat palette rows",
         [] {
             // The row number matters only through y / 50, so 50 rows in succession are identical
             // and can match at a distance of one row, 641 bytes with the filter byte.
             return paletteRows(640, 200,
                                [](int x, int y) { return uint8_t((x / 80 + y / 50) % 6); });
         }},
        {"dithered palette rows",
         [] {
             synth::Rng rng(20);
             // Bands 100 pixels wide use indices 0, 3, 6, 9 and 12, with about 30% of the pixels
             // one higher: x = 250 gives 6 or 7. The generator is captured by reference so that
             // its state moves on from pixel to pixel.
             return paletteRows(500, 200, [&](int x, int) {
                 return uint8_t(x / 100 * 3 + (rng.next() % 100 < 30 ? 1 : 0));
             });
         }},
        {"gradient palette rows",
         [] {
             // The index climbs from 0 to 255 across a row, and adding y shifts it by one per row,
             // so a row is not a plain copy of the one above.
             return paletteRows(1000, 100,
                                [](int x, int y) { return uint8_t((x * 255 / 999 + y) % 256); });
         }},
        {"sprite rows on a zero background",
         [] {
             synth::Rng rng(25);
             return paletteRows(700, 150, [&](int x, int y) {
                 // A sprite starts every 97 columns and 37 rows. It is 25 rows high, and its width
                 // varies from 20 to 32 with y % 13.
                 const bool inside = (x % 97) < 20 + (y % 13) && (y % 37) < 25;
                 // Sprite indices run from 1 to 10, so 0 is left to the background and its long
                 // zero runs.
                 return inside ? uint8_t(1 + (x * 7 + y * 3) % 9 + (rng.next() % 8 == 0))
                               : uint8_t(0);
             });
         }},
        // lodepng's block size is an eighth of the input within 64 KiB..256 KiB.
        {"one block exactly", [] { return randomBytes(65536, 21, 4); }},
        {"one block and a byte", [] { return randomBytes(65537, 22, 4); }},
        {"two blocks exactly", [] { return periodic(131072, 1000, 23, 30); }},
        {"blocks of an eighth", [] { return periodic(600001, 5000, 24, 10); }},
        {"blocks at the upper size",
         [] {
             // The rows take 2101 * 1010 = 2122010 bytes. An eighth of that is about 265000, above
             // 262144, so the upper limit applies; the 600001 bytes of the case before give about
             // 75000, between the limits.
             return paletteRows(2100, 1010,
                                [](int x, int y) { return uint8_t((x / 300 + y / 200) % 5); });
         }},
    };
    return all;
}

TEST(IoDeflate, SameBytesAsLodepngForEveryKindOfInput) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes in = c.make();
        const Bytes expected = lodepngDeflate(in, lodepng_default_compress_settings);
        const Bytes actual = ourDeflate(in);
        // Comparing sizes separately makes a failure show two numbers; the check of the contents
        // reports just true or false.
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected);
    }
}

TEST(IoDeflate, HuffmanLengthsAreLodepngs) {
    // Count sets that need the length limit (Fibonacci counts), have many
    // equal counts (where the choice among equally short codes shows), or
    // use fewer than two symbols.
    auto fibonacci = [](unsigned n) {
        // Fibonacci counts give the deepest Huffman tree: n symbols need codes of up to n - 1
        // bits. So 30 symbols would reach 29 bits and must be cut to 15, 19 would reach 18 and
        // must be cut to 7, while 16 just fit in 15.
        std::vector<uint32_t> f(n);
        uint32_t a = 1, b = 1;
        for (auto& v : f) {
            v = a;
            const uint32_t next = a + b;
            a = b;
            b = next;
        }
        return f;
    };
    // About one count in zeroEvery is 0, an unused symbol; the others lie between 1 and range. A
    // small range yields many ties.
    auto random = [](unsigned n, uint32_t seed, uint32_t range, unsigned zeroEvery) {
        synth::Rng rng(seed);
        std::vector<uint32_t> f(n);
        for (auto& v : f)
            v = rng.next() % zeroEvery == 0 ? 0 : 1 + rng.next() % range;
        return f;
    };
    // The sizes and limits follow deflate: 286 literal and length symbols or 30 distance symbols
    // with codes up to 15 bits, and 19 code-length symbols with codes up to 7.
    struct Counts {
        const char* name;
        std::vector<uint32_t> counts;
        unsigned maxBits;
    };
    std::vector<Counts> sets = {
        {"fibonacci 30, 15 bits", fibonacci(30), 15},
        {"fibonacci 19, 7 bits", fibonacci(19), 7},
        {"fibonacci 16, 15 bits", fibonacci(16), 15},
        {"all equal", std::vector<uint32_t>(286, 7), 15},
        {"two values", random(286, 1, 2, 1000), 15},
        {"few values with gaps", random(286, 2, 3, 4), 15},
        {"wide range", random(286, 3, 100000, 3), 15},
        {"code-length alphabet", random(19, 4, 40, 3), 7},
        {"distance alphabet", random(30, 5, 9, 2), 15},
        {"none used", std::vector<uint32_t>(30, 0), 15},
        {"one used", {0, 0, 0, 0, 9, 0}, 15},
        {"only the first", {5, 0, 0}, 15},
        {"two used", {0, 3, 0, 0, 1000}, 15},
    };
    // The range grows from 1 at k = 0, where the used symbols all have equal counts, to 76051 at k
    // = 39. Meanwhile the share of unused symbols cycles from a half to a sixth.
    for (unsigned k = 0; k < 40; ++k)
        sets.push_back({"random", random(286, 100 + k, 1 + k * k * 50, 2 + k % 5), 15});
    for (const Counts& set : sets) {
        SCOPED_TRACE(set.name);
        const auto n = static_cast<unsigned>(set.counts.size());
        // lodepng works on unsigned for both counts and lengths, so the counts are copied to that
        // type, and our uint8_t lengths are widened below before comparing.
        std::vector<unsigned> counts(set.counts.begin(), set.counts.end()), expected(n);
        ASSERT_EQ(lodepng_huffman_code_lengths(expected.data(), counts.data(), n, set.maxBits), 0u);
        std::vector<uint8_t> actual(n);
        vlio::huffmanLengths(set.counts.data(), n, set.maxBits, actual.data());
        EXPECT_EQ(std::vector<unsigned>(actual.begin(), actual.end()), expected);
    }
}

TEST(IoDeflate, SameBytesAsLodepngOnImageData) {
    // The filtered rows lodepng itself gives our deflate, from an RGBA image
    // in each of the generated styles.
    struct Source {
        const char* name;
        synth::Rgba image;
    };
    const Source sources[] = {{"photo", synth::photo(200, 150)},
                              {"ui", synth::uiRender(300, 200)},
                              {"sprites", synth::spriteSheet(256, 256)}};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        // The hook is a plain function pointer, so the lambda may not capture and can reach just
        // static storage. The buffer therefore outlives the loop pass and has to be cleared for
        // the next image.
        static Bytes captured;
        captured.clear();
        lodepng::State state;
        state.encoder.zlibsettings.custom_deflate = [](unsigned char** out, size_t* outSize,
                                                       const unsigned char* in, size_t inSize,
                                                       const LodePNGCompressSettings* settings) {
            // Records the input of the latest call, then does the real work so that encode can
            // finish the PNG.
            captured.assign(in, in + inSize);
            return vlio::pngDeflate(out, outSize, in, inSize, settings);
        };
        std::vector<unsigned char> png;
        ASSERT_EQ(
            lodepng::encode(png, reinterpret_cast<const unsigned char*>(s.image.pixels.data()),
                            unsigned(s.image.width), unsigned(s.image.height), state),
            0u);
        // If the hook had not run, both streams below would come from empty input and the
        // comparison would prove nothing about the image.
        ASSERT_FALSE(captured.empty());
        EXPECT_TRUE(ourDeflate(captured) ==
                    lodepngDeflate(captured, lodepng_default_compress_settings));
    }
}

TEST(IoDeflate, HookDelegatesOtherSettingsToLodepng) {
    const Bytes in = periodic(50000, 700, 30, 25);
    // One departure from the default settings per entry, so a failure's trace names the setting
    // responsible.
    struct Change {
        const char* name;
        void (*apply)(LodePNGCompressSettings&);
    };
    const Change changes[] = {
        {"stored", [](LodePNGCompressSettings& s) { s.btype = 0; }},
        {"fixed", [](LodePNGCompressSettings& s) { s.btype = 1; }},
        {"no lz77", [](LodePNGCompressSettings& s) { s.use_lz77 = 0; }},
        {"window 1024", [](LodePNGCompressSettings& s) { s.windowsize = 1024; }},
        {"window 32768", [](LodePNGCompressSettings& s) { s.windowsize = 32768; }},
        {"minmatch 6", [](LodePNGCompressSettings& s) { s.minmatch = 6; }},
        {"nicematch 258", [](LodePNGCompressSettings& s) { s.nicematch = 258; }},
        {"no lazy matching", [](LodePNGCompressSettings& s) { s.lazymatching = 0; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        LodePNGCompressSettings settings = lodepng_default_compress_settings;
        c.apply(settings);
        const Bytes expected = lodepngDeflate(in, settings);
        // The reference stream is made before this line. The pointer now leads back to the hook,
        // as it does inside an encoder, so delegation that went through custom_deflate would call
        // itself without end.
        settings.custom_deflate = vlio::pngDeflate;
        unsigned char* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(vlio::pngDeflate(&out, &size, in.data(), in.size(), &settings), 0u);
        EXPECT_TRUE(Bytes(out, out + size) == expected);
        std::free(out);
    }
    // An invalid setting gives lodepng's error.
    LodePNGCompressSettings bad = lodepng_default_compress_settings;
    // Deflate defines block types 0, 1 and 2. lodepng reports any other in the settings as error
    // 61, and the hook has to return the same number.
    bad.btype = 3;
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(vlio::pngDeflate(&out, &size, in.data(), in.size(), &bad), 61u);
    // Freeing is valid whether or not a buffer was allocated, as free accepts null.
    std::free(out);
}

TEST(IoDeflate, HookAppendsToTheBufferItIsGiven) {
    const Bytes in = randomBytes(5000, 31, 8);
    const Bytes stream = lodepngDeflate(in, lodepng_default_compress_settings);
    // The buffer must come from malloc because the hook may have to enlarge it, which can also
    // move it. That is why out is passed by address and freed through the updated pointer.
    auto* out = static_cast<unsigned char*>(std::malloc(3));
    std::memcpy(out, "abc", 3);
    // On entry size is the number of bytes already in the buffer, on return the total: 3 plus the
    // length of the stream.
    size_t size = 3;
    ASSERT_EQ(
        vlio::pngDeflate(&out, &size, in.data(), in.size(), &lodepng_default_compress_settings),
        0u);
    Bytes expected{'a', 'b', 'c'};
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_TRUE(Bytes(out, out + size) == expected);
    std::free(out);
}

TEST(IoDeflate, WholePngIsTheSameWithTheHook) {
    // An indexed image as our writer sets it up, and RGBA through lodepng's
    // automatic colour type.
    const synth::Rgba ui = synth::uiRender(400, 300);
    // One index per pixel. The shift binds tighter than the XOR, so a pixel is mixed with its own
    // higher bits, and the modulo keeps the result within the 200 palette entries added below.
    Bytes indices(ui.pixels.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>((ui.pixels[i] ^ ui.pixels[i] >> 11) % 200);

    auto encodeIndexed = [&](bool hook) {
        lodepng::State state;
        // info_raw describes the pixels handed in and info_png.color those stored. Both get the
        // same palette so that the indices pass through unconverted; left at its default, info_raw
        // would have them read as RGBA.
        for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color}) {
            mode->colortype = LCT_PALETTE;
            mode->bitdepth = 8;
            for (unsigned i = 0; i < 200; ++i)
                lodepng_palette_add(mode, i, 255 - i, i / 2, 255);
        }
        // With automatic conversion on, lodepng would choose the stored colour type itself and
        // could drop the 8-bit palette set above.
        state.encoder.auto_convert = 0;
        if (hook) state.encoder.zlibsettings.custom_deflate = vlio::pngDeflate;
        std::vector<unsigned char> png;
        EXPECT_EQ(
            lodepng::encode(png, indices.data(), unsigned(ui.width), unsigned(ui.height), state),
            0u);
        return png;
    };
    EXPECT_TRUE(encodeIndexed(true) == encodeIndexed(false));

    const synth::Rgba sprites = synth::spriteSheet(300, 200);
    // A fresh State expects 8-bit RGBA input and has automatic conversion on, so apart from the
    // hook nothing is set and the two runs can differ only in their deflate.
    auto encodeRgba = [&](bool hook) {
        lodepng::State state;
        if (hook) state.encoder.zlibsettings.custom_deflate = vlio::pngDeflate;
        std::vector<unsigned char> png;
        EXPECT_EQ(
            lodepng::encode(png, reinterpret_cast<const unsigned char*>(sprites.pixels.data()),
                            unsigned(sprites.width), unsigned(sprites.height), state),
            0u);
        return png;
    };
    EXPECT_TRUE(encodeRgba(true) == encodeRgba(false));
}

}  // namespace
