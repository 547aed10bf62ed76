// Indexed PNG, BMP and TGA writers and the RGBA PNG writer.
#include "image_writer.h"

#include <lodepng.h>

#include <algorithm>

#include "deflate.h"
#include "file_util.h"

namespace vlio {

namespace {

// The indices as one continuous bit stream of `Depth` bits each, most
// significant bits first, zero-filled; each index is shifted into its byte
// and cut to eight bits exactly as a bit-by-bit packing would.
template <int Depth>
std::vector<uint8_t> packIndices(const std::vector<uint8_t>& indices) {
    // The masks rely on indices below 2^Depth: a larger one would spill into the bits of its left
    // neighbour, because the cast cuts off only what leaves the byte. Callers meet this by
    // deriving the depth from a palette that covers the largest index.
    constexpr int kPerByte = 8 / Depth;
    const size_t n = indices.size();
    // Rounded up to whole bytes: five indices at depth 2 take (10 + 7) / 8 = 2 bytes.
    std::vector<uint8_t> raw((n * Depth + 7) / 8, 0);
    const uint8_t* in = indices.data();
    size_t i = 0, byte = 0;
    for (; i + kPerByte <= n; i += kPerByte, ++byte) {
        unsigned v = 0;
        // At depth 2 the indices 1, 2, 3, 0 are shifted by 6, 4, 2 and 0 and give 0x6C.
        for (int j = 0; j < kPerByte; ++j)
            v |= static_cast<uint8_t>(in[i + size_t(j)] << (8 - Depth * (j + 1)));
        raw[byte] = static_cast<uint8_t>(v);
    }
    // The tail that fills less than a byte, again from the top bits down. When n is a multiple of
    // kPerByte the loop does not run, so `byte`, then one past the end, is not used.
    for (int j = 0; i < n; ++i, ++j)
        raw[byte] |= static_cast<uint8_t>(in[i] << (8 - Depth * (j + 1)));
    return raw;
}

// Gives 0 for an image without indices, so paletteFor asks for at least one entry.
int largestIndex(const vl::IndexedImage& image) {
    uint8_t m = 0;
    for (uint8_t i : image.indices)
        m = std::max(m, i);
    return m;
}

// The output palette with an entry for every index of the image.
std::vector<uint32_t> paletteFor(const vl::IndexedImage& image, const OutputSettings& settings) {
    // Indices may point past the stored colours. With 4 colours and a largest index of 9, needed
    // is 10 and outputPalette fills entries 4 to 9 with opaque black.
    int needed = std::max(static_cast<int>(image.palette.colors.size()), largestIndex(image) + 1);
    return outputPalette(image, settings, needed);
}

// Depth used: a request counts only when it is at least the automatic depth,
// and it falls back to 8 when the format has no such depth.
int chooseDepth(int automatic, int32_t requested, std::initializer_list<int> allowed) {
    // Raising the request to `automatic` keeps every index representable, and a negative request
    // ends up as `automatic`. For BMP, a request of 2 with automatic 1 gives 2, which is not in
    // the list, so 8 is used.
    int depth = requested != 0 ? std::max(requested, automatic) : automatic;
    return std::find(allowed.begin(), allowed.end(), depth) != allowed.end() ? depth : 8;
}

// Low byte first, as BMP and TGA headers need on any host; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool store(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
           std::string& error) {
    if (writeFile(path, bytes)) return true;
    error = "cannot write file";
    return false;
}

std::string encodeError(unsigned code) {
    return std::string("PNG encode: ") + lodepng_error_text(code);
}

}  // namespace

std::vector<uint32_t> outputPalette(const vl::IndexedImage& image, const OutputSettings& settings,
                                    int minCount) {
    std::vector<uint32_t> colors = image.palette.colors;
    const int32_t t = image.palette.transparentIndex;
    // Done before padding, so a transparent index beyond the image's own colours is ignored and
    // its padded entry stays opaque black.
    if (t >= 0 && static_cast<size_t>(t) < colors.size()) colors[t] = settings.key & 0x00FFFFFFu;
    // The 0 keeps a negative minCount or pad from turning into a huge size_t. With minCount 7, a
    // pad of 16 gives 16 and a pad of 300 gives 256.
    const size_t target = static_cast<size_t>(std::max({minCount, std::min(settings.pad, 256), 0}));
    if (colors.size() < target) colors.resize(target, 0xFF000000u);
    return colors;
}

