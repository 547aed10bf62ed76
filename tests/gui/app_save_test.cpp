// The App's saving, palette export and import and the batch window's run,
// headless: a Dear ImGui context without backends, real files in a scratch
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "batch.h"
#include "dialogs.h"
#include "image_reader.h"
#include "image_writer.h"
#include "images.h"
#include "imgui_harness.h"
#include "io_fixture.h"
#include "palette_file.h"
#include "video_worker.h"

namespace fs = std::filesystem;

namespace {

vl::Image8 picture() {
    vl::Image8 img = fixture::filled(12, 6, synth::pack(20, 30, 40));
    fixture::fillRect(img, 0, 0, 4, 6, synth::pack(200, 10, 10));
    fixture::fillRect(img, 4, 0, 8, 3, synth::pack(10, 200, 10));
    return img;
}

std::shared_ptr<const vlio::Image> imageOf(const vl::Image8& img) {
    auto image = std::make_shared<vlio::Image>();
    image->width = img.width;
    image->height = img.height;
    image->format = "PNG";
    const auto* bytes = reinterpret_cast<const uint8_t*>(img.pixels.data());
    image->rgba8.assign(bytes, bytes + img.pixels.size() * 4);
    return image;
}

void writePng(const fs::path& p, const vl::Image8& img) {
    std::string error;
    ASSERT_TRUE(vlio::writeRgbaPng(p, img.width, img.height, img.pixels.data(), error)) << error;
}

// A real result of the small picture, as the worker would have delivered it.
Result resultOf(bool direct) {
    Job job;
    job.source = imageOf(picture());
    job.direct = direct;
    Result r;
    EXPECT_TRUE(runJob(job, r, {}, nullptr));
    return r;
}

class AppSave : public iotest::ScratchDir {
protected:
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        discardDialogs();
        setDialogStartFolder(dir);
    }
    void TearDown() override {
        discardDialogs();
        iotest::ScratchDir::TearDown();
    }
    void show(bool direct) {
        app.inputPath = at("cat.png");
        app.result = resultOf(direct);
        app.hasResult = true;
    }
    ImGuiHarness harness;
    App app{false};
};

// First bytes of a file: "\x89PNG", "BM", ...
std::string head(const fs::path& p, size_t n) {
    const iotest::Bytes b = iotest::slurp(p);
    return std::string(b.begin(), b.begin() + std::ptrdiff_t(std::min(n, b.size())));
}

}  // namespace

TEST_F(AppSave, RememberedPathIsWrittenSilentlyInTheCurrentFormat) {
    app.saveResult(false);  // nothing shown: nothing happens
    EXPECT_TRUE(app.status.empty());

    show(false);
    app.savePath = at("kept.png");
    app.output.format = 1;  // changed after the save: the extension no longer matches
    app.error = "old";
    app.saveResult(false);
    EXPECT_EQ(head(at("kept.png"), 2), "BM");
    EXPECT_EQ(app.status, "kept.png に保存しました");
    EXPECT_TRUE(app.error.empty());
    EXPECT_FALSE(dialogActive());

    app.savePath = at("missing") / "x.png";
    app.saveResult(false);
    EXPECT_EQ(app.error, "保存に失敗: cannot write file");
    EXPECT_EQ(app.status, "kept.png に保存しました");
}

TEST_F(AppSave, StartBatchRunsOnCopies) {
    writePng(at("a.png"), picture());
    app.batch.files = {at("a.png"), at("b.png")};
    std::strcpy(app.batch.suffix, "_x");
    app.output.format = 2;
    app.startBatch();
    // Edits after the start do not reach the running batch.
    std::strcpy(app.batch.suffix, "_y");
    app.batch.files.clear();
    app.output.format = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.batch.running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(app.batch.running);
    EXPECT_EQ(app.batch.done.load(), 2);
    EXPECT_EQ(app.batch.total.load(), 2);
    EXPECT_TRUE(fs::exists(at("a_x.tga")));
    {
        std::lock_guard<std::mutex> lock(app.batch.logMutex);
        ASSERT_EQ(app.batch.log.size(), 3u);
        EXPECT_EQ(app.batch.log[0], "b.png: cannot read file");
        EXPECT_EQ(app.batch.log[1], "a.png → a_x.tga");
        EXPECT_EQ(app.batch.log[2], "完了");
    }

    // A batch marked running is never started twice; its log stays.
    app.batch.running = true;
    app.batch.files = {at("a.png")};
    app.startBatch();
    {
        std::lock_guard<std::mutex> lock(app.batch.logMutex);
        EXPECT_EQ(app.batch.log.size(), 3u);
    }
    EXPECT_EQ(app.batch.total.load(), 2);
    app.batch.running = false;
}

