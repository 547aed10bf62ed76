// Image output: an indexed image as indexed PNG, BMP or colour-mapped TGA,
// and 8-bit RGBA pixels as PNG. Each file is built in memory and written in
// one piece, so a failure before the write creates no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "color.h"

namespace vlio {

// Codes of OutputSettings::format.
enum class OutputFormat : int32_t {
    Png = 0,   // indexed PNG
    Bmp = 1,   // indexed BMP
    Tga = 2,   // colour-mapped TGA
    Rgba = 3,  // full RGBA PNG; callers route it to writeRgbaPng (writeIndexed writes a PNG)
};

// How an indexed image is written; all zero by default.
struct OutputSettings {
    int32_t format = 0;    // OutputFormat code
    int32_t bitDepth = 0;  // bits per index; 0 = automatic, never below what the palette needs
    int32_t pad = 0;       // minimum palette entries written (capped at 256); <= 0 none
    uint32_t key = 0;      // RGB written for the transparent entry (alpha ignored, stored as 0)
};

// Writes the image in the format of `settings.format` (1 BMP, 2 TGA, any
// other PNG). Refuses with "empty image" unless width and height are at least
// 1 and there are exactly width x height indices. Other errors: "PNG encode:
// ...", "cannot write file", and a size text for images the format cannot
// hold. `error` is untouched on success.
bool writeIndexed(const std::filesystem::path& path, const vl::IndexedImage& image,
                  const OutputSettings& settings, std::string& error);

// The writers behind writeIndexed; they expect an image writeIndexed accepts.
bool writeIndexedPng(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error);
bool writeIndexedBmp(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error);
bool writeIndexedTga(const std::filesystem::path& path, const vl::IndexedImage& image,
                     const OutputSettings& settings, std::string& error);

// The palette the indexed writers store: the image's colours with the
// transparent entry (when within the palette) replaced by settings.key with
// alpha 0, then padded with opaque black to max(minCount, min(pad, 256))
// entries. Never shortened.
std::vector<uint32_t> outputPalette(const vl::IndexedImage& image, const OutputSettings& settings,
                                    int minCount);

// Writes width x height 8-bit RGBA pixels (bytes R, G, B, A, tight rows, top
// to bottom; a vector of packed colours has this layout) as a PNG in the most
// compact lossless colour type. Refuses a size below 1 x 1 or a null pointer
// with "empty image"; other errors as writeIndexed.
bool writeRgbaPng(const std::filesystem::path& path, int32_t width, int32_t height,
                  const void* rgba, std::string& error);

}  // namespace vlio
