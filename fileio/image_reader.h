// Image input: PNG through lodepng (16-bit samples and the source palette
// kept), JPEG, BMP, TGA, PSD, GIF, PIC and PNM through stb_image as 8-bit
// RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "color.h"

namespace vlio {

// A decoded image. Exactly one of the pixel vectors holds width x height x 4
// values (R, G, B, A, tight rows, top to bottom); default-constructed it is
// the empty image.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool is16 = false;              // pixels in rgba16 (16-bit PNG only)
    std::vector<uint8_t> rgba8;     // empty when is16
    std::vector<uint16_t> rgba16;   // native byte order, full scale 65535
    std::string format;             // "PNG", else the upper-cased extension or "IMAGE"
    std::vector<uint32_t> palette;  // source palette of an indexed PNG, packed colours

    // Borrowed view of the pixels (Rgba16 when is16, else Rgba8, tight rows);
    // valid while the image lives unchanged.
    vl::ImageView view() const;
};

// Reads and decodes the file. Resets `image` first; on failure returns false
// with `error` set ("cannot read file", "PNG: ...", "unsupported or broken
// image (...)") and leaves the image empty; on success `error` is untouched.
bool loadImage(const std::filesystem::path& path, Image& image, std::string& error);

// The decoding step of loadImage on bytes already in memory; `name` gives the
// format text of non-PNG images (its extension) and is never opened.
bool decodeImage(const uint8_t* data, size_t size, const std::filesystem::path& name, Image& image,
                 std::string& error);

}  // namespace vlio
