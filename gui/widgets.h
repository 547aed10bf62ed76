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

// Layout helpers that keep a column's controls inside it at any width.
//
// Continues the line (with `spacing`, or the style's when negative) when an
// item `width` pixels wide still fits left of the content region's right
// edge; otherwise the next item starts a line of its own.
void sameLineIfFits(float width, float spacing = -1.0f);
// The width of a button (or small button) showing `label`.
float buttonWidth(const char* label);
// Narrows the next item when its label, and a "(?)" after it, would not fit
// to its right at the item width in force, so neither is cut by the
// column's edge.
void fitNextItemToLabel(const char* label);
// After a combo labelled `label` showing `value`: the value's full text as a
// tooltip while the combo is hovered and the value does not fit in it.
void comboValueTooltip(const char* label, const char* value);
// Text in `colour` (the disabled colour when none is given), wrapped at the
// content region's right edge.
void textWrapped(const char* text, const float* colour = nullptr);
