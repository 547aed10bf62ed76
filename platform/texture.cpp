#include "platform.h"

bool Texture::upload(const uint32_t*, int32_t, int32_t) {
    return false;
}
bool Texture::uploadMipmapped(const uint32_t*, int32_t, int32_t) {
    return false;
}
void Texture::release() {
    *this = Texture{};
}
void bleedAlpha(uint32_t*, int32_t, int32_t) {}
TextureStats textureStats() {
    return {};
}
bool saveScreenshot(const std::filesystem::path&) {
    return false;
}
