#include "canvas.h"

#include <algorithm>
#include <cmath>

#include "app.h"

const char* const kStageNames[kStageCount] = {"縮小前", "減色前", "減色後", "背景除去後"};
const char* const kViewNames[kViewCount] = {
    "比較（スライダー）",
    "並べて表示",
    "減色結果",
    "減色前（前処理後）",
    "背景除去（原寸）",
    "比較（縮小前 ↔ 減色後）",
    "並べて表示（縮小前・減色前・減色後）",
};
const int32_t kViewMenuOrder[kViewCount] = {0, 5, 1, 6, 2, 3, 4};
const char* const kBackgroundNames[kBackgroundCount] = {"市松", "濃いグレー", "白",
                                                        "黒",   "マゼンタ",   "緑"};
const uint32_t kBackgroundColors[kBackgroundCount] = {
    0, 0xFF483E3Au, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF00FFu, 0xFF00C800u,
};
const float kZoomSteps[kZoomStepCount] = {0.05f, 0.0625f, 0.083f, 0.1f,   0.125f, 0.167f, 0.2f,
                                          0.25f, 0.333f,  0.5f,   0.667f, 1.0f,   1.5f,   2.0f,
                                          3.0f,  4.0f,    5.0f,   6.0f,   8.0f,   10.0f,  12.0f,
                                          16.0f, 20.0f,   24.0f,  32.0f,  48.0f,  64.0f};
const char* const kToolHints[kToolCount] = {
    "",
    "隙間をクリックすると背景として消します",
    "ドラッグで重要領域を塗る",
    "ドラッグで重要領域を消す",
    "クリックで色を取得",
};

float fitZoom(float canvasWidth, float canvasHeight, int32_t totalWidth, int32_t height) {
    if (totalWidth <= 0 || height <= 0) return 1.0f;
    float z = std::min((canvasHeight - 24.0f) / static_cast<float>(height),
                       (canvasWidth - 24.0f) / static_cast<float>(totalWidth));
    if (z >= 1.0f) z = std::floor(z);
    return std::clamp(z, 0.02f, 64.0f);
}

float zoomStep(float zoom, bool up) {
    int32_t i = kZoomStepCount - 1;
    for (int32_t k = 0; k < kZoomStepCount - 1; ++k) {
        if (kZoomSteps[k] >= zoom - 0.0001f) {
            i = k;
            break;
        }
    }
    if (up) {
        if (kZoomSteps[i] <= zoom + 0.0001f && i < kZoomStepCount - 1) ++i;
    } else if (i > 0) {
        --i;
    }
    return kZoomSteps[i];
}

int32_t panelGap(int32_t width, int32_t panels) {
    return panels <= 1 ? 0 : std::max(2, width / 24);
}

std::string groupThousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void App::drawCanvas() {}
