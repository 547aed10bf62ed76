// The image data of a PNG through libdeflate, for streams that a strict walk
// shows lodepng's inflate would decode to the same bytes, and the rows of a
// plain (not interlaced) PNG turned into RGBA inside the image's own buffer.
#include "png_inflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "deflate_format.h"
#include "pages.h"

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

namespace {

uint32_t readBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where the image data sit in the file: the IDAT chunks, which must follow
// one another, and the chunks around them up to IEND.
struct ChunkLayout {
    size_t firstIdat = 0;    // where the first IDAT chunk starts
    size_t afterIdat = 0;    // where the chunk after the last one starts
    size_t afterIend = 0;    // the end of the IEND chunk
    std::vector<size_t> at;  // the payload of each IDAT chunk
    std::vector<uint32_t> length;
    size_t total = 0;  // payload bytes of all of them
};

// Walks the chunks as lodepng does, from the end of the header to IEND; false
// where lodepng would stop with an error, where the IDAT chunks are not one
// run, or where one of them fails its CRC.
bool layOut(const uint8_t* data, size_t size, ChunkLayout& layout) {
    bool runEnded = false;
    for (size_t pos = 33;;) {
        if (pos + 12 > size) return false;
        const uint32_t length = readBe32(data + pos);
        if (length > 2147483647u || pos + 12 + size_t{length} > size) return false;
        const uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (runEnded || lodepng_chunk_check_crc(data + pos) != 0) return false;
            if (layout.at.empty()) layout.firstIdat = pos;
            layout.at.push_back(pos + 8);
            layout.length.push_back(length);
            layout.total += length;
            layout.afterIdat = pos + 12 + length;
        } else {
            runEnded = !layout.at.empty();
            if (std::memcmp(type, "IEND", 4) == 0) {
                layout.afterIend = pos + 12 + length;
                return runEnded;
            }
        }
        pos += 12 + size_t{length};
    }
}

// Moves the IDAT payloads of a writable file together, the first where it
// is; `gaps` keeps the chunk boundaries they covered, for putBack.
void joinInPlace(uint8_t* file, const ChunkLayout& layout, std::vector<uint8_t>& gaps) {
    size_t to = layout.at[0] + layout.length[0];
    for (size_t i = 1; i < layout.at.size(); ++i) {
        gaps.insert(gaps.end(), file + layout.at[i] - 12, file + layout.at[i]);
        std::memmove(file + to, file + layout.at[i], layout.length[i]);
        to += layout.length[i];
    }
}

void putBack(uint8_t* file, const ChunkLayout& layout, const std::vector<uint8_t>& gaps) {
    size_t from = layout.at[0] + layout.total;
    for (size_t i = layout.at.size() - 1; i >= 1; --i) {
        from -= layout.length[i];
        std::memmove(file + layout.at[i], file + from, layout.length[i]);
        std::memcpy(file + layout.at[i] - 12, gaps.data() + 12 * (i - 1), 12);
    }
}

// The file as lodepng reads it here: every chunk as it is, but the image
// data replaced by an IDAT chunk of their first two bytes (the zlib header,
// which lodepng checks before it inflates).
std::vector<uint8_t> standIn(const uint8_t* data, const ChunkLayout& layout, const uint8_t* zlib) {
    std::vector<uint8_t> out(data, data + layout.firstIdat);
    const size_t chunk = out.size();
    const uint8_t idat[10] = {0, 0, 0, 2, 'I', 'D', 'A', 'T', zlib[0], zlib[1]};
    out.insert(out.end(), idat, idat + 10);
    out.resize(out.size() + 4);
    lodepng_chunk_generate_crc(out.data() + chunk);
    out.insert(out.end(), data + layout.afterIdat, data + layout.afterIend);
    return out;
}

// The custom_context of the inflate hook while lodepng reads the stand-in.
struct DirectJob {
    const LodePNGDecompressSettings* imageData = nullptr;
    const uint8_t* zlib = nullptr;  // the file's image data, joined
    size_t zlibSize = 0;
    uint8_t* scanlines = nullptr;  // where they inflate to: the end of the pixel buffer
    size_t expected = 0;
    bool inflated = false;
};

