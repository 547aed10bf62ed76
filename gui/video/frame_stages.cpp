// What a pass does to one frame, on a pool thread, many frames at once:
// stage 1 (background removal, crop to the visible pixels into the crop
// file), stage 2 (the crop on the common canvas, resized, with its margin)
// and the colour reduction with the frame's stored result; and the stage-1
// image back at video size for the UI thread. The worker's mutex is held
// only to read and store the frame's entry, never across file or image work.
#include <algorithm>
#include <chrono>

#include "background.h"
#include "bitdepth.h"
#include "preprocess.h"
#include "video_worker.h"

namespace {

// Carries one frame from its raw pixels to a published result, with the frame's entry as the link
// between steps. prepFrame stores a box and a crop file offset, shapeFrame turns these into a
// shaped image tagged with a shape key, and quantizeFrame reduces that image, measures it and
// publishes the outcome. Each step copies what it needs from the entry under the mutex, works
// unlocked, then locks again to store. State can change in between, so keys, generations, offsets
// or pointers are compared before older data is used. Shaped images may move to the shape file and
// are read back on demand.
struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Bounding box of the pixels whose alpha is not 0; empty when there is none.
Box visibleBox(const vl::Image8& image) {
    // The minima start past the far edges and the maxima at -1, so the first visible pixel sets
    // all four. Visible columns 3 to 7 give x = 3 and w = 7 - 3 + 1 = 5.
    int32_t minX = image.width, minY = image.height, maxX = -1, maxY = -1;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint32_t* row = image.pixels.data() + size_t(y) * size_t(image.width);
        for (int32_t x = 0; x < image.width; ++x) {
            if (vl::chanA(row[x]) == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            // Rows are visited top to bottom, so the latest visible row is already the maximum.
            maxY = y;
        }
    }
    if (maxX < 0) return {};
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Packs four bit depths into one word, the first in the lowest byte: 5, 6, 5, 1 becomes
// 0x01050605.
uint32_t bitFormatOf(const uint8_t bits[4]) {
    return uint32_t(bits[0]) | uint32_t(bits[1]) << 8 | uint32_t(bits[2]) << 16 |
           uint32_t(bits[3]) << 24;
}

// The view only points into the vector, which must outlive it and must not be resized while the
// view is in use.
vl::ImageView viewOf(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    vl::ImageView v;
    v.pixels = pixels.data();
    v.width = width;
    v.height = height;
    return v;
}

}  // namespace

// Fills the entry's crop fields only once the pixels are in the crop file, so a failed read,
// removal or append leaves the entry as it was.
bool VideoWorker::prepFrame(int32_t i, const vl::PrepOptions& prep, uint64_t g) {
    vl::Image8 frame;
    if (!readRawFrame(i, frame)) return false;
    if (prep.bgMode != 0) {
        vl::Image8 removed;
        if (!vl::removeBackground(toImageView(frame), prep, removed)) return false;
        frame = std::move(removed);
    }
    const Box box = visibleBox(frame);
    std::vector<uint32_t> crop(size_t(box.w) * size_t(box.h));
    for (int32_t y = 0; y < box.h; ++y) {
        const uint32_t* src = frame.pixels.data() + size_t(box.y + y) * size_t(frame.width) + box.x;
        std::copy(src, src + box.w, crop.data() + size_t(y) * size_t(box.w));
    }
    // A frame with no visible pixel writes nothing and keeps offset 0. Its box is 0 by 0, and the
    // readers of the crop file skip the read when the crop is empty, so this offset is not used.
    int64_t offset = 0;
    if (!crop.empty()) {
        offset = cropFile.append(crop.data(), int64_t(crop.size()) * 4);
        if (offset < 0) {
            setError(kTempFileFull);
            return false;
        }
    }
    // The transparent area the crop cut away is a colour of the frame too.
    uint64_t colors = countColors(crop);
    // One is added only when the crop itself holds no pixel of alpha 0, as otherwise transparency
    // has been counted already. none_of is true for an empty crop, so a wholly transparent frame
    // gets this one too.
    if (crop.size() < frame.pixels.size() &&
        std::none_of(crop.begin(), crop.end(), [](uint32_t c) { return vl::chanA(c) == 0; }))
        ++colors;
    std::lock_guard<std::mutex> lock(mutex);
    FrameEntry& e = frames[size_t(i)];
    e.prepped = true;
    e.prepGeneration = g;
    e.cropOffset = offset;
    e.cropX = box.x;
    e.cropY = box.y;
    e.cropWidth = box.w;
    e.cropHeight = box.h;
    e.prepColors = colors;
    // An image shaped from the earlier crop may still be in the entry. Clearing the key makes
    // remapFrame refuse it until shapeFrame has run again.
    e.shapeKey.clear();
    return true;
}

// Builds the shaped image from the stored crop alone, without going back to the raw frame. The key
// is stored together with the image, so remapFrame can tell which settings it was made with.
bool VideoWorker::shapeFrame(int32_t i, const vl::PrepOptions& prep, const std::string& key) {
    int64_t offset;
    Box box;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const FrameEntry& e = frames[size_t(i)];
        if (!e.prepped) return false;
        offset = e.cropOffset;
        box = {e.cropX, e.cropY, e.cropWidth, e.cropHeight};
    }
    std::vector<uint32_t> crop(size_t(box.w) * size_t(box.h));
    if (!crop.empty() && !cropFile.readAt(offset, crop.data(), int64_t(crop.size()) * 4))
        return false;

