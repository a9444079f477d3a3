#include "platform/tempfiles.h"

#include "windowstest.h"

#include <windows.h>

#include <vector>

namespace fs = std::filesystem;
using wlk::platform::Environment;
using wlk::platform::GameProcess;
using wlk::test::readFile;
using wlk::test::standinGame;
using wlk::test::utf8;
using wlk::test::waitForEnd;
using wlk::test::WindowsTest;

namespace {

std::vector<fs::path> entries(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.push_back(entry.path());
    return out;
}

// The stand-in game, installed as the game client and running until released.
class RunningGameTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        game_ = dir() / "WLKEngine64.exe";
        fs::copy_file(standinGame(), game_);
        // Read before anything moves the file, as the reference for the old program's content.
        oldContent_ = readFile(game_);
        asideDir_ = wlk::platform::patcherTempDir(dir());
        wlk::platform::createTempDir(asideDir_);

        const fs::path started = dir() / "started.txt";
        Environment environment = Environment::current();
        environment.set("STANDIN_REPORT", utf8(started));
        // release_ is set here inside the argument; TearDown creates that file to let the game
        // end.
        environment.set("STANDIN_HOLD", utf8(release_ = dir() / "release"));
        fs::current_path(dir());
        running_.emplace(GameProcess::start("./WLKEngine64", environment));
        for (int i = 0; i < 1000 && !fs::exists(started); ++i)
            Sleep(10);
        ASSERT_TRUE(fs::exists(started)) << "the stand-in game did not start";
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and then there may be no game to release.
        if (running_) {
            std::ofstream(release_).put('x');
            // The game must have ended before the base class removes the folder, since a running
            // program's file cannot be deleted.
            EXPECT_EQ(waitForEnd(*running_), 0);
        }
        WindowsTest::TearDown();
    }

    fs::path game_;
    fs::path asideDir_;
    fs::path release_;
    std::string oldContent_;
    std::optional<GameProcess> running_;
};

TEST_F(RunningGameTest, CommitMovesTheRunningProgramAsideIntoTemp)
{
    auto temp = wlk::platform::TempFile::create(asideDir_, "new-");
    temp.write("the new client");
    temp.commit(game_, asideDir_);

    EXPECT_EQ(readFile(game_), "the new client");
    const auto aside = entries(asideDir_);
    // One entry means that the old program is there and the "new-" file is not left behind.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename().string().rfind("wlk-old-", 0), 0u) << aside[0];
    EXPECT_EQ(readFile(aside[0]), oldContent_);
}

TEST_F(RunningGameTest, PatchingReadsTheRunningProgramFromItsPlaceInTemp)
{
    // Opening is what moves the program aside; the checks below find its name free and one entry
    // in the temporary folder.
    const auto installed = wlk::platform::InstalledFile::open(game_, asideDir_);
    ASSERT_EQ(installed.size(), oldContent_.size());
    std::string head(64, '\0');
    installed.readAt(0, head.data(), head.size());
    EXPECT_EQ(head, oldContent_.substr(0, 64));
    EXPECT_FALSE(fs::exists(game_)) << "the name is free for the patched file";
    EXPECT_EQ(entries(asideDir_).size(), 1u);
}

using TempDirTest = WindowsTest;

// Wine hides every name that starts with a dot by itself, so the mark is
// checked on a name without one.
TEST_F(TempDirTest, NewTempFolderIsHidden)
{
    const fs::path temp = dir() / "patchtemp";
    wlk::platform::createTempDir(temp);
    const DWORD attributes = GetFileAttributesW(temp.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing folder would pass
    // both tests below.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

} // namespace
