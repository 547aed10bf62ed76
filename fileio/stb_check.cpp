// Input checks run before stb_image sees the data. They walk the data the
// way stb_image's loaders will and refuse what would make them index out of
// bounds, read uninitialised tables or overflow their integer parsing.
#include "stb_decode.h"

#include <algorithm>
#include <vector>

#include <climits>
#include <cstdint>

namespace vlio::detail {

namespace {

// Reads bytes like stb_image does from memory: zero past the end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool atEnd() const { return pos >= size; }
    uint8_t get8() {
        if (pos < size) return data[pos++];
        ++pos;  // keeps counting past the end like the loader's pointer
        return 0;
    }
    int get16be() {
        int hi = get8();
        return hi << 8 | get8();
    }
    int get16le() {
        int lo = get8();
        return lo | get8() << 8;
    }
    uint32_t get32le() {
        uint32_t lo = static_cast<uint32_t>(get16le());
        return lo | static_cast<uint32_t>(get16le()) << 16;
    }
    uint32_t get32be() {
        uint32_t hi = static_cast<uint32_t>(get16be());
        return hi << 16 | static_cast<uint32_t>(get16be());
    }
    // The loader's skip: a length that is negative as an int ends the data.
    void skip(uint32_t n) { pos = n > INT_MAX ? std::max(pos, size) : pos + n; }
};

// PackBits run-length data of one channel as the loader reads it; false when
// a run overshoots the channel. With `stopPastEnd` the walk ends early (true)
// once it has read past the end of the data, where only zeros follow.
bool unpackRle(Reader& r, size_t count, std::vector<uint8_t>* out, bool stopPastEnd = false) {
    size_t done = 0;
    while (done < count) {
        if (stopPastEnd && r.pos > r.size) return true;
        int len = r.get8();
        if (len == 128) continue;
        if (len < 128) {
            size_t n = static_cast<size_t>(len) + 1;
            if (n > count - done) return false;
            for (size_t i = 0; i < n; ++i) {
                uint8_t v = r.get8();
                if (out) out->push_back(v);
            }
            done += n;
        } else {
            size_t n = static_cast<size_t>(257 - len);
            if (n > count - done) return false;
            uint8_t v = r.get8();
            if (out) out->insert(out->end(), n, v);
            done += n;
        }
    }
    return true;
}

// The header of a PSD file the loader takes, read up to its pixel data;
// false for other data and for files the loader refuses by itself.
struct PsdHeader {
    int channels = 0;
    uint32_t height = 0, width = 0;
    int depth = 0, compression = 0;
};
bool readPsdHeader(Reader& r, PsdHeader& h) {
    if (r.get32be() != 0x38425053u || r.get16be() != 1) return false;
    r.skip(6);
    h.channels = r.get16be();
    h.height = r.get32be();
    h.width = r.get32be();
    h.depth = r.get16be();
    const int mode = r.get16be();
    if (h.channels > 16 || (h.depth != 8 && h.depth != 16) || mode != 3) return false;
    if (h.width > static_cast<uint32_t>(kMaxImageSide) ||
        h.height > static_cast<uint32_t>(kMaxImageSide) ||
        static_cast<uint64_t>(h.width) * h.height * 4 > INT_MAX) {
        return false;
    }
    for (int section = 0; section < 3; ++section)
        r.skip(r.get32be());
    h.compression = r.get16be();
    return h.compression <= 1;
}

// One Huffman table of a DHT segment: its 16 code-length counts. The loader
// stores the code length of every symbol in a table of 256 before it checks
// anything, so more symbols overrun it; codes that do not fit their lengths
// it refuses itself.
bool tooManySymbols(const int counts[16]) {
    int total = 0;
    for (int len = 0; len < 16; ++len)
        total += counts[len];
    return total > 256;
}
bool codesFitTheirLengths(const int counts[16]) {
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code += static_cast<uint32_t>(counts[len - 1]);
        if (code > (1u << len)) return false;
        code <<= 1;
    }
    return true;
}

bool isRestart(int m) {
    return m >= 0xD0 && m <= 0xD7;
}

}  // namespace

