// Deflate with lodepng's default compression, every decision taken as
// lodepng takes it (its hash and chains, chain limit, lazy rule, block sizes,
// package-merge code lengths and their ties), so the bytes are the same.
// The speed comes from how each decision is reached: a chain candidate that
// cannot beat the best so far is passed over after one 8-byte compare,
// matches are measured eight bytes at a time, the walk stops as soon as
// nothing longer is possible, fetches its steps two ahead and jumps through
// runs of zeros whose candidates cannot win, and bits go out through a
// 64-bit buffer into space sized once per block.
#include "deflate.h"

#include <lodepng.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "deflate_format.h"

namespace vlio {

namespace {

constexpr unsigned kWindow = 2048;  // lodepng's default window
constexpr unsigned kWindowMask = kWindow - 1;
// The chain limit lodepng derives for windows below 8192.
constexpr unsigned kMaxChain = kWindow / 8;
constexpr unsigned kMaxLazy = 64;  // longest match that still waits for the next byte
constexpr unsigned kNiceMatch = 128;
constexpr unsigned kMaxMatch = 258;
constexpr uint16_t kNone = 0xFFFF;  // empty head; window positions stay below 2048

constexpr unsigned kLitLenCodes = 286;
constexpr unsigned kDistCodes = 30;
constexpr unsigned kCodeLengthCodes = 19;

using deflate_format::kCodeLengthOrder;
using deflate_format::kDistBase;
using deflate_format::kDistExtra;
using deflate_format::kLengthBase;
using deflate_format::kLengthExtra;

// Code index (into the base tables) of every match length and distance.
struct CodeTables {
    std::array<uint8_t, kMaxMatch + 1> lengthCode{};
    std::array<uint8_t, kWindow + 1> distCode{};
};

const CodeTables& codeTables() {
    static const CodeTables tables = [] {
        CodeTables t;
        for (unsigned len = 3; len <= kMaxMatch; ++len) {
            unsigned c = 0;
            while (c + 1 < kLengthBase.size() && kLengthBase[c + 1] <= len)
                ++c;
            t.lengthCode[len] = static_cast<uint8_t>(c);
        }
        for (unsigned d = 1; d <= kWindow; ++d) {
            unsigned c = 0;
            while (c + 1 < kDistBase.size() && kDistBase[c + 1] <= d)
                ++c;
            t.distCode[d] = static_cast<uint8_t>(c);
        }
        return t;
    }();
    return tables;
}

// ---------------------------------------------------------------------------
// Byte scans, eight bytes at a time.

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Index of the first differing byte of two little-endian-loaded words that differ.
inline unsigned firstDifference(uint64_t diff) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<unsigned>(__builtin_ctzll(diff)) / 8;
    } else {
        return static_cast<unsigned>(__builtin_clzll(diff)) / 8;
    }
}

// Zero bytes at the end (the highest addresses) of a loaded word that is not zero.
inline unsigned lastNonZero(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<unsigned>(__builtin_clzll(w)) / 8;
    } else {
        return static_cast<unsigned>(__builtin_ctzll(w)) / 8;
    }
}

