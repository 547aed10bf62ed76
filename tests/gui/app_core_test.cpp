// The App's document core without a window: jobs from the settings, opening
// and dropping files, taking results onto the screen and the settle test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app.h"
#include "image_writer.h"
#include "io_fixture.h"
#include "methods.h"
#include "synth.h"

namespace {

// A result with a prepared image of w x h and a palette of `colors`
// entries, index i % colors at pixel i.
Result resultOf(int w, int h, int colors, uint64_t id = 1) {
    Result r;
    r.id = id;
    r.ok = true;
    r.prepped = std::make_shared<vl::Image8>();
    r.prepped->width = w;
    r.prepped->height = h;
    // A flat grey stands in for the prepared image, so tests built on this helper can depend on
    // its size but not on its content.
    r.prepped->pixels.assign(size_t(w) * size_t(h), 0xFF808080u);
    r.indexed.width = w;
    r.indexed.height = h;
    // Entry c is opaque with c * 20 in the low bits, so the entries differ from one another: entry
    // 3 is 0xFF00003C.
    for (int c = 0; c < colors; ++c)
        r.indexed.palette.colors.push_back(0xFF000000u | uint32_t(c * 20));
    for (int i = 0; i < w * h; ++i)
        r.indexed.indices.push_back(uint8_t(i % colors));
    // The colour image is looked up through the same i % colors as the indices, so the two views
    // of the result agree pixel by pixel.
    for (int i = 0; i < w * h; ++i)
        r.rgba.push_back(r.indexed.palette.colors[i % colors]);
    return r;
}

// Polls the worker until it hands over a result, and gives up with false after ten seconds so that
// a lost job fails the test instead of hanging it.
bool takeWithin(Worker& worker, Result& out) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (worker.takeResult(out)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class AppFiles : public iotest::ScratchDir {
protected:
    std::filesystem::path writePhoto(const std::string& name, int w, int h) {
        synth::Rgba p = synth::photo(w, h, 9);
        std::string err;
        std::filesystem::path path = at(name);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a path.
        EXPECT_TRUE(vlio::writeRgbaPng(path, w, h, p.pixels.data(), err)) << err;
        return path;
    }
};

}  // namespace

TEST(AppCore, StartsWithAutomaticBackgroundRemoval) {
    App app(false);
    EXPECT_EQ(app.prep.bgMode, 1);
    EXPECT_FALSE(app.hasResult);
    EXPECT_EQ(app.nextJobId, 1u);
    EXPECT_TRUE(app.fitRequested);
}

TEST(AppCore, MakeJobResolvesSizeAndBitFormats) {
    struct Case {
        int32_t sizeMode, sizeValue;
        int32_t width, height, scale;
    };
    // Mode 0 ignores the value, so 128 and 999 both leave three zeros. Modes 1, 2 and 3 put it
    // into height, width and scale in that order, and the other two fields must stay 0.
    const Case sizes[] = {
        {0, 128, 0, 0, 0}, {1, 128, 0, 128, 0}, {2, 64, 64, 0, 0},
        {3, 50, 0, 0, 50}, {0, 999, 0, 0, 0},
    };
    App app(false);
    for (const Case& c : sizes) {
        app.sizeMode = c.sizeMode;
        app.sizeValue = c.sizeValue;
        Job job = app.makeJob();
        EXPECT_EQ(job.prep.width, c.width) << c.sizeMode;
        EXPECT_EQ(job.prep.height, c.height) << c.sizeMode;
        EXPECT_EQ(job.prep.scale, c.scale) << c.sizeMode;
        // makeJob leaves the id at 0 and does not use up a number; ids counted from 1 appear only
        // once a job is submitted.
        EXPECT_EQ(job.id, 0u);
    }

    struct Bits {
        int32_t directPreset;
        uint8_t expected[4];
    };
    // Different presets may share the same bit widths: 0 and 1 both expect 5, 6, 5, 8, and 7 and 9
    // both expect 2, 2, 2, 8.
    const Bits directs[] = {
        {0, {5, 6, 5, 8}}, {1, {5, 6, 5, 8}}, {4, {4, 4, 4, 4}},
        {7, {2, 2, 2, 8}}, {9, {2, 2, 2, 8}},
    };
    for (const Bits& b : directs) {
        app.directPreset = b.directPreset;
        Job job = app.makeJob();
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(job.directBits[c], b.expected[c]) << b.directPreset;
    }

    // app.bits is a row of the bit depth table, not a number of bits; makeJob must translate it.
    for (int row = 0; row < 8; ++row) {
        app.bits = row;
        EXPECT_EQ(app.makeJob().options.paletteBits, vl::kBitDepthFormats[row].bits);
    }

    // Everything else is copied; the shared images are shared, not copied.
    app.source = std::make_shared<vlio::Image>();
    // Comparing shared pointers compares addresses, so the checks below fail if makeJob clones the
    // image or the palette.
    app.externalPalette = std::make_shared<vl::Palette>();
    app.prep.seeds = {4, 5};
    app.importance = {{1, 2, 3}};
    app.options.colors = 12;
    app.direct = true;
    Job job = app.makeJob();
    EXPECT_EQ(job.source, app.source);
    EXPECT_EQ(job.palette, app.externalPalette);
    EXPECT_EQ(job.prep.seeds, app.prep.seeds);
    EXPECT_EQ(job.prep.bgMode, 1);
    ASSERT_EQ(job.importance.size(), 1u);
    EXPECT_EQ(job.importance[0].radius, 3.0f);
    // The test sets no weight, so 16 is the App's initial setting carried through to the job.
    EXPECT_EQ(job.importanceWeight, 16.0f);
    EXPECT_EQ(job.options.colors, 12);
    EXPECT_TRUE(job.direct);
}

TEST(AppCore, SetResultFitsOnTheFirstAndOnANewSizeOnly) {
    App app(false);
    // A new App already asks for a fit. Without clearing the flag, the first check would pass even
    // if setResult did nothing.
    app.fitRequested = false;
    app.setResult(resultOf(10, 8, 4));
    EXPECT_TRUE(app.fitRequested);  // first result
    EXPECT_TRUE(app.hasResult);

    app.fitRequested = false;
    app.setResult(resultOf(10, 8, 4));
    EXPECT_FALSE(app.fitRequested);  // same size

    app.setResult(resultOf(12, 8, 4));
    EXPECT_TRUE(app.fitRequested);  // new size

    app.fitRequested = false;
    // The size changes from 12 x 8 to 20 x 20 here, which would request a fit in the view used
    // above.
    app.view = 4;
    app.setResult(resultOf(20, 20, 4));
    EXPECT_FALSE(app.fitRequested);  // never in view 4

    app.error = "old";
    app.setResult(resultOf(20, 20, 4, 42));
    EXPECT_TRUE(app.error.empty());
    EXPECT_EQ(app.result.id, 42u);
}

TEST(AppCore, SetResultCountsIndicesAndResetsASelectionPastThePalette) {
    App app(false);
    // Index 5 lies past a palette of 4 entries, so the selection must fall back to -1. The 12
    // pixels cycle through the 4 entries, which gives 3 pixels each.
    app.selectedIndex = 5;
    app.setResult(resultOf(4, 3, 4));
    EXPECT_EQ(app.selectedIndex, -1);
    EXPECT_EQ(app.indexCounts, (std::vector<uint64_t>{3, 3, 3, 3}));

    // Index 2 is the last entry of a palette of 3, the edge case that must survive. The 5 pixels
    // have indices 0, 1, 2, 0, 1, hence the counts 2, 2, 1.
    app.selectedIndex = 2;
    app.setResult(resultOf(5, 1, 3));
    EXPECT_EQ(app.selectedIndex, 2);
    EXPECT_EQ(app.indexCounts, (std::vector<uint64_t>{2, 2, 1}));

    Result direct = resultOf(3, 3, 2);
    // A direct result carries no palette, so the selection kept just above must now be dropped and
    // the counts emptied.
    direct.direct = true;
    direct.indexed = {};
    app.setResult(direct);
    EXPECT_EQ(app.selectedIndex, -1);
    EXPECT_TRUE(app.indexCounts.empty());
}

TEST(AppCore, PendingPaletteEditorOpensOnceWithALargeEnoughPalette) {
    App app(false);
    // Entry 5 needs a palette of at least 6 colours. The result with 4 must leave the request
    // pending, and the one with 8 fulfils it.
    app.cmdEditPalette = 5;
    app.setResult(resultOf(8, 8, 4));
    EXPECT_FALSE(app.editorOpen);
    EXPECT_EQ(app.cmdEditPalette, 5);  // waits

    Result eight = resultOf(8, 8, 8);
    app.setResult(eight);
    EXPECT_TRUE(app.editorOpen);
    EXPECT_TRUE(app.editorFocus);
    EXPECT_EQ(app.editPaletteIndex, 5);
    EXPECT_EQ(app.editFixedIndex, -1);
    EXPECT_EQ(app.editColor, eight.indexed.palette.colors[5]);
    EXPECT_EQ(app.editOriginal, eight.indexed.palette.colors[5]);
    EXPECT_EQ(app.tool, 4);
    EXPECT_EQ(app.eyedropperTarget, -3);
    EXPECT_EQ(app.cmdEditPalette, -1);

    // Closing the editor and resetting the tool makes a second opening visible, since the same
    // result would satisfy the request again if it were still pending.
    app.editorOpen = false;
    app.tool = 0;
    app.setResult(eight);
    EXPECT_FALSE(app.editorOpen);  // once only
    EXPECT_EQ(app.tool, 0);
}

TEST(HighlightPixels, DimsEveryVisiblePixelOfOtherEntries) {
    Result r = resultOf(3, 1, 3);
    r.indexed.palette.colors = {0xFF0A1464u, 0x80FFFFFFu, 0x00000000u};
    r.rgba = r.indexed.palette.colors;
    // c / 5 + 90 per colour channel: 0x64 -> 0x6E, 0x14 -> 0x5E, 0x0A -> 0x5C,
    // 0xFF -> 0x8D; alpha kept; transparent pixels stay.
    EXPECT_EQ(highlightPixels(r, 0), (std::vector<uint32_t>{0xFF0A1464u, 0x808D8D8Du, 0u}));
    EXPECT_EQ(highlightPixels(r, 1), (std::vector<uint32_t>{0xFF5C5E6Eu, 0x80FFFFFFu, 0u}));
    // Index -1 matches no entry, so both visible pixels are dimmed.
    EXPECT_EQ(highlightPixels(r, -1), (std::vector<uint32_t>{0xFF5C5E6Eu, 0x808D8D8Du, 0u}));
}

TEST(AppCore, DropsGoToTheBatchListOnlyWhileItIsOpenAndIdle) {
    App app(false);
    // None of these files exists, so an attempt to open one shows up as an error line, while
    // merely listing them leaves the error empty.
    std::vector<std::filesystem::path> three = {"/nonexistent/a.png", "/nonexistent/b.png",
                                                "/nonexistent/c.png"};
    app.onDrop({});
    EXPECT_TRUE(app.error.empty());

    app.showBatchWindow = true;
    app.onDrop(three);
    EXPECT_EQ(app.batch.files, three);
    EXPECT_TRUE(app.error.empty());

    // With a batch running the list must not grow, even though its window is open; the drop is
    // then treated as a file to open.
    app.batch.running = true;
    app.onDrop(three);
    EXPECT_EQ(app.batch.files.size(), 3u);
    EXPECT_EQ(app.error, "a.png: cannot read file");  // the first file was opened instead
    app.batch.running = false;

    app.showBatchWindow = false;
    // The error from a.png is still set, so it is cleared to make sure the next message comes from
    // this drop.
    app.error.clear();
    app.onDrop({"/nonexistent/b.png"});
    EXPECT_EQ(app.error, "b.png: cannot read file");
}

TEST_F(AppFiles, OpenFileSubmitsAJobAndAFailedOpenKeepsTheDocument) {
    std::filesystem::path path = writePhoto("photo.png", 40, 30);
    App app(false);
    // These values belong to a previous document. Each is set away from its reset state so that
    // the checks after openFile prove it was cleared.
    app.tool = 1;
    app.importance = {{1, 1, 1}};
    app.prep.seeds = {1, 2};
    app.savePath = "/tmp/old.png";
    app.selectedIndex = 3;
    app.dirty = true;
    ASSERT_TRUE(app.openFile(path));
    EXPECT_EQ(app.status, "photo.png を開きました");
    EXPECT_TRUE(app.error.empty());
    EXPECT_EQ(app.inputPath, path);
    EXPECT_TRUE(app.savePath.empty());
    EXPECT_TRUE(app.importance.empty());
    EXPECT_TRUE(app.prep.seeds.empty());
    EXPECT_EQ(app.selectedIndex, -1);
    EXPECT_EQ(app.tool, 0);
    EXPECT_FALSE(app.dirty);
    EXPECT_FALSE(app.hasResult);
    ASSERT_NE(app.source, nullptr);
    ASSERT_NE(app.sourceImage, nullptr);
    EXPECT_EQ(app.sourceImage->width, 40);
    EXPECT_EQ(app.sourceImage->pixels.size(), 40u * 30u);
    EXPECT_TRUE(app.source->rgba8.empty());  // an 8-bit source is held once, as RGBA
    EXPECT_EQ(app.source->width, 40);
    // nextJobId is the number the next job will get, so it runs one ahead of latestJobId.
    EXPECT_EQ(app.nextJobId, 2u);
    EXPECT_EQ(app.worker.latestJobId.load(), 1u);
    EXPECT_FALSE(app.isIdle());

    Result r;
    ASSERT_TRUE(takeWithin(app.worker, r));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id, 1u);
    // No frames run in this test, so the result has to be taken from the worker and put on display
    // by hand.
    app.setResult(r);
    EXPECT_EQ(app.mipSource, r.afterBackground);  // background mode 1: the removed image

