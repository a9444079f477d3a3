/*
 * Runs the launcher as a child process and ends it with SIGINT, once while its worker waits for
 * credentials and once after it has listed saved users without a D-Bus session. Both tests first
 * wait for a sign of life, a log record or expected output, because a signal sent too early could
 * kill the process before it handles interrupts.
 */
#include "launcherprocess.h"
#include "savedlogins/lzmacodec.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace wlk::test {
namespace {

using ::testing::HasSubstr;

TEST_F(LauncherProcess, EndsOnInterruptWhileTheWorkerWaits)
{
    start(base);
    ASSERT_FALSE(waitForLogFile({}).empty());
    // The worker is waiting for credentials; ending the event loop must not wait for it.
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    // A process killed by the signal itself would report CrashExit, so this shows that the
    // launcher handled it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(LauncherProcess, WithoutAnyDBusSessionListsTheSavedNamesAndLeavesTheFileAsItWas)
{
    const std::string users = wlk::savedlogins::compress_xz(R"(["alice", "bob"])");
    std::ofstream(base / ".users", std::ios::binary) << users;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A dead address is set because D-Bus may look for or launch a session when the variable is
    // missing.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wlk-no-bus");
    env.remove("DISPLAY");
    start(base, env);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Output arrives in pieces, so it is collected until the last expected line appears or 20
    // seconds pass.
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
} // namespace wlk::test
