// The self-update wrapper against a stand-in for the update-feed library that
// records every call (standin_library.cpp).
#include "support/stdregex.h"
#include "core/settings.h"
#include "gui/guitest.h"
#include "support/scratchdir.h"
#include "updater/updatelibrary.h"
#include "updater/updater.h"
#include "version.h"

#include <QLibrary>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
namespace mt = messagetypes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using updater::UpdateLibrary;
using updater::Updater;
using updater::UpdaterError;

// The build supplies this path. StandIn and UpdateLibrary both open it, so they share one loaded
// library and one record of calls.
constexpr const char* kStandIn = WLK_STANDIN_LIBRARY;
// Written with CRLF line ends: the library must get single line feeds.
constexpr const char* kKeyOnDisk
    = "-----BEGIN PUBLIC KEY-----\r\nMIIBtzCCASsGByqGSM44BAEwggEe\r\n-----END PUBLIC KEY-----\r\n";
// What the library must receive for kKeyOnDisk: each CRLF, the last one included, has become a
// single line feed.
constexpr const char* kKeyAsText
    = "-----BEGIN PUBLIC KEY-----\nMIIBtzCCASsGByqGSM44BAEwggEe\n-----END PUBLIC KEY-----\n";

// The stand-in's own test functions, reached through the same loaded library.
class StandIn {
public:
    // QLibrary's destructor does not unload the library, so state inside it can outlive a test.
    // Calling standin_reset here keeps one test's calls out of the next one's record.
    StandIn()
        : library_(kStandIn)
    {
        EXPECT_TRUE(library_.load()) << library_.errorString().toStdString();
        reset_ = reinterpret_cast<void (*)()>(library_.resolve("standin_reset"));
        calls_ = reinterpret_cast<const char* (*)()>(library_.resolve("standin_calls"));
        shutDown_ = reinterpret_cast<int (*)()>(library_.resolve("standin_shut_down_from_own_thread"));
        reset_();
    }
    // Splits the record into one string per call. The key call, for example, covers four lines:
    // the name with the BEGIN line, the key data, the END line and a lone ")". They come back as
    // one entry.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(calls_());
        std::string line, call;
        // A call's arguments may span lines (the key); calls end with ")".
        while (std::getline(in, line)) {
            // getline drops the line feed, so it is put back between the pieces of one call.
            call += (call.empty() ? "" : "\n") + line;
            if (!line.empty() && line.back() == ')') {
                lines.push_back(call);
                call.clear();
            }
        }
        return lines;
    }
    int shutDownFromOwnThread() { return shutDown_(); }

private:
    QLibrary library_;
    void (*reset_)() = nullptr;
    const char* (*calls_)() = nullptr;
    int (*shutDown_)() = nullptr;
};

// standIn is a member, so its constructor has reset the record before SetUp or a test body can
// create an Updater.
class UpdaterTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Settings s = settings();
        // Set before deriveValues and establishSettings, so that both work from this address. The
        // first test expects the feed address to begin with it.
        s.DownloadBaseURL = "https://download.wendlewick.test";
        s.deriveValues();
        establishSettings(s);
        keyFile = (dir / "dsa_pub.pem").string();
        // Binary mode keeps Windows from turning "\r\n" into "\r\r\n". The temporary stream closes
        // at the end of the statement, so the key is complete on disk before an Updater reads it.
        std::ofstream(keyFile, std::ios::binary) << kKeyOnDisk;
    }
    ScratchDir dir{"updater"};
    std::string keyFile;
    StandIn standIn;
};

