// The decode: every frame of the clip's first video stream, in the order the
// decoder hands them out, goes as tight 24-bit RGB into rawFile, followed by
// its 72-pixel-high thumbnail (also RGB), so that what the frame table holds
// in memory per frame stays a few offsets whatever the frame's size. Runs once, on the video
// thread, before any processing; nothing after it touches the media library.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatch.h"
#include "video_worker.h"

namespace {

// Thumbnail width for a width x height video: its aspect at 72 pixels high,
// clamped to 24..160.
int32_t thumbnailWidthFor(int32_t width, int32_t height) {
    double w = std::round(double(width) * kThumbnailHeight / double(height));
    return int32_t(std::clamp(w, 24.0, 160.0));
}

// The source box of each thumbnail row or column: [first, end) of the
// frame's `size` pixels for cell i of `cells`.
struct Boxes {
    std::vector<int32_t> first, end;
    Boxes(int32_t size, int32_t cells) : first(size_t(cells)), end(size_t(cells)) {
        for (int32_t i = 0; i < cells; ++i) {
            first[size_t(i)] = int32_t(int64_t(i) * size / cells);
            end[size_t(i)] = std::max(first[size_t(i)] + 1, int32_t(int64_t(i + 1) * size / cells));
        }
    }
};

// Box mean over every second pixel of every second row of each cell, into
// tw x 72 tight R, G, B bytes at `thumb`. The boxes are the clip's, worked
// out once: a frame smaller than its thumbnail costs about one source
// pixel a thumbnail pixel.
void makeThumbnail(const uint8_t* rgb, int32_t width, const Boxes& rows, const Boxes& columns,
                   uint8_t* thumb) {
    const size_t tw = columns.first.size();
    for (size_t ty = 0; ty < rows.first.size(); ++ty) {
        for (size_t tx = 0; tx < tw; ++tx) {
            // A cell samples at most 1,366 x 456 pixels (65535-pixel sides,
            // 24 x 72 cells): sums below 1.6e8, inside 32 bits.
            uint32_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t y = rows.first[ty]; y < rows.end[ty]; y += 2) {
                const uint8_t* row = rgb + (int64_t(y) * width) * 3;
                for (int32_t x = columns.first[tx]; x < columns.end[tx]; x += 2) {
                    r += row[x * 3];
                    g += row[x * 3 + 1];
                    b += row[x * 3 + 2];
                    ++n;
                }
            }
            uint8_t* p = thumb + (ty * tw + tx) * 3;
            if (n == 1) {  // the divisions would cost more than the whole box
                p[0] = uint8_t(r);
                p[1] = uint8_t(g);
                p[2] = uint8_t(b);
            } else {
                p[0] = uint8_t(r / n);
                p[1] = uint8_t(g / n);
                p[2] = uint8_t(b / n);
            }
        }
    }
}

// B, G, R, X bytes to R, G, B; the AVX2 build of this loop shuffles 32
// bytes at a time (about 0.13 instead of 0.65 ms for a 1280 x 720 frame).
VL_CLONES void copyRow(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        src += 4;
        dst += 3;
    }
}

}  // namespace

bool VideoWorker::readFormat(const MediaSource& source, DecodeFormat& format) {
    MediaFormat f;
    if (!source.format(f)) return false;
    format.codedWidth = f.codedWidth;
    format.codedHeight = f.codedHeight;
    format.stride = f.hasStride ? f.stride : f.codedWidth * 4;
    format.apertureX = 0;
    format.apertureY = 0;
    int32_t visibleWidth = f.codedWidth, visibleHeight = f.codedHeight;
    if (f.hasAperture && f.apertureWidth > 0 && f.apertureHeight > 0) {
        format.apertureX = f.apertureX;
        format.apertureY = f.apertureY;
        visibleWidth = std::min(f.codedWidth - f.apertureX, f.apertureWidth);
        visibleHeight = std::min(f.codedHeight - f.apertureY, f.apertureHeight);
    }
    if (f.rateNumerator != 0 && f.rateDenominator != 0 && fps.load() == 0.0)
        fps.store(double(f.rateNumerator) / double(f.rateDenominator));
    if (width.load() == 0) {
        width.store(visibleWidth);
        height.store(visibleHeight);
    }
    return visibleWidth == width.load() && visibleHeight == height.load();
}

