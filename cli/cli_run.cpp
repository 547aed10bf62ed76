/*
 * Carries the parsed settings through a fixed series of stages and turns the outcome into an exit
 * code. runCli fills the settings and hands them to a Run, whose stages return 0 to go on or the
 * exit code that ends the run. They share state through Run's fields: output paths are settled
 * before an input is read, then images, weights and palette are filled in, and the reducing stages
 * consume them. Pixels are passed as views that borrow from a CliInput, so a source may be
 * released only after its last reader is done.
 */
#include "cli_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bitdepth.h"
#include "histogram.h"
#include "image_writer.h"
#include "metrics.h"
#include "pages.h"
#include "palette.h"
#include "palette_file.h"
#include "preprocess.h"
#include "quantize.h"
#include "remap.h"

namespace vl::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fileName(const fs::path& p) {
    return p.filename().string();
}

// The inputs go one at a time, so the metrics of each may use the machine.
int metricThreads() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1
    // thread, and a 64-thread machine into 8.
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
}

// "<path>: <reason>" on standard error.
void reportError(const fs::path& path, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), reason.c_str());
}

// False (with a reason) when the file system cannot tell whether `p` is a
// folder; a missing path is simply not a folder.
bool isFolder(const fs::path& p, bool& folder, std::string& error) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // A missing path can set `ec` as well, so the type is checked too. Without that test, naming
    // an output file that does not exist yet would count as an access error.
    if (ec && st.type() != fs::file_type::not_found) {
        error = "cannot access path (" + ec.message() + ")";
        return false;
    }
    folder = st.type() == fs::file_type::directory;
    return true;
}

bool makeFolder(const fs::path& p, std::string& error) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) {
        error = "cannot create folder (" + ec.message() + ")";
        return false;
    }
    // Checked separately from `ec`, so that success is reported only when the path really is a
    // folder, including one that was there before.
    if (!fs::is_directory(p, ec)) {
        error = "cannot create folder (a file of that name exists)";
        return false;
    }
    return true;
}

// The same file however it is spelt (".", "..", symbolic links).
fs::path fileIdentity(const fs::path& p) {
    std::error_code ec;
    // Made absolute first, so that a relative and an absolute spelling of one path compare equal.
    // weakly_canonical then resolves the part that exists and only normalises the rest, which lets
    // it work for files not written yet: "out/a.png" and "./out/../out/a.png" come out the same.
    // If the file system reports an error, the purely textual form is used.
    fs::path absolute = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// Picks the pixels that later steps work from: the pre-processed image if there is one, else the
// image as read. Take the view after preprocessInput, and do not read pixels through it once
// releaseSource or remapOverPixels has run on the same input.
vl::ImageView sourceView(const CliInput& input) {
    return input.isPrepared ? vl::viewOf(input.prepared) : input.image.view();
}

// Wraps a pixel vector without copying it, so the vector must outlive the view and must not be
// resized meanwhile. It has to hold width x height entries; nothing here checks that.
vl::ImageView pixelView(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    vl::ImageView v;
    v.pixels = pixels.data();
    v.width = width;
    v.height = height;
    v.format = uint8_t(vl::PixelFormat::Rgba8);
    return v;
}

const uint8_t* bytesOf(const std::vector<uint32_t>& pixels) {
    return reinterpret_cast<const uint8_t*>(pixels.data());
}

const char* backgroundName(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "auto";
        case 2:
            return "chroma";
        case 3:
            return "flood";
        default:
            return "?";
    }
}

// Importance of one mask pixel: 1 for black or transparent, 16 for opaque
// white.
float maskWeight(uint32_t c) {
    float r = float(vl::chanR(c)), g = float(vl::chanG(c)), b = float(vl::chanB(c));
    float a = float(vl::chanA(c));
    // The three factors add up to 1, so luma stays within 0..255 and luma x alpha within 0..65025.
    // The result therefore runs from 1 to 16: an opaque grey of 51 gives 51 x 255 / 65025 = 0.2,
    // hence 0.2 x 15 + 1 = 4. Even a black pixel keeps weight 1 and still counts.
    float luma = (0.587f * g + 0.299f * r) + 0.114f * b;
    return luma * a / 65025.0f * 15.0f + 1.0f;
}

