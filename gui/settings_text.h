// The text of the settings file and of preset files: the stored settings as
// one record, the writer and the reader with their conversions and clamps,
// the two preset resets, the built-in presets, preset names and where the
// files live. Nothing here touches the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_writer.h"
#include "options.h"
#include "prep_options.h"

// Every setting either file stores; the defaults are the program's start
// values.
struct SettingsValues {
    vl::PrepOptions prep = startPrep();
    int32_t sizeMode = 0;  // 0 none, 1 target height, 2 target width, 3 percent
    int32_t sizeValue = 128;
    vl::Options options;
    int32_t bits = 0;  // palette bit format row
    bool direct = false;
    int32_t directPreset = 1;  // direct-mode bit format row
    vlio::OutputSettings output;
    float stabilize = 0.5f;
    // Settings file only.
    int32_t view = 0;
    int32_t background = 0;
    bool grid = true;

    // The pre-processing defaults with automatic background removal.
    static vl::PrepOptions startPrep() {
        vl::PrepOptions p;
        p.bgMode = 1;
        return p;
    }
};

// Key to value, the last line of a key winning.
using SettingsMap = std::map<std::string, std::string>;

// The file text, every line ending in CR LF. A preset has the header line,
// the 42 settings and the fixed colours; the settings file the 42 settings
// and the view, background and grid.
std::string settingsText(const SettingsValues& values, bool preset);

// The whole of a small text file of the window's own (settings, preset,
// frame-sequence sidecar). False with `error` empty when it cannot be read
// (missing, among others: the callers decide what that means), false with a
// text when it is longer than vlio::kTextFileLimit or cannot be held.
bool readTextFile(const std::filesystem::path& path, std::string& text, std::string& error);

// Splits the text into key/value pairs: lines split at LF with one trailing
// CR removed; empty lines, lines without "=" and lines starting with ";"
// are skipped; the key is everything before the first "=", untrimmed.
SettingsMap parseSettingsText(const std::string& text);

// The number stored for `key` (strtod of its value: leading white space
// skipped, the longest numeric prefix, 0 when there is none), or `fallback`
// when the key is absent.
double settingNumber(const SettingsMap& map, const std::string& key, double fallback);

// Reads the text into `values`. A preset first resets everything it stores
// (presetReset) and then reads its fixed colours; keys a text lacks keep
// what `values` held (a few keys fall back to a constant instead). Numbers
// that are not numbers (nan) leave the value as if the key were missing;
// int and colour keys read infinities and out-of-range numbers as the lowest
// value of their range (colour 0).
void applySettingsText(const std::string& text, bool preset, SettingsValues& values);

// The reset a preset file starts from: default options (no fixed colours),
// default pre-processing with automatic background removal and the seed
// points kept, zero output settings, no resize, size 128, palette and
// direct rows 0 and 1, no direct mode, stabiliser 0.5. View, background and
// grid are left alone.
void presetReset(SettingsValues& values);

// Fixed colours from "RRGGBBAA@slot;RRGGBBAA;..." (hex fields of at most two
// digits; a piece with fewer than four is skipped; slot -1 when absent,
// clamped to -1..255).
std::vector<vl::FixedColor> parseFixedColors(const std::string& text);

// Built-in preset n = 1..7 (above 7: the common reset only; 0 or less:
// nothing).
void applyBuiltinPreset(int n, SettingsValues& values);

// The preset name as stored: characters that file names cannot hold and
// control bytes become "_", trailing spaces and full stops and then leading
// spaces and full stops are removed, so no name is a hidden file. Empty when
// nothing is left.
std::string sanitizePresetName(const std::string& name);

// Names of the *.ini regular files (extension in any case) in the folder,
// without the extension, in ascending byte order; empty when the folder
// cannot be listed.
std::vector<std::string> listPresetNames(const std::filesystem::path& folder);

// Where the settings file and the preset folder live: the executable's
// folder when it is writable (a portable copy), otherwise
// $XDG_CONFIG_HOME/vellomar or, without it, $HOME/.config/vellomar.
std::filesystem::path settingsFolder(const std::filesystem::path& executableFolder);
