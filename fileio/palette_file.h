// Palette files: reading a palette from ACT, RIFF, JASC-PAL, GIMP and hex
// files or from the colours of an image, and writing the five formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "color.h"

namespace vlio {

// Type codes of writePalette and paletteFileType.
enum class PaletteFileType : int {
    Act = 0,      // ".act", 772 bytes
    JascPal = 1,  // ".pal"
    RiffPal = 2,  // no extension selects it
    Gimp = 3,     // ".gpl"
    Hex = 4,      // ".hex", ".txt"
};

// Reads a palette file, or an image's colours when the file is no palette
// file. Resets `palette` first; returns true when at least one colour was
// read, else false with `error` set and no colours.
bool loadPalette(const std::filesystem::path& path, vl::Palette& palette, std::string& error);

// loadPalette on bytes already in memory; `name` decides by its extension
// (ACT, hex lists) and is never opened.
bool parsePalette(const uint8_t* data, size_t size, const std::filesystem::path& name,
                  vl::Palette& palette, std::string& error);

// Palette type code from the path's extension (".act" 0, ".pal" 1, ".gpl" 3,
// ".hex" and ".txt" 4). Returns false and leaves `type` unchanged for any
// other extension.
bool paletteFileType(const std::filesystem::path& path, int& type);

// Writes the palette (at most 256 entries are meaningful) in the format of
// the type code. Returns false with "unknown palette type" for a code outside
// 0..4 and "cannot write file" when writing fails.
bool writePalette(const std::filesystem::path& path, const vl::Palette& palette, int type,
                  std::string& error);

}  // namespace vlio
