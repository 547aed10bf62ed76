// The batch run and the naming and writer rules it shares with the window's
// save, on real files in a scratch folder.
#include "batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "image_reader.h"
#include "image_writer.h"
#include "images.h"
#include "io_fixture.h"

namespace fs = std::filesystem;

namespace {

// A small picture of `colors` flat bands (at most 8), distinct per `seed`.
vl::Image8 bands(int colors, int seed) {
    // Each band is 2 pixels wide, so 8 of them fill the 16 columns. With fewer, the rest stays
    // opaque black and counts as a colour too: bands(3, 1) holds 4 distinct colours.
    vl::Image8 img = fixture::filled(16, 8, 0xFF000000u);
    for (int i = 0; i < colors; ++i) {
        const uint32_t c = synth::pack(30 * i + 10, 200 - 20 * i, 40 * seed + 5 * i);
        fixture::fillRect(img, 2 * i, 0, 2 * i + 2, 8, c);
    }
    return img;
}

// The assertion ends this helper only, so a test goes on after a failed write and fails later on
// the missing file.
void writePng(const fs::path& p, const vl::Image8& img) {
    std::string error;
    ASSERT_TRUE(vlio::writeRgbaPng(p, img.width, img.height, img.pixels.data(), error)) << error;
}

// Taken by value, so the caller's palette keeps its order. Used where the order of the entries is
// not what is being tested.
std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The set drops duplicates and iterates in ascending order, so the result can be compared directly
// with sorted().
std::vector<uint32_t> distinctPixels(const vl::Image8& img) {
    std::set<uint32_t> s(img.pixels.begin(), img.pixels.end());
    return {s.begin(), s.end()};
}

// One run's observable side: the log, the done count, the cancel flag.
struct BatchRun {
    // Nothing resets the flag, the count or the log, so each run whose outcome is checked needs a
    // BatchRun of its own.
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    std::mutex mutex;
    std::vector<std::string> log;
    std::function<void(const std::string&)> onLine;  // sees each line as it is logged
    std::function<void()> onProgress;                // runs at each progress check

    void operator()(const Job& job, const std::vector<fs::path>& files, const fs::path& folder,
                    const std::string& suffix, bool shared,
                    const vlio::OutputSettings& output = {}) {
        BatchHooks hooks;
        // The hooks point at members of this object, which therefore has to stay alive until
        // runBatch returns.
        hooks.cancel = &cancel;
        hooks.done = &done;
        hooks.log = [this](const std::string& line) {
            {
                // The lock covers the append only. It is released before onLine is called, so a
                // callback that takes the mutex itself does not deadlock.
                std::lock_guard<std::mutex> lock(mutex);
                log.push_back(line);
            }
            if (onLine) onLine(line);
        };
        hooks.progress = [this](float) {
            // The callback runs before the flag is read, so a cancel it sets takes effect in this
            // same check.
            if (onProgress) onProgress();
            return !cancel.load();
        };
        runBatch(job, files, folder, suffix, shared, output, hooks);
    }
};

class Batch : public iotest::ScratchDir {};

}  // namespace

