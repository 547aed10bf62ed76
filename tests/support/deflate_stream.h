// Hand-built deflate streams, bit by bit, for tests of decoders: stored,
// fixed and dynamic blocks from explicit symbols, so that a test can state
// any stream, including ones no encoder would write (invalid symbols, bad
// code lengths, wrong stored lengths), and wrap it as zlib data or a PNG.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate_format.h"

namespace dstream {

using Bytes = std::vector<uint8_t>;

// Bits least significant first, as deflate packs them.
struct BitWriter {
    Bytes bytes;
    unsigned used = 8;  // bits used in the last byte

    void put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() = static_cast<uint8_t>(bytes.back() | ((value >> i) & 1u) << used);
            ++used;
        }
    }
    // A Huffman code, most significant bit first.
    void putCode(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;)
            put(code >> i & 1u, 1);
    }
    void align() { used = 8; }
};

// One coded item of a Huffman block: a literal/length symbol with its extra
// bits and, for a length symbol, a distance symbol with its extra bits.
struct Token {
    unsigned sym = 0;
    uint32_t extra = 0;
    unsigned extraBits = 0;
    int dist = -1;  // distance symbol, -1 for none
    uint32_t distExtra = 0;
    unsigned distExtraBits = 0;
    // Other than -1: these bits (rawDistLength of them, first bit lowest)
    // stand for the distance symbol instead of its code.
    int rawDist = -1;
    unsigned rawDistLength = 0;
};

using vlio::deflate_format::kDistBase;
using vlio::deflate_format::kDistExtra;
using vlio::deflate_format::kLengthBase;
using vlio::deflate_format::kLengthExtra;

inline Token literal(uint8_t byte) {
    Token t;
    t.sym = byte;
    return t;
}
inline Token endOfBlock() {
    Token t;
    t.sym = 256;
    return t;
}
// A match of 3..258 bytes at distance 1..32768.
inline Token match(unsigned length, unsigned distance) {
    Token t;
    unsigned l = 28;
    while (kLengthBase[l] > length)
        --l;
    t.sym = 257 + l;
    t.extra = length - kLengthBase[l];
    t.extraBits = kLengthExtra[l];
    unsigned d = 29;
    while (kDistBase[d] > distance)
        --d;
    t.dist = static_cast<int>(d);
    t.distExtra = distance - kDistBase[d];
    t.distExtraBits = kDistExtra[d];
    return t;
}
// Literals for every byte of `data`.
inline std::vector<Token> literals(const Bytes& data) {
    std::vector<Token> out;
    for (uint8_t b : data)
        out.push_back(literal(b));
    return out;
}