bool writeIndexed(const std::filesystem::path& path, const vl::IndexedImage& image,
                  const OutputSettings& settings, std::string& error) {
    // The sign tests come first so that the casts to unsigned see positive sizes, and the product
    // is formed in 64 bits so it cannot wrap. The writers index rows by width and height without
    // further checks and depend on this one.
    if (image.width < 1 || image.height < 1 ||
        image.indices.size() !=
            static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height)) {
        error = "empty image";
        return false;
    }
    switch (settings.format) {
        case static_cast<int32_t>(OutputFormat::Bmp):
            return writeIndexedBmp(path, image, settings, error);
        case static_cast<int32_t>(OutputFormat::Tga):
            return writeIndexedTga(path, image, settings, error);
        // Png, Rgba and unknown codes all end here.
        default:
            return writeIndexedPng(path, image, settings, error);
    }
}

bool writeIndexedPng(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error) {
    std::vector<uint32_t> colors = paletteFor(image, settings);
    const size_t n = colors.size();
    // The smallest PNG depth that holds n entries: 5 colours need 4 bits, 17 need 8.
    const int automatic = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    const int depth = chooseDepth(automatic, settings.bitDepth, {1, 2, 4, 8});
    // As depth is at least `automatic`, this cuts only palettes of more than 256 entries. Indices
    // are bytes, so no pixel refers to a removed entry.
    if (n > (size_t{1} << depth)) colors.resize(size_t{1} << depth);

    // lodepng's raw layout below 8 bits is one continuous bit stream, most
    // significant bits first, with no padding at row ends.
    // At depth 8 the indices are the raw buffer as they stand.
    std::vector<uint8_t> raw;
    if (depth == 4) raw = packIndices<4>(image.indices);
    if (depth == 2) raw = packIndices<2>(image.indices);
    if (depth == 1) raw = packIndices<1>(image.indices);
    const uint8_t* rawData = depth == 8 ? image.indices.data() : raw.data();

    lodepng::State state;
    // The input and the file get the same type, depth and palette. With equal modes lodepng takes
    // the packed indices over without converting colours.
    for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color}) {
        mode->colortype = LCT_PALETTE;
        mode->bitdepth = static_cast<unsigned>(depth);
        for (uint32_t c : colors) {
            lodepng_palette_add(mode, vl::chanR(c), vl::chanG(c), vl::chanB(c), vl::chanA(c));
        }
    }
    // Otherwise lodepng would choose a colour type and depth itself and could discard the
    // requested depth or the palette order.
    state.encoder.auto_convert = 0;
    state.encoder.zlibsettings.custom_deflate = pngDeflate;
    std::vector<uint8_t> png;
    unsigned code = lodepng::encode(png, rawData, static_cast<unsigned>(image.width),
                                    static_cast<unsigned>(image.height), state);
    if (code != 0) {
        error = encodeError(code);
        return false;
    }
    return store(path, png, error);
}

