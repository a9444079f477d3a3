// WinSparkle.dll as the launcher meets it: loaded through the launcher's own
// UpdateLibrary, configured with the launcher's calls, checking a loopback
// HTTPS feed, calling back from a thread of its own, and starting the
// verified installer (a stand-in that writes its command line) at cleanup.
#include "updater/updatelibrary.h"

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
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the callbacks saw; they take no context, so it is process-wide.
struct Callbacks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    void record(const char* call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
};
Callbacks callbacks;

int WLK_CDECL canShutdown()
{
    callbacks.record("can_shutdown");
    return 1;
}

void WLK_CDECL shutdownRequest()
{
    callbacks.record("shutdown_request");
}

TEST(WinSparkleTest, FindsVerifiesAsksToShutDownAndStartsTheInstallerAtCleanup)
{
    ScratchDir scratch("winsparkle");
    const fs::path temp = scratch / "tmp";
    fs::create_directory(temp);
    const fs::path record = scratch / "installer-command-line.txt";
    HttpsServer server; // makes the test CA before TMP changes
    EnvVar tmp("TMP", platform::pathToUtf8(temp).c_str());
    EnvVar tempVariable("TEMP", platform::pathToUtf8(temp).c_str());
    EnvVar recordVariable("WLK_INSTALLER_RECORD", platform::pathToUtf8(record).c_str());
    // The library trusts the roots beside the program, and logs there.
    const fs::path programDir = platform::executableDir();
    fs::copy_file(testCA().caFile, programDir / "cacert.pem", fs::copy_options::overwrite_existing);
    fs::remove(programDir / "update-feed.log");

    const std::string installer = readFile(WLK_INSTALLER_STANDIN);
    ASSERT_FALSE(installer.empty());
    server.serve("/launcher/windows/setup.exe", 200, installer);
    server.serve("/launcher/windows/appcast.xml", 200,
        appcast({FeedItem{"1.5.9", server.url() + "/launcher/windows/old.exe", 10, "AAAA"},
            FeedItem{"1.5.11", server.url() + "/launcher/windows/setup.exe", installer.size(),
                releaseKey().sign(installer)}}));
    const std::string url = server.url() + "/launcher/windows/appcast.xml";
    const std::string key = releaseKey().publicPem();

    const updater::UpdateLibrary library(WLK_WINSPARKLE_LIBRARY);
    const updater::UpdateLibraryApi& api = library.api();
    api.win_sparkle_set_appcast_url(url.c_str());
    api.win_sparkle_set_app_details(u"Wendlewick", u"Wendlewick Launcher", u"1.5.10");
    api.win_sparkle_set_dsa_pub_pem(key.c_str());
    api.win_sparkle_set_can_shutdown_callback(canShutdown);
    api.win_sparkle_set_shutdown_request_callback(shutdownRequest);
    api.win_sparkle_init();
    api.win_sparkle_check_update_without_ui();
    {
        std::unique_lock lock(callbacks.mutex);
        callbacks.changed.wait_for(lock, 120s, [] { return callbacks.calls.size() >= 2; });
        EXPECT_THAT(callbacks.calls, ElementsAre("can_shutdown", "shutdown_request"))
            << readFile(programDir / "update-feed.log");
        for (std::thread::id id : callbacks.threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_FALSE(fs::exists(record)) << "the installer ran before cleanup";

    api.win_sparkle_cleanup();

    for (int i = 0; i < 600 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(100ms);
    const std::string commandLine = readFile(record);
    const std::string tail = "\" /S /RELAUNCH /D=" + platform::pathToUtf8(programDir);
    ASSERT_GT(commandLine.size(), tail.size() + 1) << commandLine;
    EXPECT_EQ(commandLine.substr(commandLine.size() - tail.size()), tail);
    ASSERT_EQ(commandLine.front(), '"');
    const fs::path started = platform::pathFromUtf8(commandLine.substr(1, commandLine.size() - tail.size() - 1));
    EXPECT_EQ(started.filename(), "wendlewick-launcher-1.5.11.exe");
    EXPECT_THAT(platform::pathToUtf8(started.parent_path().filename()), ::testing::StartsWith("wlk-update-"));
    EXPECT_TRUE(fs::equivalent(started.parent_path().parent_path(), temp)) << commandLine;
    const std::string log = readFile(programDir / "update-feed.log");
    EXPECT_THAT(log, HasSubstr("UpdateFeed INFO Update 1.5.11 found and verified: "));
    EXPECT_THAT(log, HasSubstr("UpdateFeed INFO Installer of 1.5.11 started: " + commandLine + "\n"));
}

} // namespace
} // namespace wlk::test