// Once reduced, an input's pixels serve only the metrics; without them they
// go before the output is written, whose buffers would otherwise come on top.
void releaseSource(CliInput& input) {
    // Assigning fresh objects gives the memory back, where clearing a vector would keep its
    // capacity. `isPrepared` stays as it was, so sourceView on this input yields no usable pixels
    // from here on.
    input.image = vlio::Image{};
    input.prepared = vl::Image8{};
    input.weights = std::vector<float>{};
}

// The indices can take the place of the pixels they are made from when the
// pixels are the image as read, four bytes each: index row y then lies at
// byte y x width, over pixels of rows up to y / 4 at most.
bool indicesCanReplacePixels(const CliInput& input) {
    // The exact size test also rules out an image whose bytes are missing or padded. With a width
    // of 100, index row 8 takes bytes 800 to 899, which lie in pixel row 2 (bytes 800 to 1199),
    // long since read.
    const vlio::Image& im = input.image;
    return !input.isPrepared && !im.is16 && im.width > 0 && im.height > 0 &&
           im.rgba8.size() == 4 * size_t(im.width) * size_t(im.height);
}

// Remaps the input's pixels with the palette in `r` into indices written over
// the pixels, and moves them into `r`. The remap goes down the rows in order,
// reads each row before it writes that row's indices and never reads a row
// above the current one again, so the pixels it overwrites are behind it;
// without the metrics nothing reads the pixels afterwards. The index image
// thus takes no memory beside the image, and the pixel bytes past it are
// handed back.
void remapOverPixels(CliInput& input, const vl::Options& options, vl::IndexedImage& r) {
    // Needs `r.palette` filled in beforehand and indicesCanReplacePixels to hold for the input. A
    // 2048 x 1024 image has 8388608 pixel bytes, of which the indices keep the first 2097152.
    std::vector<uint8_t>& bytes = input.image.rgba8;
    r.width = input.image.width;
    r.height = input.image.height;
    const size_t n = size_t(r.width) * size_t(r.height);
    vl::remap(input.image.view(), r.palette, options, bytes.data(), r.width, {});
    // Must come before the resize: the length of the tail is worked out from the old size, and
    // shrinking a vector does not give up its capacity by itself.
    vlio::releasePages(bytes.data() + n, bytes.size() - n);
    bytes.resize(n);
    r.indices = std::move(bytes);
}

// Writes with plain stdio calls and names the file in `current`, which is empty while the work
// belongs to no single file, as when a shared palette is built.
void outOfMemory(const fs::path& current) {
    if (current.empty())
        std::fprintf(stderr, "vellomar-cli: out of memory\n");
    else
        reportError(current, "out of memory");
}

// State and stages of one run. The settings are held by reference and must outlive it; what a
// stage has to change, such as the output format, is kept in a copy here.
struct Run {
    explicit Run(const CliSettings& settings) : s(settings), start(Clock::now()) {}

    const CliSettings& s;
    Clock::time_point start;  // taken before the first image is read
    std::vector<CliInput> inputs;
    std::vector<fs::path> prepTargets;  // per input, when --save-prep applies
    bool prepActive = false;
    bool rgbaOutput = false;
    bool folderMode = false;
    vl::Palette palette;  // imposed or shared
    bool paletteInUse = false;
    fs::path current;  // the file being worked on, for an out-of-memory message
    vlio::OutputSettings output;

    // Always returns 1, so a stage can report a failure and end the run in a single return
    // statement.
    int fail(const fs::path& path, const std::string& reason) {
        reportError(path, reason);
        return 1;
    }