void VideoWorker::decodeAll() {
    if (!rawFile.create() || !cropFile.create()) {
        setError("一時ファイルを作れません");
        return;
    }
    MediaSource source;
    switch (media.open(path, source)) {
        case MediaOpenResult::Opened:
            break;
        case MediaOpenResult::CannotOpen:
            setError("動画を開けません（対応していない形式か、壊れています）");
            return;
        case MediaOpenResult::NoDecoder:
            setError("映像をデコードできません（コーデックがありません）");
            return;
    }
    DecodeFormat format;
    if (!readFormat(source, format) || width.load() <= 0 || height.load() <= 0) {
        setError("映像の形式を読み取れません");
        return;
    }
    if (!(fps.load() > 0.0)) fps.store(30.0);
    const int32_t w = width.load(), h = height.load();
    double expected = 0.0;
    int64_t duration = 0;
    if (source.duration(duration)) expected = double(duration) / 10000000.0 * fps.load();
    const int32_t tw = thumbnailWidthFor(w, h);
    thumbnailWidth.store(tw);
    const Boxes thumbRows(h, kThumbnailHeight), thumbColumns(w, tw);
    // One append a frame: the frame, then its thumbnail.
    const int64_t frameBytes = int64_t(w) * h * 3;
    const int64_t thumbBytes = int64_t(tw) * kThumbnailHeight * 3;
    std::vector<uint8_t> buffer(static_cast<size_t>(frameBytes + thumbBytes));

    while (!stop.load()) {
        MediaRead r = source.read();
        if (r.failed) {
            setError("デコード中にエラーが起きました");
            break;
        }
        if (r.endOfStream) {
            std::lock_guard<std::mutex> lock(mutex);
            if (frames.empty()) errorText = "フレームがありません";
            decodeProgress.store(1.0f);
            break;
        }
        if (r.formatChanged && !readFormat(source, format)) {
            setError("途中で映像のサイズが変わる動画には対応していません");
            break;
        }
        if (!r.hasSample || !r.sample.data) continue;

        int64_t pitch, firstRow;
        if (r.sample.rows2D) {
            pitch = r.sample.pitch;
            firstRow = r.sample.firstRow;
        } else {
            pitch = format.stride;
            firstRow = pitch < 0 ? int64_t(format.codedHeight - 1) * -pitch : 0;
        }
        // Every row the copy reads must lie inside the buffer; a shorter
        // buffer than the visible area needs is skipped.
        int64_t top = firstRow + int64_t(format.apertureY) * pitch + int64_t(format.apertureX) * 4;
        int64_t bottom = top + int64_t(h - 1) * pitch;
        int64_t lowest = std::min(top, bottom), highest = std::max(top, bottom) + int64_t(w) * 4;
        if (format.apertureX < 0 || format.apertureY < 0 || lowest < 0 || highest > r.sample.size)
            continue;
        for (int32_t y = 0; y < h; ++y)
            copyRow(r.sample.data + top + int64_t(y) * pitch, buffer.data() + int64_t(y) * w * 3,
                    w);

        makeThumbnail(buffer.data(), w, thumbRows, thumbColumns, buffer.data() + frameBytes);
        int64_t offset = rawFile.append(buffer.data(), frameBytes + thumbBytes);
        if (offset < 0) {
            setError(kTempFileFull);
            break;
        }
        FrameEntry entry;
        entry.rawOffset = offset;
        entry.thumbnailOffset = offset + frameBytes;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::move(entry));
        if (expected > 0.0)
            decodeProgress.store(float(std::min(double(frames.size()) / expected, 0.99)));
    }
}