    // The crop at its place on the canvas, clipped to it.
    auto canvas = std::make_shared<vl::Image8>();
    canvas->width = canvasWidth;
    canvas->height = canvasHeight;
    canvas->pixels.assign(size_t(canvasWidth) * size_t(canvasHeight), 0);
    // The crop's corner in canvas coordinates, negative when the crop starts left of or above the
    // canvas. With box.x = 10, canvasX = 14 and box.w = 20, dx is -4, x0 is 0 and x1 is at most
    // 16; the source then starts x0 - dx = 4 pixels into each row.
    const int32_t dx = box.x - canvasX, dy = box.y - canvasY;
    const int32_t x0 = std::max(0, dx), x1 = std::min(canvasWidth, dx + box.w);
    // The test x0 < x1 keeps a crop lying wholly beside the canvas from giving a negative copy
    // length.
    for (int32_t y = std::max(0, dy); y < std::min(canvasHeight, dy + box.h) && x0 < x1; ++y) {
        const uint32_t* src = crop.data() + size_t(y - dy) * size_t(box.w) + (x0 - dx);
        std::copy(src, src + (x1 - x0),
                  canvas->pixels.data() + size_t(y) * size_t(canvasWidth) + x0);
    }

    vl::PrepInfo info;
    vl::PrepOptions sizing = prep;
    // Background and trimming are switched off here because prepFrame has removed the background
    // and the canvas already sets the area. Trimming again would cut each frame to its own content
    // and break their common size and position.
    sizing.bgMode = 0;
    sizing.trim = false;
    std::shared_ptr<vl::Image8> shaped = canvas;
    // Without a target size, and with a scale of 100 or not above 0, the canvas itself becomes the
    // shaped image and no resize runs.
    if (sizing.width > 0 || sizing.height > 0 || (sizing.scale > 0 && sizing.scale != 100)) {
        auto resized = std::make_shared<vl::Image8>();
        if (!vl::preprocess(toImageView(*canvas), sizing, *resized, &info)) return false;
        shaped = std::move(resized);
    }
    if (prep.trim) {
        // The margin is added after the resize, so it is in output pixels and does not scale. With
        // m = 4, a 100 by 50 image becomes 108 by 58 with a transparent border.
        int32_t m = std::clamp(prep.margin, 0, 64);
        if (m >= 1) {
            auto framed = std::make_shared<vl::Image8>();
            framed->width = shaped->width + 2 * m;
            framed->height = shaped->height + 2 * m;
            framed->pixels.assign(size_t(framed->width) * size_t(framed->height), 0);
            for (int32_t y = 0; y < shaped->height; ++y)
                std::copy(shaped->pixels.begin() + ptrdiff_t(y) * shaped->width,
                          shaped->pixels.begin() + ptrdiff_t(y + 1) * shaped->width,
                          framed->pixels.begin() + ptrdiff_t(y + m) * framed->width + m);
            shaped = std::move(framed);
            info.marginX = -m;
            info.marginY = -m;
        }
    }
    info.backgroundMode = prep.bgMode;
    info.keyColor = prep.keyColor;
    info.cropX = canvasX;
    info.cropY = canvasY;
    const uint64_t colors = countColors(shaped->pixels);