TEST_F(AppSave, DropsGoToAnOpenIdleBatchWindowElseTheFirstIsOpened) {
    writePng(at("a.png"), picture());
    const std::vector<fs::path> three = {at("a.png"), at("b.png"), at("c.png")};
    app.showBatchWindow = true;
    app.onDrop(three);
    EXPECT_EQ(app.batch.files, three);
    EXPECT_TRUE(app.inputPath.empty());

    app.batch.running = true;  // a batch runs: the drop opens its first file
    app.onDrop(three);
    EXPECT_EQ(app.batch.files.size(), 3u);
    EXPECT_EQ(app.inputPath, at("a.png"));
    app.batch.running = false;

    app.showBatchWindow = false;
    app.inputPath.clear();
    app.onDrop(three);
    EXPECT_EQ(app.batch.files.size(), 3u);
    EXPECT_EQ(app.inputPath, at("a.png"));
}

TEST_F(AppSave, SaveDialogNamesAndPreselectsByFormat) {
    struct Case {
        bool direct;
        int format;
        const char* name;
        int row;  // 1-based
        const char* extension;
    };
    const Case cases[] = {
        {false, 0, "cat_q.png", 1, "png"}, {false, 1, "cat_q.bmp", 2, "bmp"},
        {false, 2, "cat_q.tga", 3, "tga"}, {false, 3, "cat_q.png", 4, "png"},
        {true, 1, "cat_q.png", 4, "bmp"},  {true, 0, "cat_q.png", 4, "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.direct ? " direct" : ""));
        show(c.direct);
        app.output.format = c.format;
        app.saveResult(false);  // nothing remembered yet: asks
        FileDialogState* d = activeFileDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, FileDialogKind::Save);
        ASSERT_EQ(d->filters.size(), 4u);
        EXPECT_EQ(d->filters[3].label, "PNG 32bit RGBA (*.png)");
        EXPECT_EQ(d->name, c.name);
        EXPECT_EQ(d->filterRow + 1, c.row);
        EXPECT_EQ(d->defaultExtension, c.extension);
        // Cancelled: nothing is written or remembered, the format stays.
        ASSERT_TRUE(cancelDialog());
        EXPECT_FALSE(dialogActive());
        EXPECT_TRUE(app.savePath.empty());
        EXPECT_EQ(app.output.format, c.format);
        EXPECT_TRUE(app.status.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir));

    // A frame of a video: its number, from 1.
    app.inputPath = at("clip.mp4");
    app.video = std::make_unique<VideoWorker>(at("clip.mp4"));
    app.shownFrame = 0;
    app.output.format = 0;
    app.saveResult(true);
    ASSERT_NE(activeFileDialog(), nullptr);
    EXPECT_EQ(activeFileDialog()->name, "clip_frame1_q.png");
    cancelDialog();
    app.shownFrame = 41;
    app.saveResult(true);
    ASSERT_NE(activeFileDialog(), nullptr);
    EXPECT_EQ(activeFileDialog()->name, "clip_frame42_q.png");
    cancelDialog();
    app.closeVideo();
}

