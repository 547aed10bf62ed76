// The dither methods and bit formats both programs offer, by code and key.
#pragma once

#include <cstdint>

#include "color.h"

namespace vl {

struct DitherMethod {
    const char* key;
    const char* label;
};

// Codes 1..8 are error diffusion, 9..12 pattern dithering.
inline constexpr DitherMethod kDitherMethods[] = {
    {"none", "なし"},
    {"fs", "Floyd-Steinberg（標準）"},
    {"jjn", "Jarvis-Judice-Ninke（なめらか）"},
    {"stucki", "Stucki"},
    {"burkes", "Burkes"},
    {"sierra", "Sierra"},
    {"sierra2", "Sierra 2行"},
    {"sierralite", "Sierra Lite"},
    {"atkinson", "Atkinson（コントラスト強め）"},
    {"bayer2", "パターン Bayer 2×2"},
    {"bayer4", "パターン Bayer 4×4"},
    {"bayer8", "パターン Bayer 8×8"},
    {"bluenoise", "パターン ブルーノイズ（動画向き）"},
};
inline constexpr int kDitherMethodCount = 13;

struct BitDepthFormat {
    const char* key;
    const char* label;
    uint32_t bits;  // bit format: red count in the low byte, then green, blue, alpha
};

// A bit format packs its four counts the way a colour packs its channels.
constexpr uint32_t bitFormat(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return packRgba(r, g, b, a);
}

inline constexpr BitDepthFormat kBitDepthFormats[] = {
    {"rgba8888", "制限なし（RGBA8888）", bitFormat(8, 8, 8, 8)},
    {"rgb565", "RGB565", bitFormat(5, 6, 5, 8)},
    {"rgb555", "RGB555（SFC/GBA/DS）", bitFormat(5, 5, 5, 8)},
    {"rgba5551", "RGBA5551（PS1 など）", bitFormat(5, 5, 5, 1)},
    {"rgba4444", "RGBA4444", bitFormat(4, 4, 4, 4)},
    {"rgb444", "RGB444（4096色）", bitFormat(4, 4, 4, 8)},
    {"rgb333", "RGB333（MD 512色）", bitFormat(3, 3, 3, 8)},
    {"rgb222", "RGB222（64色）", bitFormat(2, 2, 2, 8)},
};
inline constexpr int kBitDepthFormatCount = 8;

}  // namespace vl
