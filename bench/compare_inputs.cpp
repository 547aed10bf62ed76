// vl-compare-inputs: writes the generated benchmark images into a folder: a
// 3-megapixel photograph-like picture, a 2-megapixel UI render and a
// 4-megapixel sprite sheet with transparency.
#include <cstdio>
#include <filesystem>
#include <string>

#include "image_writer.h"
#include "synth.h"

namespace {

bool save(const std::filesystem::path& path, const synth::Rgba& img) {
    std::string error;
    if (vlio::writeRgbaPng(path, img.width, img.height,
                           reinterpret_cast<const uint8_t*>(img.pixels.data()), error))
        return true;
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vl-compare-inputs FOLDER\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    bool ok = save(folder / "photo.png", synth::photo(2000, 1500)) &&
              save(folder / "ui.png", synth::uiRender(1920, 1080)) &&
              save(folder / "sprites.png", synth::spriteSheet(2048, 2048));
    return ok ? 0 : 1;
}
