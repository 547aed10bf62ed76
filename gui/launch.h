// The windowed program's command line and the unattended screenshot mode's
// settle rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct LaunchOptions {
    std::filesystem::path shotPath;      // "--shot"; non-empty = screenshot mode
    std::filesystem::path inputPath;     // the last argument that is no option
    std::filesystem::path exportFolder;  // "--export"
    std::string savePresetName;          // "--save-preset"
    std::string loadPresetName;          // "--load-preset"
    std::string onList;                  // "--on", appended
    int32_t shotWidth = 1600;            // "--size"
    int32_t shotHeight = 1000;
    int32_t view = -1;
    int32_t preset = 0;
    bool pick = false;
    int32_t editPalette = -1;
    int32_t step = 0;
    int32_t minDistance = -1;  // hundredths
    int32_t colors = 0;
    int32_t stabilize = -1;  // hundredths
    int32_t frame = -1;      // 1-based
    int32_t mouseX = -1;
    int32_t mouseY = -1;
};

// Parses the arguments after the program name.
LaunchOptions parseLaunchOptions(const std::vector<std::string>& args);

class App;
// Applies the options to a freshly built App in the fixed order.
void applyLaunchOptions(App& app, const LaunchOptions& options);