// Length of the common prefix of a and b from `from` on, at most `limit`.
inline unsigned commonLength(const uint8_t* a, const uint8_t* b, unsigned from, unsigned limit) {
    unsigned n = from;
    while (n + 8 <= limit) {
        const uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0) return n + firstDifference(diff);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Zeros directly in front of in + at, at most `most` of them.
inline unsigned zerosBefore(const uint8_t* in, size_t at, unsigned most) {
    most = static_cast<unsigned>(std::min<size_t>(most, at));
    unsigned n = 0;
    while (n + 8 <= most) {
        const uint64_t w = load64(in + at - n - 8);
        if (w != 0) return n + lastNonZero(w);
        n += 8;
    }
    while (n < most && in[at - n - 1] == 0)
        ++n;
    return n;
}

// Zeros from p on, at most `most` of them.
inline unsigned zerosAhead(const uint8_t* p, unsigned most) {
    unsigned n = 0;
    while (n + 8 <= most) {
        const uint64_t w = load64(p + n);
        if (w != 0) return n + firstDifference(w);
        n += 8;
    }
    while (n < most && p[n] == 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// LZ77 over lodepng's hash chains.

// One window position: the previous position with the same hash, the one
// before that, the hash itself and the zero-run length. Together, so a chain
// step touches one small record.
//
// `prev2` is what `prev`'s record held as `prev` when this record was
// written. A walk only goes on from `prev` when `prev` was written before
// this position (its offset is larger), so that record is unchanged and
// `prev2` is the step after `prev`: the walk can fetch two steps ahead.
struct Slot {
    uint16_t prev;
    uint16_t prev2;
    uint16_t hash;
    uint16_t zeros;
};

// The chains, kept from block to block as lodepng keeps them.
struct Chains {
    std::vector<uint16_t> head;  // hash -> newest window position, kNone when empty
    std::array<uint16_t, kMaxMatch + 1> zeroHead;
    std::array<Slot, kWindow> slots;
    std::array<uint16_t, kWindow> zeroPrev;  // previous position with the same zero-run length
};

void initChains(Chains& c) {
    c.head.assign(65536, kNone);
    c.zeroHead.fill(kNone);
    // A position that points at itself ends its chain; so does one never written.
    for (unsigned i = 0; i < kWindow; ++i) {
        const auto self = static_cast<uint16_t>(i);
        c.slots[i] = Slot{self, self, 0, 0};
        c.zeroPrev[i] = self;
    }
}

// lodepng's hash of the (up to) three bytes at `pos`, `end` being the end of
// the current block.
inline unsigned hashAt(const uint8_t* in, size_t end, size_t pos) {
    if (pos + 2 < end) return in[pos] ^ (unsigned(in[pos + 1]) << 4) ^ (unsigned(in[pos + 2]) << 8);
    unsigned h = in[pos];
    if (pos + 1 < end) h ^= unsigned(in[pos + 1]) << 8;
    return h;
}

inline unsigned countZeros(const uint8_t* in, size_t end, size_t pos) {
    const size_t stop = std::min(end, pos + kMaxMatch);
    size_t p = pos;
    while (p < stop && in[p] == 0)
        ++p;
    return static_cast<unsigned>(p - pos);
}

// The zero-run length lodepng tracks: counted afresh when a zero hash starts,
// then carried from byte to byte. It is always the exact number of zeros
// from `pos` on, up to 258 and the end of the block.
inline unsigned nextZeros(const uint8_t* in, size_t end, size_t pos, unsigned hash,
                          unsigned zeros) {
    if (hash != 0) return 0;
    if (zeros == 0) return countZeros(in, end, pos);
    if (pos + zeros > end || in[pos + zeros - 1] != 0) return zeros - 1;
    return zeros;
}

// Adds a position to both chains as lodepng does: where a chain has no head
// yet, the record keeps whatever link it had.
inline void insert(Chains& c, unsigned wpos, unsigned hash, unsigned zeros) {
    Slot& s = c.slots[wpos];
    s.hash = static_cast<uint16_t>(hash);
    if (c.head[hash] != kNone) s.prev = c.head[hash];
    s.prev2 = c.slots[s.prev].prev;
    c.head[hash] = static_cast<uint16_t>(wpos);
    s.zeros = static_cast<uint16_t>(zeros);
    if (c.zeroHead[zeros] != kNone) c.zeroPrev[wpos] = c.zeroHead[zeros];
    c.zeroHead[zeros] = static_cast<uint16_t>(wpos);
}

struct Match {
    unsigned length;
    unsigned offset;
};

// lodepng's search of the chains: the first longest match among the same
// candidates, in the same order, under the same stop rules. A candidate can
// only be strictly longer than the best so far when it also agrees on the
// byte at the best length, so one that differs there is passed over without
// measuring it; once the best reaches the end of what may match, the rest of
// the walk cannot change it.
//
// This is the general walk, for the zero runs (whose known zeros lodepng
// skips, and whose chain it may switch to) and the last bytes of a block.
//
// In a zero run the chain of the zero hash runs through every position of
// each earlier run of zeros, one after the other, newest first. While the
// best is exactly the current run's length (and that run ends before the
// block does), a candidate there with more zeros ahead than the current
// position matches exactly those zeros and one with fewer matches fewer, so
// only the one with the same number of zeros can do better. The walk jumps
// to it, or else to the oldest position of that run, counting the steps.
inline Match longestMatchGeneral(const Chains& c, const uint8_t* in, size_t pos, unsigned limit,
                                 unsigned wpos, unsigned hash, unsigned zeros) {
    const uint8_t* cur = in + pos;
    const bool zeroRun = zeros >= 3;
    const bool runsEarly = zeroRun && zeros < limit;
    Match best{0, 0};
    unsigned at = c.slots[wpos].prev;
    unsigned prevOffset = 0;
    for (unsigned step = 0; step < kMaxChain; ++step) {
        const unsigned offset = (wpos - at) & kWindowMask;
        if (offset < prevOffset) break;  // wrapped around the window
        prevOffset = offset;
        const Slot& s = c.slots[at];
        if (offset > 0) {
            const uint8_t* back = cur - offset;
            const unsigned skip = zeroRun ? std::min<unsigned>(s.zeros, zeros) : 0;
            if (best.length < skip || cur[best.length] == back[best.length]) {
                const unsigned len = commonLength(cur, back, skip, limit);
                if (len > best.length) {
                    best = Match{len, offset};
                    if (len >= kNiceMatch || len == limit) break;
                }
            }
            if (runsEarly && best.length == zeros && back[0] == 0 && back[1] == 0 && back[2] == 0) {
                const unsigned room = std::min(kMaxChain - 1 - step, kWindowMask - offset);
                const unsigned older = zerosBefore(in, pos - offset, room);
                if (older > 0) {
                    const unsigned ahead = zerosAhead(back, zeros);
                    const unsigned jump =
                        ahead < zeros && zeros - ahead <= older ? zeros - ahead : older;
                    at = (at - jump) & kWindowMask;
                    step += jump - 1;
                    continue;
                }
            }
        }
        if (at == s.prev) break;
        if (zeroRun && best.length > zeros) {
            at = c.zeroPrev[at];
            if (c.slots[at].zeros != zeros) break;
        } else {
            at = s.prev;
            if (c.slots[at].hash != hash) break;
        }
    }
    return best;
}

// The same walk for the common case: no zero run and at least 8 bytes to
// match. While the best is shorter than 8, a candidate is measured with one
// 8-byte compare; after that it must agree on the 8 bytes ending at the best
// length before it is measured.
inline Match longestMatchPlain(const Chains& c, const uint8_t* cur, unsigned limit, unsigned wpos,
                               unsigned hash) {
    Match best{0, 0};
    unsigned at = c.slots[wpos].prev;
    // Only the first candidate can be the position itself (a hash not seen
    // in the window); its record then points at itself and the walk ends.
    if (at == wpos) return best;
    unsigned next = c.slots[at].prev;
    unsigned prevOffset = 0;
    unsigned step = 0;
    // Moves to the next candidate; false where lodepng's walk stops. Where
    // lodepng stops at a record pointing at itself, this moves to the same
    // record again, and the offset check below (no larger offset) stops.
    auto advance = [&] {
        if (c.slots[next].hash != hash) return false;
        const unsigned after = c.slots[at].prev2;
        at = next;
        next = after;
        return true;
    };

    const uint64_t first8 = load64(cur);
    for (;;) {
        const unsigned offset = (wpos - at) & kWindowMask;
        if (offset <= prevOffset) return best;  // wrapped around, or no step
        prevOffset = offset;
        const uint8_t* back = cur - offset;
        const uint64_t diff = first8 ^ load64(back);
        if (diff == 0) {
            const unsigned len = commonLength(cur, back, 8, limit);
            best = Match{len, offset};
            if (len >= kNiceMatch || len == limit) return best;
            break;
        }
        const unsigned len = firstDifference(diff);
        if (len > best.length) best = Match{len, offset};
        if (!advance() || ++step >= kMaxChain) return best;
    }

    // The 8 bytes ending at the best length, the same for every candidate
    // until the best changes.
    const uint8_t* curTail = cur + best.length - 7;
    uint64_t tailWord = load64(curTail);
    for (;;) {
        if (!advance() || ++step >= kMaxChain) return best;
        const unsigned offset = (wpos - at) & kWindowMask;
        if (offset <= prevOffset) return best;  // wrapped around, or no step
        prevOffset = offset;
        if (load64(curTail - offset) != tailWord) continue;
        const uint8_t* back = cur - offset;
        const unsigned len = commonLength(cur, back, 0, limit);
        if (len > best.length) {
            best = Match{len, offset};
            if (len >= kNiceMatch || len == limit) return best;
            curTail = cur + len - 7;
            tailWord = load64(curTail);
        }
    }
}

inline Match longestMatch(const Chains& c, const uint8_t* in, size_t pos, size_t end, unsigned wpos,
                          unsigned hash, unsigned zeros) {
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(end - pos, kMaxMatch));
    if (zeros < 3 && limit >= 8) return longestMatchPlain(c, in + pos, limit, wpos, hash);
    return longestMatchGeneral(c, in, pos, limit, wpos, hash, zeros);
}

// A block's LZ77 symbols, each a literal byte (below 256) or a match packed
// as length << 16 | distance, with the symbol counts of both alphabets.
struct Block {
    std::vector<uint32_t> symbols;
    size_t count = 0;
    std::array<uint32_t, kLitLenCodes> litLenFreq{};
    std::array<uint32_t, kDistCodes> distFreq{};
};

void lz77Block(Chains& c, const uint8_t* in, size_t start, size_t end, Block& b) {
    const CodeTables& t = codeTables();
    if (b.symbols.size() < end - start) b.symbols.resize(end - start);
    uint32_t* out = b.symbols.data();
    size_t n = 0;
    b.litLenFreq.fill(0);
    b.distFreq.fill(0);

    unsigned zeros = 0;
    bool lazy = false;
    bool skipFirst = false;
    Match pending{0, 0};
    for (size_t pos = start; pos < end; ++pos) {
        unsigned wpos = static_cast<unsigned>(pos & kWindowMask);
        unsigned hash = hashAt(in, end, pos);
        zeros = nextZeros(in, end, pos, hash, zeros);
        insert(c, wpos, hash, zeros);
        Match m = longestMatch(c, in, pos, end, wpos, hash, zeros);

        if (!lazy && m.length >= 3 && m.length <= kMaxLazy) {
            lazy = true;
            pending = m;
            continue;
        }
        if (lazy) {
            lazy = false;
            if (m.length > pending.length + 1) {
                out[n++] = in[pos - 1];
                ++b.litLenFreq[in[pos - 1]];
            } else {
                // Take the earlier match. lodepng inserts this byte a second
                // time, with its heads emptied first so that nothing changes:
                // the zero-run length it carries is exact, so it comes out the
                // same and the chains end up as they are now.
                m = pending;
                --pos;
                skipFirst = true;
            }
        }
        if (m.length < 3 || (m.length == 3 && m.offset > 4096)) {
            out[n++] = in[pos];
            ++b.litLenFreq[in[pos]];
            continue;
        }
        out[n++] = m.length << 16 | m.offset;
        ++b.litLenFreq[257 + t.lengthCode[m.length]];
        ++b.distFreq[t.distCode[m.offset]];
        unsigned i = 1;
        if (skipFirst) {
            skipFirst = false;
            ++pos;
            ++i;
        }
        // The rest of the match, the positions with three bytes to hash first.
        const size_t last = pos + (m.length - i);
        const size_t whole = std::min(last, end - 3);
        while (pos < whole) {
            ++pos;
            hash = in[pos] ^ (unsigned(in[pos + 1]) << 4) ^ (unsigned(in[pos + 2]) << 8);
            zeros = nextZeros(in, end, pos, hash, zeros);
            insert(c, static_cast<unsigned>(pos & kWindowMask), hash, zeros);
        }
        while (pos < last) {
            ++pos;
            hash = hashAt(in, end, pos);
            zeros = nextZeros(in, end, pos, hash, zeros);
            insert(c, static_cast<unsigned>(pos & kWindowMask), hash, zeros);
        }
    }
    b.count = n;
    ++b.litLenFreq[256];  // the end code
}

// ---------------------------------------------------------------------------
// Length-limited Huffman code lengths by boundary package-merge, with the
// same leaf order and the same choice between leaf and package on equal
// weights as lodepng, so equal-cost codes come out the same.

struct Leaf {
    uint32_t weight;
    uint16_t symbol;
};

struct ChainNode {
    uint64_t weight;
    uint32_t count;  // leaves covered by this chain
    int32_t tail;    // index of the rest of the chain, -1 at its end
};

struct PackageMerge {
    std::vector<Leaf> leaves;
    std::vector<ChainNode> nodes;
    std::vector<int32_t> first, second;  // the two lookahead chains of each list
    int32_t target = 0;                  // chains the last list needs

    int32_t add(uint64_t weight, uint32_t count, int32_t tail) {
        nodes.push_back(ChainNode{weight, count, tail});
        return static_cast<int32_t>(nodes.size() - 1);
    }

    // Adds one chain to list `c`, pulling from the list below when it takes
    // a package.
    void step(int c, int32_t made) {
        const uint32_t next = nodes[second[c]].count;
        const size_t n = leaves.size();
        if (c == 0) {
            if (next >= n) return;
            first[0] = second[0];
            second[0] = add(leaves[next].weight, next + 1, -1);
            return;
        }
        const uint64_t sum = nodes[first[c - 1]].weight + nodes[second[c - 1]].weight;
        first[c] = second[c];
        if (next < n && sum > leaves[next].weight) {
            second[c] = add(leaves[next].weight, next + 1, nodes[second[c]].tail);
            return;
        }
        second[c] = add(sum, next, second[c - 1]);
        if (made + 1 < target) {
            step(c - 1, made);
            step(c - 1, made);
        }
    }
};

// Code lengths (at most maxBits) of `numCodes` symbols from their counts.
// Fewer than two used symbols still get two one-bit codes.
void codeLengths(const uint32_t* freq, unsigned numCodes, unsigned maxBits, PackageMerge& pm,
                 uint8_t* lengths) {
    pm.leaves.clear();
    for (unsigned i = 0; i < numCodes; ++i) {
        if (freq[i] > 0) pm.leaves.push_back(Leaf{freq[i], static_cast<uint16_t>(i)});
    }
    std::fill(lengths, lengths + numCodes, 0);
    const size_t n = pm.leaves.size();
    if (n == 0) {
        lengths[0] = lengths[1] = 1;
        return;
    }
    if (n == 1) {
        lengths[pm.leaves[0].symbol] = 1;
        lengths[pm.leaves[0].symbol == 0 ? 1 : 0] = 1;
        return;
    }
    std::stable_sort(pm.leaves.begin(), pm.leaves.end(),
                     [](const Leaf& a, const Leaf& b) { return a.weight < b.weight; });
    pm.nodes.clear();
    const int32_t a = pm.add(pm.leaves[0].weight, 1, -1);
    const int32_t b = pm.add(pm.leaves[1].weight, 2, -1);
    pm.first.assign(maxBits, a);
    pm.second.assign(maxBits, b);
    pm.target = static_cast<int32_t>(2 * n - 2);
    for (int32_t made = 2; made < pm.target; ++made)
        pm.step(static_cast<int>(maxBits) - 1, made);
    for (int32_t node = pm.second[maxBits - 1]; node >= 0; node = pm.nodes[node].tail) {
        for (uint32_t i = 0; i < pm.nodes[node].count; ++i)
            ++lengths[pm.leaves[i].symbol];
    }
}

// Canonical codes of the lengths, bit-reversed for the LSB-first writer.
void canonicalCodes(const uint8_t* lengths, unsigned numCodes, uint16_t* codes) {
    std::array<unsigned, 16> count{};
    for (unsigned i = 0; i < numCodes; ++i)
        ++count[lengths[i]];
    count[0] = 0;
    std::array<unsigned, 16> next{};
    for (unsigned bits = 1; bits < 16; ++bits)
        next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (unsigned i = 0; i < numCodes; ++i) {
        const unsigned len = lengths[i];
        if (len == 0) continue;
        unsigned code = next[len]++;
        unsigned rev = 0;
        for (unsigned k = 0; k < len; ++k, code >>= 1)
            rev = rev << 1 | (code & 1);
        codes[i] = static_cast<uint16_t>(rev);
    }
}

// A Huffman code over up to 286 symbols; `used` symbols after trailing unused
// ones are dropped (but never below the alphabet's minimum).
struct Code {
    std::array<uint8_t, kLitLenCodes> lengths{};
    std::array<uint16_t, kLitLenCodes> codes{};
    unsigned used = 0;
};

void buildCode(const uint32_t* freq, unsigned minCodes, unsigned numCodes, unsigned maxBits,
               PackageMerge& pm, Code& code) {
    while (numCodes > minCodes && freq[numCodes - 1] == 0)
        --numCodes;
    code.used = numCodes;
    codeLengths(freq, numCodes, maxBits, pm, code.lengths.data());
    canonicalCodes(code.lengths.data(), numCodes, code.codes.data());
}

// ---------------------------------------------------------------------------
// Output.

// LSB-first bit writer into space reserved beforehand.
struct BitWriter {
    uint8_t* p;
    uint64_t acc = 0;
    unsigned bits = 0;

    // Appends the low `n` bits of v (n <= 32).
    inline void put(uint64_t v, unsigned n) {
        acc |= v << bits;
        bits += n;
        if (bits >= 32) {
            p[0] = static_cast<uint8_t>(acc);
            p[1] = static_cast<uint8_t>(acc >> 8);
            p[2] = static_cast<uint8_t>(acc >> 16);
            p[3] = static_cast<uint8_t>(acc >> 24);
            p += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
};

// Writes one dynamic-Huffman block: header, code lengths, data, end code.
void writeBlock(const Block& b, bool final, PackageMerge& pm, std::vector<uint8_t>& out,
                size_t& bitPos) {
    const CodeTables& t = codeTables();
    Code litLen, dist, lengthCode;
    buildCode(b.litLenFreq.data(), 257, kLitLenCodes, 15, pm, litLen);
    // Two distance codes at least: some decoders insist on them.
    buildCode(b.distFreq.data(), 2, kDistCodes, 15, pm, dist);

    // Both code-length lists in one run, shortened with the repeat codes
    // 16 (previous length 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros).
    std::array<uint8_t, kLitLenCodes + kDistCodes> all{};
    const unsigned total = litLen.used + dist.used;
    std::copy_n(litLen.lengths.begin(), litLen.used, all.begin());
    std::copy_n(dist.lengths.begin(), dist.used, all.begin() + litLen.used);
    std::array<uint8_t, 2 * (kLitLenCodes + kDistCodes)> rle{};  // symbol, extra value pairs
    unsigned nrle = 0;
    auto emit = [&](unsigned sym, unsigned extra) {
        rle[nrle++] = static_cast<uint8_t>(sym);
        rle[nrle++] = static_cast<uint8_t>(extra);
    };
    for (unsigned i = 0; i < total; ++i) {
        unsigned rep = 0;
        while (i + rep + 1 < total && all[i + rep + 1] == all[i])
            ++rep;
        if (all[i] == 0 && rep >= 2) {
            unsigned run = std::min(rep + 1, 138u);
            if (run <= 10) {
                emit(17, run - 3);
            } else {
                emit(18, run - 11);
            }
            i += run - 1;
        } else if (rep >= 3) {
            emit(all[i], 0);
            for (unsigned k = 0; k < rep / 6; ++k)
                emit(16, 3);
            const unsigned rest = rep % 6;
            if (rest >= 3) {
                emit(16, rest - 3);
            } else {
                rep -= rest;
            }
            i += rep;
        } else {
            emit(all[i], 0);
        }
    }
    std::array<uint32_t, kCodeLengthCodes> clFreq{};
    for (unsigned i = 0; i < nrle; i += 2)
        ++clFreq[rle[i]];
    buildCode(clFreq.data(), kCodeLengthCodes, kCodeLengthCodes, 7, pm, lengthCode);
    unsigned numCl = kCodeLengthCodes;
    while (numCl > 4 && lengthCode.lengths[kCodeLengthOrder[numCl - 1]] == 0)
        --numCl;

    // Per length and per distance: code and extra bits as one field.
    std::array<uint32_t, kMaxMatch + 1> lenBits{};
    std::array<uint8_t, kMaxMatch + 1> lenCount{};
    for (unsigned len = 3; len <= kMaxMatch; ++len) {
        const unsigned c = t.lengthCode[len];
        const unsigned sym = 257 + c;
        lenBits[len] = litLen.codes[sym] | (len - kLengthBase[c]) << litLen.lengths[sym];
        lenCount[len] = static_cast<uint8_t>(litLen.lengths[sym] + kLengthExtra[c]);
    }
    std::array<uint32_t, kWindow + 1> distBits{};
    std::array<uint8_t, kWindow + 1> distCount{};
    for (unsigned d = 1; d <= kWindow; ++d) {
        const unsigned c = t.distCode[d];
        distBits[d] = dist.codes[c] | (d - kDistBase[c]) << dist.lengths[c];
        distCount[d] = static_cast<uint8_t>(dist.lengths[c] + kDistExtra[c]);
    }

    // Room for the block: its data bits counted exactly, the header bounded.
    uint64_t dataBits = 0;
    for (unsigned s = 0; s < litLen.used; ++s) {
        uint64_t bits = litLen.lengths[s];
        if (s > 256) bits += kLengthExtra[s - 257];
        dataBits += bits * b.litLenFreq[s];
    }
    for (unsigned s = 0; s < dist.used; ++s)
        dataBits += uint64_t(dist.lengths[s] + kDistExtra[s]) * b.distFreq[s];
    const size_t headerBytes = (17 + 3 * kCodeLengthCodes + 14 * (kLitLenCodes + kDistCodes)) / 8;
    const size_t start = bitPos / 8;
    out.resize(start + headerBytes + static_cast<size_t>(dataBits / 8) + 16);

    BitWriter w{out.data() + start};
    w.acc = bitPos % 8 ? out[start] : 0;
    w.bits = static_cast<unsigned>(bitPos % 8);

    w.put(final ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman
    w.put(litLen.used - 257, 5);
    w.put(dist.used - 1, 5);
    w.put(numCl - 4, 4);
    for (unsigned i = 0; i < numCl; ++i)
        w.put(lengthCode.lengths[kCodeLengthOrder[i]], 3);
    for (unsigned i = 0; i < nrle; i += 2) {
        const unsigned sym = rle[i];
        w.put(lengthCode.codes[sym], lengthCode.lengths[sym]);
        if (sym == 16) w.put(rle[i + 1], 2);
        if (sym == 17) w.put(rle[i + 1], 3);
        if (sym == 18) w.put(rle[i + 1], 7);
    }
    const uint32_t* sym = b.symbols.data();
    for (size_t i = 0; i < b.count; ++i) {
        const uint32_t s = sym[i];
        if (s < 256) {
            w.put(litLen.codes[s], litLen.lengths[s]);
        } else {
            const unsigned len = s >> 16, d = s & 0xFFFF;
            w.put(lenBits[len], lenCount[len]);
            w.put(distBits[d], distCount[d]);
        }
    }
    w.put(litLen.codes[256], litLen.lengths[256]);

    // Flush the whole bytes and the partial one; the next block continues it.
    size_t written = static_cast<size_t>(w.p - out.data());
    unsigned pending = w.bits;
    uint64_t acc = w.acc;
    for (; pending >= 8; pending -= 8, acc >>= 8)
        out[written++] = static_cast<uint8_t>(acc);
    bitPos = written * 8 + pending;
    if (pending > 0) out[written] = static_cast<uint8_t>(acc);
    out.resize(written + (pending > 0 ? 1 : 0));
}

bool isDefault(const LodePNGCompressSettings& s) {
    return s.btype == 2 && s.use_lz77 == 1 && s.windowsize == kWindow && s.minmatch == 3 &&
           s.nicematch == kNiceMatch && s.lazymatching == 1;
}

}  // namespace

void huffmanLengths(const uint32_t* counts, unsigned numCodes, unsigned maxBits, uint8_t* lengths) {
    PackageMerge pm;
    codeLengths(counts, numCodes, maxBits, pm, lengths);
}

void deflateDefault(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // lodepng's block size for dynamic blocks: an eighth of the input, within
    // 64 KiB to 256 KiB.
    const size_t blockSize = std::clamp<size_t>(size / 8 + 8, 65536, 262144);
    const size_t blocks = std::max<size_t>(1, (size + blockSize - 1) / blockSize);

    Chains chains;
    initChains(chains);
    Block block;
    PackageMerge pm;
    pm.nodes.reserve(2 * 15 * kLitLenCodes);
    size_t bitPos = out.size() * 8;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t start = i * blockSize;
        const size_t end = std::min(size, start + blockSize);
        lz77Block(chains, data, start, end, block);
        writeBlock(block, i + 1 == blocks, pm, out, bitPos);
    }
}

unsigned pngDeflate(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                    const LodePNGCompressSettings* settings) {
    if (!isDefault(*settings)) {
        LodePNGCompressSettings own = *settings;
        own.custom_deflate = nullptr;
        return lodepng_deflate(out, outsize, in, insize, &own);
    }
    try {
        std::vector<uint8_t> stream;
        deflateDefault(in, insize, stream);
        if (stream.empty()) return 0;
        auto* grown = static_cast<unsigned char*>(std::realloc(*out, *outsize + stream.size()));
        if (grown == nullptr) return 83;
        std::memcpy(grown + *outsize, stream.data(), stream.size());
        *out = grown;
        *outsize += stream.size();
        return 0;
    } catch (const std::bad_alloc&) {
        return 83;  // lodepng's code for a failed allocation
    }
}

}  // namespace vlio
