// A media library of the tests' own: a scripted list of reads, so that the
// decode's error paths and odd buffer layouts can be driven exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media.h"

// One scripted read. `pixels` holds the sample's bytes (empty: no data).
struct FakeRead {
    MediaRead read;
    std::vector<uint8_t> pixels;
};

struct FakeScript {
    bool startupOk = true;
    MediaOpenResult openResult = MediaOpenResult::Opened;
    // formats[0] before any change; each read with formatChanged moves on to
    // the next one. An empty list: the format cannot be read.
    std::vector<MediaFormat> formats;
    std::optional<int64_t> duration;
    std::vector<FakeRead> reads;  // after the last one: end of stream
    // Runs on the video thread before read k (0-based) is handed out; may
    // block (tests bound the wait) or look at the worker.
    std::function<void(size_t k)> beforeRead;
    // Reads after the list: repeat the last one forever instead of ending.
    bool repeatLast = false;
    bool shutdownCalled = false;
};

inline Media fakeMedia(std::shared_ptr<FakeScript> script) {
    Media m;
    m.startup = [script] { return script->startupOk; };
    m.shutdown = [script] { script->shutdownCalled = true; };
    m.open = [script](const std::filesystem::path&, MediaSource& source) {
        if (script->openResult != MediaOpenResult::Opened) return script->openResult;
        auto formatIndex = std::make_shared<size_t>(0);
        auto next = std::make_shared<size_t>(0);
        source.format = [script, formatIndex](MediaFormat& out) {
            if (*formatIndex >= script->formats.size()) return false;
            out = script->formats[*formatIndex];
            return true;
        };
        source.duration = [script](int64_t& out) {
            if (!script->duration) return false;
            out = *script->duration;
            return true;
        };
        source.read = [script, formatIndex, next]() {
            size_t k = (*next)++;
            if (script->beforeRead) script->beforeRead(k);
            if (k >= script->reads.size()) {
                if (!script->repeatLast || script->reads.empty()) {
                    MediaRead end;
                    end.endOfStream = true;
                    return end;
                }
                k = script->reads.size() - 1;
            }
            FakeRead& f = script->reads[k];
            MediaRead r = f.read;
            if (r.formatChanged) ++*formatIndex;
            if (!f.pixels.empty()) {
                r.sample.data = f.pixels.data();
                r.sample.size = int64_t(f.pixels.size());
            }
            return r;
        };
        return MediaOpenResult::Opened;
    };
    return m;
}

// A plain format: coded = visible = width x height, no stride given.
inline MediaFormat fakeFormat(int32_t width, int32_t height, uint32_t rateNum = 25,
                              uint32_t rateDen = 1) {
    MediaFormat f;
    f.codedWidth = width;
    f.codedHeight = height;
    f.rateNumerator = rateNum;
    f.rateDenominator = rateDen;
    return f;
}

// The colour of pixel (x, y) of fake frame `frame`.
inline void fakeColor(int32_t frame, int32_t x, int32_t y, uint8_t rgb[3]) {
    rgb[0] = uint8_t(x * 7 + frame * 13);
    rgb[1] = uint8_t(y * 11 + x * 3);
    rgb[2] = uint8_t(x * y + frame * 29);
}

// A sample of `frame` in B, G, R, X rows: `codedHeight` rows of `pitch`
// bytes (|pitch| >= 4 x codedWidth), the visible pixel (x, y) at coded
// position (x + ox, y + oy); bottomUp stores the last row first in memory.
inline FakeRead fakeFrame(int32_t frame, int32_t codedWidth, int32_t codedHeight, int32_t pitch,
                          bool rows2D, bool bottomUp = false, int32_t ox = 0, int32_t oy = 0) {
    FakeRead f;
    f.read.hasSample = true;
    f.read.sample.rows2D = rows2D;
    f.pixels.assign(size_t(pitch) * size_t(codedHeight), 0xEE);
    for (int32_t cy = 0; cy < codedHeight; ++cy) {
        int32_t memRow = bottomUp ? codedHeight - 1 - cy : cy;
        uint8_t* row = f.pixels.data() + size_t(memRow) * size_t(pitch);
        for (int32_t cx = 0; cx < codedWidth; ++cx) {
            uint8_t rgb[3];
            fakeColor(frame, cx - ox, cy - oy, rgb);
            row[cx * 4] = rgb[2];
            row[cx * 4 + 1] = rgb[1];
            row[cx * 4 + 2] = rgb[0];
            row[cx * 4 + 3] = 0x5A;
        }
    }
    if (rows2D) {
        f.read.sample.firstRow = bottomUp ? int64_t(codedHeight - 1) * pitch : 0;
        f.read.sample.pitch = bottomUp ? -int64_t(pitch) : pitch;
    }
    return f;
}

// A tight B, G, R, X sample whose pixel (x, y) has the packed colour
// color(x, y) (its alpha is dropped, as a video has none).
inline FakeRead fakePicture(int32_t width, int32_t height,
                            const std::function<uint32_t(int32_t x, int32_t y)>& color) {
    FakeRead f;
    f.read.hasSample = true;
    f.read.sample.rows2D = true;
    f.read.sample.pitch = int64_t(width) * 4;
    f.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t c = color(x, y);
            uint8_t* p = f.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = 0;
        }
    }
    return f;
}
