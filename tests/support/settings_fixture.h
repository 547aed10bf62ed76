// Settings with every stored value inside its range and away from its start
// value, with fixed colours and seed points, so that tests and fuzz targets
// can tell "unchanged" and "carried over" from "reset".
#pragma once

#include "settings_text.h"

inline SettingsValues unusualSettings() {
    SettingsValues v;
    v.prep.bgMode = 3;
    v.prep.autoKey = false;
    v.prep.keyColor = 0x80123456u;
    v.prep.tolerance = 0.3f;
    v.prep.softness = 0.05f;
    v.prep.edge = 7;
    v.prep.despill = 0.25f;
    v.prep.seeds = {4, 9, 17, 2};
    v.stabilize = 0.1f;
    v.prep.trim = true;
    v.prep.margin = 9;
    v.sizeMode = 3;
    v.sizeValue = 4000;
    v.prep.resize.filter = 2;
    v.prep.resize.linear = true;
    v.prep.resize.sharpen = 0.7f;
    v.prep.resize.lines = 0.4f;
    v.prep.resize.lineContrast = 0.33f;
    v.options.colors = 17;
    v.options.alphaMode = 2;
    v.options.alphaThreshold = 3;
    v.options.alphaSnap = 60;
    v.options.alphaPriority = 0.9f;
    v.options.ditherAlpha = true;
    v.options.transparentFirst = false;
    v.options.reserveTransparent = true;
    v.options.quality = 11;
    v.options.detail = 0.123456789f;
    v.options.balance = -0.75f;
    v.options.smooth = 0.2f;
    v.options.minDistance = 0.1f;
    v.options.fixedColors = {{0x11223344u, 7}, {0xFF0000FFu, -1}};
    v.bits = 5;
    v.options.order = 2;
    v.options.dither = 12;
    v.options.ditherStrength = 0.6f;
    v.options.adaptive = false;
    v.options.serpentine = false;
    v.direct = true;
    v.directPreset = 6;
    v.output.format = 3;
    v.output.bitDepth = 4;
    v.output.pad = 200;
    v.output.key = 0x00ABCDEFu;
    v.view = 6;
    v.background = 5;
    v.grid = false;
    return v;
}