    // A failed open changes nothing but the error line.
    auto before = app.source;
    EXPECT_FALSE(app.openFile(at("missing.png")));
    EXPECT_EQ(app.error, "missing.png: cannot read file");
    EXPECT_EQ(app.source, before);
    EXPECT_EQ(app.inputPath, path);
    EXPECT_TRUE(app.hasResult);
}

TEST_F(AppFiles, IdleOnlyOnceTheLatestJobsResultIsShown) {
    std::filesystem::path path = writePhoto("idle.png", 24, 24);
    App app(false);
    app.prep.bgMode = 0;
    ASSERT_TRUE(app.openFile(path));
    Result r;
    ASSERT_TRUE(takeWithin(app.worker, r));
    app.setResult(r);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A result can be taken while the worker still reports busy, so the test waits for that flag
    // to drop before it expects idle.
    while (app.worker.busy.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(app.isIdle());

    app.markDirty();  // no GUI clock here: the time stays 0
    EXPECT_TRUE(app.dirty);
    EXPECT_FALSE(app.isIdle());

    // Submitted but not yet shown: not idle, whether or not the worker has
    // started on it.
    app.options.colors = 4;
    app.requestProcess();
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.worker.latestJobId.load(), 2u);
    EXPECT_FALSE(app.isIdle());
    ASSERT_TRUE(takeWithin(app.worker, r));
    EXPECT_EQ(r.id, 2u);
    // Taking the result from the worker is not enough: the App counts as settled only after
    // setResult has shown job 2.
    EXPECT_FALSE(app.isIdle());
    app.setResult(r);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.worker.busy.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(app.isIdle());
}

