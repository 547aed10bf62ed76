// A headless App meeting failures it must survive: jobs that throw, results
// taken over while large allocations fail on the UI thread, files it may not
// read whole. Allocations of the UI thread can be made to fail above a size
// (this binary's own operator new).

// This binary's new and delete are malloc and free, as a pair; the compiler
// sees only the free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>

#include "app_driver.h"
#include "image_writer.h"

namespace {

// Allocations larger than this fail on the thread that set it.
thread_local size_t tFailAbove = SIZE_MAX;

struct FailLargeAllocations {
    explicit FailLargeAllocations(size_t bytes) { tFailAbove = bytes; }
    ~FailLargeAllocations() { tFailAbove = SIZE_MAX; }
};

}  // namespace

void* operator new(size_t size) {
    if (size > tFailAbove) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (size > tFailAbove) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

std::shared_ptr<vlio::Image> sourceOf(int w, int h) {
    auto img = std::make_shared<vlio::Image>();
    img->width = w;
    img->height = h;
    img->format = "PNG";
    img->rgba8.assign(size_t(w) * size_t(h) * 4, 255);
    for (size_t i = 0; i < img->rgba8.size(); i += 4) {
        img->rgba8[i] = uint8_t(i / 4 % 7 * 30);
        img->rgba8[i + 1] = uint8_t(i / 4 % 5 * 50);
    }
    return img;
}

bool settled(const App& app) {
    return !app.worker.busy.load() && app.worker.latestJobId.load() + 1 == app.nextJobId &&
           (!app.error.empty() || app.isIdle());
}

// A runner that throws what `failure` says while it is set, else runs the job.
struct SwitchedRunner {
    std::shared_ptr<std::atomic<int>> failure = std::make_shared<std::atomic<int>>(0);
    JobRunner runner() const {
        auto f = failure;
        return [f](const Job& job, Result& out, const ProgressFn& progress, PrepCache* cache) {
            if (f->load() == 1) throw std::bad_alloc();
            if (f->load() == 2) throw std::runtime_error("broken");
            return runJob(job, out, progress, cache);
        };
    }
};

}  // namespace

// A job that throws ends as a failed job with its text on the status line;
// the result on screen stays, and the next job runs as usual.
TEST(AppFailure, AThrowingJobShowsItsTextAndTheAppGoesOn) {
    const struct {
        int failure;
        const char* text;
    } cases[] = {{1, "メモリが足りません"}, {2, "処理中にエラーが起きました"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SwitchedRunner s;
        AppDriver d(s.runner());
        d.app.source = sourceOf(6, 4);
        d.app.requestProcess();
        ASSERT_TRUE(frameUntil(d, [&] { return d.app.isIdle(); }));
        const uint64_t shown = d.app.result.id;

        s.failure->store(c.failure);
        d.app.requestProcess();
        ASSERT_TRUE(frameUntil(d, [&] { return settled(d.app); }));
        EXPECT_EQ(d.app.error, c.text);
        EXPECT_TRUE(d.app.hasResult);
        EXPECT_EQ(d.app.result.id, shown);

        s.failure->store(0);
        d.app.requestProcess();
        ASSERT_TRUE(frameUntil(d, [&] { return d.app.isIdle(); }));
        EXPECT_TRUE(d.app.error.empty());
        EXPECT_GT(d.app.result.id, shown);
    }
}

// A first job that fails leaves no result to draw: the canvas drops its
// busy text (the status line says why) until the next job is on its way.
TEST(AppFailure, AFailedFirstJobLeavesNoBusyTextOnTheCanvas) {
    SwitchedRunner s;
    AppDriver d(s.runner());
    d.app.source = sourceOf(6, 4);
    EXPECT_STREQ(d.app.canvasPlaceholder(), "処理中...");
    s.failure->store(1);
    d.app.requestProcess();
    ASSERT_TRUE(frameUntil(d, [&] { return settled(d.app); }));
    EXPECT_FALSE(d.app.hasResult);
    EXPECT_EQ(d.app.error, "メモリが足りません");
    EXPECT_STREQ(d.app.canvasPlaceholder(), "");

    s.failure->store(0);
    d.app.markDirty();
    EXPECT_STREQ(d.app.canvasPlaceholder(), "処理中...");
    d.app.requestProcess();
    EXPECT_STREQ(d.app.canvasPlaceholder(), "処理中...");
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.isIdle(); }));
    EXPECT_TRUE(d.app.hasResult);
}

