// Command line of vellomar-cli: the run settings the options fill, the option
// loop, and the parsers for numbers, colours, bit formats and dither names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image_writer.h"
#include "options.h"
#include "prep_options.h"

namespace vl::cli {

inline constexpr const char* kVersion = "1.2.0";

// Pre-processing settings as the command line gives them. `prep.trim` and
// `prep.margin` are never set by an option: the run derives them from
// `cliTrim`.
struct CliPrepOptions {
    vl::PrepOptions prep;
    int32_t cliTrim = -1;  // -1 = no trimming; >= 0 = trim and keep this margin
};

// Everything the option loop fills. Empty paths and an empty direct format
// mean "not given".
struct CliSettings {
    vl::Options options;
    CliPrepOptions prep;
    vlio::OutputSettings output;
    std::string formatName = "png";
    std::string suffix = "_q";
    std::string directFormat;
    std::filesystem::path outputPath;
    std::filesystem::path palettePath;
    std::filesystem::path savePalettePath;
    std::filesystem::path importancePath;
    std::filesystem::path savePrepPath;
    bool shared = false;
    bool metrics = false;
    bool printPalette = false;
    bool verbose = false;
    std::vector<std::filesystem::path> inputs;
};

// Thrown to end the program with `code` once its message has been written;
// runCli turns it into the exit code.
struct CliExit {
    int code;
};

// The usage text that follows "Vellomar CLI <version> - " (60 LF-ended lines).
const char* usageText();

// Decimal integer like atoi (leading blanks, optional sign, digits up to the
// first other character; no digit gives 0), saturated to the int32 range.
int32_t parseIntSaturating(const char* text);

// Takes argv[i + 1] as the value of `option` and advances i. Writes
// "<option> には値が必要です" and throws CliExit{2} when there is none.
const char* needValue(int& i, int argc, const char* const* argv, const char* option);
// needValue read as an integer with parseIntSaturating.
int32_t needInt(int& i, int argc, const char* const* argv, const char* option);

// "#rrggbb", "rrggbbaa" and the like, optionally followed by "@slot". `slot`
// may be null; when given it becomes -1, or the number after the first '@'.
// False when the colour part is not 6 or 8 characters long.
bool parseColor(const std::string& text, uint32_t& rgba, int32_t* slot);

// A bit-format key ("rgb565" ...), "bgr555", or "R,G,B[,A]" with each count
// clamped to 1..8 and alpha 8 when absent. `bits` gets the packed counts,
// red in the low byte. False for anything else.
bool parseBitDepthFormat(const std::string& text, uint32_t& bits);

// A dither method key, or "floyd" for Floyd-Steinberg. False otherwise.
bool parseDitherName(const std::string& text, uint8_t& code);

// Runs the option loop over argv[1..argc-1] into `settings`. Help and version
// print to standard output and throw CliExit{0}; option errors print to
// standard error and throw CliExit{2}; no input prints the usage and throws
// CliExit{1}.
void parseArguments(int argc, const char* const* argv, CliSettings& settings);

}  // namespace vl::cli
