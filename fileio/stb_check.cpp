// Input checks run before stb_image sees the data. They walk the data the
// way stb_image's loaders will and refuse what would make them index out of
// bounds, read uninitialised tables or overflow their integer parsing.
#include "stb_decode.h"

#include <cstdint>

namespace vlio::detail {

namespace {

// Reads bytes like stb_image does from memory: zero past the end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool atEnd() const { return pos >= size; }
    uint8_t get8() { return pos < size ? data[pos++] : 0; }
    int get16be() {
        int hi = get8();
        return hi << 8 | get8();
    }
};

// One Huffman table of a DHT segment: its 16 code-length counts. A table
// holds at most 256 symbols and its canonical codes must fit their lengths.
bool validHuffmanCounts(const int counts[16], int& total) {
    total = 0;
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code += static_cast<uint32_t>(counts[len - 1]);
        total += counts[len - 1];
        if (code > (1u << len)) return false;
        code <<= 1;
    }
    return total <= 256;
}

bool isRestart(int m) {
    return m >= 0xD0 && m <= 0xD7;
}

}  // namespace

std::string checkJpeg(const uint8_t* data, size_t size) {
    Reader r{data, size};
    // The JPEG loader accepts 0xFF fill bytes before the start-of-image code.
    if (r.get8() != 0xFF) return {};
    int m = r.get8();
    while (m == 0xFF && !r.atEnd())
        m = r.get8();
    if (m != 0xD8) return {};

    bool progressive = false;
    bool dcDefined[4] = {}, acDefined[4] = {};
    bool inScan = false;
    for (;;) {
        // Find the next marker. Inside entropy-coded data 0xFF 0x00 is a data
        // byte and restart markers belong to the data; elsewhere stray bytes
        // are skipped, as the loader does.
        int marker = -1;
        while (!r.atEnd()) {
            if (r.get8() != 0xFF) continue;
            int c = r.get8();
            while (c == 0xFF && !r.atEnd())
                c = r.get8();
            if (inScan && (c == 0 || isRestart(c))) continue;
            marker = c;
            break;
        }
        if (marker < 0 || marker == 0xD9) return {};
        inScan = false;
        if (marker == 0x01 || marker == 0xD8 || isRestart(marker)) continue;  // no length field

        const size_t start = r.pos;
        const int length = r.get16be();
        if (length < 2) return {};  // the loader refuses this itself
        if (marker == 0xC4) {
            // Walk the tables exactly as the loader reads them.
            int left = length - 2;
            while (left > 0) {
                int q = r.get8();
                int tc = q >> 4, th = q & 15;
                if (tc > 1 || th > 3) return {};  // refused by the loader
                int counts[16];
                for (int& c : counts)
                    c = r.get8();
                int total = 0;
                if (!validHuffmanCounts(counts, total)) return "bad Huffman table";
                for (int i = 0; i < total; ++i)
                    r.get8();
                (tc == 0 ? dcDefined : acDefined)[th] = true;
                left -= 17 + total;
            }
            if (left != 0) return {};  // refused by the loader
            continue;
        }
        if (marker == 0xC2) progressive = true;
        if (marker == 0xDA) {
            int components = r.get8();
            if (components < 1 || components > 4 || length != 6 + 2 * components) return {};
            int selectors[4];
            for (int i = 0; i < components; ++i) {
                r.get8();
                selectors[i] = r.get8();
            }
            int spectralStart = r.get8();
            int spectralEnd = r.get8();
            r.get8();
            // Tables are used whole or not at all; one that was never defined
            // would be read uninitialised.
            bool needDc = !progressive || spectralStart == 0;
            bool needAc = !progressive || spectralEnd > 0;
            for (int i = 0; i < components; ++i) {
                int dc = selectors[i] >> 4, ac = selectors[i] & 15;
                if (dc > 3 || ac > 3) return {};  // refused by the loader
                if ((needDc && !dcDefined[dc]) || (needAc && !acDefined[ac])) {
                    return "Huffman table used before it is defined";
                }
            }
            inScan = true;
        }
        r.pos = start + static_cast<size_t>(length);
    }
}

std::string checkPnm(const uint8_t* data, size_t size) {
    Reader r{data, size};
    int p = r.get8(), t = r.get8();
    if (p != 'P' || (t != '5' && t != '6')) return {};
    const int channels = t == '6' ? 3 : 1;

    int c = r.get8();
    auto skipSpace = [&] {
        auto space = [](int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
        for (;;) {
            while (!r.atEnd() && space(c))
                c = r.get8();
            if (r.atEnd() || c != '#') break;
            while (!r.atEnd() && c != '\n' && c != '\r')
                c = r.get8();
        }
    };
    // The loader's number parser overflows an int on long digit runs.
    bool tooLong = false;
    auto number = [&] {
        int64_t v = 0;
        while (!r.atEnd() && c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > 99999999) tooLong = true, v = 99999999;
            c = r.get8();
        }
        return v;
    };
    skipSpace();
    int64_t width = number();
    skipSpace();
    int64_t height = number();
    skipSpace();
    int64_t maxValue = number();
    if (tooLong) return "PNM header number too large";
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        maxValue > 65535) {
        return {};  // refused by the loader
    }
    // The loader does not notice missing sample data and would hand back
    // uninitialised memory.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(channels) * (maxValue > 255 ? 2u : 1u);
    if (size - r.pos < bytes) return "PNM data too short";
    return {};
}

}  // namespace vlio::detail
