// The UI font: a Japanese Gothic face from the system's font folders, with
// every glyph the program's texts use baked into Dear ImGui's atlas (1.86
// rasterises its atlas once, ahead of drawing).
#include <imgui.h>
#include <stb/stb_truetype.h>

#include <fstream>
#include <iterator>

#include "shell.h"

const FontCandidate kFontCandidates[3] = {
    {"/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", 0},         // IPA P Gothic
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},     // face 0: Noto Sans CJK JP
    {"/usr/share/fonts/truetype/vlgothic/VL-PGothic-Regular.ttf", 0},  // VL P Gothic
};

// Add a character here when a text of the program uses one that Dear ImGui's
// Japanese set lacks (the glyph test names the character and its file).
const char* const kExtraGlyphs =
    "—…"   // dash, ellipsis
    "←→↔"  // arrows
    "■▶"   // stop and play marks
    "Δα";  // ΔE, alpha

const std::vector<uint16_t>& japaneseGlyphRanges() {
    static const std::vector<uint16_t> ranges = [] {
        ImFontAtlas atlas;
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(atlas.GetGlyphRangesJapanese());
        builder.AddText(kExtraGlyphs);
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return std::vector<uint16_t>(built.begin(), built.end());
    }();
    return ranges;
}

namespace {

// The whole file when it exists and holds a font face stb_truetype can open.
bool readFontFile(const FontCandidate& candidate, std::vector<unsigned char>& data) {
    std::ifstream in(candidate.path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data.empty()) return false;
    int offset = stbtt_GetFontOffsetForIndex(data.data(), candidate.faceIndex);
    stbtt_fontinfo info;
    return offset >= 0 && stbtt_InitFont(&info, data.data(), offset) != 0;
}

}  // namespace

bool loadJapaneseFont(float pixelSize) {
    ImGuiIO& io = ImGui::GetIO();
    for (const FontCandidate& candidate : kFontCandidates) {
        std::vector<unsigned char> data;
        if (!readFontFile(candidate, data)) continue;
        // The atlas takes ownership of a buffer from its own allocator.
        void* owned = IM_ALLOC(data.size());
        std::copy(data.begin(), data.end(), static_cast<unsigned char*>(owned));
        ImFontConfig config;
        config.FontNo = candidate.faceIndex;
        if (io.Fonts->AddFontFromMemoryTTF(owned, int(data.size()), pixelSize, &config,
                                           japaneseGlyphRanges().data()))
            return true;
    }
    return false;
}