    // Output names, --save-prep targets, and the refusal of a run that would
    // write two of its files to the same place.
    int nameOutputs() {
        std::string ext;
        if (s.formatName == "bmp") output.format = 1;
        if (s.formatName == "tga") output.format = 2;
        // A direct bit format writes full-colour pixels whatever the format name says, so "bmp"
        // together with a direct format still gives a ".png" name and a PNG file.
        rgbaOutput = s.formatName == "rgba" || !s.directFormat.empty();
        if (rgbaOutput)
            ext = ".png";
        else if (s.formatName == "bmp")
            ext = ".bmp";
        else if (s.formatName == "tga")
            ext = ".tga";
        else
            ext = ".png";

        std::string error;
        bool outIsFolder = false;
        if (!s.outputPath.empty() && !isFolder(s.outputPath, outIsFolder, error))
            return fail(s.outputPath, error);
        // Several inputs make the output path a folder even if it does not exist yet; run creates
        // it later. A single input with a path that is not an existing folder is written to
        // exactly that path, with neither suffix nor extension added.
        folderMode = s.inputs.size() > 1 || s.outputPath.empty() || outIsFolder;

        bool prepIsFolder = false;
        bool savePrep = prepActive && !s.savePrepPath.empty();
        if (savePrep && !isFolder(s.savePrepPath, prepIsFolder, error))
            return fail(s.savePrepPath, error);

        inputs.resize(s.inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            CliInput& in = inputs[k];
            in.inputPath = s.inputs[k];
            std::string stem = in.inputPath.stem().string();
            if (folderMode) {
                // Without an output path the result goes beside its input: "a/cat.jpg" becomes
                // "a/cat_q.png" with the default suffix and format.
                fs::path folder = s.outputPath.empty() ? in.inputPath.parent_path() : s.outputPath;
                in.outputPath = folder / fs::path(stem + s.suffix + ext);
            } else {
                in.outputPath = s.outputPath;
            }
            // Adds one target per input or none at all, so `prepTargets` is either empty or can be
            // indexed like `inputs`; readInputs relies on this.
            if (savePrep) {
                if (inputs.size() > 1 || prepIsFolder)
                    prepTargets.push_back(s.savePrepPath / fs::path(stem + "_prep.png"));
                else
                    prepTargets.push_back(s.savePrepPath);
            }
        }

        std::map<fs::path, fs::path> written;  // identity -> first spelling
        // emplace does not insert when the identity is already there, so claim returns false for
        // the second file bound for one place. Inputs "x/cat.png" and "y/cat.png" sent to the
        // folder "out" would both become "out/cat_q.png", and the run stops before anything is
        // read or written.
        auto claim = [&](const fs::path& p) { return written.emplace(fileIdentity(p), p).second; };
        const char* reason = "more than one file of this run would be written to this path";
        for (const fs::path& p : prepTargets)
            if (!claim(p)) return fail(p, reason);
        for (const CliInput& in : inputs)
            if (!claim(in.outputPath)) return fail(in.outputPath, reason);
        // The palette file is left out of the check in direct mode, because run returns from
        // direct before a palette would be saved.
        if (s.directFormat.empty() && !s.savePalettePath.empty() && !claim(s.savePalettePath))
            return fail(s.savePalettePath, reason);
        return 0;
    }

    // Loads and pre-processes the inputs in order and writes the pre-processed images as it goes.
    // The first failure ends the run, so later inputs are not touched, while pre-processed files
    // already written stay.
    int readInputs() {
        for (size_t k = 0; k < inputs.size(); ++k) {
            CliInput& in = inputs[k];
            current = in.inputPath;
            std::string error;
            if (!vlio::loadImage(in.inputPath, in.image, error)) return fail(in.inputPath, error);
            if (s.verbose && prepActive) std::printf("%s\n", fileName(in.inputPath).c_str());
            if (!preprocessInput(in, s.prep, s.verbose, error)) return fail(in.inputPath, error);
            if (!prepTargets.empty() && in.isPrepared) {
                const fs::path& target = prepTargets[k];
                // Only several inputs need the folder made: for a single one, the target is either
                // inside a folder known to exist or is the given path itself.
                if (inputs.size() > 1 && !makeFolder(s.savePrepPath, error))
                    return fail(s.savePrepPath, error);
                if (!vlio::writeRgbaPng(target, in.prepared.width, in.prepared.height,
                                        bytesOf(in.prepared.pixels), error))
                    return fail(target, error);
            }
        }
        return 0;
    }

