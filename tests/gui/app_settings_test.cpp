// The App's settings file and presets on disk, in a scratch folder.
#include <gtest/gtest.h>

#include "app.h"
#include "dialogs.h"
#include "file_util.h"
#include "io_fixture.h"
#include "settings_text.h"

namespace {

class AppSettings : public iotest::ScratchDir {
protected:
    void TearDown() override {
        discardDialogs();
        iotest::ScratchDir::TearDown();
    }
    // An App whose files live in the scratch folder.
    std::unique_ptr<App> makeApp(bool persistent) {
        auto app = std::make_unique<App>(false);
        app->configFolder = dir;
        app->persistent = persistent;
        return app;
    }
    std::string text(const std::string& name) {
        iotest::Bytes b = iotest::slurp(at(name));
        return std::string(b.begin(), b.end());
    }
};

}  // namespace

TEST_F(AppSettings, PathsAreInTheSettingsFolder) {
    auto app = makeApp(false);
    EXPECT_EQ(app->settingsFilePath(), dir / "Vellomar.ini");
    EXPECT_EQ(app->presetFolder(), dir / "presets");
}

TEST_F(AppSettings, SettingsFileIsWrittenAtShutdownAndReadBack) {
    {
        auto app = makeApp(true);
        app->options.colors = 33;
        app->stabilize = 0.25f;
        app->view = 4;  // written as 0
        app->grid = false;
        app->options.fixedColors = {{0xFF0000FFu, 1}};  // not stored in the settings file
    }
    std::string written = text("Vellomar.ini");
    EXPECT_NE(written.find("\r\ncolors=33\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nvideo.stabilize=0.25\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nview=0\r\n"), std::string::npos);
    EXPECT_EQ(written.find("fixed"), std::string::npos);

    auto app = makeApp(false);
    app->loadSettingsFile();
    EXPECT_EQ(app->options.colors, 33);
    EXPECT_EQ(app->stabilize, 0.25f);
    EXPECT_FALSE(app->grid);
    EXPECT_EQ(app->settingsText(false), written);

    // Not persistent: nothing is written at shutdown.
    std::filesystem::remove(at("Vellomar.ini"));
    makeApp(false).reset();
    EXPECT_FALSE(std::filesystem::exists(at("Vellomar.ini")));

    // A missing file leaves the start values, silently.
    auto fresh = makeApp(false);
    fresh->loadSettingsFile();
    EXPECT_EQ(fresh->options.colors, 256);
    EXPECT_TRUE(fresh->error.empty());
}

TEST_F(AppSettings, SavedPresetLoadsBackAndItsNameIsSanitised) {
    auto app = makeApp(false);
    app->options.colors = 12;
    app->options.fixedColors = {{0x800000FFu, 3}};
    ASSERT_TRUE(app->savePreset("  a:b.  "));
    EXPECT_EQ(app->status, "プリセット「a_b」を保存しました");
    EXPECT_EQ(app->currentPresetName, "a_b");
    EXPECT_EQ(app->presetNames, (std::vector<std::string>{"a_b"}));
    std::string file = text("presets/a_b.ini");
    EXPECT_EQ(file.rfind("; Vellomar preset\r\n", 0), 0u);
    EXPECT_NE(file.find("\r\nfixed=FF000080@3\r\n"), std::string::npos);

    // Loading resets first: the fixed colours come from the file, the rest
    // from the file or the reset, and the colour editor closes.
    app->options = vl::Options{};
    app->sizeValue = 999;
    app->currentPresetName.clear();
    app->editorOpen = true;
    app->tool = 4;
    app->eyedropperTarget = -3;
    ASSERT_TRUE(app->loadPreset("a_b"));
    EXPECT_EQ(app->options.colors, 12);
    ASSERT_EQ(app->options.fixedColors.size(), 1u);
    EXPECT_EQ(app->options.fixedColors[0].index, 3);
    EXPECT_EQ(app->sizeValue, 128);
    EXPECT_FALSE(app->editorOpen);
    EXPECT_EQ(app->tool, 0);
    EXPECT_EQ(app->currentPresetName, "a_b");
    EXPECT_EQ(app->status, "プリセット「a_b」を読み込みました");
}

TEST_F(AppSettings, PresetFailures) {
    auto app = makeApp(false);
    app->options.colors = 77;
    EXPECT_FALSE(app->loadPreset("nothing"));
    EXPECT_EQ(app->error, "プリセットを読み込めません: nothing");
    EXPECT_EQ(app->options.colors, 77);  // nothing was reset

    for (const char* name : {"...", "   ", ""}) {
        app->error.clear();
        EXPECT_FALSE(app->savePreset(name));
        EXPECT_EQ(app->error, "プリセットの名前を入力してください");
    }
    EXPECT_FALSE(std::filesystem::exists(at("presets")));

    // The preset folder is a file: the write fails and says where.
    iotest::spit(at("presets"), std::string("not a folder"));
    app->currentPresetName = "old";
    EXPECT_FALSE(app->savePreset("p"));
    EXPECT_EQ(app->error, "プリセットを保存できません: " + (dir / "presets" / "p.ini").string());
    EXPECT_EQ(app->currentPresetName, "old");
}