// The image data into the job's buffer, when lodepng's inflate and Adler-32
// check would accept them and give the same bytes.
bool inflateImageData(DirectJob& job) {
    if (job.zlibSize < 6) return false;
    const uint8_t* deflate = job.zlib + 2;
    const size_t size = job.zlibSize - 2;
    size_t decoded = 0, used = 0;
    if (!strictDeflateWalk(deflate, size, job.expected, decoded, used) || decoded != job.expected)
        return false;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    size_t took = 0, got = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(d, deflate, size, job.scanlines,
                                                                 job.expected, &took, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != job.expected || took != used) return false;
    // lodepng takes the checksum from the last four bytes of the image data.
    return libdeflate_adler32(1, job.scanlines, job.expected) ==
           readBe32(job.zlib + job.zlibSize - 4);
}

// Inflates the image data for the job and then stops lodepng, which would
// otherwise unfilter them into buffers of its own; the compressed text
// chunks go to lodepng's inflate.
unsigned inflateAndStop(unsigned char** out, size_t* outsize, const unsigned char* in,
                        size_t insize, const LodePNGDecompressSettings* settings) {
    auto* job = static_cast<DirectJob*>(const_cast<void*>(settings->custom_context));
    if (settings != job->imageData) return lodepng_inflate(out, outsize, in, insize, settings);
    job->inflated = inflateImageData(*job);
    return 1;
}

uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pc < pa && pc < pb) return static_cast<uint8_t>(c);
    return static_cast<uint8_t>(pb < pa ? b : a);
}

// One scanline's filter undone into `out`, against the row above (zeros
// for the first); a filter type PNG does not define leaves `out` as it is.
void unfilterRow(const uint8_t* in, size_t bytes, size_t step, const uint8_t* above, uint8_t* out) {
    const uint8_t type = in[0];
    ++in;
    switch (type) {
        case 0:
            std::memcpy(out, in, bytes);
            return;
        case 1:
            for (size_t i = 0; i < bytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + (i >= step ? out[i - step] : 0));
            return;
        case 2:
            for (size_t i = 0; i < bytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + above[i]);
            return;
        case 3:
            for (size_t i = 0; i < bytes; ++i) {
                const unsigned left = i >= step ? out[i - step] : 0;
                out[i] = static_cast<uint8_t>(in[i] + ((left + above[i]) >> 1));
            }
            return;
        case 4:
            for (size_t i = 0; i < step && i < bytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + above[i]);
            for (size_t i = step; i < bytes; ++i)
                out[i] =
                    static_cast<uint8_t>(in[i] + paeth(out[i - step], above[i], above[i - step]));
            return;
        default:
            return;
    }
}

uint16_t sample16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// One unfiltered row in the file's colour mode as RGBA, as lodepng converts
// it: 8-bit files to 8-bit samples, 16-bit files to 16-bit ones.
void widenRow(const uint8_t* row, uint32_t width, const LodePNGColorMode& mode,
              const uint32_t* paletteRgba, void* outRow) {
    const unsigned depth = mode.bitdepth;
    if (depth == 16) {
        uint16_t* out = static_cast<uint16_t*>(outRow);
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            uint16_t r, g, b, a = 65535;
            if (mode.colortype == LCT_GREY || mode.colortype == LCT_GREY_ALPHA) {
                const uint8_t* p = row + size_t{x} * (mode.colortype == LCT_GREY ? 2 : 4);
                r = g = b = sample16(p);
                if (mode.colortype == LCT_GREY_ALPHA)
                    a = sample16(p + 2);
                else if (mode.key_defined && r == mode.key_r)
                    a = 0;
            } else {
                const uint8_t* p = row + size_t{x} * (mode.colortype == LCT_RGB ? 6 : 8);
                r = sample16(p), g = sample16(p + 2), b = sample16(p + 4);
                if (mode.colortype == LCT_RGBA)
                    a = sample16(p + 6);
                else if (mode.key_defined && r == mode.key_r && g == mode.key_g && b == mode.key_b)
                    a = 0;
            }
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(outRow);
    switch (mode.colortype) {
        case LCT_RGBA:
            std::memcpy(out, row, size_t{width} * 4);
            return;
        case LCT_RGB:
            for (uint32_t x = 0; x < width; ++x, out += 4, row += 3) {
                out[0] = row[0], out[1] = row[1], out[2] = row[2];
                out[3] = mode.key_defined && row[0] == mode.key_r && row[1] == mode.key_g &&
                                 row[2] == mode.key_b
                             ? 0
                             : 255;
            }
            return;
        case LCT_GREY_ALPHA:
            for (uint32_t x = 0; x < width; ++x, out += 4, row += 2)
                out[0] = out[1] = out[2] = row[0], out[3] = row[1];
            return;
        default:
            break;
    }
    if (mode.colortype == LCT_PALETTE && depth == 8) {
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(out + 4 * size_t{x}, &paletteRgba[row[x]], 4);
        return;
    }
    // Grey and palette samples of 1 to 8 bits, packed from the high bit.
    const unsigned highest = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        const size_t bit = size_t{x} * depth;
        const unsigned v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & highest;
        if (mode.colortype == LCT_PALETTE) {
            std::memcpy(out, &paletteRgba[v], 4);
        } else {
            out[0] = out[1] = out[2] = static_cast<uint8_t>(v * 255 / highest);
            out[3] = mode.key_defined && v == mode.key_r ? 0 : 255;
        }
    }
}