    // Gives every input of matching size one weight per pixel, from a mask shared by all of them.
    // It runs after readInputs because the mask has to match the pre-processed size, not the size
    // of the file.
    int applyMask() {
        current = s.importancePath;
        vlio::Image maskImage;
        std::string error;
        if (!vlio::loadImage(s.importancePath, maskImage, error))
            return fail(s.importancePath, error);
        std::vector<uint32_t> mask = vl::toRgba8(maskImage.view());
        for (CliInput& in : inputs) {
            vl::ImageView src = sourceView(in);
            if (src.width != maskImage.width || src.height != maskImage.height) {
                std::fprintf(stderr, "%s: マスクと画像のサイズが違います\n",
                             in.inputPath.string().c_str());
                // A mismatch is only a warning: the weights stay empty, the input is reduced
                // without a mask, and the exit code does not change.
                continue;
            }
            in.weights.resize(mask.size());
            for (size_t i = 0; i < mask.size(); ++i)
                in.weights[i] = maskWeight(mask[i]);
        }
        return 0;
    }

    // Reduces each input straight to a bit format, with no palette or index image. An unknown
    // format name returns 2, like other option errors, and a failed write returns 1.
    int direct() {
        uint32_t bits = 0;
        if (!parseBitDepthFormat(s.directFormat, bits)) {
            std::fprintf(stderr, "不明な形式: %s\n", s.directFormat.c_str());
            return 2;
        }
        for (CliInput& in : inputs) {
            current = in.inputPath;
            vl::ImageView src = sourceView(in);
            std::vector<uint32_t> out(size_t(src.width) * size_t(src.height), 0xFF000000u);
            vl::reduceBitDepth(src, bits, s.options, out.data(), 0, {});
            // `src` still supplies the width and height below, which the view holds itself, but
            // its pixels are gone after this. They are read again only for the metrics, and in
            // that case they are kept.
            if (!s.metrics) releaseSource(in);
            std::string error;
            if (!vlio::writeRgbaPng(in.outputPath, src.width, src.height, bytesOf(out), error))
                return fail(in.outputPath, error);
            if (s.metrics) {
                vl::Metrics m =
                    vl::computeMetrics(src, pixelView(out, src.width, src.height), metricThreads());
                std::printf("%s: PSNR %.2f dB  ΔE %.3f  ΔE(blur) %.3f\n",
                            fileName(in.inputPath).c_str(), m.psnr, m.meanDeltaE, m.blurDeltaE);
            }
        }
        if (s.verbose) std::printf("time %.3f s\n", secondsSince(start));
        return 0;
    }

    // Sets the palette that all inputs will use, a palette file taking precedence over a shared
    // one. With neither, `paletteInUse` stays false and reduceAll makes a separate palette for
    // each input.
    int choosePalette() {
        if (!s.palettePath.empty()) {
            current = s.palettePath;
            std::string error;
            if (!vlio::loadPalette(s.palettePath, palette, error))
                return fail(s.palettePath, error);
            paletteInUse = true;
        } else if (s.shared) {
            current.clear();
            Clock::time_point t = Clock::now();
            std::unique_ptr<vl::Histogram> h = vl::makeHistogram(s.options);
            // All inputs go into one histogram before the palette is built, each with its own
            // weights if it has any. This is why every input has to be in memory, and the mask
            // applied, by now.
            for (const CliInput& in : inputs)
                vl::addImage(h, sourceView(in), in.weights.empty() ? nullptr : in.weights.data(),
                             0);
            vl::buildPalette(h, s.options, palette, {});
            paletteInUse = true;
            if (s.verbose)
                std::printf("shared palette: %zu colors from %zu images (%.3f s)\n",
                            palette.colors.size(), inputs.size(), secondsSince(t));
        }
        return 0;
    }