TEST_F(AppSave, ChosenRowSetsTheFormatAndTheFolderAndNameAreTheUsers) {
    fs::create_directories(at("out"));
    show(false);
    app.saveResult(true);
    FileDialogState* d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    dialogOpenFolder(*d, at("out"));
    dialogSetFilter(*d, 3);  // "PNG 32bit RGBA"
    d->name = "pic";         // the row gives the extension
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_FALSE(dialogActive());
    const fs::path target = at("out") / "pic.png";
    EXPECT_EQ(app.output.format, 3);
    EXPECT_EQ(app.savePath, target);
    EXPECT_EQ(app.status, "pic.png に保存しました");
    // The RGBA pixels, exactly as the RGBA writer stores them.
    std::string error;
    const vl::Image8& p = *app.result.prepped;
    ASSERT_TRUE(
        vlio::writeRgbaPng(at("ref.png"), p.width, p.height, app.result.rgba.data(), error));
    EXPECT_EQ(iotest::slurp(target), iotest::slurp(at("ref.png")));

    // Save as again onto the same file, now as a BMP: the overwrite question
    // is the dialog's, then the row decides the writer.
    app.saveResult(true);
    d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->folder, at("out"));  // the dialog starts where the last file went
    EXPECT_EQ(d->filterRow, 3);
    dialogSetFilter(*d, 1);
    d->name = "pic.png";
    ASSERT_TRUE(acceptFileDialog());  // asks about the existing file
    ASSERT_TRUE(acceptFileDialog());  // OK
    EXPECT_EQ(app.output.format, 1);
    EXPECT_EQ(head(target, 2), "BM");

    // A direct result is an RGBA PNG whatever row and name are chosen, and
    // the format stays.
    show(true);
    app.saveResult(true);
    d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    dialogSetFilter(*d, 0);  // "PNG インデックス"
    d->name = "direct.bmp";
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_EQ(app.output.format, 1);
    EXPECT_EQ(head(at("out") / "direct.bmp", 4), "\x89PNG");
    EXPECT_EQ(app.status, "direct.bmp に保存しました");

    // The remembered path now answers Ctrl+S without a dialog.
    app.saveResult(false);
    EXPECT_FALSE(dialogActive());
}

TEST_F(AppSave, SavePreppedWritesThePreparedPixels) {
    show(false);
    app.savePath = at("kept.png");
    app.savePrepped();
    FileDialogState* d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->filters.size(), 1u);
    EXPECT_EQ(d->filters[0].label, "PNG (*.png)");
    EXPECT_EQ(d->name, "cat_prep.png");
    EXPECT_EQ(d->defaultExtension, "png");
    ASSERT_TRUE(acceptFileDialog());
    EXPECT_EQ(app.status, "保存しました");
    EXPECT_EQ(app.savePath, at("kept.png"));  // untouched
    vlio::Image back;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("cat_prep.png"), back, error)) << error;
    const vl::Image8 src = picture();
    ASSERT_EQ(back.rgba8.size(), src.pixels.size() * 4);
    EXPECT_EQ(std::memcmp(back.rgba8.data(), src.pixels.data(), back.rgba8.size()), 0);
}

TEST_F(AppSave, ExportPaletteTheExtensionWinsOverTheRow) {
    show(true);
    app.exportPalette();  // a direct result has no palette
    EXPECT_FALSE(dialogActive());

    show(false);
    const size_t colours = app.result.indexed.palette.colors.size();
    ASSERT_EQ(colours, 3u);
    struct Case {
        int row;  // 0-based row chosen
        const char* name;
        const char* starts;  // the file's first bytes; empty: ACT, 772 bytes
    };
    const Case cases[] = {
        {0, "p.gpl", "GIMP Palette"},
        {0, "p.dat", ""},
        {2, "p.hex", ""},  // GIMP row, hex name
        {1, "p", "JASC-PAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.status.clear();
        app.exportPalette();
        FileDialogState* d = activeFileDialog();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->filters.size(), 4u);
        EXPECT_EQ(d->filters[2].label, "GIMP パレット (*.gpl)");
        EXPECT_EQ(d->name, "cat_palette.act");
        EXPECT_EQ(d->filterRow, 0);
        EXPECT_EQ(d->defaultExtension, "act");
        dialogSetFilter(*d, c.row);
        d->name = c.name;
        ASSERT_TRUE(acceptFileDialog());
        EXPECT_EQ(app.status, "パレットを書き出しました");
    }
    EXPECT_EQ(head(at("p.gpl"), 12), "GIMP Palette");
    EXPECT_EQ(iotest::slurp(at("p.dat")).size(), 772u);
    EXPECT_EQ(head(at("p.pal"), 8), "JASC-PAL");
    // The hex list: one line per colour.
    const iotest::Bytes hex = iotest::slurp(at("p.hex"));
    EXPECT_EQ(size_t(std::count(hex.begin(), hex.end(), '\n')), colours);
    vl::Palette back;
    std::string error;
    ASSERT_TRUE(vlio::loadPalette(at("p.gpl"), back, error)) << error;
    EXPECT_EQ(back.colors, app.result.indexed.palette.colors);
}