// A settings or preset file past the text limit (sparse here: no real one is
// that long) is refused with a reason, unread, and changes nothing.
TEST_F(AppSettings, OversizedFilesAreRefusedWithAReason) {
    std::filesystem::create_directories(at("presets"));
    for (const char* name : {"Vellomar.ini", "presets/big.ini"}) {
        iotest::spit(at(name), std::string("colors=5\n"));
        std::filesystem::resize_file(at(name), vlio::kTextFileLimit + 1);
    }
    auto app = makeApp(false);
    app->options.colors = 77;
    app->loadSettingsFile();
    EXPECT_EQ(app->error, "Vellomar.ini: ファイルが大きすぎます（64 MB まで）");
    EXPECT_FALSE(app->loadPreset("big"));
    EXPECT_EQ(app->error,
              "プリセットを読み込めません: big（ファイルが大きすぎます（64 MB まで））");
    EXPECT_EQ(app->options.colors, 77);
}

TEST_F(AppSettings, OverwriteAsksFirstExceptInScreenshotMode) {
    std::filesystem::create_directories(at("presets"));
    iotest::spit(at("presets/p.ini"), std::string("colors=5\r\n"));

    // Screenshot mode: overwritten without a question.
    auto shot = makeApp(false);
    shot->options.colors = 9;
    EXPECT_TRUE(shot->savePreset("p"));
    EXPECT_NE(text("presets/p.ini").find("\r\ncolors=9\r\n"), std::string::npos);

    // Otherwise the question comes first; until it is answered nothing is
    // written and the answer is false. Cancel leaves the old file.
    auto app = makeApp(true);
    app->options.colors = 21;
    std::string before = text("presets/p.ini");
    app->status = "before";
    EXPECT_FALSE(app->savePreset("p"));
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), "プリセット「p」を上書きしますか？");
    EXPECT_EQ(text("presets/p.ini"), before);
    ASSERT_TRUE(answerQuestion(false));
    EXPECT_EQ(text("presets/p.ini"), before);
    EXPECT_EQ(app->status, "before");
    EXPECT_TRUE(app->error.empty());
    EXPECT_FALSE(dialogActive());

    // OK writes the settings as they were when the save was asked for.
    EXPECT_FALSE(app->savePreset("p"));
    app->options.colors = 99;
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_NE(text("presets/p.ini").find("\r\ncolors=21\r\n"), std::string::npos);
    EXPECT_EQ(app->status, "プリセット「p」を保存しました");
    EXPECT_EQ(app->currentPresetName, "p");
    EXPECT_EQ(app->presetNames, (std::vector<std::string>{"p"}));

    // A new name is written at once, without a question.
    EXPECT_TRUE(app->savePreset("q"));
    EXPECT_FALSE(dialogActive());
    app->persistent = false;  // keep the scratch folder free of a settings file
}

TEST_F(AppSettings, DeleteAsksAndAMissingFileCountsAsDeleted) {
    std::filesystem::create_directories(at("presets"));
    iotest::spit(at("presets/a.ini"), std::string("colors=5\r\n"));
    iotest::spit(at("presets/b.ini"), std::string("colors=6\r\n"));
    auto app = makeApp(false);
    app->currentPresetName = "a";

    app->deletePreset("a");
    ASSERT_NE(activeQuestion(), nullptr);
    EXPECT_EQ(*activeQuestion(), "プリセット「a」を削除しますか？");
    ASSERT_TRUE(answerQuestion(false));
    EXPECT_TRUE(std::filesystem::exists(at("presets/a.ini")));
    EXPECT_EQ(app->currentPresetName, "a");

    app->deletePreset("a");
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_FALSE(std::filesystem::exists(at("presets/a.ini")));
    EXPECT_EQ(app->status, "プリセット「a」を削除しました");
    EXPECT_TRUE(app->currentPresetName.empty());
    EXPECT_EQ(app->presetNames, (std::vector<std::string>{"b"}));

    app->currentPresetName = "b";
    app->deletePreset("gone");
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(app->status, "プリセット「gone」を削除しました");
    EXPECT_TRUE(app->error.empty());
    EXPECT_EQ(app->currentPresetName, "b");

    // A preset that cannot be removed (a non-empty folder of that name).
    std::filesystem::create_directories(at("presets/c.ini/inside"));
    app->deletePreset("c");
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(app->error, "削除できません: c");
    EXPECT_EQ(app->presetNames, (std::vector<std::string>{"b"}));
}