TEST_F(AppFiles, TheSourceMipChainIsUploadedOnlyWhenTheOriginalImageChanges) {
    // Counted without a device too: every upload call, done or refused.
    std::filesystem::path path = writePhoto("mips.png", 40, 30);
    App app(false);
    ASSERT_EQ(app.prep.bgMode, 1);  // the removed-background image is the original panel's
    // Checks the id as well, so that each upload count below belongs to the job just submitted and
    // not to an earlier one.
    auto show = [&](uint64_t id) {
        Result r;
        ASSERT_TRUE(takeWithin(app.worker, r));
        ASSERT_EQ(r.id, id);
        ASSERT_TRUE(r.ok) << r.error;
        app.setResult(r);
    };
    // The counters are not tied to this App, so the test measures differences from this starting
    // point.
    const TextureStats start = textureStats();
    auto mips = [&] { return textureStats().mipmappedUploads - start.mipmappedUploads; };
    auto plain = [&] { return textureStats().plainUploads - start.plainUploads; };

    ASSERT_TRUE(app.openFile(path));
    show(1);
    EXPECT_EQ(mips(), 1u);
    // The counts add up over the test, so after the second result the total must be at least twice
    // this value.
    const uint64_t firstPlain = plain();
    EXPECT_GE(firstPlain, 2u);  // the prepared and the reduced image

    // A new colour count reduces again from the same prepared pixels: the
    // result is uploaded, the source's mip chain is not.
    app.options.colors = 4;
    app.requestProcess();
    show(2);
    EXPECT_EQ(mips(), 1u);
    EXPECT_GE(plain(), 2 * firstPlain);

    // A new background tolerance changes the original panel's image.
    app.prep.tolerance = 0.3f;
    app.requestProcess();
    show(3);
    EXPECT_EQ(mips(), 2u);

    // Opening the file again: a new source.
    ASSERT_TRUE(app.openFile(path));
    // The path and pixels are the same as before, yet the chain is uploaded again: a reopened file
    // counts as a new source.
    show(4);
    EXPECT_EQ(mips(), 3u);
}

TEST(AppCore, RequestProcessWithoutASourceSubmitsNothing) {
    App app(false);
    // The request clears the dirty flag even with nothing to process, but it uses no job id and
    // leaves the worker's latest id at 0.
    app.dirty = true;
    app.requestProcess();
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.nextJobId, 1u);
    EXPECT_EQ(app.worker.latestJobId.load(), 0u);
}
