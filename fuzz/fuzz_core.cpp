// The colour-reduction core on a small fuzzed image: any pixel format,
// stride and flags, every field of the options taken from raw bytes (NaN,
// infinities and out-of-range values included), through the one-call
// quantiser, bit-depth reduction, the metrics and a cancelling progress
// callback. Checks the shape of every result.
//
// Input layout: a header read field by field (a field past the end of the
// input reads as zero bytes), then the pixel bytes, repeated as needed to
// fill the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitdepth.h"
#include "color.h"
#include "metrics.h"
#include "options.h"
#include "quantize.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    template <typename T>
    T take() {
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T) && pos < size; ++i)
            bytes[i] = data[pos++];
        T v;
        std::memcpy(&v, bytes, sizeof(T));
        return v;
    }
};

// Largest width and height of a fuzzed image; keeps one run well below the
// fuzzer's time limit while covering every row and block path.
constexpr int kMaxSide = 40;

vl::Options optionsFrom(Reader& in) {
    vl::Options o;
    o.colors = in.take<int32_t>();
    o.alphaMode = in.take<uint8_t>();
    o.alphaThreshold = in.take<int32_t>();
    o.alphaSnap = in.take<int32_t>();
    const uint8_t flags = in.take<uint8_t>();
    o.transparentFirst = flags & 1;
    o.reserveTransparent = flags & 2;
    o.serpentine = flags & 4;
    o.adaptive = flags & 8;
    o.ditherAlpha = flags & 16;
    o.quality = in.take<int32_t>();
    o.detail = in.take<float>();
    o.balance = in.take<float>();
    o.alphaPriority = in.take<float>();
    o.smooth = in.take<float>();
    o.minDistance = in.take<float>();
    o.paletteBits = in.take<uint32_t>();
    const int fixedCount = in.take<uint8_t>() % 6;
    for (int i = 0; i < fixedCount; ++i) {
        vl::FixedColor f;
        f.rgba = in.take<uint32_t>();
        f.index = in.take<int32_t>();
        o.fixedColors.push_back(f);
    }
    o.order = in.take<uint8_t>();
    o.dither = in.take<uint8_t>();
    o.ditherStrength = in.take<float>();
    o.patternOffsetX = in.take<int32_t>();
    o.patternOffsetY = in.take<int32_t>();
    return o;
}

// A callback that answers false at its n-th call (never for n = 0).
vl::ProgressFn cancelAt(int n, int& calls) {
    if (n == 0) return {};
    return [n, &calls](float) { return ++calls < n; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    vl::ImageView view;
    view.format = in.take<uint8_t>() % 8;  // 7 is no format at all
    view.width = 1 + in.take<uint8_t>() % kMaxSide;
    view.height = 1 + in.take<uint8_t>() % kMaxSide;
    const uint8_t viewFlags = in.take<uint8_t>();
    view.premultiplied = viewFlags & 1;
    view.linear = viewFlags & 2;
    const int64_t padding = (viewFlags >> 2) % 4 * 4;
    const int64_t rowBytes = int64_t(view.width) * vl::bytesPerPixel(view.format);
    view.stride = padding == 0 ? 0 : rowBytes + padding;
    const vl::Options options = optionsFrom(in);
    const uint32_t bitFormat = in.take<uint32_t>();
    const int cancelCall = in.take<uint8_t>() % 8;

    std::vector<uint8_t> pixels(size_t((rowBytes + padding) * view.height));
    const size_t rest = size - std::min(size, in.pos);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = rest ? data[in.pos + i % rest] : 0;
    view.pixels = pixels.data();
    const size_t count = size_t(view.width) * size_t(view.height);

    int calls = 0;
    vl::IndexedImage indexed;
    const bool done = vl::quantize(view, options, indexed, cancelAt(cancelCall, calls));
    if (!done && cancelCall == 0) __builtin_trap();
    if (done) {
        const size_t entries = indexed.palette.colors.size();
        if (indexed.width != view.width || indexed.height != view.height) __builtin_trap();
        if (indexed.indices.size() != count || entries < 1 || entries > 256) __builtin_trap();
        for (uint8_t i : indexed.indices)
            if (i >= entries) __builtin_trap();
        std::vector<uint32_t> expanded(count);
        vl::expandIndices(indexed.indices.data(), 0, view.width, view.height, indexed.palette,
                          expanded.data(), 0);
        vl::ImageView result;
        result.pixels = expanded.data();
        result.width = view.width;
        result.height = view.height;
        const vl::Metrics m = vl::computeMetrics(view, result);
        // The mean of equal differences can round one unit above them.
        if (!(m.psnr >= 0.0) || !(m.meanDeltaE >= 0.0) ||
            !(m.maxDeltaE >= m.meanDeltaE * (1.0 - 1e-12)) || !(m.blurDeltaE >= 0.0))
            __builtin_trap();
    }

    calls = 0;
    std::vector<uint32_t> reduced(count, 0xDEADBEEFu);
    const bool reducedAll = vl::reduceBitDepth(view, bitFormat, options, reduced.data(), 0,
                                               cancelAt(cancelCall, calls));
    if (!reducedAll && cancelCall == 0) __builtin_trap();
    if (reducedAll)
        for (uint32_t c : reduced)
            if (vl::chanA(c) == 0 && c != 0) __builtin_trap();
    return 0;
}