size_t scanlineBytes(uint32_t width, const LodePNGColorMode& mode) {
    return (size_t{width} * lodepng_get_bpp(&mode) + 7) / 8 + 1;
}

// Whether every row's filter type is one PNG defines.
bool filterTypesValid(const uint8_t* scanlines, uint32_t width, uint32_t height,
                      const LodePNGColorMode& mode) {
    const size_t scanline = scanlineBytes(width, mode);
    for (uint32_t y = 0; y < height; ++y) {
        if (scanlines[size_t{y} * scanline] > 4) return false;
    }
    return true;
}

// Turns the scanlines at the end of `buffer` into RGBA rows from its start.
// Row y's RGBA ends at (y + 1) x outRow and its scanline begins at
// base + y x scanline, where base = bufferBytes - height x scanline: with
// bufferBytes = max(height x outRow, height x scanline) the RGBA row never
// reaches a scanline not yet read, whether the rows grow or shrink. Every
// row's filter type must be valid (filterTypesValid). `rows` is the scratch
// of two unfiltered rows, made by the caller (twice the row's bytes, zeros).
void scanlinesToRgba(uint8_t* buffer, size_t bufferBytes, uint32_t width, uint32_t height,
                     const LodePNGColorMode& mode, std::vector<uint8_t>& rows) {
    const unsigned bits = lodepng_get_bpp(&mode);
    const size_t scanline = scanlineBytes(width, mode), bytes = scanline - 1;
    const size_t step = (bits + 7) / 8, outRow = size_t{width} * (mode.bitdepth == 16 ? 8 : 4);
    const uint8_t* in = buffer + (bufferBytes - size_t{height} * scanline);
    uint32_t palette[256];
    for (unsigned i = 0; i < 256; ++i) {
        // lodepng reads indices past the palette's end as opaque black.
        const unsigned char* e =
            mode.palette && i < mode.palettesize ? mode.palette + 4 * i : nullptr;
        const uint8_t rgba[4] = {e ? e[0] : uint8_t(0), e ? e[1] : uint8_t(0),
                                 e ? e[2] : uint8_t(0), e ? e[3] : uint8_t(255)};
        std::memcpy(&palette[i], rgba, 4);
    }
    uint8_t* above = rows.data();
    uint8_t* current = rows.data() + bytes;
    for (uint32_t y = 0; y < height; ++y, in += scanline) {
        unfilterRow(in, bytes, step, above, current);
        widenRow(current, width, mode, palette, buffer + size_t{y} * outRow);
        std::swap(above, current);
    }
}

// Resizes an empty vector to `count` elements without the zeros it writes
// staying in memory; returns its bytes.
template <typename T>
uint8_t* growReleasing(std::vector<T>& v, size_t count) {
    constexpr size_t kStretch = (size_t{1} << 24) / sizeof(T);
    // A buffer of one stretch or less is not worth the second page faults.
    if (count <= kStretch) {
        v.resize(count);
        return reinterpret_cast<uint8_t*>(v.data());
    }
    v.reserve(count);
    while (v.size() < count) {
        const size_t at = v.size(), n = std::min(kStretch, count - at);
        v.resize(at + n);
        releasePages(v.data() + at, n * sizeof(T));
    }
    return reinterpret_cast<uint8_t*>(v.data());
}

}  // namespace