TEST(BatchNames, TargetsAndDefaultSaveNames) {
    vlio::OutputSettings png, bmp, tga, rgba;
    bmp.format = 1;
    tga.format = 2;
    rgba.format = 3;
    // The target is the given folder, or the input's own when that is empty, followed by the stem,
    // the suffix and the format's extension. Only the last extension is cut: "cat.x.png" keeps
    // "cat.x". With an empty suffix the result can be the input's own path, since naming does not
    // refuse it; the run does.
    struct Case {
        fs::path input, folder;
        std::string suffix;
        bool direct;
        vlio::OutputSettings output;
        fs::path target;
    };
    const Case cases[] = {
        {"/a/cat.png", "", "_q", false, bmp, "/a/cat_q.bmp"},
        {"/a/cat.png", "/out", "_q", false, bmp, "/out/cat_q.bmp"},
        {"/a/cat.jpg", "", "-small", false, tga, "/a/cat-small.tga"},
        {"/a/cat.png", "", "", false, rgba, "/a/cat.png"},
        {"/a/cat.tga", "/out", "_q", true, bmp, "/out/cat_q.png"},  // direct is always PNG
        {"/a/cat.x.png", "", "_q", false, png, "/a/cat.x_q.png"},
        {"/a/猫.png", "/出力", "_減色", false, png, "/出力/猫_減色.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batchTarget(c.input, c.folder, c.suffix, c.direct, c.output), c.target)
            << c.input;

    // The second argument is -1 for a still image and otherwise a frame index from 0, printed from
    // 1: index 41 gives "frame42". Direct mode overrides the chosen format here as well.
    EXPECT_EQ(defaultSaveName("/a/cat.png", -1, false, png), "cat_q.png");
    EXPECT_EQ(defaultSaveName("/a/cat.png", -1, false, bmp), "cat_q.bmp");
    EXPECT_EQ(defaultSaveName("/a/cat.png", -1, true, tga), "cat_q.png");
    EXPECT_EQ(defaultSaveName("/v/clip.mp4", 0, false, png), "clip_frame1_q.png");
    EXPECT_EQ(defaultSaveName("/v/clip.mp4", 41, false, tga), "clip_frame42_q.tga");
}

TEST(BatchNames, PreselectedSaveRow) {
    for (int format = 0; format < 4; ++format) {
        vlio::OutputSettings out;
        out.format = format;
        // Rows count from 1, so format 0 is row 1 and format 3 is row 4. Direct mode takes row 4
        // whatever the format.
        EXPECT_EQ(saveDialogRow(false, out), format + 1);
        EXPECT_EQ(saveDialogRow(true, out), 4);
    }
    vlio::OutputSettings odd;
    odd.format = 7;  // settings are never validated when stored
    EXPECT_EQ(saveDialogRow(false, odd), 1);
}

TEST_F(Batch, ThirdOfThreeFilesUnreadableInTheMiddle) {
    writePng(at("a.png"), bands(3, 1));
    iotest::spit(at("b.png"), std::string("not an image"));
    writePng(at("c.png"), bands(4, 2));
    BatchRun run;
    run(Job{}, {at("a.png"), at("b.png"), at("c.png")}, {}, "_q", false);

    // The error for b.png comes first because all inputs are loaded before the first output is
    // written. The remaining files keep their order.
    const std::vector<std::string> expected = {
        "b.png: unsupported or broken image (unknown image type)",
        "a.png → a_q.png",
        "c.png → c_q.png",
        "完了",
    };
    EXPECT_EQ(run.log, expected);
    // The unreadable file counts as done too, so the count reaches the number of inputs.
    EXPECT_EQ(run.done.load(), 3);
    EXPECT_TRUE(fs::exists(at("a_q.png")));
    EXPECT_FALSE(fs::exists(at("b_q.png")));
    EXPECT_TRUE(fs::exists(at("c_q.png")));

    // Each output is an indexed PNG of exactly its input's colours.
    vlio::Image a, src;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("a_q.png"), a, error)) << error;
    ASSERT_TRUE(vlio::loadImage(at("a.png"), src, error)) << error;
    // The palette holds the three band colours and the black background, with no unused entries,
    // and the pixels come back unchanged.
    EXPECT_EQ(sorted(a.palette), distinctPixels(bands(3, 1)));
    EXPECT_EQ(a.rgba8, src.rgba8);
}

