// Internals shared by remapping and bit-depth reduction: progress reports,
// the wrap of threshold-matrix positions, the error rows of error diffusion
// and the row loop that both diffusions run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "oklab.h"
#include "remap.h"

namespace vl::detail {

// 1/255 (the float 0.003921569): a mask byte times this is its strength.
inline constexpr float kInvByte = 1.0f / 255.0f;
static_assert(kInvByte == 0.003921569f);

// Candidates of one pattern-dither colour, one per threshold slot: a
// threshold t in 0..1 picks candidate min(int(t x 16), 15).
inline constexpr int kPatternLength = 16;

// Reports progress; an empty callback never cancels.
inline bool report(const ProgressFn& progress, float fraction) {
    return !progress || progress(fraction);
}

// v modulo n in 0..n-1, also for negative v.
inline int64_t wrapMod(int64_t v, int64_t n) {
    return ((v % n) + n) % n;
}

// Three rows of (R, G, B, A) error cells, and the spreading of one pixel's
// error over a kernel's taps.

struct ErrorRows {
    // rows[d] receives the taps of dy = d. Each row has width + 4 cells, two
    // guard cells on either side, so taps at dx = -2..2 need no bounds test.
    std::vector<v4f> storage;
    v4f* rows[3];
    size_t cells;
    bool aheadFirst;  // the first tap is (1, 0): kept in a register too
    // The error sent one step ahead, also kept in a register so that the
    // next pixel need not wait for the store.
    v4f carry = {0.0f, 0.0f, 0.0f, 0.0f};
    bool haveCarry = false;

    ErrorRows(int width, const std::vector<KernelTap>& taps)
        : storage(3 * (size_t(width) + 4), v4f{0.0f, 0.0f, 0.0f, 0.0f}),
          cells(size_t(width) + 4),
          aheadFirst(!taps.empty() && taps[0].dx == 1 && taps[0].dy == 0) {
        rows[0] = storage.data();
        rows[1] = storage.data() + cells;
        rows[2] = storage.data() + 2 * cells;
    }

    // Error that has reached column x of the current row.
    v4f at(int x) const { return haveCarry ? carry : rows[0][x + 2]; }

    // Starts a row: nothing carried yet.
    void startRow() { haveCarry = false; }
    // A pixel that passes no error on (a cut pixel) breaks the carry.
    void skip() { haveCarry = false; }

    // Spreads err from column x over the taps, mirrored when step is -1.
    void spread(const std::vector<KernelTap>& taps, int x, int step, v4f err) {
        size_t t = 0;
        if (aheadFirst) {
            v4f& ahead = rows[0][x + step + 2];
            carry = ahead + err * taps[0].weight;
            ahead = carry;
            haveCarry = true;
            t = 1;
        }
        for (; t < taps.size(); ++t)
            rows[taps[t].dy][x + step * taps[t].dx + 2] += err * taps[t].weight;
    }

    // Moves to the next row: the finished row is cleared and becomes the last.
    void nextRow() {
        v4f* done = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = done;
        std::fill(done, done + cells, v4f{0.0f, 0.0f, 0.0f, 0.0f});
    }
};

// The row loop of error diffusion that remapping and bit-depth reduction
// share: rows read in linear light with the alpha rule, every other row
// right to left when serpentine, progress before every 16th row and 1.0 at
// the end (its answer is the result; false at once on a cancel). Per row,
// startRow(y) runs first; then per pixel in travel order cut(x) for one that
// the alpha rule made transparent (it passes no error on), otherwise
// pixel(x, px, f, error) with its straight linear colour and alpha, its
// strength f (the strength times its mask byte / 255 when there is a mask)
// and the error that has reached it, returning the error it sends on.
// maskRow(y) gives row y's mask bytes, or null for none; it is asked for the
// rows in order.
template <typename MaskRow, typename StartRow, typename Cut, typename Pixel>
__attribute__((always_inline)) inline bool diffuseRows(const ImageView& image,
                                                       const AlphaSettings& alpha, bool serpentine,
                                                       const std::vector<KernelTap>& taps,
                                                       MaskRow maskRow, float strength,
                                                       const ProgressFn& progress,
                                                       StartRow startRow, Cut cut, Pixel pixel) {
    const int w = image.width, h = image.height;
    ErrorRows rows(w, taps);
    std::vector<float> line(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        if (y % 16 == 0 && !report(progress, float(y) / float(h))) return false;
        readRowLinear(image, y, alpha, line.data());
        const bool reversed = serpentine && (y & 1);
        const int step = reversed ? -1 : 1;
        const uint8_t* m = maskRow(y);
        startRow(y);
        rows.startRow();
        for (int i = 0; i < w; ++i) {
            const int x = reversed ? w - 1 - i : i;
            v4f px;
            std::memcpy(&px, &line[size_t(x) * 4], sizeof px);
            if (!(px[3] > 0.0f)) {
                cut(x);
                rows.skip();
                continue;
            }
            const float f = m ? strength * (float(m[x]) * kInvByte) : strength;
            rows.spread(taps, x, step, pixel(x, px, f, rows.at(x)));
        }
        rows.nextRow();
    }
    return report(progress, 1.0f);
}

}  // namespace vl::detail