TEST_F(UpdaterTest, ConfiguresTheLibraryInOrderChecksOnceAndCleansUpLast)
{
    const UpdateLibrary library(kStandIn);
    {
        // The inner scope destroys the updater before the calls are read, which puts the cleanup
        // call in the record. The library is declared outside and so outlives it.
        Updater updater(input, library, keyFile);
        updater.checkForUpdates();
        // Each callback is made once: asking again gives the same one.
        EXPECT_EQ((updater.wrapCallback<int, &Updater::canShutdown>("canShutdown")),
            (updater.wrapCallback<int, &Updater::canShutdown>("canShutdown")));
    }
    // Callback addresses change from run to run, and a "0x" in front depends on the platform, so
    // just their form is compared.
    const std::string pointer = "(0x)?[0-9a-f]+";
    // ElementsAre fixes the number of calls as well as their order: configuration must come before
    // win_sparkle_init, and the repeated wrapCallback must add no call.
    EXPECT_THAT(standIn.calls(),
        ElementsAre("win_sparkle_set_appcast_url(https://download.wendlewick.test/launcher/windows/appcast.xml)",
            std::string("win_sparkle_set_app_details(Wendlewick, Wendlewick Launcher, ") + kVersion + ")",
            std::string("win_sparkle_set_dsa_pub_pem(") + kKeyAsText + ")",
            MatchesStdRegex("win_sparkle_set_can_shutdown_callback\\(" + pointer + "\\)"),
            MatchesStdRegex("win_sparkle_set_shutdown_request_callback\\(" + pointer + "\\)"), "win_sparkle_init()",
            "win_sparkle_check_update_without_ui()", "win_sparkle_cleanup()"));
    EXPECT_TRUE(input.empty());
}

TEST_F(UpdaterTest, AShutdownRequestFromTheLibrarysThreadPutsOneExitAndTheWindowCloses)
{
    const UpdateLibrary library(kStandIn);
    Updater updater(input, library, keyFile);
    frame->show();
    ASSERT_TRUE(frame->isVisible());

    EXPECT_EQ(standIn.shutDownFromOwnThread(), 1); // may shut down: always
    // get_nowait does not wait, so the message must already be queued when shutDownFromOwnThread
    // returns.
    auto message = input.get_nowait();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, Message::of(mt::LAUNCHER_EXIT));
    EXPECT_TRUE(input.empty());

    // The message was taken out to be examined, so it goes back for the window. The next line runs
    // the event loop, which the window's poll needs, for up to five seconds.
    input.put(*message);
    QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 5000); // the window's own poll takes it
}

// Each constructor must throw UpdaterError; ADD_FAILURE is reached only if one returns normally.
TEST_F(UpdaterTest, AMissingLibraryFunctionOrKeyFileIsOneClearError)
{
    try {
        UpdateLibrary missing((dir / "WinSparkle.dll").string());
        ADD_FAILURE() << "a missing library loaded";
    } catch (const UpdaterError& e) {
        EXPECT_THAT(e.what(), HasSubstr((dir / "WinSparkle.dll").string()));
    }
    try {
        UpdateLibrary lacking(WLK_OTHER_LIBRARY); // loads, but is no update library
        ADD_FAILURE() << "a library without the functions was accepted";
    } catch (const UpdaterError& e) {
        EXPECT_THAT(e.what(), HasSubstr("has no function win_sparkle_set_appcast_url"));
    }
    const UpdateLibrary library(kStandIn);
    try {
        Updater updater(input, library, (dir / "absent.pem").string());
        ADD_FAILURE() << "started without a key";
    } catch (const UpdaterError& e) {
        EXPECT_THAT(e.what(), HasSubstr((dir / "absent.pem").string()));
        // The message has to stay on a single line.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    // A missing key must be noticed before the library is initialised.
    EXPECT_THAT(standIn.calls(), ::testing::Not(::testing::Contains("win_sparkle_init()")));
}

TEST(UpdateLibraryLocation, AlwaysAFullPathBesideTheProgramWhenPackagedOtherwiseInTheInstallation)
{
    const std::filesystem::path program = "/opt/wendlewick-launcher";
    // Compared as paths: Windows joins with its own separator.
    auto location = [&](bool packaged, const char* installation) {
        return std::filesystem::path(updater::updateLibraryLocation(packaged, installation, program));
    };
    using P = std::filesystem::path;
    EXPECT_EQ(location(true, "/games/wendlewick"), P("/opt/wendlewick-launcher/WinSparkle.dll"));
    EXPECT_EQ(location(false, "/games/wendlewick"), P("/games/wendlewick/WinSparkle.dll"));
    EXPECT_EQ(location(false, "/games/wendlewick/"), P("/games/wendlewick/WinSparkle.dll"));
    // The leading "./" must survive: as a path, a bare "WinSparkle.dll" would compare unequal, and
    // Windows would look for a bare name along its search path.
    EXPECT_EQ(location(false, "./"), P("./WinSparkle.dll"));
}

} // namespace
} // namespace wlk::test