TEST_F(Batch, FailuresOfSingleFilesAreLoggedAndTheRunGoesOn) {
    writePng(at("a.png"), bands(3, 1));
    writePng(at("b.png"), bands(3, 2));
    {
        // The writer fails: the folder does not exist.
        BatchRun run;
        run(Job{}, {at("a.png")}, at("missing"), "_q", false);
        std::string writerText;
        vl::IndexedImage probe;
        probe.width = probe.height = 1;
        // The probe is a valid one-pixel image, so the missing folder is the only thing that can
        // make the write fail. Its text is then used as the expected one, which avoids spelling
        // out the writer's message. This works only as long as the message does not contain the
        // file name.
        probe.indices = {0};
        probe.palette.colors = {0xFF000000u};
        EXPECT_FALSE(vlio::writeIndexed(at("missing") / "x.png", probe, {}, writerText));
        const std::vector<std::string> expected = {"a.png: 保存失敗 " + writerText, "完了"};
        EXPECT_EQ(run.log, expected);
        EXPECT_EQ(run.done.load(), 1);
    }
    {
        // The reduction fails: pre-processing refuses the wide picture's
        // target size (50 times 1400 pixels). In a shared run the wide one
        // adds nothing to the palette and the run goes on.
        vl::Image8 wide = fixture::filled(1400, 2, synth::pack(250, 0, 0));
        writePng(at("wide.png"), wide);
        Job job;
        // The scale is in percent: 5000 turns 1400 pixels into 70,000, while the 16 x 8 picture
        // becomes 800 x 400 and passes.
        job.prep.scale = 5000;
        job.prep.resize.filter = uint8_t(vl::ResizeFilter::Nearest);  // no new colours
        BatchRun run;
        // The wide picture goes first, so the success of a.png shows that the run went on after
        // the failure.
        run(job, {at("wide.png"), at("a.png")}, {}, "_q", true);
        const std::vector<std::string> expected = {
            "共通パレットを作成中...",
            "共通パレット: " + std::to_string(distinctPixels(bands(3, 1)).size()) + " 色",
            "wide.png: 失敗 前処理に失敗しました",
            "a.png → a_q.png",
            "完了",
        };
        EXPECT_EQ(run.log, expected);
        EXPECT_EQ(run.done.load(), 2);
        EXPECT_FALSE(fs::exists(at("wide_q.png")));
    }
}

TEST_F(Batch, SharedPalette) {
    const vl::Image8 first = bands(3, 1), second = bands(4, 2);
    writePng(at("a.png"), first);
    writePng(at("b.png"), second);
    // The two pictures share only the black background, so the union has 3 + 4 + 1 = 8 colours.
    // The set leaves `all` in ascending order, ready to compare with sorted().
    std::set<uint32_t> both(first.pixels.begin(), first.pixels.end());
    both.insert(second.pixels.begin(), second.pixels.end());
    const std::vector<uint32_t> all(both.begin(), both.end());

    BatchRun run;
    run(Job{}, {at("a.png"), at("b.png")}, {}, "_q", true);
    const std::vector<std::string> expected = {
        "共通パレットを作成中...",
        "共通パレット: " + std::to_string(all.size()) + " 色",
        "a.png → a_q.png",
        "b.png → b_q.png",
        "完了",
    };
    EXPECT_EQ(run.log, expected);
    vlio::Image a, b;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("a_q.png"), a, error)) << error;
    ASSERT_TRUE(vlio::loadImage(at("b_q.png"), b, error)) << error;
    // Each file carries the whole shared palette, including colours that occur only in the other
    // picture.
    EXPECT_EQ(sorted(a.palette), all);
    // Compared unsorted on purpose: the same index has to mean the same colour in both files.
    EXPECT_EQ(a.palette, b.palette);
}

TEST_F(Batch, SharedPaletteFlagIgnoredWithAnImposedPaletteOrInDirectMode) {
    writePng(at("a.png"), bands(3, 1));
    auto imposed = std::make_shared<vl::Palette>();
    // Neither colour occurs in the picture, so finding exactly these two in the output shows that
    // they were imposed.
    imposed->colors = {0xFF0000FFu, 0xFF00FF00u};

    Job withPalette;
    withPalette.palette = imposed;
    Job direct;
    direct.direct = true;
    for (const Job& job : {withPalette, direct}) {
        BatchRun run;
        run(job, {at("a.png")}, {}, "_q", true);
        // The two lines that announce a shared palette are absent, which is how the ignored flag
        // shows.
        const std::vector<std::string> expected = {"a.png → a_q.png", "完了"};
        EXPECT_EQ(run.log, expected);
    }
    // The last run (direct) replaced the output; redo the imposed one to
    // look at its colours.
    BatchRun run;
    run(withPalette, {at("a.png")}, {}, "_q", true);
    vlio::Image out;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("a_q.png"), out, error)) << error;
    EXPECT_EQ(sorted(out.palette), sorted(imposed->colors));
}

