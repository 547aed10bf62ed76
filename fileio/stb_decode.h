// Private to the file library: the stb_image side of the image reader and
// the checks that keep malformed input away from stb_image's weak spots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlio::detail {

// Largest width or height the readers accept.
constexpr int32_t kMaxImageSide = VLIO_MAX_IMAGE_SIDE;

// Decodes a JPEG, BMP, TGA, PSD, GIF, PIC or PNM image into width x height x 4
// bytes of RGBA. Returns false with a short reason (stb_image's own failure
// text or that of a check) when the data is refused.
bool decodeWithStb(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                   std::vector<uint8_t>& rgba, std::string& reason);

// Checks that must pass before stb_image sees the data; each returns an empty
// text when the data may go on, else the reason it is refused. Data of
// another format passes. What stb_image refuses by itself, cleanly, passes
// too, so that its own reason is reported.
//
// A JPEG is refused at a marker: `defect` (when given) receives where that
// marker begins and whether the frame header came before it, so that the
// caller can learn whether the loader would have refused the data before it
// got there.
struct JpegDefect {
    size_t at = 0;
    bool afterFrame = false;
};
std::string checkJpeg(const uint8_t* data, size_t size, JpegDefect* defect = nullptr);
std::string checkPnm(const uint8_t* data, size_t size);
std::string checkTga(const uint8_t* data, size_t size);
std::string checkBmp(const uint8_t* data, size_t size);
std::string checkPsd(const uint8_t* data, size_t size);

// A PSD file with an alpha channel, split for the loader: this stb_image
// version un-mattes such images with float-to-integer casts that overflow
// for colours below their matte. The loader gets a copy that states three
// channels (so it reads only the colour planes) and the alpha samples are
// read here as the loader's 8-bit road reads samples (16-bit ones by their
// high byte).
struct PsdAlpha {
    std::vector<uint8_t> colorOnly;  // the file as the loader should see it
    std::vector<uint8_t> alpha;      // one sample per pixel, rows top to bottom
};

// Returns true and fills `out` when the data is a PSD with four or more
// channels that the loader would accept; false otherwise (the loader then
// reads the data unchanged). A false result with a reason refuses the data.
bool splitPsdAlpha(const uint8_t* data, size_t size, PsdAlpha& out, std::string& reason);

}  // namespace vlio::detail
