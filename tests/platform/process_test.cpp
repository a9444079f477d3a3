/*
 * Tests how a game process is started, watched and reported, with a fake game that records what it
 * was given. The fixture installs that program in a scratch directory and makes it the working
 * directory, since the program is started by a relative path. Tests swap this process's own output
 * streams for a file or a terminal just for the moment of the start, then poll until the game ends
 * and read its record. Two further tests cover the copied environment and the program's name.
 */
#include "platform/process.h"

#include "support/envvar.h"
#include "support/fakegame.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using wlk::platform::Environment;
using wlk::platform::GameProcess;
using wlk::test::EnvVar;
using wlk::test::FakeGame;
using wlk::test::GameEnd;
using wlk::test::ScratchDir;

namespace {

// Points this process's standard output and error at `fd` while it lives.
class StreamsRedirected {
public:
    // Flushing comes first: text still in a buffer would otherwise be written to the new target.
    // The duplicates keep the old targets open until the destructor puts them back.
    explicit StreamsRedirected(int fd)
    {
        std::cout.flush();
        std::fflush(nullptr);
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StreamsRedirected()
    {
        // What was written during the redirection must leave the buffers before the old streams
        // return, or it would end up there.
        std::cout.flush();
        std::fflush(nullptr);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
    }

private:
    // dup() leaves close-on-exec off, so both copies are open and inheritable while a game is
    // started under redirection. The check of the game's descriptors covers them too.
    int savedOut_;
    int savedErr_;
};

// Polls every 5 ms for at most 20 seconds, so a hanging game fails the test instead of blocking
// the run.
std::int64_t waitForEnd(GameProcess& game)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = game.poll())
            return *status;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the game did not end";
    // No real result has this value: exit statuses end at 255 and signals are negative, so the
    // caller's comparison fails as well.
    return 1000;
}

class GameProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        game.installAs(base / "WLKEngine");
        previousDir = fs::current_path();
        // The working directory belongs to the whole process, so TearDown() must restore it for
        // the tests that follow.
        fs::current_path(base);
    }
    void TearDown() override { fs::current_path(previousDir); }

    // Starts ./WLKEngine with both output streams on a file, as when the
    // launcher runs without a terminal.
    GameProcess startWithoutTerminal(const Environment& environment = Environment::current())
    {
        const int file = ::open((base / "launcher-output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The descriptor can be closed right after this, since standard output and error now refer
        // to the same open file. The object lives until the return value is built, so the start
        // happens under redirection.
        StreamsRedirected redirected(file);
        ::close(file);
        return GameProcess::start("./WLKEngine", environment);
    }

    // Must stay ahead of the next member, which is initialized from it.
    ScratchDir scratch{"process"};
    fs::path base = scratch.path();
    fs::path previousDir;
    FakeGame game;
};

TEST(Environment, ChangesTheCopyAndNeverThisProcess)
{
    EnvVar persist("WLK_PERSISTCOOKIE", "1");
    Environment environment = Environment::current();
    environment.set("WLK_PLAYCOOKIE", "first");
    // Replaces the first value. Only the first "=" of an entry separates name and value; later
    // ones belong to the value.
    environment.set("WLK_PLAYCOOKIE", "c00kie=with=signs");
    environment.remove("WLK_PERSISTCOOKIE");
    // Removing a name that is not set is allowed and does nothing.
    environment.remove("WLK_NEVER_SET");

    EXPECT_EQ(environment.get("WLK_PLAYCOOKIE"), "c00kie=with=signs");
    EXPECT_EQ(environment.get("WLK_PERSISTCOOKIE"), std::nullopt);
    // Setting a name twice must not leave two entries, and a lookup alone would not reveal the
    // second.
    EXPECT_EQ(std::count_if(environment.entries().begin(), environment.entries().end(),
                  [](const std::string& e) { return e.rfind("WLK_PLAYCOOKIE=", 0) == 0; }),
        1);
    EXPECT_EQ(environment.get("PATH"), std::getenv("PATH"));
    EXPECT_EQ(std::getenv("WLK_PLAYCOOKIE"), nullptr);
    EXPECT_STREQ(std::getenv("WLK_PERSISTCOOKIE"), "1");
}

TEST_F(GameProcessTest, WithoutTerminalTheGameGetsTheNullDeviceAndNoArguments)
{
    Environment environment = Environment::current();
    environment.set("WLK_PLAYCOOKIE", "c00kie");
    environment.remove("WLK_PERSISTCOOKIE");
    // A descriptor some library opened without close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // The numbers 0 to 2 are the standard streams, so this one must be an extra descriptor for the
    // check below to mean anything.
    ASSERT_GE(leaked, 3);

    GameProcess started = startWithoutTerminal(environment);
    ::close(leaked);
    EXPECT_EQ(waitForEnd(started), 0);

    const auto run = game.runs().at(0);
    EXPECT_EQ(run["argv0"], "./WLKEngine");
    EXPECT_EQ(run["args"], nlohmann::json::array());
    // The game reports its directory with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(base));
    EXPECT_EQ(run["env"]["WLK_PLAYCOOKIE"], "c00kie");
    EXPECT_FALSE(run["env"].contains("WLK_PERSISTCOOKIE"));
    EXPECT_EQ(run["fds"], nlohmann::json::array({0, 1, 2})) << "only the standard streams are inherited";
    EXPECT_EQ(run["stdin"], "");
    EXPECT_TRUE(run["stdinIsNull"]);
    EXPECT_TRUE(run["stdoutIsNull"]);
    EXPECT_TRUE(run["stderrIsNull"]);
    EXPECT_FALSE(run["ownSession"]);
    EXPECT_EQ(std::ifstream(base / "launcher-output").peek(), EOF) << "the game's output was discarded";
}

TEST_F(GameProcessTest, FromATerminalTheGameWritesThereInASessionOfItsOwn)
{
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal. The other
    // side can be opened only after grantpt() and unlockpt().
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::optional<GameProcess> started;
    {
        // The block ends the redirection before the wait, so test messages go to the usual output
        // and not into the terminal being checked.
        StreamsRedirected redirected(terminal);
        started.emplace(GameProcess::start("./WLKEngine", Environment::current()));
    }
    ::close(terminal);
    EXPECT_EQ(waitForEnd(*started), 0);

    std::string shown;
    char buffer[256];
    pollfd ready{master, POLLIN, 0};
    // The text can arrive in pieces, so it is collected until the error line shows up. Two seconds
    // of silence or a failed read also end the loop; on Linux a read fails once nobody holds the
    // other side open. The checks below then report what is missing.
    while (shown.find("fake game errors") == std::string::npos && ::poll(&ready, 1, 2000) > 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    const auto run = game.runs().at(0);
    EXPECT_TRUE(run["stdoutIsTerminal"]);
    EXPECT_TRUE(run["stderrIsTerminal"]);
    EXPECT_TRUE(run["stdinIsNull"]);
    EXPECT_TRUE(run["ownSession"]);
    EXPECT_NE(shown.find("fake game output"), std::string::npos) << shown;
    EXPECT_NE(shown.find("fake game errors"), std::string::npos) << shown;
}

// Combines the fixture with a parameter, so each row runs in a fresh directory with a fresh fake
// game.
class GameEndTest : public GameProcessTest, public ::testing::WithParamInterface<GameEnd> { };

TEST_P(GameEndTest, ExitStatusOrNegatedSignal)
{
    game.script({GetParam().script});
    GameProcess started = startWithoutTerminal();
    EXPECT_EQ(waitForEnd(started), GetParam().status);
    EXPECT_EQ(started.poll(), GetParam().status) << "the status stays known after the process is gone";
}

// The sign keeps the two kinds of ending apart: "exit 9" would give 9, while "signal 9" gives -9.
INSTANTIATE_TEST_SUITE_P(Statuses, GameEndTest,
    ::testing::Values(GameEnd{"exit 0", 0}, GameEnd{"exit 19", 19}, GameEnd{"exit 255", 255}, GameEnd{"signal 9", -9},
        GameEnd{"signal 15", -15}, GameEnd{"signal 2", -2}),
    [](const auto& row) { return row.param.testName(); });

TEST_F(GameProcessTest, RunningGameIsReportedAsRunning)
{
    game.script({"sleep 300 exit 3"});
    GameProcess started = startWithoutTerminal();
    // No value means still running. An exit status of 0 would be a value and fail this check.
    EXPECT_FALSE(started.poll());
    EXPECT_EQ(waitForEnd(started), 3);
}

TEST_F(GameProcessTest, MissingProgramFailsToStart)
{
    fs::remove(base / "WLKEngine");
    // The failure must reach the caller as an exception, not later as the exit status of a process
    // that never ran the game.
    EXPECT_THROW(GameProcess::start("./WLKEngine", Environment::current()), std::system_error);
}

TEST_F(GameProcessTest, ProgramWithoutOwnerExecuteBitGetsExactlyThatBit)
{
    struct Case {
        fs::perms before;
        fs::perms after;
    };
    using fs::perms;
    // Only 0100 may be added: 0644 becomes 0744, with group and others unchanged. In 0655 those
    // two can already execute but the owner cannot, so the bit is still needed. 0750 has it and
    // stays as it is.
    for (const Case c : {Case{perms(0644), perms(0744)}, Case{perms(0600), perms(0700)}, Case{perms(0655), perms(0755)},
             Case{perms(0750), perms(0750)}}) {
        fs::permissions(base / "WLKEngine", c.before);
        struct stat before { };
        ::stat((base / "WLKEngine").c_str(), &before);
        std::this_thread::sleep_for(10ms); // lets a needless mode change show in the change time

        wlk::platform::ensureOwnerExecutable(base / "WLKEngine");

        struct stat after { };
        ::stat((base / "WLKEngine").c_str(), &after);
        EXPECT_EQ(fs::status(base / "WLKEngine").permissions(), c.after) << std::oct << int(c.before);
        if (c.before == c.after) {
            // Even setting the same mode again updates the change time, so equal times show that
            // no such call was made.
            EXPECT_TRUE(
                before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec)
                << "an executable file is left alone";
        }
    }
    // Nothing here calls ensureOwnerExecutable(), so the start itself must add the missing bit.
    fs::permissions(base / "WLKEngine", perms(0644));
    GameProcess started = startWithoutTerminal();
    EXPECT_EQ(waitForEnd(started), 0);
}

TEST(GameProgramName, ByPlatformTag)
{
    EXPECT_EQ(wlk::platform::gameProgramName("win64"), "./WLKEngine64");
    EXPECT_EQ(wlk::platform::gameProgramName("win32"), "./WLKEngine");
    EXPECT_EQ(wlk::platform::gameProgramName("linux"), "./WLKEngine");
    EXPECT_EQ(wlk::platform::gameProgramName("darwin"), "./WLKEngine");
}

} // namespace
