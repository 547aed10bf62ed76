// Small widgets and helpers the panels share.
#pragma once

#include <cstdint>
#include <string>

// "(?)" on the same line; its tooltip holds `text`, wrapped at 28 font sizes.
void helpMarker(const char* text);
// "#RRGGBB", or "#RRGGBBAA" with alpha.
std::string colorCode(uint32_t color, bool withAlpha);
// An integer percent slider over value / maximum; true when it changed. A
// typed value is clamped to low..high like a dragged one.
bool sliderPercent(const char* label, float& value, float maximum, int low, int high);
// Four channels 0..1 to a packed colour, rounded half away from zero.
uint32_t packColor(float r, float g, float b, float a);
