// Image input: the signature decides between lodepng and stb_image.
#include "image_reader.h"

#include <lodepng.h>

#include <cstring>

#include "file_util.h"
#include "png_inflate.h"
#include "stb_decode.h"

namespace vlio {

namespace {

// Compared with the file's first eight bytes in decode, so content and not the name picks the PNG
// path: a PNG saved as cat.jpg still decodes here and reports "PNG".
constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::string pngError(unsigned code) {
    return std::string("PNG: ") + lodepng_error_text(code);
}

// Decodes to RGBA (16-bit for 16-bit files). The image data go through
// libdeflate where that gives lodepng's own bytes; should the decode fail, it
// runs again with lodepng's inflate alone, so that the error is lodepng's.
unsigned decodeRgba(const uint8_t* data, size_t size, unsigned bitDepth, size_t scanlineBytes,
                    std::vector<unsigned char>& decoded, unsigned& w, unsigned& h,
                    lodepng::State& state) {
    // Replaces the whole state, so neither attempt inherits settings, errors or header data from
    // an earlier one. It also wipes the inflate hook, which must therefore be set after this call.
    // Files of 1, 2, 4 or 8 bits per sample come out as 8-bit RGBA.
    auto freshState = [&] {
        state = lodepng::State();
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = bitDepth == 16 ? 16 : 8;
    };
    freshState();
    detail::InflateContext context;
    context.imageData = &state.decoder.zlibsettings;
    context.expectedSize = scanlineBytes;
    state.decoder.zlibsettings.custom_inflate = detail::fastInflate;
    state.decoder.zlibsettings.custom_context = &context;
    unsigned code = lodepng::decode(decoded, w, h, state, data, size);
    // `context` dies with this function while `state` belongs to the caller, so the pointers are
    // cleared on success as well as on failure.
    state.decoder.zlibsettings.custom_inflate = nullptr;
    state.decoder.zlibsettings.custom_context = nullptr;
    if (code == 0) return 0;
    freshState();
    // lodepng::decode appends to its output vector, so the second run must start from an empty
    // one.
    decoded.clear();
    return lodepng::decode(decoded, w, h, state, data, size);
}

// Takes the file's own colour mode (info_png), not the RGBA output mode. Entries keep their file
// order, duplicates included, because pixel indices refer to positions. It appends, relying on
// decode having reset the image.
void appendPalette(const LodePNGColorMode& mode, Image& image) {
    if (mode.colortype != LCT_PALETTE) return;
    for (size_t i = 0; i < mode.palettesize; ++i) {
        const unsigned char* e = mode.palette + 4 * i;
        image.palette.push_back(vl::packRgba(e[0], e[1], e[2], e[3]));
    }
}

// `writable`, when not null, is the file itself, which the direct decode
// may rearrange.
bool decodePng(const uint8_t* data, uint8_t* writable, size_t size, Image& image,
               std::string& error) {
    unsigned w = 0, h = 0, bitDepth = 8;
    size_t scanlineBytes = 0;
    {
        // Only the header is parsed here, so the size limit below is applied before either decoder
        // is asked for pixels.
        lodepng::State probe;
        unsigned code = lodepng_inspect(&w, &h, &probe, data, size);
        if (code != 0) {
            error = pngError(code);
            return false;
        }
        bitDepth = probe.info_png.color.bitdepth;
        scanlineBytes = detail::pngScanlineBytes(w, h, lodepng_get_bpp(&probe.info_png.color),
                                                 probe.info_png.interlace_method != 0);
    }
    if (w > static_cast<unsigned>(detail::kMaxImageSide) ||
        h > static_cast<unsigned>(detail::kMaxImageSide)) {
        error = "PNG: image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")";
        return false;
    }
    lodepng::State state;
    // False is not yet an error: control falls through to decodeRgba, which resets `state` and
    // whose code supplies the message if that fails too.
    if (detail::decodePngDirect(data, writable, size, image.rgba8, image.rgba16, w, h, state)) {
        image.width = static_cast<int32_t>(w);
        image.height = static_cast<int32_t>(h);
        image.format = "PNG";
        image.is16 = state.info_raw.bitdepth == 16;
        appendPalette(state.info_png.color, image);
        return true;
    }
    std::vector<unsigned char> decoded;
    unsigned code = decodeRgba(data, size, bitDepth, scanlineBytes, decoded, w, h, state);
    if (code != 0) {
        error = pngError(code);
        return false;
    }
    image.width = static_cast<int32_t>(w);
    image.height = static_cast<int32_t>(h);
    image.format = "PNG";
    if (state.info_raw.bitdepth == 16) {
        image.is16 = true;
        // Two bytes make one sample: a 3 x 2 image has 48 decoded bytes and 24 samples, and the
        // bytes 0x12 0x34 become 0x1234.
        image.rgba16.resize(decoded.size() / 2);
        for (size_t i = 0; i < image.rgba16.size(); ++i) {
            // The decoder delivers big-endian samples.
            image.rgba16[i] = static_cast<uint16_t>(decoded[2 * i] << 8 | decoded[2 * i + 1]);
        }
    } else {
        image.rgba8 = std::move(decoded);
    }
    appendPalette(state.info_png.color, image);
    return true;
}

// Derived from the name alone: "cat.jpeg" gives "JPEG", no extension gives "image", and "name."
// gives an empty string.
std::string formatName(const std::filesystem::path& name) {
    std::string ext = fileExtension(name);
    std::string format = ext.empty() ? "image" : ext.substr(1);
    for (char& c : format) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return format;
}

}  // namespace

