// The run of vellomar-cli: every input is read and pre-processed first, then
// reduced (directly to a bit format, or onto an imposed, shared or own
// palette), written and reported.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli_options.h"
#include "color.h"
#include "image_reader.h"

namespace vl::cli {

// One input of the run, in command-line order. All inputs stay in memory
// until the run ends.
struct CliInput {
    std::filesystem::path inputPath;   // as given on the command line
    std::filesystem::path outputPath;  // where its result is written
    vlio::Image image;                 // as read
    vl::Image8 prepared;               // the pre-processed image, when isPrepared
    bool isPrepared = false;           // prepared is the source of every later step
    std::vector<float> weights;        // importance per source pixel; empty = none
    vl::IndexedImage result;           // reduced image and palette (not in direct mode)
};

// True when any option asks for pre-processing.
bool preprocessingActive(const CliPrepOptions& prep);

// Pre-processes `input.image` into `input.prepared` when pre-processing is
// active (otherwise does nothing and returns true). Prints the background
// line when verbose. Returns false with a reason in `error` when the
// pre-processing refused the image.
bool preprocessInput(CliInput& input, const CliPrepOptions& prep, bool verbose, std::string& error);

// The whole program: option loop and run over UTF-8 arguments. Returns the
// exit code: 0 success, help or version; 1 no input or a failed file; 2 an
// option error.
int runCli(int argc, const char* const* argv);

}  // namespace vl::cli