    std::lock_guard<std::mutex> lock(mutex);
    FrameEntry& e = frames[size_t(i)];
    e.shapedWidth = shaped->width;
    e.shapedHeight = shaped->height;
    e.shaped = std::move(shaped);
    // A copy of the former image in the shape file no longer matches, so its offset is dropped
    // along with it.
    e.shapedOffset = -1;
    e.shapedInfo = info;
    e.shapedColors = colors;
    e.shapeKey = key;
    return true;
}

// Publishing comes last, so a cancelled or failed reduction leaves the frame's earlier result in
// place.
bool VideoWorker::quantizeFrame(int32_t i, uint64_t gen, const VideoJob& job,
                                const std::shared_ptr<vl::Image8>& handed,
                                const std::vector<uint8_t>* previousIndices,
                                const vl::Image8* previousImage) {
    Reduction reduction;
    if (!reduceFrame(i, gen, job, handed, previousIndices, previousImage, reduction)) return false;
    measureFrame(reduction);
    publishFrame(reduction);
    return true;
}

// The work is split by what it depends on: remapFrame needs nothing from another frame, while
// finishFrame may take the previous frame's indices and image.
bool VideoWorker::reduceFrame(int32_t i, uint64_t gen, const VideoJob& job,
                              const std::shared_ptr<vl::Image8>& handed,
                              const std::vector<uint8_t>* previousIndices,
                              const vl::Image8* previousImage, Reduction& out) {
    if (!remapFrame(i, gen, job, handed, out)) return false;
    finishFrame(job, previousIndices, previousImage, out);
    return true;
}

bool VideoWorker::remapFrame(int32_t i, uint64_t gen, const VideoJob& job,
                             const std::shared_ptr<vl::Image8>& handed, Reduction& out) {
    out.start = std::chrono::steady_clock::now();
    out.frame = i;
    out.generation = gen;
    out.stored = std::make_shared<VideoFrameResult>();
    Result& r = out.stored->result;
    std::shared_ptr<vl::Image8> image;
    int32_t shapedWidth, shapedHeight;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (i < 0 || size_t(i) >= frames.size()) return false;
        const FrameEntry& e = frames[size_t(i)];
        // Refuses a frame that has no shaped image in memory or in the file, or whose image was
        // made under another key.
        if ((!e.shaped && e.shapedOffset < 0) || e.shapeKey != shapeKey) return false;  // stale
        image = e.shaped;
        shapedWidth = e.shapedWidth;
        shapedHeight = e.shapedHeight;
        r.prepInfo = e.shapedInfo;
        r.preppedColors = e.shapedColors;
        r.originalColors = e.prepColors;
    }
    // A handed image stands in for the stored one only at the same size. Its colours are counted
    // afresh, since the count in the entry belongs to the stored image.
    if (handed && handed != image && handed->width == shapedWidth &&
        handed->height == shapedHeight) {
        image = handed;
        r.preppedColors = countColors(image->pixels);
    } else if (!image) {
        image = shapedImage(i, true);
        if (!image) return false;
    }
    r.id = gen;
    r.prepped = image;
    r.direct = job.direct;
    const int32_t w = image->width, h = image->height;
    r.rgba.resize(size_t(w) * size_t(h));
    const vl::ImageView view = toImageView(*image);
    auto keepGoing = [&](float) { return !cancelled(gen); };

    // A direct job writes rgba straight away and has no palette or indices, which is why
    // finishFrame returns at once for it.
    if (job.direct) {
        if (!vl::reduceBitDepth(view, bitFormatOf(job.directBits), job.options, r.rgba.data(), 0,
                                keepGoing))
            return false;
        r.outputColors = countColors(r.rgba);
        return true;
    }
    std::shared_ptr<const vl::Palette> shared = palette;
    std::shared_ptr<const vl::RemapContext> context = remapContext;
    if (!shared) return false;
    r.indexed.width = w;
    r.indexed.height = h;
    // The result keeps its own copy of the palette, so its indices stay readable after the worker
    // moves to another palette.
    r.indexed.palette = *shared;
    r.indexed.indices.assign(size_t(w) * size_t(h), 0);
    bool done = context
                    ? vl::remap(view, *context, job.options, r.indexed.indices.data(), 0, keepGoing)
                    : vl::remap(view, *shared, job.options, r.indexed.indices.data(), 0, keepGoing);
    return done;
}

