// One still image from its source to a Result: the pre-processing (or its
// cached copy), the importance map, one of the three reduction roads, the
// RGBA preview, metrics and colour counts.
#include "job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "bitdepth.h"
#include "colormap.h"
#include "file_util.h"
#include "histogram.h"
#include "palette.h"
#include "preprocess.h"
#include "remap.h"

namespace {

// The sub-range lo..hi of runJob's progress handed to one core operation;
// without a callback it never cancels.
vl::ProgressFn subRangeProgress(const ProgressFn& progress, float lo, float hi) {
    if (!progress) return {};
    // The callback holds progress by reference, so it must not outlive the runJob call that made
    // it. A core step's own 0..1 is mapped linearly: with lo 0.35 and hi 0.8, p = 0.5 reports
    // 0.575. The caller's answer passes straight back, so false reaches the core step.
    return [&progress, lo, hi](float p) { return progress(lo + (hi - lo) * p); };
}

// The first byte lands in the lowest bits: {1, 2, 3, 4} packs to 0x04030201. Each byte is widened
// before its shift, because a shift by 24 in plain int could run into the sign bit.
uint32_t packBits(const uint8_t bits[4]) {
    return uint32_t(bits[0]) | uint32_t(bits[1]) << 8 | uint32_t(bits[2]) << 16 |
           uint32_t(bits[3]) << 24;
}

// First and last pixel index (inclusive, clamped to 0..size-1) that a span
// centre - r .. centre + r can touch; last < first when it touches none. Done
// in double so that huge or non-finite values never reach an integer cast.
void pixelSpan(double centre, double r, int32_t size, int32_t& first, int32_t& last) {
    double lo = std::floor(centre - r);
    double hi = std::ceil(centre + r);
    // The negated test also catches NaN, for which every comparison is false. The pair 0, -1 makes
    // the caller's inclusive loop run zero times.
    if (!(lo <= hi) || hi < 0.0 || lo > double(size - 1)) {
        first = 0;
        last = -1;
        return;
    }
    first = lo < 0.0 ? 0 : int32_t(lo);
    last = hi > double(size - 1) ? size - 1 : int32_t(hi);
}

}  // namespace

// Pixels outside all circles keep weight 1. Overlapping circles do not add up, since each one
// simply stores the same weight. w and h must be the size of the prepared image, because info
// leads into its coordinates.
std::vector<float> importanceMap(const std::vector<ImportanceCircle>& circles, float weight,
                                 const vl::PrepInfo& info, int32_t w, int32_t h) {
    std::vector<float> map(size_t(w) * size_t(h), 1.0f);
    for (const ImportanceCircle& c : circles) {
        double cx = (double(c.x) - info.cropX) / info.scaleX - info.marginX;
        double cy = (double(c.y) - info.cropY) / info.scaleY - info.marginY;
        // The radius follows the horizontal scale alone, so the shape stays a circle even where
        // scaleX and scaleY differ.
        double r = double(c.radius) / info.scaleX;
        int32_t x0, x1, y0, y1;
        pixelSpan(cx, r, w, x0, x1);
        pixelSpan(cy, r, h, y0, y1);
        for (int32_t py = y0; py <= y1; ++py) {
            // Distances are measured from pixel centres, hence the half. With cx = 2.5, r = 1 and
            // dy = 0 the span is 1..4, but only pixels 1, 2 and 3 pass the test below; pixel 4
            // lies 2 away.
            double dy = py + 0.5 - cy;
            for (int32_t px = x0; px <= x1; ++px) {
                double dx = px + 0.5 - cx;
                if (r * r >= dx * dx + dy * dy) map[size_t(py) * size_t(w) + size_t(px)] = weight;
            }
        }
    }
    return map;
}

