/*
 * Checks from outside what the launcher does first: it trims old logs, begins its own, and exits
 * with an error if the log directory cannot be used. The tests arrange the scratch installation,
 * start the process on it, and then judge it by the files it leaves or by its exit code and
 * standard error.
 */
#include "launcherprocess.h"
#include "support/stdregex.h"

#include <gmock/gmock.h>

#include <fstream>

namespace wlk::test {
namespace {

using ::testing::HasSubstr;

TEST_F(LauncherProcess, StartsWithTheVersionRecordInALogNamedByTimeAndProcess)
{
    start(base);
    const fs::path log = waitForLogFile({});
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.filename().string(),
        MatchesStdRegex("[0-9]{6}_[0-9]{6}_" + std::to_string(process.processId()) + "\\.log"));
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_THAT(first, MatchesStdRegex(".* root INFO Starting v1\\.5\\.10"));
}

TEST_F(LauncherProcess, RemovesTheOldestLogEntriesBeforeWritingItsOwn)
{
    fs::create_directory(base / "logs_launcher");
    std::vector<std::string> names;
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < 17; ++i) {
        // Names run from old100 to old116 with times a minute apart, so old100 and old101 are the
        // oldest. The times are set by hand because files created in quick succession may share
        // one.
        names.push_back("old" + std::to_string(100 + i) + ".log");
        std::ofstream(base / "logs_launcher" / names.back()) << i;
        fs::last_write_time(base / "logs_launcher" / names.back(), then + std::chrono::minutes(i));
    }
    start(base);
    // The old names are passed so that none of those files is taken for the new log.
    ASSERT_FALSE(waitForLogFile(names).empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(base / "logs_launcher"))
        left.push_back(e.path().filename().string());
    // The 17 old files are cut to 15 and the new log makes 16; a clean-up after creating it would
    // leave 15.
    EXPECT_EQ(left.size(), 16u);
    EXPECT_THAT(left, ::testing::Not(::testing::Contains("old100.log")));
    EXPECT_THAT(left, ::testing::Not(::testing::Contains("old101.log")));
    EXPECT_THAT(left, ::testing::Contains("old102.log"));
}

TEST_F(LauncherProcess, AnUnusableLogDirectoryEndsTheProgramBeforeAnyWindow)
{
    std::ofstream(base / "logs_launcher") << "a file where the log directory should be";
    const fs::path missingBase = base / "not-there";
    // The first base has a file in the directory's place, the second does not exist. Both runs
    // share one process object, so each must finish before the next starts.
    for (const fs::path& patcherBase : {base, missingBase}) {
        start(patcherBase);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_NE(process.exitCode(), 0);
        const std::string err = process.readAllStandardError().toStdString();
        // Where the update-feed library comes from the installation, a missing
        // installation ends the start at that library, before the log.
        const bool libraryFirst = !kUpdateLibrary.empty() && !fs::exists(patcherBase);
        const fs::path named = patcherBase / (libraryFirst ? "WinSparkle.dll" : "logs_launcher");
        EXPECT_THAT(err, HasSubstr(named.string())) << err;
        // One newline means a single-line message.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

} // namespace
} // namespace wlk::test