    void printPalette(const vl::IndexedImage& r) {
        const std::vector<uint32_t>& colors = r.palette.colors;
        std::vector<uint64_t> counts(colors.size(), 0);
        // Indices outside the palette are skipped, so they cannot write past `counts`. They still
        // belong to the total, and the printed shares then add up to less than 100%.
        for (uint8_t i : r.indices)
            if (i < colors.size()) ++counts[i];
        // Multiplied in 64 bits, since the product of two 32-bit sides can overflow. A colour used
        // by 300 of 1200 pixels prints as 25.00%.
        double pixels = double(int64_t(r.width) * int64_t(r.height));
        for (size_t j = 0; j < colors.size(); ++j) {
            uint32_t c = colors[j];
            std::printf("    %3zu  #%02x%02x%02x a%3d  %6.2f%%%s\n", j, vl::chanR(c), vl::chanG(c),
                        vl::chanB(c), int(vl::chanA(c)), double(counts[j]) * 100.0 / pixels,
                        int64_t(j) == r.palette.transparentIndex ? "  (transparent)" : "");
        }
    }

    // Reduces, writes and reports one input at a time, in one of three ways: in place over the
    // source pixels, onto the given palette with a separate index buffer, or by quantize, which
    // makes palette and indices together. All three leave the size, palette and indices in
    // `in.result`.
    int reduceAll() {
        for (CliInput& in : inputs) {
            current = in.inputPath;
            Clock::time_point t = Clock::now();
            vl::ImageView src = sourceView(in);
            vl::IndexedImage& r = in.result;
            // The metrics compare against the source, so the pixels may be overwritten only
            // without them. Here the palette has to be complete first, because making it reads the
            // same pixels that the remap then destroys.
            if (!s.metrics && indicesCanReplacePixels(in)) {
                if (paletteInUse)
                    r.palette = palette;
                else
                    vl::paletteOf(src, s.options, r.palette, {},
                                  in.weights.empty() ? nullptr : in.weights.data(), 0);
                remapOverPixels(in, s.options, r);
            } else if (paletteInUse) {
                r.width = src.width;
                r.height = src.height;
                r.palette = palette;
                r.indices.assign(size_t(src.width) * size_t(src.height), 0);
                vl::remap(src, r.palette, s.options, r.indices.data(), 0, {});
            } else {
                vl::quantize(src, s.options, r, {},
                             in.weights.empty() ? nullptr : in.weights.data(), 0);
            }
            // Taken before expanding and writing, so the verbose time covers only the reduction.
            double seconds = secondsSince(t);

            // The colour image is only needed for an RGBA file or the metrics.
            std::vector<uint32_t> pixels;
            if (rgbaOutput || s.metrics) {
                pixels.assign(size_t(r.width) * size_t(r.height), 0xFF000000u);
                // Expanding reads one index per pixel, so it is done only when there are exactly
                // that many.
                if (!pixels.empty() && r.indices.size() == pixels.size())
                    vl::expandIndices(r.indices.data(), 0, r.width, r.height, r.palette,
                                      pixels.data(), 0);
            }
            // After this `src` may be read only when metrics are on. The indices are unaffected,
            // even those made in place, as their buffer was moved into the result.
            if (!s.metrics) releaseSource(in);

            std::string error;
            bool ok = rgbaOutput ? vlio::writeRgbaPng(in.outputPath, r.width, r.height,
                                                      bytesOf(pixels), error)
                                 : vlio::writeIndexed(in.outputPath, r, output, error);
            if (!ok) return fail(in.outputPath, error);

            std::printf("%s -> %s  (%dx%d, %zu colors", fileName(in.inputPath).c_str(),
                        fileName(in.outputPath).c_str(), r.width, r.height,
                        r.palette.colors.size());
            if (s.verbose) std::printf(", %.3f s", seconds);
            std::printf(")\n");
            if (s.metrics) {
                vl::Metrics m =
                    vl::computeMetrics(src, pixelView(pixels, r.width, r.height), metricThreads());
                std::printf("    PSNR %.2f dB  ΔE %.3f (max %.2f)  ΔE(blur) %.3f\n", m.psnr,
                            m.meanDeltaE, m.maxDeltaE, m.blurDeltaE);
            }
            if (s.printPalette) printPalette(r);
        }
        return 0;
    }

