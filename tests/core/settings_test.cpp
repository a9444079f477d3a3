/*
 * Checks how Settings gets its values from environment variables and deployment constants, and
 * what deriveValues() works out from them. Tests of the environment put an EnvVar in place, call
 * Settings::fromEnvironment() and compare the fields. The others fill a Settings by hand and call
 * deriveValues(); where getPlatform() or httpOptions() is under test, they then pass it to
 * establishSettings(), because those functions take no Settings and read the established one.
 */
#include "core/httpoptions.h"
#include "core/settings.h"
#include "deployment.h"
#include "platform/system.h"
#include "support/envvar.h"
#include "support/hostplatform.h"
#include "support/scratchdir.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wlk {
namespace {

namespace fs = std::filesystem;

using test::EnvVar;
using test::hostPlatformTag;

TEST(Settings, InstallationDirectoryComesFromPatcherBaseMadeAbsolute)
{
    // Relative cases are resolved against the directory the test is started in, so the expected
    // paths are built from it at run time. Started in /work, "./game/../other/" must give
    // /work/other: dots folded and the trailing slash gone.
    const fs::path here = fs::current_path();
    struct Case {
        const char* patcherBase;
        fs::path expected;
    } cases[] = {
        {"/srv/wendlewick", fs::absolute("/srv/wendlewick")}, // on Windows: on the current drive
        {"/srv/wendlewick/", fs::absolute("/srv/wendlewick")},
        {"", here}, // set but empty still counts as set
        {nullptr, here},
        {"game", here / "game"},
        {"./game/../other/", here / "other"},
    };
    for (const auto& c : cases) {
        // A null value stands for the variable being unset, which is a different case from the
        // empty string.
        EnvVar env("PATCHER_BASE", c.patcherBase);
        // Compared as strings, so a leftover slash or ".." fails the check even where the path
        // would lead to the same directory.
        EXPECT_EQ(Settings::fromEnvironment().PatcherBaseDir, c.expected.string())
            << (c.patcherBase ? c.patcherBase : "unset");
    }
}

TEST(Settings, DeploymentValuesAndDerivedValues)
{
    EnvVar base("PATCHER_BASE", "/srv/wendlewick");
    EnvVar res("RESOURCES_BASE", nullptr);
    const Settings s = Settings::fromEnvironment();
    EXPECT_EQ(s.Version, kVersion);
    EXPECT_EQ(s.ResourcesBaseDir, "");
    EXPECT_EQ(s.WebBaseURL, deployment::kWebBaseURL);
    // A relative bundle is the one beside the program.
    const fs::path bundle = deployment::kCaBundle;
    EXPECT_EQ(s.CaBundle, (bundle.is_absolute() ? bundle : platform::executableDir() / bundle).string());
    EXPECT_EQ(s.LoginPostLocation, "/api/login?format=json");
    EXPECT_EQ(s.DefaultAppcast, std::string(deployment::kDownloadBaseURL) + "/launcher/windows/appcast.xml");
    EXPECT_EQ(s.UsernameStore, (fs::absolute("/srv/wendlewick") / ".users").string());
    // With a version of 1.2 on a win64 host this is "Gantrix/1.2 (win64)".
    EXPECT_EQ(s.UserAgent, std::string("Gantrix/") + kVersion + " (" + hostPlatformTag() + ")");
}

TEST(Settings, AProgramBuiltWithOtherDeploymentValuesGetsThem)
{
    // The values are matched to the fields by position, so a field added in the middle of
    // Deployment shifts those after it.
    const Deployment packaged{"https://web.test", "https://www.test", "https://content.test", "https://download.test",
        "https://web.test/status", "/opt/test/ca.pem", true};
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would not compile here.
    for (const char* patcherBase : {static_cast<const char*>(nullptr), "/srv/wendlewick"}) {
        EnvVar base("PATCHER_BASE", patcherBase);
        const Settings s = Settings::fromEnvironment(packaged);
        EXPECT_EQ(s.WebBaseURL, "https://web.test");
        EXPECT_EQ(s.WwwBaseURL, "https://www.test");
        EXPECT_EQ(s.ContentBaseURL, "https://content.test");
        EXPECT_EQ(s.StatusPageURL, "https://web.test/status");
        EXPECT_EQ(s.CaBundle, "/opt/test/ca.pem");
        EXPECT_EQ(s.DefaultAppcast, "https://download.test/launcher/windows/appcast.xml");
        EXPECT_TRUE(s.Packaged);
        // The packaged program installs beside itself only when PATCHER_BASE is unset.
        EXPECT_EQ(
            s.PatcherBaseDir, patcherBase ? fs::absolute(patcherBase).string() : platform::executableDir().string());
    }
}

TEST(Settings, InstallationAndUsernameStoreStayPutWhenTheWorkingDirectoryChanges)
{
    EnvVar base("PATCHER_BASE", "game");
    const fs::path before = fs::current_path();
    const Settings s = Settings::fromEnvironment();
    fs::current_path(fs::temp_directory_path());
    EXPECT_EQ(s.UsernameStore, (before / "game" / ".users").string());
    EXPECT_EQ(s.PatcherBaseDir, (before / "game").string());
    // The working directory belongs to the whole process and other tests build paths from it, so
    // it is put back. The checks above are EXPECT, not ASSERT, so that a failed one still reaches
    // this line.
    fs::current_path(before);
}

// The 32-bit marker picks the 32-bit client on Windows and means nothing elsewhere.
TEST(Settings, PlatformTagHonoursTheMarkerOnlyOnWindows)
{
    const test::ScratchDir dir("settings-marker");
    // The temporary stream closes at the end of this statement, so the marker is on disk before
    // the platform is asked for.
    std::ofstream(dir / ".use_32bit").put('x');
    Settings s;
    s.PatcherBaseDir = dir.path();
    s.deriveValues();
    establishSettings(s);
    EXPECT_EQ(getPlatform(), hostPlatformTag() == "win64" ? "win32" : hostPlatformTag());
}

TEST(Settings, EveryHttpClientStartsFromTheSameOptions)
{
    Settings s;
    s.WebBaseURL = "https://web.example";
    s.CaBundle = "/tmp/ca.pem";
    s.deriveValues();
    establishSettings(s);
    const platform::HttpOptions o = httpOptions();
    // WebBaseURL is set above, yet the shared options must carry no site of their own.
    EXPECT_EQ(o.baseUrl, "");
    EXPECT_EQ(o.userAgent, s.UserAgent);
    EXPECT_EQ(o.caBundle, "/tmp/ca.pem");
    EXPECT_FALSE(o.followRedirects);
    EXPECT_EQ(o.connectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(o.readTimeout, std::chrono::seconds(60));
    EXPECT_EQ(o.writeTimeout, std::chrono::seconds(15));
}

TEST(Settings, RelativeCaBundleIsBesideTheProgram)
{
    Settings s;
    s.CaBundle = "cacert.pem";
    s.deriveValues();
    EXPECT_EQ(platform::pathFromUtf8(s.CaBundle), platform::executableDir() / "cacert.pem");
    // The first deriveValues() replaced CaBundle with its absolute form, so the second case sets
    // it anew. An absolute path must come through unchanged.
    s.CaBundle = "/etc/ssl/ca.pem";
    s.deriveValues();
    EXPECT_EQ(s.CaBundle, "/etc/ssl/ca.pem");
}

} // namespace
} // namespace wlk
