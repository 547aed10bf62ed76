#include "palette.h"

namespace vl {

bool buildPalette(std::unique_ptr<Histogram>&, const Options&, Palette& out, const ProgressFn&) {
    out = Palette{};
    out.colors.assign(1, 0xFF000000u);
    out.shares.assign(1, 0.0f);
    return true;
}

EntryKey entryKey(uint32_t color, int32_t position) {
    EntryKey k;
    auto lab = rgbToOklab(color);
    k.L = lab[0];
    k.a = lab[1];
    k.b = lab[2];
    k.alpha = int32_t(chanA(color));
    k.position = position;
    return k;
}

bool lumaLess(const EntryKey& i, const EntryKey& j) {
    if (i.L != j.L) return i.L < j.L;
    if (i.alpha != j.alpha) return i.alpha < j.alpha;
    return i.position < j.position;
}

bool hueLess(const EntryKey& i, const EntryKey& j) {
    return lumaLess(i, j);
}

}  // namespace vl
