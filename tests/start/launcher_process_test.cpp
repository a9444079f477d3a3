// Runs the real launcher executable on the offscreen platform.
#include "savedlogins/lzmacodec.h"
#include "support/scratchdir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class LauncherProcess : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const fs::path& patcherBase, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        env.insert("PATCHER_BASE", QString::fromStdString(patcherBase.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(WLK_LAUNCHER_EXECUTABLE), QStringList());
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The log files of the run, waiting until the first record is written.
    fs::path waitForLogFile(const std::vector<std::string>& before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(base / "logs_launcher", ec)) {
                const auto name = e.path().filename().string();
                if (std::find(before.begin(), before.end(), name) == before.end() && fs::file_size(e.path()) > 0)
                    return e.path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    wlk::test::ScratchDir scratch{"launcher-process"};
    fs::path base = scratch.path();
    QProcess process;
};

TEST_F(LauncherProcess, StartsWithTheVersionRecordAndEndsOnInterruptWhileTheWorkerWaits)
{
    start(base);
    const fs::path log = waitForLogFile({});
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.filename().string(),
        ::testing::MatchesRegex("[0-9]{6}_[0-9]{6}_" + std::to_string(process.processId()) + "\\.log"));
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_THAT(first, ::testing::MatchesRegex(".* root INFO Starting v1\\.5\\.10"));

    // The worker is waiting for credentials; ending the event loop must not wait for it.
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(LauncherProcess, RemovesTheOldestLogEntriesBeforeWritingItsOwn)
{
    fs::create_directory(base / "logs_launcher");
    std::vector<std::string> names;
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < 17; ++i) {
        names.push_back("old" + std::to_string(100 + i) + ".log");
        std::ofstream(base / "logs_launcher" / names.back()) << i;
        fs::last_write_time(base / "logs_launcher" / names.back(), then + std::chrono::minutes(i));
    }
    start(base);
    ASSERT_FALSE(waitForLogFile(names).empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(base / "logs_launcher"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 16u);
    EXPECT_THAT(left, ::testing::Not(::testing::Contains("old100.log")));
    EXPECT_THAT(left, ::testing::Not(::testing::Contains("old101.log")));
    EXPECT_THAT(left, ::testing::Contains("old102.log"));
}

TEST_F(LauncherProcess, AnUnusableLogDirectoryEndsTheProgramBeforeAnyWindow)
{
    std::ofstream(base / "logs_launcher") << "a file where the log directory should be";
    const fs::path missingBase = base / "not-there";
    for (const fs::path& patcherBase : {base, missingBase}) {
        start(patcherBase);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_NE(process.exitCode(), 0);
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_THAT(err, HasSubstr((patcherBase / "logs_launcher").string())) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(LauncherProcess, WithoutAnyDBusSessionListsTheSavedNamesAndLeavesTheFileAsItWas)
{
    const std::string users = wlk::savedlogins::compress_xz(R"(["alice", "bob"])");
    std::ofstream(base / ".users", std::ios::binary) << users;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wlk-no-bus");
    env.remove("DISPLAY");
    start(base, env);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find("Failed to find cookie for alice.\n") == std::string::npos
        && std::chrono::steady_clock::now() < deadline) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput().toStdString();
    }
    EXPECT_THAT(out, HasSubstr("Credential store has no backend"));
    EXPECT_THAT(out, HasSubstr("Failed to find cookie for alice.\n"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    std::ifstream in(base / ".users", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), users);
}

} // namespace