TEST_F(AppSave, ImportedPaletteIsImposedOnTheNextJob) {
    const std::vector<uint32_t> imposed = {synth::pack(255, 0, 0), synth::pack(0, 0, 255),
                                           synth::pack(255, 255, 255)};
    std::string error;
    vl::Palette file;
    file.colors = imposed;
    ASSERT_TRUE(vlio::writePalette(at("mine.gpl"), file, 3, error)) << error;
    iotest::spit(at("junk.gpl"), std::string("GIMP Palette\nnot a colour\n"));

    app.direct = true;
    app.importPalette();
    FileDialogState* d = activeFileDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, FileDialogKind::Open);  // one file
    EXPECT_EQ(d->filters.size(), kPaletteFileFilters.size());
    d->name = "mine.gpl";
    harness.frame([] {}, 0.5f);
    ASSERT_TRUE(acceptFileDialog());
    ASSERT_NE(app.externalPalette, nullptr);
    EXPECT_EQ(app.externalPalette->colors, imposed);
    EXPECT_EQ(app.externalPaletteName, fs::path("mine.gpl"));
    EXPECT_FALSE(app.direct);
    EXPECT_TRUE(app.dirty);
    EXPECT_GT(app.changeTime, 0.0);

    // The job the next frame sends: its output has exactly those colours.
    app.source = imageOf(picture());
    app.prep.bgMode = 0;  // every pixel stays opaque
    Result r;
    ASSERT_TRUE(runJob(app.makeJob(), r, {}, nullptr));
    EXPECT_EQ(r.indexed.palette.colors, imposed);
    std::set<uint32_t> used(r.rgba.begin(), r.rgba.end());
    EXPECT_EQ(used, std::set<uint32_t>(imposed.begin(), imposed.end()));

    // A file that holds no palette: the error, and the imposed one stays.
    const auto before = app.externalPalette;
    app.importPalette();
    activeFileDialog()->name = "junk.gpl";
    ASSERT_TRUE(acceptFileDialog());
    vl::Palette probe;
    std::string text;
    EXPECT_FALSE(vlio::loadPalette(at("junk.gpl"), probe, text));
    EXPECT_EQ(app.error, "パレットを読み込めません: " + text);
    EXPECT_EQ(app.externalPalette, before);

    // Cancelled: nothing.
    app.error.clear();
    app.importPalette();
    ASSERT_TRUE(cancelDialog());
    EXPECT_TRUE(app.error.empty());
    EXPECT_EQ(app.externalPalette, before);
}