namespace {

std::shared_ptr<vl::Image8> rgbaCopy(const vlio::Image& source) {
    auto image = std::make_shared<vl::Image8>();
    image->width = source.width;
    image->height = source.height;
    image->pixels = vl::toRgba8(source.view());
    return image;
}

// True when pre-processing changes no pixel's place: no trim, no resize.
bool keepsGeometry(const vl::PrepOptions& prep) {
    return !prep.trim && prep.width <= 0 && prep.height <= 0 &&
           (prep.scale <= 0 || prep.scale == 100);
}

// What the reduction and its Result hold for a prepared image of p pixels.
double reductionBytes(const Job& job, double p) {
    double bytes = 4.0 * p + 1.0 * p;  // RGBA preview and indices
    if (!job.importance.empty()) bytes += 4.0 * p;
    return bytes;
}

// A background removal whose image is kept apart from the prepared one,
// because a trim or resize follows it.
bool keepsRemovedApart(const vl::PrepOptions& prep) {
    return prep.bgMode != 0 && !keepsGeometry(prep);
}

uint64_t clampedBytes(double bytes) {
    return bytes >= 1.8e19 ? UINT64_MAX : uint64_t(bytes);
}

std::string gigabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}

}  // namespace

uint64_t jobMemoryEstimate(const Job& job) {
    if (!job.source || job.source->width <= 0 || job.source->height <= 0) return 0;
    const double w = job.source->width, h = job.source->height;
    const double n = w * h;
    // The prepared image's pixels: the resize target (a trim only makes it
    // smaller), with the margin on every side.
    double ratio = 1.0;
    if (job.prep.width > 0)
        ratio = job.prep.width / w;
    else if (job.prep.height > 0)
        ratio = job.prep.height / h;
    else if (job.prep.scale > 0 && job.prep.scale != 100)
        ratio = job.prep.scale / 100.0;
    const double margin = job.prep.trim ? 2.0 * std::max(0, job.prep.margin) : 0.0;
    // Beyond the pre-processing's own limit the target is refused before
    // anything is made, so it counts no more than that limit.
    const double p = std::min((w * ratio + margin) * (h * ratio + margin),
                              std::max(double(vl::kMaxPrepPixels), (w + margin) * (h + margin)));

    double bytes = reductionBytes(job, p);
    // Without the caller's 8-bit copy the source is converted once, for the
    // prepared image or for the colour count.
    if (!job.sourceRgba) bytes += 4.0 * n;
    if (prepNeeded(job.prep)) {
        bytes += 4.0 * p;  // the prepared image
        // The background removal's scratch (with its own copy of the source
        // and the removed image), else the plain working copy; the removed
        // image is kept apart only when a trim or resize follows.
        bytes += job.prep.bgMode != 0 ? 19.0 * n : 4.0 * n;
        if (keepsRemovedApart(job.prep)) bytes += 4.0 * n;
        if (ratio != 1.0) bytes += 4.0 * n + 16.0 * p;  // resize input and rows
    }
    return clampedBytes(bytes);
}

