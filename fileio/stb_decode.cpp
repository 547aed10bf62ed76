// The one translation unit that compiles stb_image: only the loaders the
// reader offers, private to this file, never flipping rows.
#include "stb_decode.h"

#include "options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_ONLY_GIF
#define STBI_ONLY_PIC
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS VLIO_MAX_IMAGE_SIDE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace vlio::detail {

namespace {

struct StbPixels {
    void* p = nullptr;
    ~StbPixels() { stbi_image_free(p); }
};

// Nearest 8-bit value of a 16-bit sample.
uint8_t to8(uint16_t v) {
    return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// 16-bit sources are loaded in their own channel count: the 8-bit entry of
// this stb_image version converts 16-bit PNM data with the 8-bit routine and
// overruns its buffer, so the conversion to RGBA8 happens here.
void expand16(const uint16_t* src, int channels, size_t pixels, uint8_t* out) {
    for (size_t i = 0; i < pixels; ++i, out += 4) {
        const uint16_t* s = src + i * channels;
        switch (channels) {
            case 1:
                out[0] = out[1] = out[2] = to8(s[0]), out[3] = 255;
                break;
            case 2:
                out[0] = out[1] = out[2] = to8(s[0]), out[3] = to8(s[1]);
                break;
            case 3:
                out[0] = to8(s[0]), out[1] = to8(s[1]), out[2] = to8(s[2]), out[3] = 255;
                break;
            default:
                out[0] = to8(s[0]), out[1] = to8(s[1]), out[2] = to8(s[2]), out[3] = to8(s[3]);
                break;
        }
    }
}

bool isPnm(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6');
}

// The 16-bit test of this stb_image version never fires for PSD files (it
// skips the size fields without reading them), so 16-bit PSD files are
// recognised here: signature, version 1, depth 16 at byte 22.
bool isPsd16(const uint8_t* data, size_t size) {
    return size >= 26 && std::memcmp(data, "8BPS\0\1", 6) == 0 && data[22] == 0 && data[23] == 16;
}

// Whether the loader hands back 16-bit PNM samples in file (big-endian) byte
// order instead of as numbers, as this stb_image version does. Probed once
// with a one-pixel file, so a fixed library needs no change here.
bool pnmSamplesNeedSwap() {
    static const bool swap = [] {
        static const uint8_t probe[] = {'P', '5', ' ', '1', ' ',  '1',  ' ', '6',
                                        '5', '5', '3', '5', '\n', 0x12, 0x34};
        int w = 0, h = 0, n = 0;
        stbi_us* p = stbi_load_16_from_memory(probe, sizeof probe, &w, &h, &n, 0);
        bool result = p && p[0] == 0x3412;
        stbi_image_free(p);
        return result;
    }();
    return swap;
}

// Sets the alpha channel of RGBA pixels and removes the white matte that PSD
// files store under translucent colours, as the loader would, but with the
// result clamped to the sample range.
template <typename T>
void applyPsdAlpha(T* rgba, size_t pixels, const PsdAlpha& psd) {
    const float full = static_cast<float>(psd.maxValue);
    for (size_t i = 0; i < pixels; ++i) {
        T* p = rgba + 4 * i;
        const uint16_t a = psd.alpha[i];
        p[3] = static_cast<T>(a);
        if (a == 0 || a == psd.maxValue) continue;
        const float ra = 1.0f / (a / full);
        const float inv = full * (1 - ra);
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<T>(vl::clampf(p[c] * ra + inv, 0.0f, full));
    }
}

std::string failureReason() {
    const char* r = stbi_failure_reason();
    return r ? r : "unknown error";
}

}  // namespace

bool decodeWithStb(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                   std::vector<uint8_t>& rgba, std::string& reason) {
    // stb_image takes the length as an int.
    if (size > static_cast<size_t>(INT_MAX)) {
        reason = "file too large";
        return false;
    }
    for (auto check : {checkJpeg, checkPnm, checkTga, checkBmp}) {
        reason = check(data, size);
        if (!reason.empty()) return false;
    }
    PsdAlpha psd;
    const bool split = splitPsdAlpha(data, size, psd, reason);
    if (!split && !reason.empty()) return false;
    if (split) {
        data = psd.colorOnly.data();
        size = psd.colorOnly.size();
        if (size > static_cast<size_t>(INT_MAX)) {
            reason = "file too large";
            return false;
        }
    }

    const int len = static_cast<int>(size);
    int w = 0, h = 0, channels = 0;
    StbPixels pixels;
    const bool is16 = stbi_is_16_bit_from_memory(data, len) != 0 || isPsd16(data, size);
    if (is16) {
        pixels.p = stbi_load_16_from_memory(data, len, &w, &h, &channels, 0);
    } else {
        pixels.p = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
    }
    if (!pixels.p) {
        reason = failureReason();
        return false;
    }
    if (w < 1 || h < 1) {
        reason = "empty image";
        return false;
    }
    if (is16 && (channels < 1 || channels > 4)) {
        reason = "unsupported channel count";
        return false;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (split) {
        if (psd.alpha.size() != count || (is16 && channels != 4)) {
            reason = "inconsistent PSD";
            return false;
        }
        if (is16) {
            applyPsdAlpha(static_cast<uint16_t*>(pixels.p), count, psd);
        } else {
            applyPsdAlpha(static_cast<uint8_t*>(pixels.p), count, psd);
        }
    }
    if (is16) {
        uint16_t* samples = static_cast<uint16_t*>(pixels.p);
        if (isPnm(data, size) && pnmSamplesNeedSwap()) {
            for (size_t i = 0; i < count * static_cast<size_t>(channels); ++i) {
                samples[i] = static_cast<uint16_t>(samples[i] << 8 | samples[i] >> 8);
            }
        }
        rgba.resize(count * 4);
        expand16(static_cast<const uint16_t*>(pixels.p), channels, count, rgba.data());
    } else {
        const uint8_t* src = static_cast<const uint8_t*>(pixels.p);
        rgba.assign(src, src + count * 4);
    }
    width = w;
    height = h;
    return true;
}

}  // namespace vlio::detail
