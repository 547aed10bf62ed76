// The decode: every frame of the clip's first video stream, in the order the
// decoder hands them out, goes as tight 24-bit RGB into rawFile, with one
// 72-pixel-high thumbnail each in the frame table. Runs once, on the video
// thread, before any processing; nothing after it touches the media library.
#include <algorithm>
#include <cmath>

#include "dispatch.h"
#include "video_worker.h"

namespace {

constexpr int32_t kThumbHeight = 72;

// Thumbnail width for a width x height video: its aspect at 72 pixels high,
// clamped to 24..160.
int32_t thumbnailWidth(int32_t width, int32_t height) {
    double w = std::round(double(width) * kThumbHeight / double(height));
    return int32_t(std::clamp(w, 24.0, 160.0));
}

// Box mean over every second pixel of every second row of each cell.
std::shared_ptr<vl::Image8> makeThumbnail(const uint8_t* rgb, int32_t width, int32_t height,
                                          int32_t tw) {
    auto thumb = std::make_shared<vl::Image8>();
    thumb->width = tw;
    thumb->height = kThumbHeight;
    thumb->pixels.resize(size_t(tw) * kThumbHeight);
    for (int32_t ty = 0; ty < kThumbHeight; ++ty) {
        int32_t y0 = int32_t(int64_t(ty) * height / kThumbHeight);
        int32_t y1 = std::max(y0 + 1, int32_t(int64_t(ty + 1) * height / kThumbHeight));
        for (int32_t tx = 0; tx < tw; ++tx) {
            int32_t x0 = int32_t(int64_t(tx) * width / tw);
            int32_t x1 = std::max(x0 + 1, int32_t(int64_t(tx + 1) * width / tw));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t y = y0; y < y1; y += 2) {
                const uint8_t* row = rgb + (int64_t(y) * width) * 3;
                for (int32_t x = x0; x < x1; x += 2) {
                    r += row[x * 3];
                    g += row[x * 3 + 1];
                    b += row[x * 3 + 2];
                    ++n;
                }
            }
            thumb->pixels[size_t(ty) * tw + tx] =
                vl::packRgba(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n), 255);
        }
    }
    return thumb;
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
    const int32_t tw = thumbnailWidth(w, h);
    const int64_t frameBytes = int64_t(w) * h * 3;
    std::vector<uint8_t> buffer(static_cast<size_t>(frameBytes));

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

        int64_t offset = rawFile.append(buffer.data(), frameBytes);
        if (offset < 0) {
            setError("一時ファイルに書き込めません（ディスクの空きを確認してください）");
            break;
        }
        FrameEntry entry;
        entry.rawOffset = offset;
        entry.thumbnail = makeThumbnail(buffer.data(), w, h, tw);
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::move(entry));
        if (expected > 0.0)
            decodeProgress.store(float(std::min(double(frames.size()) / expected, 0.99)));
    }
}