// The finished result is moved to the screen: a UI thread that cannot
// allocate a copy of it still shows it. What does allocate there (the
// highlight of a selected colour) fails that frame only.
TEST(AppFailure, TheResultHandOverAllocatesNoCopy) {
    AppDriver d;
    d.frames(2);
    d.app.source = sourceOf(1000, 1000);  // 4 MB of RGBA, 1 MB of indices
    d.app.requestProcess();
    {
        FailLargeAllocations limit(512 << 10);
        ASSERT_TRUE(frameUntil(d, [&] { return settled(d.app); }));
        EXPECT_TRUE(d.app.error.empty()) << d.app.error;
        ASSERT_TRUE(d.app.isIdle());
        EXPECT_EQ(d.app.result.rgba.size(), 1000u * 1000u);

        d.app.selectedIndex = 0;
        d.app.requestProcess();
        ASSERT_TRUE(frameUntil(d, [&] { return settled(d.app); }));
        EXPECT_EQ(d.app.error, "メモリが足りません");
    }
    // A save whose encoder runs out of memory writes nothing and says so
    // (the BMP writer builds the whole file in one buffer).
    const std::filesystem::path target = std::filesystem::temp_directory_path() /
                                         ("vl_app_failure_" + std::to_string(::getpid()) + ".bmp");
    d.app.savePath = target;
    d.app.output.format = 1;
    {
        FailLargeAllocations limit(512 << 10);
        d.app.saveResult(false);
    }
    EXPECT_EQ(d.app.error, "保存に失敗: メモリが足りません");
    EXPECT_FALSE(std::filesystem::exists(target));
    // The frames go on whole: the side panel and the status line are drawn.
    d.frames(2);
    EXPECT_NE(AppDriver::window("##side"), nullptr);
    EXPECT_TRUE(d.app.hasResult);
    d.app.requestProcess();
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.isIdle(); }));
    EXPECT_TRUE(d.app.error.empty());
}

// An image the UI thread cannot convert leaves the open document as it was.
TEST(AppFailure, AnOpenThatRunsOutOfMemoryKeepsTheDocument) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vl_app_failure_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Noise does not compress: the large file alone is more than the limit.
    std::vector<uint32_t> small(8 * 8, 0xFF204060u), large(800 * 800);
    uint32_t x = 12345;
    for (uint32_t& p : large)
        p = (x = x * 1664525u + 1013904223u) | 0xFF000000u;
    std::string error;
    ASSERT_TRUE(vlio::writeRgbaPng(dir / "small.png", 8, 8, small.data(), error));
    ASSERT_TRUE(vlio::writeRgbaPng(dir / "large.png", 800, 800, large.data(), error));

    AppDriver d;
    d.frames(2);
    ASSERT_TRUE(d.app.openFile(dir / "small.png"));
    ASSERT_TRUE(frameUntil(d, [&] { return d.app.isIdle(); }));
    const auto source = d.app.source;
    {
        FailLargeAllocations limit(1 << 20);
        EXPECT_FALSE(d.app.openFile(dir / "large.png"));
    }
    EXPECT_EQ(d.app.error, "large.png: メモリが足りません");
    EXPECT_EQ(d.app.source, source);
    EXPECT_EQ(d.app.inputPath, dir / "small.png");
    EXPECT_TRUE(d.app.hasResult);
    std::filesystem::remove_all(dir);
}

// A preview that cannot fit in the memory left is not uploaded (here a
// result that claims 200000 x 200000 pixels and holds none: an upload that
// went ahead would read past them) and the status line says why.
TEST(AppFailure, APreviewBeyondTheMemoryLeftIsRefusedWithAText) {
    App app(false);
    Result r;
    r.ok = true;
    r.prepped = std::make_shared<vl::Image8>();
    r.prepped->width = 200000;
    r.prepped->height = 200000;
    r.afterBackground = r.prepped;
    app.setResult(std::move(r));
    EXPECT_TRUE(app.hasResult);
    EXPECT_EQ(app.error, kPreviewMemoryText);
    EXPECT_EQ(app.preppedTexture.texture, 0u);
    EXPECT_EQ(app.originalTexture.texture, 0u);
}
