// Any bytes through the palette reader. The first byte picks the name's
// extension, which decides between ACT, hex lists and images.
#include <cstddef>
#include <cstdint>
#include <string>

#include "palette_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const names[] = {"p.act", "p.pal", "p.gpl", "p.hex", "p.txt", "p.png", "p"};
    if (size == 0) return 0;
    const char* name = names[data[0] % (sizeof names / sizeof names[0])];
    vl::Palette palette;
    std::string error;
    bool ok = vlio::parsePalette(data + 1, size - 1, name, palette, error);
    if (ok != !palette.colors.empty() || palette.colors.size() > 256 ||
        palette.transparentIndex >= static_cast<int32_t>(palette.colors.size()) ||
        (!ok && error.empty())) {
        __builtin_trap();
    }
    return 0;
}