bool runJob(const Job& job, Result& out, const ProgressFn& progress, PrepCache* cache) {
    auto start = std::chrono::steady_clock::now();
    out = Result{};
    out.id = job.id;
    out.direct = job.direct;

    if (!job.source || job.source->width <= 0 || job.source->height <= 0) {
        out.error = "画像がありません";
        return false;
    }
    std::string key = prepKey(job.prep);
    const bool cached = cache && cache->source == job.source && cache->key == key && cache->prepped;
    // Refused before anything is allocated: an image that does not fit would
    // have the machine swapping or the allocation fail late, with the whole
    // image held. What the cache already holds is not counted again.
    {
        const uint64_t need =
            cached ? clampedBytes(reductionBytes(
                         job, double(cache->prepped->width) * double(cache->prepped->height)))
                   : jobMemoryEstimate(job);
        const uint64_t room = vlio::memoryRoom();
        if (need > room) {
            out.error = "メモリが足りません（この処理に約 " + gigabytes(need) + " 必要、空きは約 " +
                        gigabytes(room) + "）";
            return false;
        }
    }
    // An 8-bit source may keep its pixels in sourceRgba only.
    const bool fromRgba = job.sourceRgba && !job.source->is16;
    const vl::ImageView sourceView = fromRgba ? toImageView(*job.sourceRgba) : job.source->view();

    std::shared_ptr<vl::Image8> prepped;
    std::shared_ptr<vl::Image8> afterBackground;
    vl::PrepInfo info;
    uint64_t originalColors = 0;
    if (cached) {
        prepped = cache->prepped;
        afterBackground = cache->afterBackground;
        info = cache->prepInfo;
        originalColors = cache->originalColors;
    } else {
        // An entry for other settings or another image is of no more use,
        // and it may hold a whole image: let it go before the new one is made.
        if (cache) *cache = PrepCache{};
        bool needed = prepNeeded(job.prep);
        if (needed) {
            prepped = std::make_shared<vl::Image8>();
            // When nothing after the background removal changes the image,
            // the removed image is the prepared one: one object, no copy.
            const bool keepsRemoved = keepsRemovedApart(job.prep);
            if (keepsRemoved) afterBackground = std::make_shared<vl::Image8>();
            if (!vl::preprocess(sourceView, job.prep, *prepped, &info, afterBackground.get())) {
                out.error = "前処理に失敗しました";
                return false;
            }
            if (job.prep.bgMode != 0 && !keepsRemoved) afterBackground = prepped;
        } else {
            prepped = job.sourceRgba ? job.sourceRgba : rgbaCopy(*job.source);
        }
        // Unmeasured and uncached, nobody reads the count.
        if (job.measure || cache) {
            if (afterBackground)
                originalColors = countColors(afterBackground->pixels);
            else if (needed && job.sourceRgba)
                originalColors = countColors(job.sourceRgba->pixels);
            else if (needed)
                originalColors = countColors(vl::toRgba8(sourceView));
            else
                originalColors = countColors(prepped->pixels);
        }
        if (cache) {
            cache->source = job.source;
            cache->key = key;
            cache->afterBackground = afterBackground;
            cache->prepped = prepped;
            cache->prepInfo = info;
            cache->originalColors = originalColors;
        }
    }

    if (progress && !progress(0.3f)) return false;
    out.prepped = prepped;
    out.afterBackground = afterBackground;
    out.prepInfo = info;
    const int32_t w = prepped->width;
    const int32_t h = prepped->height;
    const size_t pixels = size_t(w) * size_t(h);
    out.rgba.assign(pixels, 0xFF000000u);
    vl::ImageView view = toImageView(*prepped);

    if (job.direct) {
        if (!vl::reduceBitDepth(view, packBits(job.directBits), job.options, out.rgba.data(), 0,
                                subRangeProgress(progress, 0.3f, 1.0f)))
            return false;
    } else {
        out.indexed.width = w;
        out.indexed.height = h;
        out.indexed.indices.assign(pixels, 0);
        if (job.palette) {
            out.indexed.palette = *job.palette;
            if (!vl::remap(view, out.indexed.palette, job.options, out.indexed.indices.data(), 0,
                           subRangeProgress(progress, 0.3f, 1.0f)))
                return false;
        } else {
            std::vector<float> weights;
            if (!job.importance.empty())
                weights = importanceMap(job.importance, job.importanceWeight, info, w, h);
            {
                std::unique_ptr<vl::Histogram> histogram = vl::makeHistogram(job.options);
                vl::addImage(histogram, view, weights.empty() ? nullptr : weights.data(), 0);
                if (!vl::buildPalette(histogram, job.options, out.indexed.palette,
                                      subRangeProgress(progress, 0.35f, 0.8f)))
                    return false;
            }
            if (!vl::remap(view, out.indexed.palette, job.options, out.indexed.indices.data(), 0,
                           subRangeProgress(progress, 0.8f, 1.0f)))
                return false;
        }
        vl::expandIndices(out.indexed.indices.data(), 0, w, h, out.indexed.palette, out.rgba.data(),
                          0);
    }
    if (progress && !progress(1.0f)) return false;

    if (job.measure) {
        vl::ImageView outView;
        outView.pixels = out.rgba.data();
        outView.width = w;
        outView.height = h;
        // The job has the machine to itself while the window waits for it.
        out.metrics = vl::computeMetrics(
            view, outView, std::clamp(int(std::thread::hardware_concurrency()), 1, 8));
        // Without pre-processing the prepared image is the source's
        // conversion, whose count is already known.
        bool sameAsOriginal = !afterBackground && !prepNeeded(job.prep);
        out.preppedColors = sameAsOriginal ? originalColors : countColors(prepped->pixels);
        out.outputColors = job.direct ? countColors(out.rgba) : out.indexed.palette.colors.size();
        out.originalColors = originalColors;
    }
    out.seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count()) /
                  1e9;
    out.ok = true;
    return true;
}