TEST_F(Batch, CancelStopsThePassesNotYetBegun) {
    writePng(at("a.png"), bands(3, 1));
    iotest::spit(at("b.png"), std::string("broken"));
    writePng(at("c.png"), bands(3, 2));
    // The broken file goes first, so its error line is the first thing logged and can trigger the
    // cancel during loading.
    const std::vector<fs::path> files = {at("b.png"), at("a.png"), at("c.png")};
    {
        // During the load pass (the first input's error line): the shared
        // pass still announces itself but builds nothing; nothing is written.
        BatchRun run;
        // The callback runs inside the run's own log call, so the flag is set at a known point.
        // rfind with position 0 tests for a prefix.
        run.onLine = [&](const std::string& line) {
            if (line.rfind("b.png: ", 0) == 0) run.cancel = true;
        };
        run(Job{}, files, {}, "_q", true);
        const std::vector<std::string> expected = {
            "b.png: unsupported or broken image (unknown image type)",
            "共通パレットを作成中...",
            "中止しました",
        };
        EXPECT_EQ(run.log, expected);
        // The count moves in the output pass only, so the file that failed to load has not been
        // counted yet.
        EXPECT_EQ(run.done.load(), 0);
        EXPECT_FALSE(fs::exists(at("a_q.png")));
        EXPECT_FALSE(fs::exists(at("c_q.png")));
    }
    {
        // During the output pass: the input being written finishes, the
        // next is not begun.
        BatchRun run;
        run.onLine = [&](const std::string& line) {
            if (line == "a.png → a_q.png") run.cancel = true;
        };
        run(Job{}, files, {}, "_q", false);
        ASSERT_GE(run.log.size(), 2u);
        EXPECT_EQ(run.log.back(), "中止しました");
        // b.png, passed over as unreadable, and a.png, just written, make 2. c.png is not reached.
        EXPECT_EQ(run.done.load(), 2);
        EXPECT_TRUE(fs::exists(at("a_q.png")));
        EXPECT_FALSE(fs::exists(at("c_q.png")));
    }
    {
        // Inside a reduction: it ends without an error text, and the output
        // of an earlier run stays as it was.
        const iotest::Bytes before = iotest::slurp(at("a_q.png"));
        BatchRun run;
        // The first progress check already cancels, so the reduction of a.png is broken off before
        // there is anything to write.
        run.onProgress = [&] { run.cancel = true; };
        run(Job{}, {at("a.png")}, {}, "_q", false);
        // The failure line ends after the space because a cancelled reduction has no error text,
        // and the closing line reports the stop instead of completion.
        const std::vector<std::string> expected = {"a.png: 失敗 ", "中止しました"};
        EXPECT_EQ(run.log, expected);
        EXPECT_EQ(iotest::slurp(at("a_q.png")), before);
    }
}

TEST_F(Batch, SuffixAndFolderNameTheOutputs) {
    writePng(at("cat.png"), bands(3, 1));
    // The output folder is made here because a run into a missing folder ends in a write failure.
    fs::create_directories(at("out"));
    vlio::OutputSettings bmp;
    bmp.format = 1;
    BatchRun run;
    run(Job{}, {at("cat.png")}, at("out"), "-small", false, bmp);
    const std::vector<std::string> expected = {"cat.png → cat-small.bmp", "完了"};
    EXPECT_EQ(run.log, expected);
    const iotest::Bytes out = iotest::slurp(at("out") / "cat-small.bmp");
    // The size is asserted first, so reading the two signature bytes of a BMP file stays within
    // the buffer.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_FALSE(fs::exists(at("cat-small.bmp")));
}