std::string checkJpeg(const uint8_t* data, size_t size, JpegDefect* defect) {
    Reader r{data, size};
    // The JPEG loader accepts 0xFF fill bytes before the start-of-image code.
    if (r.get8() != 0xFF) return {};
    int m = r.get8();
    while (m == 0xFF && !r.atEnd())
        m = r.get8();
    if (m != 0xD8) return {};

    // What the loader keeps in memory it allocated without clearing: Huffman
    // and quantisation tables, and each component's blocks until a scan
    // writes them. Everything it will read must have been written.
    struct Component {
        int id, table;
        bool written = false;
    };
    std::vector<Component> frame;
    bool progressive = false;
    bool dcDefined[4] = {}, acDefined[4] = {}, quantDefined[4] = {};
    bool inScan = false;
    for (;;) {
        // Find the next marker. Inside entropy-coded data 0xFF 0x00 is a data
        // byte and restart markers belong to the data; elsewhere stray bytes
        // are skipped, as the loader does.
        int marker = -1;
        size_t markerAt = 0;
        while (!r.atEnd()) {
            markerAt = r.pos;
            if (r.get8() != 0xFF) continue;
            int c = r.get8();
            while (c == 0xFF && !r.atEnd())
                c = r.get8();
            if (inScan && (c == 0 || isRestart(c))) continue;
            marker = c;
            break;
        }
        if (marker < 0) return {};  // no end marker: the loader refuses the data
        // What is refused below is refused at this marker.
        if (defect) *defect = JpegDefect{markerAt, !frame.empty()};
        if (marker == 0xD9) {
            for (const Component& c : frame) {
                if (!c.written) return "JPEG component without image data";
                if (progressive && !quantDefined[c.table]) return "JPEG quantization table missing";
            }
            return {};
        }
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
                if (tooManySymbols(counts)) return "bad Huffman table";
                if (!codesFitTheirLengths(counts)) return {};  // refused by the loader
                int total = 0;
                for (int c : counts)
                    total += c;
                for (int i = 0; i < total; ++i)
                    r.get8();
                (tc == 0 ? dcDefined : acDefined)[th] = true;
                left -= 17 + total;
            }
            if (left != 0) return {};  // refused by the loader
            continue;
        }
        if (marker == 0xDB) {
            int left = length - 2;
            while (left > 0) {
                int q = r.get8();
                int precision = q >> 4, table = q & 15;
                if (precision > 1 || table > 3) return {};  // refused by the loader
                for (int i = 0; i < 64; ++i)
                    precision ? r.get16be() : r.get8();
                quantDefined[table] = true;
                left -= precision ? 129 : 65;
            }
            if (left != 0) return {};
            continue;
        }
        if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && frame.empty()) {
            progressive = marker == 0xC2;
            r.get8();     // precision
            r.get16be();  // height
            r.get16be();  // width
            int count = r.get8();
            if (count != 1 && count != 3 && count != 4) return {};  // refused by the loader
            for (int i = 0; i < count; ++i) {
                Component c;
                c.id = r.get8();
                r.get8();  // sampling factors
                c.table = r.get8();
                if (c.table > 3) return {};  // refused by the loader
                frame.push_back(c);
            }
        }
        if (marker == 0xDA) {
            // The loader's own checks of the scan header come first, in its
            // order: counts and length, the components and their table
            // numbers, the spectral range and the approximation bits.
            const int components = r.get8();
            if (components < 1 || components > 4 || components > static_cast<int>(frame.size()) ||
                length != 6 + 2 * components) {
                return {};
            }
            Component* scanned[4];
            int dcTables[4], acTables[4];
            for (int i = 0; i < components; ++i) {
                const int id = r.get8(), selector = r.get8();
                // The loader takes the first frame component with the id.
                auto it = std::find_if(frame.begin(), frame.end(),
                                       [&](const Component& c) { return c.id == id; });
                if (it == frame.end()) return {};
                dcTables[i] = selector >> 4;
                acTables[i] = selector & 15;
                if (dcTables[i] > 3 || acTables[i] > 3) return {};
                scanned[i] = &*it;
            }
            const int spectralStart = r.get8();
            const int spectralEnd = r.get8();
            const int approximation = r.get8();
            const int high = approximation >> 4, low = approximation & 15;
            if (progressive ? spectralStart > 63 || spectralEnd > 63 ||
                                  spectralStart > spectralEnd || high > 13 || low > 13
                            : spectralStart != 0 || high != 0 || low != 0) {
                return {};
            }
            // Tables are used whole or not at all; one that was never defined
            // would be read uninitialised.
            const bool needDc = !progressive || spectralStart == 0;
            const bool needAc = !progressive || spectralEnd > 0;
            for (int i = 0; i < components; ++i) {
                if ((needDc && !dcDefined[dcTables[i]]) || (needAc && !acDefined[acTables[i]])) {
                    return "Huffman table used before it is defined";
                }
                Component& c = *scanned[i];
                if (!progressive) {
                    // Blocks are dequantised while they are decoded.
                    if (!quantDefined[c.table]) return "JPEG quantization table missing";
                    c.written = true;
                } else if (spectralStart == 0 && high == 0) {
                    c.written = true;  // the first DC pass clears every block
                } else if (!c.written) {
                    // Refinement and AC passes read the coefficients they add to.
                    return "JPEG scan before the first DC scan";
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

std::string checkBmp(const uint8_t* data, size_t size) {
    Reader r{data, size};
    if (r.get8() != 'B' || r.get8() != 'M') return {};
    r.skip(8);  // file size, reserved
    const int32_t offset = static_cast<int32_t>(r.get32le());
    const uint32_t headerSize = r.get32le();
    if (offset < 0) return {};  // refused by the loader
    if (headerSize != 12 && headerSize != 40 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124) {
        return {};  // not a BMP for the loader
    }
    int64_t width, height;
    if (headerSize == 12) {
        width = r.get16le();
        height = r.get16le();
    } else {
        width = static_cast<int32_t>(r.get32le());
        height = static_cast<int32_t>(r.get32le());
    }
    if (r.get16le() != 1) return {};
    const int bits = r.get16le();
    if (headerSize != 12) {
        // A signed number for the loader, so negative codes pass its checks.
        const int32_t compression = static_cast<int32_t>(r.get32le());
        if (compression == 1 || compression == 2 || compression >= 4) return {};  // refused
    }
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    if (!indexed && bits != 16 && bits != 24 && bits != 32) return {};  // refused by the loader
    height = height < 0 ? -height : height;
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return {};
    const int64_t rowBytes = (width * bits + 7) / 8;
    const int64_t pad = (-rowBytes) & 3;

    // Where the loader starts reading pixels: at the offset (it refuses any
    // other for true colour), and for a palette image at the end of the data
    // when the offset lies inside the palette.
    int64_t dataStart = offset;
    if (indexed) {
        // Palette entries as the loader counts them. Its palette is an
        // uninitialised array: a count below one, or an index at or past the
        // count, would read entries the file never set.
        const int64_t entrySize = headerSize == 12 ? 3 : 4;
        const int64_t count = headerSize == 12 ? (int64_t{offset} - 14 - 24) / 3
                                               : (int64_t{offset} - 14 - headerSize) >> 2;
        if (count > 256 || count == 0) return {};  // refused by the loader
        if (count < 0) return "BMP palette missing";
        const int64_t paletteEnd = 14 + static_cast<int64_t>(headerSize) + count * entrySize;
        if (offset < paletteEnd) {
            dataStart = static_cast<int64_t>(size);
        } else {
            r.pos = static_cast<size_t>(offset);
            const int mask = (1 << bits) - 1;
            for (int64_t y = 0; y < height && !r.atEnd(); ++y) {
                for (int64_t i = 0; i < rowBytes; ++i) {
                    const int v = r.get8();
                    for (int shift = 8 - bits; shift >= 0; shift -= bits) {
                        const int64_t x = i * (8 / bits) + (8 - bits - shift) / bits;
                        if (x < width && ((v >> shift) & mask) >= count) {
                            return "BMP pixel outside its palette";
                        }
                    }
                }
                r.skip(static_cast<uint32_t>(pad));
            }
        }
    }
    // Past the end of the data the loader reads zeros: a short file would
    // decode as black pixels. The last row's padding may be missing.
    const int64_t needed = dataStart + (height - 1) * (rowBytes + pad) + rowBytes;
    if (static_cast<int64_t>(size) < needed) return "BMP data too short";
    return {};
}

std::string checkPsd(const uint8_t* data, size_t size) {
    Reader r{data, size};
    PsdHeader psd;
    if (!readPsdHeader(r, psd)) return {};
    // The loader reads the first four channels' samples and zeros past the
    // end of the data.
    const size_t planes = static_cast<size_t>(std::min(psd.channels, 4));
    const size_t pixels = static_cast<size_t>(psd.width) * psd.height;
    if (psd.compression == 0) {
        const uint64_t bytes = uint64_t{planes} * pixels * (psd.depth == 16 ? 2u : 1u);
        if (r.pos > size || size - r.pos < bytes) return "PSD data too short";
        return {};
    }
    r.skip(psd.height * static_cast<uint32_t>(psd.channels) * 2);
    for (size_t c = 0; c < planes; ++c) {
        if (r.pos > size) return "PSD data too short";
        if (!unpackRle(r, pixels, nullptr, true)) return {};  // the loader refuses this itself
    }
    if (r.pos > size) return "PSD data too short";
    return {};
}

std::string checkTga(const uint8_t* data, size_t size) {
    // TGA has no signature; the loader takes data whose header fields look
    // right (no other loader's signature has a second byte of 0 or 1).
    Reader r{data, size};
    const int idLength = r.get8();
    const int colorMapType = r.get8();
    const int imageType = r.get8();
    r.skip(9);  // colour map fields, origin
    const int w = r.get16le();
    const int h = r.get16le();
    const int bits = r.get8();
    if (colorMapType != 0 || (imageType != 2 && imageType != 3) || w < 1 || h < 1) {
        return {};  // not the uncompressed true-colour kind, or no TGA
    }
    // 15 and 16-bit colour pixels are read one by one and need no check.
    int bytesPerPixel = 0;
    if (bits == 8 || bits == 24 || bits == 32) bytesPerPixel = bits / 8;
    if (bits == 16 && imageType == 3) bytesPerPixel = 2;
    if (bytesPerPixel == 0) return {};
    // The loader copies whole rows and leaves rows missing from the file
    // uninitialised.
    const uint64_t needed = 18 + static_cast<uint64_t>(idLength) +
                            static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * bytesPerPixel;
    if (size < needed) return "TGA data too short";
    return {};
}

bool splitPsdAlpha(const uint8_t* data, size_t size, PsdAlpha& out, std::string& reason) {
    Reader r{data, size};
    PsdHeader psd;
    // Files the loader refuses on its own, or without alpha, go to it as they are.
    if (size < 26 || !readPsdHeader(r, psd) || psd.channels < 4) return false;
    const int channels = psd.channels, depth = psd.depth, compression = psd.compression;
    const uint32_t height = psd.height, width = psd.width;
    const size_t dataStart = r.pos;
    // Past the end the loader reads zeros: alpha 0 everywhere, nothing to
    // un-matte.
    if (dataStart > size) return false;
    const size_t pixels = static_cast<size_t>(width) * height;

    out.alpha.clear();
    out.alpha.reserve(pixels);
    if (compression == 0) {
        // Planar samples; the alpha plane is the fourth.
        const size_t sampleBytes = depth == 16 ? 2 : 1;
        r.pos = dataStart + 3 * pixels * sampleBytes;
        for (size_t i = 0; i < pixels; ++i) {
            out.alpha.push_back(static_cast<uint8_t>(depth == 16 ? r.get16be() >> 8 : r.get8()));
        }
    } else {
        // Row byte counts for every channel, then each channel's runs; the
        // loader reads runs as bytes whatever the depth.
        r.pos = dataStart + static_cast<size_t>(height) * channels * 2;
        for (int c = 0; c < 3; ++c) {
            if (!unpackRle(r, pixels, nullptr)) return false;  // the loader refuses this itself
        }
        if (!unpackRle(r, pixels, &out.alpha)) {
            reason = "bad RLE data";
            return false;
        }
    }

    // The copy states three channels; with run-length data it keeps only
    // their row counts, since the loader skips as many counts as it reads
    // channels.
    out.colorOnly.assign(data, data + dataStart);
    out.colorOnly[12] = 0;
    out.colorOnly[13] = 3;
    const size_t rowCounts = static_cast<size_t>(height) * 2;
    const size_t from = compression == 0 ? dataStart : dataStart + rowCounts * channels;
    if (compression == 1) {
        for (size_t i = 0; i < rowCounts * 3; ++i) {
            out.colorOnly.push_back(dataStart + i < size ? data[dataStart + i] : 0);
        }
    }
    if (from < size) out.colorOnly.insert(out.colorOnly.end(), data + from, data + size);
    return true;
}

}  // namespace vlio::detail