// Flicker suppression must come before the expansion, because it changes indices and rgba is
// derived from them. In the other order the picture and the indices would disagree.
void VideoWorker::finishFrame(const VideoJob& job, const std::vector<uint8_t>* previousIndices,
                              const vl::Image8* previousImage, Reduction& out) {
    Result& r = out.stored->result;
    if (r.direct) return;
    if (previousIndices && previousImage) {
        // Limits the strength to 0 to 1; a NaN fails the comparison and becomes 0. At 0
        // suppression still runs, but keeps an old index only where it fits at least as well as
        // the new one, apart from its separate rule for binary alpha.
        float strength = job.flickerStrength > 0.0f ? std::min(job.flickerStrength, 1.0f) : 0.0f;
        suppressFlicker(*r.prepped, *previousImage, r.indexed.palette, job.options,
                        *previousIndices, r.indexed.indices, strength);
    }
    vl::expandIndices(r.indexed.indices.data(), 0, r.indexed.width, r.indexed.height,
                      r.indexed.palette, r.rgba.data(), 0);
    r.outputColors = r.indexed.palette.colors.size();
}

// Returns the image from memory or reads it back from the shape file, and null when there is
// neither or the read fails. With keep set, the image also goes back into the entry for later
// callers.
std::shared_ptr<vl::Image8> VideoWorker::shapedImage(int32_t i, bool keep) {
    int64_t offset;
    auto image = std::make_shared<vl::Image8>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        const FrameEntry& e = frames[size_t(i)];
        if (e.shaped || e.shapedOffset < 0) return e.shaped;
        offset = e.shapedOffset;
        image->width = e.shapedWidth;
        image->height = e.shapedHeight;
    }
    image->pixels.resize(size_t(image->width) * size_t(image->height));
    if (!shapeFile.readAt(offset, image->pixels.data(), int64_t(image->pixels.size()) * 4))
        return nullptr;
    if (keep) {
        std::lock_guard<std::mutex> lock(mutex);
        FrameEntry& e = frames[size_t(i)];
        // Another thread may have stored an image during the read; returning that one lets both
        // share a single copy. The offset test keeps pixels read from an old place out of an entry
        // that has since changed.
        if (e.shaped) return e.shaped;
        if (e.shapedOffset == offset) e.shaped = image;
    }
    return image;
}

// Frees the entry's hold on the image once a copy is in the shape file. Users that still hold the
// shared pointer keep their pixels.
bool VideoWorker::setShapedAside(int32_t i) {
    std::shared_ptr<vl::Image8> image;
    {
        std::lock_guard<std::mutex> lock(mutex);
        FrameEntry& e = frames[size_t(i)];
        if (!e.shaped) return true;
        // The offset stays set when shapedImage loads an image back, so setting it aside again
        // needs no second write.
        if (e.shapedOffset >= 0) {
            e.shaped.reset();
            return true;
        }
        image = e.shaped;
    }
    const int64_t offset =
        shapeFile.append(image->pixels.data(), int64_t(image->pixels.size()) * 4);
    if (offset < 0) {
        setError(kTempFileFull);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    FrameEntry& e = frames[size_t(i)];
    // If the frame was shaped anew during the write, the copy just written is of the old image, so
    // the entry keeps its new image and offset.
    if (e.shaped == image) {
        e.shapedOffset = offset;
        e.shaped.reset();
    }
    return true;
}

void VideoWorker::measureFrame(Reduction& reduction) {
    Result& r = reduction.stored->result;
    // Compares against the image that was actually reduced, which may be the handed one. rgba must
    // be complete by now, so this follows finishFrame.
    r.metrics = vl::computeMetrics(toImageView(*r.prepped),
                                   viewOf(r.rgba, r.prepped->width, r.prepped->height));
}

void VideoWorker::publishFrame(Reduction& reduction) {
    Result& r = reduction.stored->result;
    r.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - reduction.start).count();
    r.ok = true;
    reduction.stored->generation = reduction.generation;
    reduction.stored->sequence = resultSequence.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    // The pointer is moved out, so the reduction holds no result afterwards. The swap happens
    // under the mutex, after every field has been filled in.
    frames[size_t(reduction.frame)].result = std::move(reduction.stored);
}

