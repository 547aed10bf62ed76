/*
 * Runs the optional preparation steps one after another on a single working image, each step
 * replacing it with its result. A record kept beside it collects the numbers needed to map source
 * coordinates into the final image. Both are handed to the caller only at the end, so a refused
 * size leaves the earlier output intact. The bounding-box search serves two callers: the crop
 * before resizing and the margin step after it.
 */
#include "preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "background.h"
#include "resize.h"

namespace vl {
namespace {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// Bounding box of the pixels with alpha other than 0; the pixel (0, 0) when
// there are none.
Box contentBox(const std::vector<uint32_t>& pixels, int width, int height) {
    // Starts inside out, so the first visible pixel sets all four sides; a right side still at -1
    // means none was found.
    Box box{width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            if (chanA(row[x]) == 0) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    if (box.right < 0) return Box{};
    return box;
}

// The box must lie inside the image, since nothing here checks it. Its sides are inclusive, hence
// the + 1: left 2 and right 4 give width 3.
Image8 crop(const Image8& image, const Box& box) {
    Image8 out;
    out.width = box.right - box.left + 1;
    out.height = box.bottom - box.top + 1;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        const uint32_t* s =
            image.pixels.data() + size_t(box.top + y) * size_t(image.width) + size_t(box.left);
        std::copy(s, s + out.width, out.pixels.data() + size_t(y) * size_t(out.width));
    }
    return out;
}

}  // namespace

bool trimToContent(const ImageView& source, int32_t margin, Image8& out, int32_t* offsetX,
                   int32_t* offsetY) {
    if (isEmptyView(source)) return false;
    const int width = source.width, height = source.height;
    const std::vector<uint32_t> pixels = toRgba8(source);
    const Box box = contentBox(pixels, width, height);
    // A negative margin counts as 0. The sums below use 64 bits so that a huge margin reaches the
    // size check without overflowing.
    const int64_t m = std::max<int32_t>(margin, 0);
    const int64_t outW = int64_t(box.right) - box.left + 1 + 2 * m;
    const int64_t outH = int64_t(box.bottom) - box.top + 1 + 2 * m;
    if (!prepSizeAllowed(outW, outH, width, height, m)) return false;
    // The pixels a margin adds stay within kMaxPrepPixels, so the margin is
    // far below 2^31 and these fit.
    const int32_t x0 = int32_t(box.left - m), y0 = int32_t(box.top - m);

    Image8 result;
    result.width = int32_t(outW);
    result.height = int32_t(outH);
    result.pixels.assign(size_t(outW) * size_t(outH), 0);
    // The origin turns negative when the margin reaches past the source: content from column 5
    // with margin 8 gives x0 = -3, and the first three output columns keep their zeros. Margin
    // pixels that do fall inside the source are copied, but they lie outside the content box and
    // so have alpha 0.
    for (int64_t y = 0; y < outH; ++y) {
        const int64_t sy = y0 + y;
        if (sy < 0 || sy >= height) continue;
        for (int64_t x = 0; x < outW; ++x) {
            const int64_t sx = x0 + x;
            if (sx < 0 || sx >= width) continue;
            result.pixels[size_t(y * outW + x)] = pixels[size_t(sy) * size_t(width) + size_t(sx)];
        }
    }
    out = std::move(result);
    if (offsetX) *offsetX = x0;
    if (offsetY) *offsetY = y0;
    return true;
}

bool preprocess(const ImageView& source, const PrepOptions& options, Image8& out, PrepInfo* info,
                Image8* afterBackground) {
    if (isEmptyView(source)) return false;
    PrepInfo record;

    Image8 work;
    if (options.bgMode != uint8_t(BackgroundMode::None)) {
        if (!removeBackground(source, options, work, &record.backgroundMode)) return false;
        // Repeats the border median that the removal used, on the same untouched source, so both
        // keys agree. It is recorded even when Auto resolves to no removal.
        record.keyColor = options.autoKey ? detectKeyColor(source) : options.keyColor;
    } else {
        work.width = source.width;
        work.height = source.height;
        work.pixels = toRgba8(source);
    }
    // Copied before the later steps change the image, so it stays filled in even if one of them
    // then fails.
    if (afterBackground) *afterBackground = work;

    if (options.trim) {
        const Box box = contentBox(work.pixels, work.width, work.height);
        work = crop(work, box);
        record.cropX = box.left;
        record.cropY = box.top;
    }

    ResizeOptions sizing = options.resize;
    sizing.width = options.width;
    sizing.height = options.height;
    // The percentage counts only when neither target side is given. It sets the width alone and
    // leaves the height to the aspect ratio: 200 pixels at 150 percent become 300.
    if (sizing.width <= 0 && sizing.height <= 0 && options.scale > 0 && options.scale != 100) {
        const double target = double(int64_t(options.scale) * work.width) / 100.0;
        // Too large to make: refuse before narrowing to int (resize checks
        // the size in full).
        if (target > double(std::max<int64_t>(kMaxPrepSide, work.width))) return false;
        // A tiny result is raised to 1, because a width of 0 would read as no target.
        sizing.width = int32_t(std::max<long>(1, std::lround(target)));
    }
    if (sizing.width > 0 || sizing.height > 0) {
        Image8 resized;
        if (!resize(viewOf(work), sizing, resized)) return false;
        // Taken from the sizes really made, per axis, since rounding can make the two ratios
        // differ.
        record.scaleX = double(work.width) / resized.width;
        record.scaleY = double(work.height) / resized.height;
        work = std::move(resized);
    }

    if (options.trim && options.margin > 0) {
        Image8 framed;
        // The content box is searched again on the resized image, so the recorded origin need not
        // be minus the margin: content from column 1 with margin 4 gives -3.
        if (!trimToContent(viewOf(work), options.margin, framed, &record.marginX,
                           &record.marginY)) {
            return false;
        }
        work = std::move(framed);
    }

    out = std::move(work);
    if (info) *info = record;
    return true;
}

}  // namespace vl