TEST_F(Batch, DirectModeWritesAnRgbaPngWhateverTheFormat) {
    // 24 x 16 gives 384 pixels, enough to hold more than the 256 colours an indexed file could
    // carry.
    const synth::Rgba photo = synth::photo(24, 16);
    vl::Image8 img;
    img.width = photo.width;
    img.height = photo.height;
    img.pixels = photo.pixels;
    writePng(at("p.png"), img);
    vlio::OutputSettings tga;
    tga.format = 2;
    Job job;
    job.direct = true;  // RGB565 by default
    BatchRun run;
    run(job, {at("p.png")}, {}, "_q", false, tga);
    const std::vector<std::string> expected = {"p.png → p_q.png", "完了"};
    EXPECT_EQ(run.log, expected);

    // The file holds exactly the direct result's pixels, as a PNG.
    const iotest::Bytes bytes = iotest::slurp(at("p_q.png"));
    ASSERT_GE(bytes.size(), 8u);
    // Bytes 1 to 3 of the PNG signature spell the name. TGA was asked for, so this shows that the
    // format setting was overridden.
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
    EXPECT_EQ(bytes[3], 'G');
    auto source = std::make_shared<vlio::Image>();
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("p.png"), *source, error)) << error;
    job.source = source;
    Result direct;
    // Running the same job directly gives the pixels to expect. The source is set only now,
    // because the batch run loads its own inputs.
    ASSERT_TRUE(runJob(job, direct, {}, nullptr));
    vlio::Image out;
    ASSERT_TRUE(vlio::loadImage(at("p_q.png"), out, error)) << error;
    // With equal sizes asserted, memcmp cannot run past either buffer. Each packed pixel takes 4
    // bytes.
    ASSERT_EQ(out.rgba8.size(), direct.rgba.size() * 4);
    EXPECT_EQ(std::memcmp(out.rgba8.data(), direct.rgba.data(), out.rgba8.size()), 0);
    EXPECT_GT(distinctPixels(*direct.prepped).size(), 256u);  // more than a palette holds
}

