// The one translation unit that compiles stb_image: only the loaders the
// reader offers, private to this file, never flipping rows.
#include "stb_decode.h"

#include "options.h"
#include "pages.h"

#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdlib>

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

// A 16-bit sample as the loader's 8-bit road reduces it: its high byte.
uint8_t to8(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

// One pixel of `channels` samples as RGBA, as the loader converts it.
template <typename Sample, typename To8>
void toRgba(const Sample* s, int channels, uint8_t* out, To8 to8) {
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

// The loader's pixels appended to `rgba` as RGBA (its capacity reserved),
// a stretch at a time; each stretch's pages of the loader's buffer are handed
// back to the system once converted, so that the two buffers are never both
// whole in memory.
template <typename Sample, typename To8>
void convertReleasing(Sample* src, int channels, size_t pixels, std::vector<uint8_t>& rgba,
                      To8 to8) {
    uint8_t* const start = reinterpret_cast<uint8_t*>(src);
    size_t released = 0;
    constexpr size_t kStretch = size_t{1} << 18;
    for (size_t done = 0; done < pixels;) {
        const size_t n = std::min(kStretch, pixels - done);
        const size_t at = rgba.size();
        rgba.resize(at + 4 * n);
        uint8_t* out = rgba.data() + at;
        if (channels == 4 && sizeof(Sample) == 1) {
            std::memcpy(out, src + 4 * done, 4 * n);
        } else {
            for (size_t i = 0; i < n; ++i)
                toRgba(src + (done + i) * channels, channels, out + 4 * i, to8);
        }
        done += n;
        const size_t converted = done * static_cast<size_t>(channels) * sizeof(Sample);
        releasePages(start + released, converted - released);
        released = converted;
    }
}

bool isPnm(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6');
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
void applyPsdAlpha(uint8_t* rgba, size_t pixels, const PsdAlpha& psd) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = rgba + 4 * i;
        const uint8_t a = psd.alpha[i];
        p[3] = a;
        if (a == 0 || a == 255) continue;
        const float ra = 1.0f / (a / 255.0f);
        const float inv = 255.0f * (1 - ra);
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(vl::clampf(p[c] * ra + inv, 0.0f, 255.0f));
    }
}

// Whether the loader stb_image picks for the data is its TGA or PNM loader,
// tried in its own order (TGA, having no signature, comes last).
bool readsInFileChannels(const uint8_t* data, int len) {
    stbi__context s;
    stbi__start_mem(&s, data, len);
    if (stbi__bmp_test(&s) || stbi__gif_test(&s) || stbi__psd_test(&s) || stbi__pic_test(&s) ||
        stbi__jpeg_test(&s))
        return false;
    return stbi__pnm_test(&s) || stbi__tga_test(&s);
}

std::string failureReason() {
    const char* r = stbi_failure_reason();
    return r ? r : "unknown error";
}

// Some of the loader's refusals set no reason; cleared first, the reason
// read after a failure is never one left from an earlier file.
void clearFailureReason() {
    stbi__g_failure_reason = nullptr;
}

// What the loader does with a JPEG up to the marker at which a check refused
// it: the reason it refuses that part for, or an empty text when it would
// have read that far. The part is closed so that the loader stops right
// there: with the end-of-image marker once the frame header is behind it,
// else with a frame header too short to be one, which it refuses as such.
std::string jpegRefusalBefore(const uint8_t* data, const JpegDefect& defect) {
    std::vector<uint8_t> head(data, data + defect.at);
    if (defect.afterFrame) {
        head.insert(head.end(), {0xFF, 0xD9});
    } else {
        head.insert(head.end(), {0xFF, 0xC0, 0x00, 0x00});
    }
    if (head.size() > static_cast<size_t>(INT_MAX)) return {};
    clearFailureReason();
    int w = 0, h = 0, channels = 0;
    StbPixels pixels;
    pixels.p =
        stbi_load_from_memory(head.data(), static_cast<int>(head.size()), &w, &h, &channels, 4);
    if (pixels.p) return {};
    std::string reason = failureReason();
    return !defect.afterFrame && reason == "bad SOF len" ? std::string() : reason;
}

}  // namespace

bool decodeWithStb(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                   std::vector<uint8_t>& rgba, std::string& reason) {
    // stb_image takes the length as an int.
    if (size > static_cast<size_t>(INT_MAX)) {
        reason = "file too large";
        return false;
    }
    JpegDefect defect;
    reason = checkJpeg(data, size, &defect);
    if (!reason.empty()) {
        // Where the loader refuses the file cleanly before the defect, its
        // own reason is the one to report.
        std::string own = jpegRefusalBefore(data, defect);
        if (!own.empty()) reason = own;
        return false;
    }
    for (auto check : {checkPnm, checkTga, checkBmp, checkPsd}) {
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
    // Only PNM files report 16 bits here; 16-bit PSD files take the 8-bit
    // road, which reads them by the high byte of each sample.
    const bool is16 = stbi_is_16_bit_from_memory(data, len) != 0;
    // The TGA and PNM loaders read samples in the file's channel count and
    // convert them to four in a second buffer; asked for that count, they
    // leave the conversion to this file, which needs no second buffer.
    const bool ownConversion = is16 || readsInFileChannels(data, len);
    clearFailureReason();
    if (is16) {
        pixels.p = stbi_load_16_from_memory(data, len, &w, &h, &channels, 0);
    } else {
        pixels.p = stbi_load_from_memory(data, len, &w, &h, &channels, ownConversion ? 0 : 4);
    }
    if (!pixels.p) {
        reason = failureReason();
        return false;
    }
    if (w < 1 || h < 1) {
        reason = "empty image";
        return false;
    }
    if (!ownConversion) channels = 4;
    if (channels < 1 || channels > 4) {
        reason = "unsupported channel count";
        return false;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (split) {
        if (is16 || psd.alpha.size() != count) {
            reason = "inconsistent PSD";
            return false;
        }
        applyPsdAlpha(static_cast<uint8_t*>(pixels.p), count, psd);
    }
    if (is16 && isPnm(data, size) && pnmSamplesNeedSwap()) {
        uint16_t* samples = static_cast<uint16_t*>(pixels.p);
        for (size_t i = 0; i < count * static_cast<size_t>(channels); ++i)
            samples[i] = static_cast<uint16_t>(samples[i] << 8 | samples[i] >> 8);
    }
    rgba.clear();
    rgba.reserve(count * 4);
    if (is16) {
        convertReleasing(static_cast<uint16_t*>(pixels.p), channels, count, rgba, to8);
    } else {
        convertReleasing(static_cast<uint8_t*>(pixels.p), channels, count, rgba,
                         [](uint8_t v) { return v; });
    }
    width = w;
    height = h;
    return true;
}

}  // namespace vlio::detail