// The view borrows the pixel vector that is16 selects, so it holds only while this Image lives and
// that vector is not resized or moved. The cast gives both arms of the conditional a common
// pointer type.
vl::ImageView Image::view() const {
    vl::ImageView v;
    v.pixels = is16 ? static_cast<const void*>(rgba16.data()) : rgba8.data();
    v.width = width;
    v.height = height;
    v.stride = 0;
    v.format = static_cast<uint8_t>(is16 ? vl::PixelFormat::Rgba16 : vl::PixelFormat::Rgba8);
    return v;
}

namespace {

// Shared by both entry points. The image is reset on entry and again on failure, so a caller never
// sees partial pixels; `error` is written only on failure.
bool decode(const uint8_t* data, uint8_t* writable, size_t size, const std::filesystem::path& name,
            Image& image, std::string& error) {
    image = Image{};
    // The size test comes first, so shorter or empty input never reaches memcmp. A broken file
    // with this signature fails as a PNG and is not offered to stb_image.
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        if (decodePng(data, writable, size, image, error)) return true;
        image = Image{};
        return false;
    }
    std::string reason;
    if (!detail::decodeWithStb(data, size, image.width, image.height, image.rgba8, reason)) {
        image = Image{};
        error = "unsupported or broken image (" + reason + ")";
        return false;
    }
    image.format = formatName(name);
    return true;
}

}  // namespace

bool decodeImage(const uint8_t* data, size_t size, const std::filesystem::path& name, Image& image,
                 std::string& error) {
    // The caller's buffer is const, so null tells the PNG decoder that it may not rearrange it.
    return decode(data, nullptr, size, name, image, error);
}

bool loadImage(const std::filesystem::path& path, Image& image, std::string& error) {
    // A failed read returns before decode does its own reset, so old pixels are dropped here.
    image = Image{};
    std::vector<uint8_t> bytes;
    // Called directly rather than through readFile, whose bool would merge "too large" with
    // "cannot read".
    const ReadStatus read = readFileLimited(path, bytes, memoryRoom());
    if (read != ReadStatus::Ok) {
        error = read == ReadStatus::TooLarge ? "file too large for the available memory"
                                             : "cannot read file";
        return false;
    }
    // The buffer is local and discarded on return, so it can be handed over as writable too.
    return decode(bytes.data(), bytes.data(), bytes.size(), path, image, error);
}

}  // namespace vlio