bool decodePngDirect(const uint8_t* data, uint8_t* writable, size_t size,
                     std::vector<uint8_t>& rgba8, std::vector<uint16_t>& rgba16, unsigned& width,
                     unsigned& height, lodepng::State& state) {
    unsigned w = 0, h = 0;
    lodepng::State probe;
    if (lodepng_inspect(&w, &h, &probe, data, size) != 0) return false;
    if (probe.info_png.interlace_method != 0) return false;
    const bool is16 = probe.info_png.color.bitdepth == 16;
    ChunkLayout layout;
    if (!layOut(data, size, layout) || layout.length[0] < 2) return false;
    DirectJob job;
    job.expected = pngScanlineBytes(w, h, lodepng_get_bpp(&probe.info_png.color), false);
    // Deflate makes at most 258 bytes of two bits: image data too short for
    // the image are not worth a buffer of its size.
    if (job.expected == 0 || job.expected / 1032 > layout.total + 16) return false;

    // The image data in one piece: in place in a writable file, else in a
    // copy when they span several chunks.
    std::vector<uint8_t> joined, gaps;
    const uint8_t* zlib = data + layout.at[0];
    if (layout.at.size() > 1) {
        if (writable) {
            joinInPlace(writable, layout, gaps);
        } else {
            joined.reserve(layout.total);
            for (size_t i = 0; i < layout.at.size(); ++i)
                joined.insert(joined.end(), data + layout.at[i],
                              data + layout.at[i] + layout.length[i]);
            zlib = joined.data();
        }
    }
    auto giveUp = [&] {
        rgba8 = {};
        rgba16 = {};
        if (writable && !gaps.empty()) putBack(writable, layout, gaps);
        return false;
    };

    try {
        const std::vector<uint8_t> file = standIn(data, layout, zlib);
        state = lodepng::State();
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = is16 ? 16 : 8;
        const size_t pixelBytes = size_t{w} * h * (is16 ? 8 : 4);
        const size_t bufferBytes = std::max(pixelBytes, job.expected);
        // Until the rows are widened only the scanlines at the end of the
        // buffer need memory, beside the file: the vector's zeros are handed
        // back a stretch at a time as it grows.
        uint8_t* const buffer =
            is16 ? growReleasing(rgba16, (bufferBytes + 1) / 2) : growReleasing(rgba8, bufferBytes);
        job.imageData = &state.decoder.zlibsettings;
        job.zlib = zlib;
        job.zlibSize = layout.total;
        job.scanlines = buffer + (bufferBytes - job.expected);
        state.decoder.zlibsettings.custom_inflate = inflateAndStop;
        state.decoder.zlibsettings.custom_context = &job;
        std::vector<unsigned char> none;
        unsigned fw = 0, fh = 0;
        const unsigned code = lodepng::decode(none, fw, fh, state, file.data(), file.size());
        state.decoder.zlibsettings.custom_inflate = nullptr;
        state.decoder.zlibsettings.custom_context = nullptr;
        // The hook's stop is lodepng's code for a failed custom inflate.
        if (code != 110 || !job.inflated) return giveUp();
        if (!filterTypesValid(job.scanlines, w, h, state.info_png.color)) return giveUp();
        // The last allocation: from here on nothing can fail, and the file
        // is read no more, so its memory goes before the RGBA rows take theirs.
        std::vector<uint8_t> rows(2 * (scanlineBytes(w, state.info_png.color) - 1), 0);
        if (writable) releasePages(writable, size);
        scanlinesToRgba(buffer, bufferBytes, w, h, state.info_png.color, rows);
        if (is16)
            rgba16.resize(pixelBytes / 2);
        else
            rgba8.resize(pixelBytes);
    } catch (const std::bad_alloc&) {
        // lodepng's road reports its own allocation failure.
        return giveUp();
    }
    width = w;
    height = h;
    return true;
}

}  // namespace vlio::detail