    // Saves the imposed or shared palette if there is one, else that of the first input only,
    // however many there are. It needs reduceAll to have run and at least one input, which
    // parseArguments ensures by ending the program when there is none.
    int savePalette() {
        current = s.savePalettePath;
        int type = 0;
        // A name whose type is not recognised falls back to type 0 instead of failing.
        if (!vlio::paletteFileType(s.savePalettePath, type)) type = 0;
        const vl::Palette& p = paletteInUse ? palette : inputs.front().result.palette;
        std::string error;
        if (!vlio::writePalette(s.savePalettePath, p, type, error))
            return fail(s.savePalettePath, error);
        return 0;
    }

    int run() {
        prepActive = preprocessingActive(s.prep);
        output = s.output;
        if (int rc = nameOutputs()) return rc;
        if (int rc = readInputs()) return rc;
        std::string error;
        // Made only once all inputs have been read, so an unreadable input does not leave a new
        // output folder behind.
        if (!s.outputPath.empty() && folderMode && !makeFolder(s.outputPath, error))
            return fail(s.outputPath, error);
        if (s.verbose && prepActive) std::printf("preprocess %.3f s\n", secondsSince(start));
        if (!s.importancePath.empty())
            if (int rc = applyMask()) return rc;
        // Direct mode ends here: it prints its own time and uses no palette.
        if (!s.directFormat.empty()) return direct();
        if (int rc = choosePalette()) return rc;
        if (int rc = reduceAll()) return rc;
        if (!s.savePalettePath.empty())
            if (int rc = savePalette()) return rc;
        if (s.verbose) std::printf("total %.3f s\n", secondsSince(start));
        return 0;
    }
};

}  // namespace

// A scale of 0 or 100 means no scaling and does not count. A `cliTrim` of 0 does count, as it asks
// for trimming with no margin left.
bool preprocessingActive(const CliPrepOptions& prep) {
    const vl::PrepOptions& p = prep.prep;
    return p.bgMode != 0 || p.width > 0 || p.height > 0 || (p.scale > 0 && p.scale != 100) ||
           prep.cliTrim >= 0;
}

bool preprocessInput(CliInput& input, const CliPrepOptions& prep, bool verbose,
                     std::string& error) {
    // Works on a copy, because the settings are shared by all inputs. `cliTrim` is split in two:
    // -1 gives no trim, 0 gives trim with margin 0, and 12 gives trim with margin 12.
    vl::PrepOptions options = prep.prep;
    options.trim = prep.cliTrim >= 0;
    options.margin = prep.cliTrim > 0 ? prep.cliTrim : 0;
    if (!preprocessingActive(prep)) return true;
    vl::PrepInfo info;
    if (!vl::preprocess(input.image.view(), options, input.prepared, &info, nullptr)) {
        error = "pre-processing failed (the image it would make is too large)";
        return false;
    }
    // Set only after success, since from here on sourceView returns the prepared image instead of
    // the one read.
    input.isPrepared = true;
    if (verbose && options.bgMode != 0) {
        uint32_t key = info.keyColor;
        std::printf("  background: %s  key #%02x%02x%02x\n", backgroundName(info.backgroundMode),
                    vl::chanR(key), vl::chanG(key), vl::chanB(key));
    }
    return true;
}

int runCli(int argc, const char* const* argv) {
    CliSettings settings;
    try {
        parseArguments(argc, argv, settings);
    } catch (const CliExit& e) {
        std::fflush(stdout);
        return e.code;
    }
    // Declared outside the try block so that the handlers can still read `current`.
    Run run(settings);
    // Stays 1 if an exception cuts the run short, so running out of memory counts as a failed
    // file.
    int code = 1;
    try {
        code = run.run();
    } catch (const std::bad_alloc&) {
        // Both exceptions mean that a buffer could not be had: bad_alloc when the allocation
        // fails, length_error when a vector is asked for more elements than it can ever hold.
        outOfMemory(run.current);
    } catch (const std::length_error&) {
        outOfMemory(run.current);
    }
    std::fflush(stdout);
    return code;
}

}  // namespace vl::cli