bool writeIndexedBmp(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error) {
    std::vector<uint32_t> colors = paletteFor(image, settings);
    // BMP gets no 2-bit form here, so 3 to 16 colours go straight to 4 bits.
    const int automatic = colors.size() <= 2 ? 1 : colors.size() <= 16 ? 4 : 8;
    const int depth = chooseDepth(automatic, settings.bitDepth, {1, 4, 8});
    if (colors.size() > (size_t{1} << depth)) colors.resize(size_t{1} << depth);
    const uint32_t n = static_cast<uint32_t>(colors.size());

    // BMP rows are padded to a multiple of 4 bytes. Ten pixels at depth 4 are 40 bits, (40 + 31) /
    // 32 = 2 words, so 8 bytes. The 64-bit arithmetic lets the size test below see the true total.
    const uint64_t stride = (static_cast<uint64_t>(depth) * image.width + 31) / 32 * 4;
    const uint64_t dataSize = stride * static_cast<uint64_t>(image.height);
    // 14 bytes of file header, 40 of info header and 4 for each palette entry; this is also the
    // offset of the pixel data.
    const uint64_t headerSize = 54 + 4 * static_cast<uint64_t>(n);
    // The header's size fields are 32 bits wide.
    if (headerSize + dataSize > 0xFFFFFFFFu) {
        error = "image too large for BMP (file would exceed 4 GiB)";
        return false;
    }

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(headerSize + dataSize));
    // The file header: signature, total size, reserved zeros and pixel offset. The field order and
    // widths are fixed by the format, and the info header starts with its own size, 40.
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(headerSize + dataSize));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(headerSize));
    put32(out, 40);
    put32(out, static_cast<uint32_t>(image.width));
    put32(out, static_cast<uint32_t>(image.height));  // positive: bottom-up rows
    put16(out, 1);
    put16(out, static_cast<uint32_t>(depth));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(dataSize));
    put32(out, 2835);
    put32(out, 2835);
    // The stated number of palette entries must match the loop below, or readers would look for
    // the palette's end in the wrong place.
    put32(out, n);
    put32(out, 0);
    // Entries are stored blue first with a zero fourth byte. Alpha is lost, so the transparent
    // entry survives only as the RGB of settings.key.
    for (uint32_t c : colors) {
        out.push_back(static_cast<uint8_t>(vl::chanB(c)));
        out.push_back(static_cast<uint8_t>(vl::chanG(c)));
        out.push_back(static_cast<uint8_t>(vl::chanR(c)));
        out.push_back(0);
    }
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    // Last row first, to match the positive height in the header.
    for (int32_t y = image.height - 1; y >= 0; --y) {
        // The buffer is reused and filled with |=, so the previous row's bits must go; this also
        // zeroes the padding.
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = image.indices.data() + static_cast<size_t>(y) * image.width;
        for (int32_t x = 0; x < image.width; ++x) {
            // For x = 3 at depth 4, bit is 12: byte 1, shift 8 - 4 - 4 = 0, the low half of the
            // byte.
            const size_t bit = static_cast<size_t>(x) * depth;
            row[bit >> 3] |= static_cast<uint8_t>(src[x] << (8 - depth - (bit & 7)));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return store(path, out, error);
}

bool writeIndexedTga(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error) {
    // The header holds width, height and map length in 16 bits.
    if (image.width > 65535 || image.height > 65535) {
        error = "image too large for TGA (at most 65535 x 65535 pixels)";
        return false;
    }
    std::vector<uint32_t> colors = paletteFor(image, settings);
    // Pixels are stored as 8-bit indices whatever settings.bitDepth says, so entries past 255
    // could not be reached.
    if (colors.size() > 256) colors.resize(256);
    // One entry that is not fully opaque, such as the transparent one with alpha 0, widens the
    // whole map to 32 bits per entry.
    const bool withAlpha =
        std::any_of(colors.begin(), colors.end(), [](uint32_t c) { return vl::chanA(c) != 255; });

    std::vector<uint8_t> out;
    out.reserve(18 + colors.size() * 4 + image.indices.size());
    // The 18-byte header: no image ID, a colour map present, type 1 for uncompressed colour-mapped
    // pixels, then the map's start, length and entry size, the origin, the dimensions, the pixel
    // depth and the descriptor.
    out.push_back(0);
    out.push_back(1);
    out.push_back(1);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(colors.size()));
    out.push_back(withAlpha ? 32 : 24);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(image.width));
    put16(out, static_cast<uint32_t>(image.height));
    out.push_back(8);
    out.push_back(32);  // top-left origin
    for (uint32_t c : colors) {
        out.push_back(static_cast<uint8_t>(vl::chanB(c)));
        out.push_back(static_cast<uint8_t>(vl::chanG(c)));
        out.push_back(static_cast<uint8_t>(vl::chanR(c)));
        if (withAlpha) out.push_back(static_cast<uint8_t>(vl::chanA(c)));
    }
    // TGA rows have no padding and the descriptor says top-left origin, so the indices are copied
    // in their existing order.
    out.insert(out.end(), image.indices.begin(), image.indices.end());
    return store(path, out, error);
}

bool writeRgbaPng(const std::filesystem::path& path, int32_t width, int32_t height,
                  const void* rgba, std::string& error) {
    if (width < 1 || height < 1 || rgba == nullptr) {
        error = "empty image";
        return false;
    }
    // lodepng::encode's RGBA defaults, with our deflate.
    lodepng::State state;
    // Both modes start as 8-bit RGBA, but auto_convert keeps its default of on, unlike in
    // writeIndexedPng. That lets lodepng replace the file's mode with a smaller one that loses
    // nothing.
    for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color}) {
        mode->colortype = LCT_RGBA;
        mode->bitdepth = 8;
    }
    state.encoder.zlibsettings.custom_deflate = pngDeflate;
    std::vector<uint8_t> png;
    unsigned code =
        lodepng::encode(png, static_cast<const unsigned char*>(rgba), static_cast<unsigned>(width),
                        static_cast<unsigned>(height), state);
    if (code != 0) {
        error = encodeError(code);
        return false;
    }
    return store(path, png, error);
}

}  // namespace vlio
