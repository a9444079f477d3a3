#include "platform/process.h"

#include "windowstest.h"

#include <windows.h>

#include <cstdint>

namespace fs = std::filesystem;
using wlk::platform::Environment;
using wlk::platform::GameProcess;
using wlk::test::readReport;
using wlk::test::standinGame;
using wlk::test::utf8;
using wlk::test::waitForEnd;
using wlk::test::WindowsTest;

namespace {

// Copies the stand-in game into `folder` under the 64-bit client's name.
void installGame(const fs::path& folder)
{
    // Does nothing if the folder exists, so this serves both the ready-made scratch folder and a
    // new one inside it.
    fs::create_directories(folder);
    fs::copy_file(standinGame(), folder / "WLKEngine64.exe");
}

class ExitCodeTest : public WindowsTest, public ::testing::WithParamInterface<std::uint32_t> { };

// Windows exit codes are 32-bit unsigned: a crash (0xC0000005) must not turn
// into a negative number, which elsewhere means "ended by a signal".
TEST_P(ExitCodeTest, IsReadUnsigned)
{
    installGame(dir());
    fs::current_path(dir());
    Environment environment = Environment::current();
    environment.set("STANDIN_EXIT", std::to_string(GetParam()));
    GameProcess game = GameProcess::start(wlk::platform::gameProgramName("win64"), environment);
    // Widening the unsigned value keeps it positive: 0xC0000005 must arrive as 3221225477, not
    // -1073741819.
    EXPECT_EQ(waitForEnd(game), std::int64_t(GetParam()));
    EXPECT_EQ(game.poll(), std::int64_t(GetParam())) << "asked again after the end";
}

// The last two values have the top bit set, so they would turn negative if read as signed 32-bit
// numbers.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest, ::testing::Values(0u, 2u, 0xC0000005u, 0xFFFFFFFFu));

using GameStartTest = WindowsTest;

TEST_F(GameStartTest, GameInheritsVariablesSetAndLosesThoseRemoved)
{
    installGame(dir());
    fs::current_path(dir());
    const fs::path report = dir() / "report.txt";
    // Inherited from our own environment, then removed from the game's copy only.
    SetEnvironmentVariableW(L"WLK_PERSISTCOOKIE", L"1");
    // Taken after the variable is set above; otherwise the later remove would have nothing to take
    // out and the test would prove nothing.
    Environment environment = Environment::current();
    environment.set("STANDIN_REPORT", utf8(report));
    environment.set("WLK_PLAYCOOKIE", "cookie-Зоя-é-✓");
    environment.set("WLK_GAMESERVER", "игра.example:7777");
    environment.remove("WLK_PERSISTCOOKIE");

    GameProcess game = GameProcess::start("./WLKEngine64", environment);
    ASSERT_EQ(waitForEnd(game), 0);
    const auto seen = readReport(report);
    // at() throws on a missing key, so count is asked first and a lost variable shows up as
    // "(missing)".
    EXPECT_EQ(seen.count("WLK_PLAYCOOKIE") ? seen.at("WLK_PLAYCOOKIE") : "(missing)", "cookie-Зоя-é-✓");
    EXPECT_EQ(seen.count("WLK_GAMESERVER") ? seen.at("WLK_GAMESERVER") : "(missing)", "игра.example:7777");
    EXPECT_EQ(seen.count("WLK_PERSISTCOOKIE"), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(L"WLK_PLAYCOOKIE", nullptr, 0), 0u) << "our own environment changed";
    // A null value deletes the variable, so later tests in this process do not inherit it.
    SetEnvironmentVariableW(L"WLK_PERSISTCOOKIE", nullptr);
}

TEST_F(GameStartTest, StartsFromFolderWithNonAsciiName)
{
    // The u8 literal makes the path convert from UTF-8 instead of the ANSI code page.
    const fs::path folder = dir() / fs::path(u8"wlk-Зоя-é");
    installGame(folder);
    fs::current_path(folder);
    const fs::path report = folder / "report.txt";
    Environment environment = Environment::current();
    environment.set("STANDIN_REPORT", utf8(report));

    GameProcess game = GameProcess::start(wlk::platform::gameProgramName("win64"), environment);
    ASSERT_EQ(waitForEnd(game), 0);
    const auto seen = readReport(report);
    EXPECT_EQ(seen.at("program"), utf8(folder / "WLKEngine64.exe"));
    EXPECT_EQ(seen.at("folder"), utf8(folder));
}

TEST_F(GameStartTest, MissingGameIsReportedNotStarted)
{
    // The scratch folder is fresh and no game is installed in it, so the start has nothing to
    // find.
    fs::current_path(dir());
    EXPECT_THROW(GameProcess::start("./WLKEngine64", Environment::current()), std::system_error);
}

} // namespace
