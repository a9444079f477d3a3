// The agent behind WinSparkle.dll's functions: its own thread, the two
// callbacks, and the installer it starts at cleanup. The installer here is a
// shell script that writes its arguments to a file (the Windows side is
// winsparkle_test.cpp).
#include "updatefeed/updateagent.h"

#include "feedfixture.h"
#include "platform/system.h"
#include "signingkey.h"
#include "support/envvar.h"
#include "support/httpsserver.h"
#include "support/scratchdir.h"
#include "support/testca.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using updatefeed::AgentPlaces;
using updatefeed::UpdateAgent;

constexpr const char* kFeedPath = "/launcher/windows/appcast.xml";
constexpr const char* kInstallerPath = "/launcher/windows/setup.exe";

fs::path madeDirectory(const fs::path& dir)
{
    fs::create_directory(dir);
    return dir;
}

// The callbacks as the launcher gives them, recording what they see.
class Launcher {
public:
    explicit Launcher(int answer)
        : answer_(answer)
    {
    }
    int canShutdown()
    {
        record("can_shutdown");
        return answer_;
    }
    void shutdownRequest() { record("shutdown_request"); }

    // The calls so far once `count` have come (or 30 s have passed).
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return calls_.size() >= count; });
        return calls_;
    }
    bool calledOnOtherThreads() const
    {
        std::lock_guard lock(mutex_);
        return std::ranges::none_of(threads_, [](std::thread::id id) { return id == std::this_thread::get_id(); });
    }

private:
    void record(const char* call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    int answer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

class UpdateAgentTest : public ::testing::Test {
protected:
    UpdateAgentTest()
    {
        fs::create_directory(installDir);
        server.serve(kInstallerPath, 200, installer);
    }

    void serveFeed(const std::string& signature)
    {
        server.serve(
            kFeedPath, 200, appcast({FeedItem{"1.5.11", server.url() + kInstallerPath, installer.size(), signature}}));
    }

    void configure(UpdateAgent& agent, Launcher& launcher)
    {
        agent.setAppcastUrl(server.url() + kFeedPath);
        agent.setRunningVersion("1.5.10");
        agent.setPublicKey(releaseKey().publicPem());
        agent.setCanShutdown([&launcher] { return launcher.canShutdown(); });
        agent.setShutdownRequest([&launcher] { launcher.shutdownRequest(); });
    }

    // The arguments the installer saw, once it has written them all (or 10 s have
    // passed): it writes them aside and renames the file into place.
    std::vector<std::string> installerRun()
    {
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(50ms);
        return lines(readFile(record));
    }

    ScratchDir scratch{"updateagent"};
    fs::path temp = madeDirectory(scratch / "tmp");
    fs::path installDir = scratch / "Wendlewick Launcher";
    fs::path record = scratch / "installer-arguments.txt";
    EnvVar tmpdir{"TMPDIR", temp.c_str()};
    EnvVar recordVariable{"WLK_INSTALLER_RECORD", record.c_str()};
    std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$WLK_INSTALLER_RECORD.part\"\n"
                            "mv \"$WLK_INSTALLER_RECORD.part\" \"$WLK_INSTALLER_RECORD\"\n# "
        + std::string(2000, 'x') + "\n";
    HttpsServer server;
    AgentPlaces places{testCA().caFile, scratch / "update-feed.log", installDir};
};

// Whatever the launcher answers, a verified installer runs at cleanup: when
// the shutdown request is not given, or lost on the way, the next normal exit
// still updates.
TEST_F(UpdateAgentTest, VerifiedInstallerAsksToShutDownAndRunsAtCleanup)
{
    for (int answer : {1, 0}) {
        SCOPED_TRACE("can_shutdown answers " + std::to_string(answer));
        fs::remove(record);
        serveFeed(releaseKey().sign(installer));
        Launcher launcher(answer);
        UpdateAgent agent(places);
        configure(agent, launcher);

        agent.checkInBackground();

        const auto expected = answer == 1 ? std::vector<std::string>{"can_shutdown", "shutdown_request"}
                                          : std::vector<std::string>{"can_shutdown"};
        EXPECT_EQ(launcher.waitFor(expected.size()), expected);
        EXPECT_TRUE(launcher.calledOnOtherThreads());
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(fs::exists(record)) << "the installer ran before cleanup";

        agent.cleanup();

        const std::vector<std::string> seen = installerRun();
        ASSERT_EQ(seen.size(), 4u) << readFile(record);
        EXPECT_EQ(fs::path(seen[0]).parent_path().parent_path(), temp);
        EXPECT_THAT(seen, ElementsAre(seen[0], "/S", "/RELAUNCH", "/D=" + installDir.string()));
        const std::vector<std::string> logged = lines(readFile(places.logFile));
        ASSERT_FALSE(logged.empty());
        EXPECT_THAT(logged.back(),
            HasSubstr("UpdateFeed INFO Installer of 1.5.11 started: \"" + seen[0]
                + "\" /S /RELAUNCH /D=" + installDir.string()));
        EXPECT_EQ(launcher.waitFor(0), expected) << "a callback came after the check";
        fs::remove(places.logFile);
    }
}

// checkInBackground returns while the feed is still on its way, and cleanup
// ends that transfer without waiting for its time-outs.
TEST_F(UpdateAgentTest, CleanupStopsARunningCheck)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.handle("GET", kFeedPath, [released](const httplib::Request&, httplib::Response& res) {
        released.wait_for(30s);
        res.set_content("<rss/>", "application/rss+xml");
    });
    updatefeed::FetchLimits patient;
    patient.readTimeout = 60s;
    Launcher launcher(1);
    UpdateAgent agent(places, patient);
    configure(agent, launcher);

    agent.checkInBackground();
    for (int i = 0; i < 200 && server.requestCount(kFeedPath) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.requestCount(kFeedPath), 1u);
    agent.checkInBackground(); // one check at a time

    const auto start = std::chrono::steady_clock::now();
    agent.cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "cleanup waited for the read time-out";
    release.set_value();

    EXPECT_EQ(server.requestCount(kFeedPath), 1u);
    EXPECT_THAT(lines(readFile(places.logFile)),
        ElementsAre(HasSubstr("UpdateFeed ERROR Update check failed: cannot fetch the feed " + server.url() + kFeedPath
            + ": stopped (the launcher exits, or the transfer took too long)")));
    EXPECT_TRUE(launcher.waitFor(0).empty());
}

// A refused installer neither asks the launcher anything nor runs.
TEST_F(UpdateAgentTest, RefusedInstallerIsNeverStarted)
{
    serveFeed(otherKey().sign(installer));
    Launcher launcher(1);
    {
        UpdateAgent agent(places);
        configure(agent, launcher);
        agent.checkInBackground();
        for (int i = 0; i < 200 && !fs::exists(places.logFile); ++i)
            std::this_thread::sleep_for(50ms);
    } // cleanup

    EXPECT_THAT(lines(readFile(places.logFile)), ElementsAre(HasSubstr("ERROR Update 1.5.11 refused: the signature")));
    EXPECT_TRUE(launcher.waitFor(0).empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(record));
    for (const auto& entry : fs::directory_iterator(temp)) // the test CA's folder may be there
        EXPECT_NE(entry.path().filename().string().rfind(updatefeed::UpdateCheck::kFolderPrefix, 0), 0u)
            << entry.path();
}

} // namespace
} // namespace wlk::test
