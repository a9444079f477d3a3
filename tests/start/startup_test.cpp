/*
 * Checks what happens from the start of a run to its end in a crash: old logs are thinned out, the
 * new log is named and opened, and a failure that escapes the worker becomes a log record and a
 * message for the window. The clean-up tests build directories whose entries have known ages and
 * compare what is left. prepareLog takes no arguments and finds its directory through the
 * established settings, so these must be set before it is called. The crash tests pass throwing
 * functions to runGuarded and look at the queue, the captured log and the files on disk.
 */
#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "logcapture.h"
#include "platform/system.h"
#include "start/startup.h"
#include "support/scratchdir.h"
#include "support/stdregex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace wlk::start {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using wlk::test::MatchesStdRegex;

// Makes entries "e00".."eNN"; "e00" is the oldest.
std::vector<std::string> makeEntries(const fs::path& dir, int n)
{
    std::vector<std::string> names;
    // One second between entries keeps their order clear even where file times are coarse, and the
    // hour's head start leaves them all older than a log made during the test.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "e%02d", i);
        // The temporary stream closes at the end of this statement; a later flush would overwrite
        // the time set next.
        std::ofstream(dir / name) << i;
        fs::last_write_time(dir / name, base + std::chrono::seconds(i));
        names.push_back(name);
    }
    return names;
}

// Directory iteration has no fixed order, so callers compare without order, count names or expect
// a single entry.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(LogCleanUp, KeepsTheFifteenNewestEntries)
{
    for (int count : {0, 15, 16, 17, 30}) {
        ScratchDir dir{"start"};
        auto names = makeEntries(dir.path(), count);
        cleanUpLogs(dir.path());
        // With 17 entries, 15 are kept and the expected range is e02 to e16; with none, the range
        // is empty.
        const std::size_t kept = std::min<std::size_t>(count, 15);
        EXPECT_THAT(listing(dir.path()), UnorderedElementsAreArray(names.end() - kept, names.end())) << count;
    }
}

TEST(LogCleanUp, AFailureEndsTheCleanUpQuietly)
{
    ScratchDir dir{"start"};
    auto names = makeEntries(dir.path(), 18); // e00..e17; e00, e01, e02 are surplus
    // e01 becomes a non-empty directory: deleting it fails, e00 (older) stays too.
    // The files' times are set around the directory's own (Windows sets no
    // time on a directory).
    fs::remove(dir.path() / "e01");
    fs::create_directory(dir.path() / "e01");
    // The file inside makes fs::remove fail on the directory. Creating it also changes the
    // directory's time, which is therefore read afterwards.
    std::ofstream(dir.path() / "e01" / "inner") << "x";
    const auto e01 = fs::last_write_time(dir.path() / "e01");
    // e00 lands one second before the directory, e02 one second after it and e17 sixteen, so the
    // directory keeps its place as second oldest.
    for (int i = 0; i < 18; ++i)
        if (i != 1)
            fs::last_write_time(dir.path() / names[i], e01 + std::chrono::seconds(i - 1));
    EXPECT_NO_THROW(cleanUpLogs(dir.path()));
    auto left = listing(dir.path());
    EXPECT_EQ(std::count(left.begin(), left.end(), "e02"), 0); // newest surplus entry went first
    EXPECT_EQ(std::count(left.begin(), left.end(), "e01"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "e00"), 1);
    // A directory that does not exist must not throw either.
    EXPECT_NO_THROW(cleanUpLogs(dir.path() / "missing"));
}

// Only regular files are removed: a link among the surplus entries ends the
// clean-up there like a subdirectory, and what it points to is never touched.
TEST(LogCleanUp, OnlyRegularFilesAreRemoved)
{
    ScratchDir dir{"start"};
    auto names = makeEntries(dir.path(), 17); // e00 and e01 are surplus
    ScratchDir elsewhere{"start-target"};
    const fs::path target = elsewhere / "someone-elses.log";
    std::ofstream(target) << "someone else's";
    // Asking for a link's time gives that of its target. Half a second after e00 and well before
    // e02 puts the link second oldest, so it is surplus.
    fs::last_write_time(target, fs::last_write_time(dir.path() / "e00") + std::chrono::milliseconds(500));
    fs::remove(dir.path() / "e01");
    std::error_code noLinks;
    fs::create_symlink(target, dir.path() / "e01", noLinks);
    if (noLinks)
        GTEST_SKIP() << "no symbolic links here (" << noLinks.message() << ")";
    EXPECT_NO_THROW(cleanUpLogs(dir.path()));
    auto left = listing(dir.path());
    // The clean-up goes from the newest surplus entry to the oldest: it meets the link first and
    // stops, which is why e00 survives as well.
    EXPECT_EQ(std::count(left.begin(), left.end(), "e01"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "e00"), 1);
    EXPECT_TRUE(fs::exists(target));
}