// Canonical codes of the given code lengths (0 = unused).
inline std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (uint8_t l : lengths)
        ++count[l];
    count[0] = 0;
    for (unsigned b = 1, code = 0; b < 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

inline void putTokens(BitWriter& w, const std::vector<Token>& tokens,
                      const std::vector<uint8_t>& litLengths,
                      const std::vector<uint8_t>& distLengths) {
    const std::vector<uint32_t> lit = canonicalCodes(litLengths);
    const std::vector<uint32_t> dist = canonicalCodes(distLengths);
    for (const Token& t : tokens) {
        w.putCode(lit.at(t.sym), litLengths.at(t.sym));
        w.put(t.extra, t.extraBits);
        if (t.rawDist >= 0) {
            w.put(static_cast<uint32_t>(t.rawDist), t.rawDistLength);
            w.put(t.distExtra, t.distExtraBits);
        } else if (t.dist >= 0) {
            w.putCode(dist.at(t.dist), distLengths.at(t.dist));
            w.put(t.distExtra, t.distExtraBits);
        }
    }
}

inline std::vector<uint8_t> fixedLitLengths() {
    std::vector<uint8_t> l(288);
    for (unsigned s = 0; s < 288; ++s)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

// A stored block; `nlen` other than -1 replaces the complement of the length.
inline void storedBlock(BitWriter& w, bool final, const Bytes& data, long nlen = -1) {
    w.put(final, 1);
    w.put(0, 2);
    w.align();
    const uint32_t len = static_cast<uint32_t>(data.size());
    w.put(len, 16);
    w.put(nlen < 0 ? (~len & 0xFFFF) : static_cast<uint32_t>(nlen), 16);
    for (uint8_t b : data)
        w.put(b, 8);
}

// A fixed-code block of the tokens; the end-of-block symbol is added.
inline void fixedBlock(BitWriter& w, bool final, std::vector<Token> tokens) {
    w.put(final, 1);
    w.put(1, 2);
    tokens.push_back(endOfBlock());
    putTokens(w, tokens, fixedLitLengths(), std::vector<uint8_t>(32, 5));
}

// A precode item of a dynamic block header: a code length symbol 0..18 and
// the value of its repeat bits (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct LengthItem {
    unsigned sym;
    unsigned repeat = 0;
};

// The header of a dynamic block: the code lengths of the literal/length code
// (257..288 of them) and of the distance code (1..32), sent through a
// complete precode one length at a time, or as the given items through the
// given precode lengths (19, in symbol order).
struct DynamicHeader {
    std::vector<uint8_t> litLengths;
    std::vector<uint8_t> distLengths;
    std::vector<uint8_t> precode;   // empty: a complete precode of all 19 symbols
    std::vector<LengthItem> items;  // empty: one item per code length
    int hlit = -1, hdist = -1;      // other than -1: the counts stated in the header
};

inline void dynamicBlockHeader(BitWriter& w, bool final, const DynamicHeader& h) {
    static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> pre = h.precode;
    if (pre.empty()) {
        pre.assign(19, 4);
        for (unsigned s = 13; s < 19; ++s)
            pre[s] = 5;
    }
    std::vector<LengthItem> items = h.items;
    if (items.empty()) {
        for (uint8_t l : h.litLengths)
            items.push_back({l});
        for (uint8_t l : h.distLengths)
            items.push_back({l});
    }
    w.put(final, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>((h.hlit >= 0 ? h.hlit : int(h.litLengths.size())) - 257), 5);
    w.put(static_cast<uint32_t>((h.hdist >= 0 ? h.hdist : int(h.distLengths.size())) - 1), 5);
    w.put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i)
        w.put(pre[order[i]], 3);
    const std::vector<uint32_t> codes = canonicalCodes(pre);
    for (const LengthItem& it : items) {
        w.putCode(codes.at(it.sym), pre.at(it.sym));
        if (it.sym == 16) w.put(it.repeat, 2);
        if (it.sym == 17) w.put(it.repeat, 3);
        if (it.sym == 18) w.put(it.repeat, 7);
    }
}

// A dynamic block of the tokens under the header's codes; the end-of-block
// symbol is added.
inline void dynamicBlock(BitWriter& w, bool final, const DynamicHeader& h,
                         std::vector<Token> tokens) {
    dynamicBlockHeader(w, final, h);
    tokens.push_back(endOfBlock());
    std::vector<uint8_t> lit = h.litLengths, dist = h.distLengths;
    lit.resize(288, 0);
    dist.resize(32, 0);
    putTokens(w, tokens, lit, dist);
}

// Complete codes for a dynamic block: 286 literal/length symbols (226 of 8
// bits, 60 of 9) and 30 distance symbols (2 of 4 bits, 28 of 5).
inline DynamicHeader completeCodes() {
    DynamicHeader h;
    h.litLengths.assign(286, 8);
    for (unsigned s = 226; s < 286; ++s)
        h.litLengths[s] = 9;
    h.distLengths.assign(30, 5);
    h.distLengths[0] = h.distLengths[1] = 4;
    return h;
}

inline uint32_t adler32(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// zlib data: the two header bytes, the deflate stream and the Adler-32 of
// `content` (the bytes the stream should decode to).
inline Bytes zlibWrap(const Bytes& deflate, const Bytes& content) {
    Bytes z;
    z.reserve(deflate.size() + 6);
    z.push_back(0x78);
    z.push_back(0x01);
    z.insert(z.end(), deflate.begin(), deflate.end());
    const uint32_t a = adler32(content);
    for (int s = 24; s >= 0; s -= 8)
        z.push_back(static_cast<uint8_t>(a >> s));
    return z;
}

inline uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putChunk(Bytes& png, const char* type, const Bytes& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(n >> s));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const uint32_t c = crc32(typed.data(), typed.size());
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(c >> s));
}

// A PNG of the given header fields whose image data is `zlib`, split into
// IDAT chunks of at most `chunk` bytes.
inline Bytes pngWith(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                     uint8_t interlace, const Bytes& zlib, size_t chunk = 1u << 30) {
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<uint8_t>(v >> s));
    }
    ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, interlace});
    putChunk(png, "IHDR", ihdr);
    for (size_t at = 0; at < zlib.size() || at == 0; at += chunk) {
        const size_t n = std::min(chunk, zlib.size() - at);
        putChunk(png, "IDAT", Bytes(zlib.begin() + long(at), zlib.begin() + long(at + n)));
        if (n == 0) break;
    }
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace dstream
