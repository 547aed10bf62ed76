// The App's saving, palette export and import and the batch window's run,
// headless: a Dear ImGui context without backends, real files in a scratch
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "batch.h"
#include "image_reader.h"
#include "image_writer.h"
#include "images.h"
#include "imgui_harness.h"
#include "io_fixture.h"
#include "palette_file.h"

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