TEST_F(AppSave, FailedImportOfEveryKindKeepsTheImposedPaletteAndShowsWhy) {
    vl::Palette good;
    good.colors = {synth::pack(255, 0, 0), synth::pack(0, 0, 255)};
    std::string error;
    ASSERT_TRUE(vlio::writePalette(at("good.gpl"), good, 3, error)) << error;
    app.importPalette();
    activeFileDialog()->name = "good.gpl";
    ASSERT_TRUE(acceptFileDialog());
    ASSERT_NE(app.externalPalette, nullptr);
    const auto imposed = app.externalPalette;

    // A RIFF palette stating two entries but holding none.
    iotest::Bytes riff = iotest::bytesOf("RIFF....PAL data....");
    riff.insert(riff.end(), {0x00, 0x03, 0x02, 0x00});
    struct Case {
        const char* name;
        iotest::Bytes bytes;
        const char* reason;
    };
    // An ".act" of the wrong length is no ACT and goes to the image reader.
    const char* notAnImage = "unsupported or broken image (unknown image type)";
    const char* noColours = "no colors in palette file";
    const Case cases[] = {
        {"empty.act", {}, notAnImage},
        {"short.act", iotest::Bytes(767, 7), notAnImage},
        {"long.act", iotest::Bytes(800, 7), notAnImage},
        {"bad.pal", riff, noColours},
        {"jasc.pal", iotest::bytesOf("JASC-PAL\n0100\n2\nred\n1 2\n"), noColours},
        {"gimp.gpl", iotest::bytesOf("GIMP Palette\nName: x\n#\nnot a colour\n"), noColours},
        {"list.hex", iotest::bytesOf("#12345\nzzzzzz\n"), noColours},
        {"broken.png", iotest::bytesOf("\x89PNG\r\n\x1a\n truncated"),
         "PNG: PNG file is smaller than a PNG header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iotest::spit(at(c.name), c.bytes);
        app.error.clear();
        app.dirty = false;
        app.importPalette();
        activeFileDialog()->name = c.name;
        ASSERT_TRUE(acceptFileDialog());
        EXPECT_EQ(app.externalPalette, imposed);  // the same record, unchanged
        EXPECT_EQ(app.externalPaletteName, fs::path("good.gpl"));
        EXPECT_FALSE(app.dirty);
        EXPECT_EQ(app.error, std::string("パレットを読み込めません: ") + c.reason);
    }
}

TEST_F(AppSave, DialogsStartWhereTheDocumentsFilesAre) {
    for (const char* f : {"images", "other", "saved", "second"})
        fs::create_directories(at(f));
    writePng(at("images/cat.png"), picture());
    writePng(at("other/x.png"), picture());
    writePng(at("second/dog.png"), picture());

    // Where the dialog a call puts up starts; the dialog is then cancelled.
    auto startOf = [&](const std::function<void()>& ask) {
        ask();
        FileDialogState* d = activeFileDialog();
        const fs::path folder = d ? d->folder : fs::path();
        cancelDialog();
        return folder;
    };
    auto ctrlO = [&] {
        harness.frame([&] { app.frame(); });  // the last dialog's text field lets go
        harness.mods(true, false);
        harness.key(GLFW_KEY_O, true);
        harness.frame([&] { app.frame(); });
        harness.key(GLFW_KEY_O, false);
        harness.mods(false, false);
        harness.frame([&] { app.frame(); });
    };
    auto saveAs = [&] { app.saveResult(true); };
    auto prepped = [&] { app.savePrepped(); };
    auto palette = [&] { app.exportPalette(); };
    auto opened = [&](const fs::path& file) {
        ASSERT_TRUE(app.openFile(file));
        app.result = resultOf(false);  // as if its result had come in
        app.hasResult = true;
    };

    opened(at("images/cat.png"));
    // A file chosen elsewhere (the batch list) moves no document dialog.
    openFilesDialog(kOpenFileFilters, true, [](std::vector<fs::path>) {});
    dialogOpenFolder(*activeFileDialog(), at("other"));
    activeFileDialog()->name = "x.png";
    ASSERT_TRUE(acceptFileDialog());

    EXPECT_EQ(startOf(saveAs), at("images"));
    EXPECT_EQ(startOf(prepped), at("images"));
    EXPECT_EQ(startOf(palette), at("images"));
    EXPECT_EQ(startOf(ctrlO), at("images"));

    // Saved into another folder: the save and export dialogs start there,
    // the open dialog still where the document came from.
    app.saveResult(true);
    dialogOpenFolder(*activeFileDialog(), at("saved"));
    ASSERT_TRUE(acceptFileDialog());
    ASSERT_EQ(app.savePath, at("saved/cat_q.png"));
    EXPECT_EQ(startOf(saveAs), at("saved"));
    EXPECT_EQ(startOf(prepped), at("saved"));
    EXPECT_EQ(startOf(palette), at("saved"));
    EXPECT_EQ(startOf(ctrlO), at("images"));

    // Another document: its own folder for all of them.
    opened(at("second/dog.png"));
    EXPECT_EQ(startOf(saveAs), at("second"));
    EXPECT_EQ(startOf(palette), at("second"));
    EXPECT_EQ(startOf(ctrlO), at("second"));
}