TEST_F(Batch, NeverWritesOverAnInput) {
    fs::create_directories(at("x"));
    fs::create_directories(at("y"));
    fs::create_directories(at("real"));
    fs::create_directories(at("out"));
    // One folder gets two names, so comparing path texts alone would miss that link/r.png and
    // real/r.png are the same file.
    fs::create_directory_symlink(at("real"), at("link"));
    writePng(at("a.png"), bands(3, 1));
    writePng(at("a_q.png"), bands(2, 2));
    // Its content cannot be decoded, but it is the target of broken.png with the suffix "_q". It
    // must survive, which the byte comparison below checks.
    iotest::spit(at("broken_q.png"), std::string("keep me"));
    iotest::spit(at("broken.png"), std::string("not a picture"));
    writePng(at("x") / "cat.png", bands(3, 3));
    writePng(at("y") / "cat.png", bands(4, 4));
    writePng(at("real") / "r.png", bands(3, 5));
    writePng(at("d.png"), bands(3, 6));

    // `log` is the complete expected log and `written` lists the outputs that must exist
    // afterwards. A refused file gets a line naming the reason, and the run goes on.
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        fs::path folder;
        std::string suffix;
        std::vector<std::string> log;
        std::vector<fs::path> written;
    };
    const Case cases[] = {
        {"empty suffix, no folder: the input itself",
         {at("a.png")},
         {},
         "",
         {"a.png: 入力ファイル a.png を上書きするため保存しません", "完了"},
         {}},
        {"a.png with _q onto the input a_q.png",
         {at("a.png"), at("a_q.png")},
         {},
         "_q",
         {"a.png: 入力ファイル a_q.png を上書きするため保存しません", "a_q.png → a_q_q.png",
          "完了"},
         {at("a_q_q.png")}},
        {"an input that cannot be read is still an input",
         {at("broken_q.png"), at("broken.png"), at("d.png")},
         {},
         "_q",
         {"broken_q.png: unsupported or broken image (unknown image type)",
          "broken.png: unsupported or broken image (unknown image type)", "d.png → d_q.png",
          "完了"},
         {at("d_q.png")}},
        {"the same folder through a link",
         {at("link") / "r.png"},
         at("real"),
         "",
         {"r.png: 入力ファイル r.png を上書きするため保存しません", "完了"},
         {}},
        {"a file not there yet, named two ways",
         {at("d.png"), at("x") / ".." / "d_q.png"},
         {},
         "_q",
         {"d_q.png: cannot read file", "d.png: 入力ファイル d_q.png を上書きするため保存しません",
          "完了"},
         {}},
        {"equal stems from two folders into one",
         {at("x") / "cat.png", at("y") / "cat.png"},
         at("out"),
         "_q",
         {"cat.png → cat_q.png", "cat.png: 出力 cat_q.png は前の入力と重なるため保存しません",
          "完了"},
         {at("out") / "cat_q.png"}},
        {"equal stems, the folder named two ways",
         {at("x") / "cat.png", at("y") / "cat.png"},
         at("link") / ".." / "out",
         "_s",
         {"cat.png → cat_s.png", "cat.png: 出力 cat_s.png は前の入力と重なるため保存しません",
          "完了"},
         {at("out") / "cat_s.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<iotest::Bytes> before;
        for (const fs::path& f : c.files)
            before.push_back(iotest::slurp(f));
        BatchRun run;
        run(Job{}, c.files, c.folder, c.suffix, false);
        EXPECT_EQ(run.log, c.log);
        // Refused and unreadable inputs count as done just like written ones.
        EXPECT_EQ(run.done.load(), int32_t(c.files.size()));
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(iotest::slurp(c.files[i]), before[i]) << c.files[i];
        for (const fs::path& w : c.written) {
            EXPECT_TRUE(fs::exists(w)) << w;
            // The cases share one folder, so outputs are removed after each. The case with d_q.png
            // as an input not there yet depends on the d_q.png of an earlier case being gone.
            fs::remove(w);
        }
    }
    // The first of the two cats is the one written.
    BatchRun run;
    // The loop removed this output, so it is written afresh. Its colours are those of x/cat.png,
    // since the second cat is refused for having the same target.
    run(Job{}, {at("x") / "cat.png", at("y") / "cat.png"}, at("out"), "_q", false);
    vlio::Image out;
    std::string error;
    ASSERT_TRUE(vlio::loadImage(at("out") / "cat_q.png", out, error)) << error;
    EXPECT_EQ(sorted(out.palette), distinctPixels(bands(3, 3)));
}

TEST_F(Batch, SameFile) {
    writePng(at("a.png"), bands(1, 1));
    fs::create_directories(at("sub"));
    // A hard link is a second name for the same file, which neither the path text nor following
    // symbolic links can reveal.
    fs::create_hard_link(at("a.png"), at("sub") / "hard.png");
    EXPECT_TRUE(sameFile(at("a.png"), at("sub") / ".." / "a.png"));
    EXPECT_TRUE(sameFile(at("a.png"), at("sub") / "hard.png"));
    // The file does not exist, so the two spellings can match only by their paths once ".." is
    // resolved.
    EXPECT_TRUE(sameFile(at("none.png"), at("sub") / ".." / "none.png"));
    EXPECT_FALSE(sameFile(at("a.png"), at("none.png")));
    // Two missing files with different names must not count as equal merely because neither can be
    // looked up.
    EXPECT_FALSE(sameFile(at("x.png"), at("y.png")));
}

TEST(BatchJob, UnmeasuredJobGivesTheSamePixelsWithoutMetricsOrCounts) {
    const vl::Image8 img = bands(5, 1);
    auto source = std::make_shared<vlio::Image>();
    source->width = img.width;
    source->height = img.height;
    // The packed pixels are viewed as raw bytes, 4 for each, so the 16 x 8 picture gives 512 bytes
    // for the source.
    const auto* bytes = reinterpret_cast<const uint8_t*>(img.pixels.data());
    source->rgba8.assign(bytes, bytes + img.pixels.size() * 4);
    for (bool direct : {false, true}) {
        Job job;
        job.source = source;
        job.direct = direct;
        Result measured, plain;
        ASSERT_TRUE(runJob(job, measured, {}, nullptr));
        // This flag is the only difference between the two runs, so any change in the pixels would
        // come from skipping the measurements.
        job.measure = false;
        ASSERT_TRUE(runJob(job, plain, {}, nullptr));
        EXPECT_EQ(plain.rgba, measured.rgba);
        EXPECT_EQ(plain.indexed.indices, measured.indexed.indices);
        EXPECT_GT(measured.originalColors, 0u);
        EXPECT_GT(measured.metrics.psnr, 0.0);
        // In an unmeasured result a 0 means "not counted", not that the picture has no colours.
        EXPECT_EQ(plain.originalColors, 0u);
        EXPECT_EQ(plain.preppedColors, 0u);
        EXPECT_EQ(plain.outputColors, 0u);
        EXPECT_EQ(plain.metrics.psnr, 0.0);
    }
}