// The cache trusts this text alone to tell options apart, so a new option that changes the
// prepared image must be added here, or a stale image would be reused.
std::string prepKey(const vl::PrepOptions& prep) {
    // Fractions with nine significant digits, enough to tell every two
    // single-precision values apart.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "k%d %d %02x%02x%02x %.9g %.9g %d %.9g %d|t%d %d|s%d %d %d|f%d %d %.9g %.9g %.9g",
                  int(prep.bgMode), int(prep.autoKey), unsigned(vl::chanR(prep.keyColor)),
                  unsigned(vl::chanG(prep.keyColor)), unsigned(vl::chanB(prep.keyColor)),
                  double(prep.tolerance), double(prep.softness), int(prep.edge),
                  double(prep.despill), int(prep.bgLines), int(prep.trim), int(prep.margin),
                  int(prep.width), int(prep.height), int(prep.scale), int(prep.resize.filter),
                  int(prep.resize.linear), double(prep.resize.sharpen), double(prep.resize.lines),
                  double(prep.resize.lineContrast));
    std::string key = buffer;
    // Seeds can be of any number, so they are appended to the string instead of the fixed buffer:
    // 5 and 12 add ",5,12".
    for (int32_t s : prep.seeds) {
        key += ',';
        key += std::to_string(s);
    }
    return key;
}

bool prepNeeded(const vl::PrepOptions& prep) {
    return prep.bgMode != 0 || !keepsGeometry(prep);
}

uint64_t countColors(const std::vector<uint32_t>& pixels) {
    // Opaque colours of a large image go into a bitmap of every 24-bit RGB
    // value (2 MB), which is far quicker than hashing hundreds of thousands
    // of colours; the rest into an open-addressing set whose empty key,
    // 0x00FFFFFF, is transparent and so never stored.
    vl::ColorMap<uint8_t> seen;
    seen.reset(13);  // room for 4096 colours before it grows
    // Small images use the set alone, which saves allocating and clearing the bitmap. All fully
    // transparent pixels fold into key 0 and count as one colour, whatever their RGB.
    if (pixels.size() < (size_t(1) << 16)) {
        for (uint32_t c : pixels)
            seen.findOrInsert(vl::chanA(c) == 0 ? 0u : c);
        return seen.count;
    }
    std::vector<uint64_t> opaque(size_t(1) << 18);
    uint64_t opaqueCount = 0;
    for (uint32_t c : pixels) {
        if (vl::chanA(c) == 255) {
            // The upper 18 bits of the RGB value choose the word and the lower 6 the bit: 0x000041
            // is 65, so word 1, bit 1. The bit must be tested before it is set, or no colour would
            // count as new.
            uint64_t& word = opaque[(c & 0xFFFFFFu) >> 6];
            uint64_t bit = uint64_t(1) << (c & 63u);
            opaqueCount += (word & bit) == 0;
            word |= bit;
        } else {
            seen.findOrInsert(vl::chanA(c) == 0 ? 0u : c);
        }
    }
    // Opaque colours go only to the bitmap and the others only to the set, so the sum counts none
    // twice.
    return opaqueCount + seen.count;
}

std::vector<uint32_t> highlightPixels(const Result& result, int32_t selected) {
    std::vector<uint32_t> out = result.rgba;
    const std::vector<uint8_t>& indices = result.indexed.indices;
    // A direct result gets no indices from runJob, so n is then 0 and the picture comes back
    // unchanged.
    size_t n = std::min(out.size(), indices.size());
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = out[i];
        if (int32_t(indices[i]) == selected || vl::chanA(c) == 0) continue;
        // Squeezes each channel into 90..141 (0 gives 90, 255 gives 51 + 90), a flat grey range
        // against which the selected colour stands out. Alpha is kept.
        out[i] = vl::packRgba(vl::chanR(c) / 5 + 90, vl::chanG(c) / 5 + 90, vl::chanB(c) / 5 + 90,
                              vl::chanA(c));
    }
    return out;
}

std::string failureText() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "メモリが足りません";
    } catch (...) {
        return "処理中にエラーが起きました";
    }
}

// The view only borrows the pixels: the image must outlive it and its vector must not be resized
// meanwhile.
vl::ImageView toImageView(const vl::Image8& image) {
    vl::ImageView v;
    v.pixels = image.pixels.data();
    v.width = image.width;
    v.height = image.height;
    return v;
}
