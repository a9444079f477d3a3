/*
 * Checks the shape of log records: the time stamp, the logger name and level, the details of a
 * failure, and whole lines under concurrent writing. The first two tests read records back from a
 * LogCapture, the last one from a real file.
 */
#include "core/logging.h"
#include "logcapture.h"
#include "scratchdir.h"
#include "version.h"
#include "support/stdregex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace wlk {
namespace {

using ::testing::ElementsAre;
using wlk::test::MatchesStdRegex;

TEST(Logging, RecordFormat)
{
    test::LogCapture capture;
    logging::get("root")->info("Starting v{}", kVersion);
    logging::get("Patcher")->warn("w");
    logging::get("ManagedFile.bin/game.dat")->error("e");
    logging::get("WLKLauncher")->critical("c");
    logging::get("root")->debug("below the threshold");

    const auto records = capture.records();
    // Five records are logged but four arrive, as the debug one lies below the threshold.
    ASSERT_EQ(records.size(), 4u);
    // Milliseconds follow the comma without leading zeros.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4},(0|[1-9]\d{0,2}) .*)");
    // The pattern accepts ",0 ", ",7 " and ",120 " after the offset but refuses ",007 ".
    for (const auto& r : records)
        EXPECT_TRUE(std::regex_match(r, stamp)) << r;
    EXPECT_THAT(capture.messages(),
        ElementsAre(std::string("root INFO Starting v") + kVersion, "Patcher WARNING w",
            "ManagedFile.bin/game.dat ERROR e", "WLKLauncher CRITICAL c"));
}

// The exception's type and text belong to the same record as the message, after a line feed, so
// the capture holds one message and not two.
TEST(Logging, FailureDetailsFollowOnTheNextLines)
{
    test::LogCapture capture;
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        logging::exception(*logging::get("root"), "A crash has been encountered");
    }
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "root ERROR A crash has been encountered\nstd::runtime_error: disk full");
}

TEST(Logging, RecordsFromManyThreadsStayWholeLinesInTheFile)
{
    const test::ScratchDir dir("logging");
    const auto file = dir / "threads.log";
    logging::openLogFile(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The 200 trailing characters make each record long, so that pieces of two records
            // mixed in one line would break the pattern below.
            for (int i = 0; i < 200; ++i)
                logging::get("T" + std::to_string(t))->info("record {} of thread {} {}", i, t, std::string(200, 'x'));
        });
    for (auto& th : threads)
        th.join();
    // The file is read without a flush or a close, so the records must have reached it by the time
    // the threads are joined.
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        ASSERT_THAT(line, MatchesStdRegex(".* T[0-3] INFO record [0-9]+ of thread [0-3] x{200}"));
    // 4 threads with 200 records each; a lost or split record changes the count.
    EXPECT_EQ(lines, 800);
}

} // namespace
} // namespace wlk
