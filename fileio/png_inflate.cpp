// The image data of a PNG through libdeflate, for streams that a strict walk
// shows lodepng's inflate would decode to the same bytes.
#include "png_inflate.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "deflate_format.h"

namespace vlio::detail {

namespace {

// A decode table entry: bits 0-5 the bits the symbol takes with its extra
// bits (for a link, the index bits of its second-level table), kLink,
// kNoSymbol, bits 10-13 the code length, bits 16-31 the symbol (for a link,
// where its table starts). Taking a length or distance symbol and its extra
// bits in one shift halves the chain of dependent steps per match.
constexpr uint32_t kLink = 1u << 8;
constexpr uint32_t kNoSymbol = 1u << 9;  // a bit pattern outside the code
// Such a pattern's entry: one bit, and a symbol above every valid one.
constexpr uint32_t kNoSymbolEntry = 0xFFFFu << 16 | 1u << 10 | kNoSymbol | 1u;
constexpr unsigned kMainBits = 10;
constexpr unsigned kPrecodeBits = 7;

using deflate_format::kDistBase;
using deflate_format::kDistExtra;
using deflate_format::kLengthBase;
using deflate_format::kLengthExtra;
constexpr const auto& kPrecodeOrder = deflate_format::kCodeLengthOrder;

// What a code may be besides complete. lodepng's inflate reads a one-symbol
// code as that symbol on a 0 bit and fails on a 1 bit, and an empty code
// fails when read; such codes pass here with those patterns marked.
enum class Degenerate { None, OneSymbol, OneOrEmpty };

// Builds the decode table of the code lengths; false when the lengths do not
// make a code the walk accepts.
bool buildTable(const uint8_t* lengths, unsigned count, unsigned mainBits, Degenerate allowed,
                std::vector<uint32_t>& table, const uint8_t* extraBits = nullptr) {
    unsigned perLength[16] = {};
    for (unsigned s = 0; s < count; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;
    int left = 1;
    unsigned used = 0;
    for (unsigned l = 1; l < 16; ++l) {
        left = 2 * left - static_cast<int>(perLength[l]);
        if (left < 0) return false;  // over-subscribed
        used += perLength[l];
    }
    if (left > 0) {
        const bool one = used == 1 && perLength[1] == 1;
        if (!(allowed != Degenerate::None && one) &&
            !(allowed == Degenerate::OneOrEmpty && used == 0)) {
            return false;
        }
    }
    unsigned next[16] = {};
    for (unsigned l = 1, code = 0; l < 16; ++l) {
        code = (code + perLength[l - 1]) << 1;
        next[l] = code;
    }
    // Codes are sent most significant bit first; the tables are indexed by
    // the bits in the order they arrive.
    uint16_t reversed[288];
    for (unsigned s = 0; s < count; ++s) {
        const unsigned l = lengths[s];
        if (l == 0) continue;
        unsigned code = next[l]++, r = 0;
        for (unsigned i = 0; i < l; ++i)
            r |= (code >> i & 1u) << (l - 1 - i);
        reversed[s] = static_cast<uint16_t>(r);
    }
    const unsigned mainSize = 1u << mainBits, mainMask = mainSize - 1;
    uint8_t subBits[1u << kMainBits] = {};
    for (unsigned s = 0; s < count; ++s) {
        const unsigned l = lengths[s];
        if (l <= mainBits) continue;
        uint8_t& b = subBits[reversed[s] & mainMask];
        if (l - mainBits > b) b = static_cast<uint8_t>(l - mainBits);
    }
    table.assign(mainSize, kNoSymbolEntry);
    for (unsigned p = 0; p < mainSize; ++p) {
        if (subBits[p] == 0) continue;
        table[p] = kLink | static_cast<uint32_t>(table.size()) << 16 | subBits[p];
        table.resize(table.size() + (size_t{1} << subBits[p]), kNoSymbolEntry);
    }
    for (unsigned s = 0; s < count; ++s) {
        const unsigned l = lengths[s];
        if (l == 0) continue;
        const uint32_t entry = s << 16 | l << 10 | (l + (extraBits ? extraBits[s] : 0));
        const unsigned r = reversed[s];
        if (l <= mainBits) {
            for (unsigned k = 0; k < (1u << (mainBits - l)); ++k)
                table[r | k << l] = entry;
        } else {
            const uint32_t link = table[r & mainMask];
            const unsigned start = link >> 16, bits = link & 63u, own = l - mainBits;
            for (unsigned k = 0; k < (1u << (bits - own)); ++k) {
                table[start + ((r >> mainBits) | k << own)] = entry;
            }
        }
    }
    return true;
}

// Tops `bits` up to 56 to 63 valid bits from the next 8 bytes when all of
// them are there (false, changing nothing, near the end of the data).
inline bool refillWord(const uint8_t* data, size_t size, size_t& pos, uint64_t& bits,
                       unsigned& count) {
    if (pos + 8 > size) return false;
    uint64_t word;
    std::memcpy(&word, data + pos, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    bits |= word << count;
    pos += (63 - count) >> 3;
    count |= 56;
    return true;
}

// Bits least significant first. Past the end of the data it reads zeros, as
// lodepng does; `consumed()` beyond 8 x size is then an error.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;  // bytes taken into `bits`, those past the end included
    uint64_t bits = 0;
    unsigned count = 0;  // valid bits in `bits`

    // 56 to 63 valid bits afterwards.
    void refill() {
        if (!refillWord(data, size, pos, bits, count)) {
            while (count < 56) {
                bits |= static_cast<uint64_t>(pos < size ? data[pos] : 0) << count;
                ++pos;
                count += 8;
            }
        }
    }
    uint32_t take(unsigned n) {
        const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    }
    uint64_t consumed() const { return uint64_t{pos} * 8 - count; }
    bool pastEnd() const { return consumed() > uint64_t{size} * 8; }
    // Reads one symbol; kNoSymbol set in the result for a pattern outside the code.
    uint32_t decode(const std::vector<uint32_t>& table, unsigned mainBits) {
        uint32_t e = table[bits & ((1u << mainBits) - 1)];
        if (e & kLink) {
            e = table[(e >> 16) + ((bits >> mainBits) & ((1u << (e & 63u)) - 1))];
        }
        const unsigned l = e & 63u;
        bits >>= l;
        count -= l;
        return e;
    }
};

struct Tables {
    std::vector<uint32_t> lit, dist;
};

// The extra bits of each literal/length and each distance symbol.
struct ExtraBits {
    uint8_t lit[288] = {};
    uint8_t dist[32] = {};
    constexpr ExtraBits() {
        for (unsigned l = 0; l < 29; ++l)
            lit[257 + l] = kLengthExtra[l];
        for (unsigned d = 0; d < 30; ++d)
            dist[d] = kDistExtra[d];
    }
};
constexpr ExtraBits kExtraBits;

const Tables& fixedTables() {
    static const Tables tables = [] {
        Tables t;
        uint8_t lit[288], dist[32];
        for (unsigned s = 0; s < 288; ++s)
            lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::memset(dist, 5, sizeof dist);
        buildTable(lit, 288, kMainBits, Degenerate::None, t.lit, kExtraBits.lit);
        buildTable(dist, 32, kMainBits, Degenerate::None, t.dist, kExtraBits.dist);
        return t;
    }();
    return tables;
}

// The code lengths of a dynamic block header into `tables`.
bool readDynamicHeader(BitReader& in, Tables& tables) {
    in.refill();
    const unsigned hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
    uint8_t pre[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        if (i == 14) in.refill();
        pre[kPrecodeOrder[i]] = static_cast<uint8_t>(in.take(3));
    }
    std::vector<uint32_t> preTable;
    if (!buildTable(pre, 19, kPrecodeBits, Degenerate::None, preTable)) return false;
    uint8_t lengths[288 + 32] = {};
    const unsigned total = hlit + hdist;
    for (unsigned i = 0; i < total;) {
        in.refill();
        const uint32_t e = in.decode(preTable, kPrecodeBits);
        const unsigned sym = e >> 16;
        if (sym > 18) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (sym == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > total - i) return false;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (in.pastEnd() || lengths[256] == 0) return false;
    uint8_t lit[288] = {}, dist[32] = {};
    std::memcpy(lit, lengths, hlit);
    std::memcpy(dist, lengths + hlit, hdist);
    return buildTable(lit, 288, kMainBits, Degenerate::OneSymbol, tables.lit, kExtraBits.lit) &&
           buildTable(dist, 32, kMainBits, Degenerate::OneOrEmpty, tables.dist, kExtraBits.dist);
}

// The symbols of one Huffman block up to its end code; `out` counts the
// decoded bytes. The reader's state lives in locals here: this loop is where
// the walk spends its time.
bool walkBlock(BitReader& in, const Tables& t, size_t limit, size_t& out) {
    const uint32_t* lit = t.lit.data();
    const uint32_t* dist = t.dist.data();
    const uint8_t* data = in.data;
    const size_t size = in.size;
    constexpr uint64_t mask = (1u << kMainBits) - 1;
    uint64_t bits = in.bits;
    unsigned count = in.count;
    size_t pos = in.pos;
    size_t n = out;
    bool ok = false;
    // The reader's own refill, which also handles the end of the data, on
    // the bit state kept in locals here.
    auto refillNearEnd = [&] {
        in.bits = bits;
        in.count = count;
        in.pos = pos;
        in.refill();
        bits = in.bits;
        count = in.count;
        pos = in.pos;
    };
    for (;;) {
        // 56 bits or more: three literals, or a length and distance (48).
        if (!refillWord(data, size, pos, bits, count)) {
            refillNearEnd();
            // Stop a stream that has run on well past its end.
            if (pos > size + 16) break;
        }
        if (n > limit) break;
        uint32_t e;
        unsigned sym = 0;
        for (int k = 0; k < 3; ++k) {
            e = lit[bits & mask];
            if (e & kLink) e = lit[(e >> 16) + ((bits >> kMainBits) & ((1u << (e & 63u)) - 1))];
            sym = e >> 16;
            if (sym >= 256) break;
            bits >>= e & 63u;
            count -= e & 63u;
            ++n;
        }
        if (sym < 256) continue;
        if (e & kNoSymbol) break;
        if (sym == 256) {
            bits >>= e & 63u;
            count -= e & 63u;
            ok = true;
            break;
        }
        if (sym > 285) break;
        if (count < 48) {
            // After literals: the length and the distance, with extra bits.
            refillNearEnd();
        }
        // The code, then the extra bits, in one shift.
        const size_t length = kLengthBase[sym - 257] +
                              ((bits >> (e >> 10 & 15u)) & ((1u << kLengthExtra[sym - 257]) - 1));
        bits >>= e & 63u;
        count -= e & 63u;
        e = dist[bits & mask];
        if (e & kLink) e = dist[(e >> 16) + ((bits >> kMainBits) & ((1u << (e & 63u)) - 1))];
        const unsigned d = e >> 16;
        if ((e & kNoSymbol) || d > 29) break;
        const size_t distance =
            kDistBase[d] + ((bits >> (e >> 10 & 15u)) & ((1u << kDistExtra[d]) - 1));
        bits >>= e & 63u;
        count -= e & 63u;
        if (distance > n) break;
        n += length;
    }
    in.bits = bits;
    in.count = count;
    in.pos = pos;
    out = n;
    return ok && n <= limit && !in.pastEnd();
}

bool storedBlock(BitReader& in, size_t limit, size_t& out) {
    in.take(in.count & 7u);
    const uint64_t at = in.consumed() / 8;
    // lodepng's inflate wants one byte more than the block's two lengths.
    if (at + 4 >= in.size) return false;
    const uint8_t* p = in.data + at;
    const unsigned len = p[0] | p[1] << 8, nlen = p[2] | p[3] << 8;
    if (len + nlen != 65535 || at + 4 + len > in.size) return false;
    out += len;
    if (out > limit) return false;
    in.pos = at + 4 + len;
    in.bits = 0;
    in.count = 0;
    return true;
}

size_t rowBytes(uint64_t width, unsigned bitsPerPixel) {
    return static_cast<size_t>((width * bitsPerPixel + 7) / 8);
}

}  // namespace

bool strictDeflateWalk(const uint8_t* data, size_t size, size_t limit, size_t& decodedSize,
                       size_t& usedBytes) {
    BitReader in{data, size};
    Tables dynamic;
    size_t out = 0;
    for (bool final = false; !final;) {
        in.refill();
        final = in.take(1) != 0;
        const unsigned type = in.take(2);
        bool ok = false;
        if (type == 0) {
            ok = storedBlock(in, limit, out);
        } else if (type == 1) {
            ok = walkBlock(in, fixedTables(), limit, out);
        } else if (type == 2) {
            ok = readDynamicHeader(in, dynamic) && walkBlock(in, dynamic, limit, out);
        }
        if (!ok || in.pastEnd()) return false;
    }
    decodedSize = out;
    usedBytes = static_cast<size_t>((in.consumed() + 7) / 8);
    return true;
}

size_t pngScanlineBytes(uint32_t width, uint32_t height, unsigned bitsPerPixel, bool interlaced) {
    // Adam7: the first column and row of each pass, and its steps.
    static const unsigned x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const unsigned dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    unsigned __int128 total = 0;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const uint64_t w = interlaced ? (uint64_t{width} + dx[p] - 1 - x0[p]) / dx[p] : width;
        const uint64_t h = interlaced ? (uint64_t{height} + dy[p] - 1 - y0[p]) / dy[p] : height;
        if (w == 0 || h == 0) continue;
        total += static_cast<unsigned __int128>(h) * (1 + rowBytes(w, bitsPerPixel));
    }
    return total > SIZE_MAX ? 0 : static_cast<size_t>(total);
}

unsigned fastInflate(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                     const LodePNGDecompressSettings* settings) {
    auto* context = static_cast<InflateContext*>(const_cast<void*>(settings->custom_context));
    context->fastPathUsed = false;
    // lodepng's inflate stops at a set output limit, which the walk does not
    // know of; the image data have none.
    if (settings == context->imageData && settings->max_output_size == 0 &&
        context->expectedSize != 0 && *outsize == 0) {
        size_t decoded = 0, used = 0;
        if (strictDeflateWalk(in, insize, context->expectedSize, decoded, used)) {
            // lodepng may hand over a buffer it reserved; it frees the result
            // with free().
            auto* buffer = static_cast<unsigned char*>(std::realloc(*out, decoded ? decoded : 1));
            libdeflate_decompressor* d = buffer ? libdeflate_alloc_decompressor() : nullptr;
            if (buffer) *out = buffer;
            if (d) {
                size_t took = 0, got = 0;
                const libdeflate_result r =
                    libdeflate_deflate_decompress_ex(d, in, insize, buffer, decoded, &took, &got);
                libdeflate_free_decompressor(d);
                // Both decoders agree on where the stream ends and how long it is.
                if (r == LIBDEFLATE_SUCCESS && got == decoded && took == used) {
                    *outsize = decoded;
                    context->fastPathUsed = true;
                    return 0;
                }
            }
        }
    }
    const unsigned error = lodepng_inflate(out, outsize, in, insize, settings);
    if (error) context->failed = true;
    return error;
}

}  // namespace vlio::detail