TEST(LogFile, NameFromLocalStartTimeAndProcessId)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    // Lets mktime work out daylight saving. The fields are local time, so the expected name holds
    // in every time zone: year 124 gives "24" and month 2, counted from zero, gives "03".
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    EXPECT_EQ(logFileName(when, 812), "240305_140709_812.log");
    // The process id keeps two launchers started in the same second from sharing a log.
    EXPECT_NE(logFileName(when, 812), logFileName(when, 813));
}

class PrepareLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are global to the process, so each test establishes its own; tests needing
        // another base directory do it again in their body.
        Settings s;
        s.PatcherBaseDir = dir.path().string();
        s.deriveValues();
        establishSettings(s);
    }
    ScratchDir dir{"start"};
};

TEST_F(PrepareLog, CreatesTheDirectoryAndStartsTheFileWithTheVersion)
{
    const fs::path file = prepareLog();
    EXPECT_EQ(file.parent_path(), dir.path() / "logs_launcher");
    EXPECT_THAT(file.filename().string(), MatchesStdRegex(R"([0-9]{6}_[0-9]{6}_[0-9]+\.log)"));
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    // The milliseconds are not padded: ",7" matches and ",007" does not.
    EXPECT_THAT(first,
        MatchesStdRegex(
            R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4},(0|[1-9][0-9]{0,2}) root INFO Starting v1\.5\.10)"));
}

TEST_F(PrepareLog, CleansUpBeforeTheNewFileExists)
{
    fs::create_directory(dir.path() / "logs_launcher");
    auto names = makeEntries(dir.path() / "logs_launcher", 17);
    const fs::path file = prepareLog();
    auto left = listing(dir.path() / "logs_launcher");
    // The clean-up leaves 15 of the 17 and the new log is the sixteenth. Were the log created
    // first, it would count among the 15 and only 14 old entries would stay.
    EXPECT_EQ(left.size(), 16u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "e00") + std::count(left.begin(), left.end(), "e01"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), file.filename().string()), 1);
}

// A log directory that is a link keeps the log but is never cleaned up: the
// files where it points may be anyone's.
TEST_F(PrepareLog, ALinkedLogDirectoryIsWrittenToButNeverCleanedUp)
{
    const fs::path elsewhere = dir.path() / "bystanders";
    fs::create_directory(elsewhere);
    // Five more than a clean-up would keep, so one that followed the link would show: all 20 must
    // remain, and the new log makes 21.
    auto names = makeEntries(elsewhere, 20);
    std::error_code noLinks;
    fs::create_directory_symlink(elsewhere, dir.path() / "logs_launcher", noLinks);
    if (noLinks)
        GTEST_SKIP() << "no symbolic links here (" << noLinks.message() << ")";
    const fs::path file = prepareLog();
    auto left = listing(elsewhere);
    EXPECT_EQ(left.size(), 21u);
    for (const auto& name : names)
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
    EXPECT_TRUE(fs::exists(elsewhere / file.filename()));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(
        text.find("root WARNING Old logs not cleaned up: " + (dir.path() / "logs_launcher").string() + " is a link"),
        std::string::npos)
        << text;
}

// A Windows user named like this one has the installation in a folder of that name: a log
// opened by a narrow name there lands in a twin folder spelt in the ANSI code page.
TEST_F(PrepareLog, AnInstallationInAFolderOfCyrillicAndAccentedLettersKeepsItsLogThere)
{
    const fs::path base = dir.path() / platform::pathFromUtf8("zoë-фёдор");
    fs::create_directory(base);
    Settings s;
    s.PatcherBaseDir = base;
    s.deriveValues();
    establishSettings(s);

    const fs::path file = prepareLog();
    logging::flush();
    EXPECT_EQ(file.parent_path(), base / "logs_launcher");
    // A twin folder would show up here as a second entry.
    EXPECT_THAT(listing(dir.path()), ElementsAre("zoë-фёдор"));
    EXPECT_THAT(listing(base / "logs_launcher"), ElementsAre(file.filename().string()));
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_THAT(first, MatchesStdRegex(R"(.* root INFO Starting v1\.5\.10)"));
}