// Gives the stage-1 image at video size, or reduced by factor. The output is assigned only at the
// end, so a false return leaves it untouched.
bool VideoWorker::preparedFrame(int32_t i, int32_t factor, vl::Image8& out) {
    uint64_t generation;
    int64_t offset;
    Box box;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (i < 0 || size_t(i) >= frames.size() || !frames[size_t(i)].prepped) return false;
        const FrameEntry& e = frames[size_t(i)];
        generation = e.prepGeneration;
        offset = e.cropOffset;
        box = {e.cropX, e.cropY, e.cropWidth, e.cropHeight};
    }
    std::vector<uint32_t> crop(size_t(box.w) * size_t(box.h));
    if (!crop.empty() && !cropFile.readAt(offset, crop.data(), int64_t(crop.size()) * 4))
        return false;
    {
        // A pass may have rewound the crop file while it was read.
        std::lock_guard<std::mutex> lock(mutex);
        const FrameEntry& e = frames[size_t(i)];
        // A changed generation means the bytes read may belong to another pass, so they are
        // discarded.
        if (!e.prepped || e.prepGeneration != generation) return false;
    }
    const int32_t t = std::max(factor, 1);
    const int32_t w = width.load(), h = height.load();
    vl::Image8 o;
    // Rounds up so that a partial block at the edge gets a pixel: a width of 1921 with factor 2
    // gives 961.
    o.width = (w + t - 1) / t;
    o.height = (h + t - 1) / t;
    o.pixels.assign(size_t(o.width) * size_t(o.height), 0);
    if (t == 1) {
        for (int32_t y = 0; y < box.h; ++y)
            std::copy(crop.begin() + ptrdiff_t(y) * box.w, crop.begin() + ptrdiff_t(y + 1) * box.w,
                      o.pixels.begin() + ptrdiff_t(box.y + y) * o.width + box.x);
    } else if (!crop.empty()) {
        // Alpha-weighted block means over the blocks that meet the crop.
        for (int32_t by = box.y / t; by <= (box.y + box.h + t - 1) / t - 1; ++by) {
            for (int32_t bx = box.x / t; bx <= (box.x + box.w + t - 1) / t - 1; ++bx) {
                int64_t k = 0, sr = 0, sg = 0, sb = 0, sa = 0;
                for (int32_t y = by * t; y < by * t + t; ++y) {
                    for (int32_t x = bx * t; x < bx * t + t; ++x) {
                        if (x >= w || y >= h) continue;
                        // Pixels outside the crop but inside the video count as transparent, while
                        // those past the video's edge do not count at all. Otherwise partial edge
                        // blocks would fade.
                        ++k;
                        if (x < box.x || x >= box.x + box.w || y < box.y || y >= box.y + box.h)
                            continue;
                        uint32_t c = crop[size_t(y - box.y) * size_t(box.w) + size_t(x - box.x)];
                        int64_t a = vl::chanA(c);
                        sr += int64_t(vl::chanR(c)) * a;
                        sg += int64_t(vl::chanG(c)) * a;
                        sb += int64_t(vl::chanB(c)) * a;
                        sa += a;
                    }
                }
                // Colour is divided by the alpha sum and alpha by the pixel count. One opaque red
                // pixel in a block of four keeps red 255 and gets alpha 255 / 4 = 63. A block
                // without alpha stays 0, which also avoids dividing by zero.
                if (sa > 0 && k > 0)
                    o.pixels[size_t(by) * size_t(o.width) + size_t(bx)] = vl::packRgba(
                        uint32_t(sr / sa), uint32_t(sg / sa), uint32_t(sb / sa), uint32_t(sa / k));
            }
        }
    }
    out = std::move(o);
    return true;
}