TEST_F(PrepareLog, ReportsAnUncreatableDirectoryWithPathAndReason)
{
    // Replaces the settings from SetUp with a base whose parent directories are missing too, so
    // the log directory cannot be created.
    Settings s;
    s.PatcherBaseDir = (dir.path() / "no" / "such" / "base").string();
    s.deriveValues();
    establishSettings(s);
    try {
        prepareLog();
        // Reached only if nothing was thrown; FAIL records the failure and returns from the test
        // without throwing.
        FAIL() << "expected a StartupError";
    } catch (const StartupError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr((dir.path() / "no" / "such" / "base" / "logs_launcher").string()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
    }
}

TEST(WorkerGuard, AnEscapingFailureIsLoggedOnceAndBecomesTheFatalErrorMessage)
{
    test::LogCapture capture;
    LauncherToGuiQueue out;
    testing::internal::CaptureStderr();
    runGuarded([] { throw std::logic_error("state table broken"); }, out);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, ::testing::HasSubstr("state table broken"));
    // The record holds the exception's type and text on a second line; a count of 1 rules out a
    // second report.
    EXPECT_EQ(capture.count("root ERROR A crash has been encountered\nstd::logic_error: state table broken"), 1);
    auto message = out.get_nowait();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->code(), messagetypes::LAUNCHER_ERROR);
    EXPECT_EQ(message->text(0), std::string(localizer::ERR_UnknownTraceback));
    EXPECT_EQ(message->flag(1), true);
    // The failure must post exactly one message.
    EXPECT_TRUE(out.empty());
}

std::vector<std::string> linesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    // Drops everything up to the first space of a line that starts with a digit, so
    // "2024-03-05T14:07:09+0100,7 root INFO x" becomes "root INFO x". Detail lines such as
    // "std::logic_error: ..." stay whole. An empty line is fine, as line[0] is then the null
    // character; the cast is there because isdigit takes no negative values.
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::isdigit(static_cast<unsigned char>(line[0])) ? line.substr(line.find(' ') + 1)
                                                                          : line); // a record without its time
    return lines;
}

// "Details saved to crash.txt": the crash record and its details, as the log
// has them, in crash.txt beside the run's log; a later run's crash replaces it.
TEST_F(PrepareLog, ACrashIsWrittenToCrashTxtBesideTheLog)
{
    LauncherToGuiQueue out;
    fs::path log;
    // Two runs in one process: after the second, crash.txt must hold nothing of the first.
    for (const char* failure : {"first run broken", "second run broken"}) {
        SCOPED_TRACE(failure);
        log = prepareLog();
        testing::internal::CaptureStderr();
        runGuarded([failure] { throw std::logic_error(failure); }, out);
        // A second crash within the same run is added to crash.txt instead of replacing the first.
        runGuarded([] { throw std::runtime_error("and again"); }, out);
        // Ends the capture, which must happen before the next round starts another; the text
        // itself is not needed.
        testing::internal::GetCapturedStderr();
        // The files are read next, so pending records have to be written out first.
        logging::flush();
        EXPECT_EQ(linesOf(log.parent_path() / "crash.txt"),
            (std::vector<std::string>{"root INFO The whole run is logged in " + log.filename().string(),
                "root ERROR A crash has been encountered", std::string("std::logic_error: ") + failure,
                "root ERROR A crash has been encountered", "std::runtime_error: and again"}));
        const std::vector<std::string> logged = linesOf(log);
        // The details must be in the run's own log too, not just in crash.txt.
        EXPECT_NE(std::find(logged.begin(), logged.end(), std::string("std::logic_error: ") + failure), logged.end());
    }
}

TEST(WorkerGuard, ANormalEndPostsNothing)
{
    test::LogCapture capture;
    LauncherToGuiQueue out;
    // A function that returns normally leaves neither a message nor a crash record, so an ordinary
    // end is not shown as an error.
    runGuarded([] {}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(capture.count("crash"), 0);
}

} // namespace
} // namespace wlk::start
