// One update check against a real HTTPS server on loopback: which release is
// chosen and verified, and the one log line of every outcome.
#include "updatefeed/updatecheck.h"

#include "feedfixture.h"
#include "platform/system.h"
#include "signingkey.h"
#include "support/envvar.h"
#include "support/httpsserver.h"
#include "support/scratchdir.h"
#include "support/stdregex.h"
#include "support/testca.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updatefeed::FeedFetcher;
using updatefeed::FetchLimits;
using updatefeed::UpdateCheck;
using updatefeed::UpdateLog;

constexpr const char* kFeedPath = "/launcher/windows/appcast.xml";
// With 1.5.10 running, 1.5.9 is older by number although it sorts higher as text.
constexpr const char* kRunning = "1.5.10";

// The installer of `version`: its own bytes.
std::string installerFor(const std::string& version)
{
    // For 1.5.11 this is 16 + 6 characters of text and 3000 times 'g' ('a' + 6), 3022 bytes in
    // all. Versions of equal length share the filler and differ in the text before it.
    return "MZ installer of " + version + std::string(3000, static_cast<char>('a' + version.size()));
}

// Must stay above kCases, whose expected messages are built from these two strings during static
// initialization: 3022 here and 3021 below.
const std::string kLength = std::to_string(installerFor("1.5.11").size());
const std::string kShorter = std::to_string(installerFor("1.5.11").size() - 1);

// The server and the installers of one case.
struct Site {
    HttpsServer& server;
    // A case may rewrite this in its setUp; the test reads it only afterwards.
    std::string feedUrl; // the URL the check is given

    // An installer of its own for `version`, served at /launcher/windows/<version>.exe
    // and signed with the release key.
    std::string installer(const std::string& version) const { return installerFor(version); }
    // With `serve` false the item still gives the length and signature of the genuine installer,
    // but nothing is put at its path. The case can then serve other bytes there, or leave the path
    // to answer 404.
    FeedItem release(const std::string& version, bool serve = true) const
    {
        const std::string path = "/launcher/windows/" + version + ".exe";
        if (serve)
            server.serve(path, 200, installer(version));
        return FeedItem{version, server.url() + path, installer(version).size(), releaseKey().sign(installer(version))};
    }
    void serveFeed(const std::string& xml) const { server.serve(kFeedPath, 200, xml, {}, "application/rss+xml"); }
};

struct FeedCase {
    const char* name;
    // Runs inside the test, once the server exists and before the check is made.
    std::function<void(Site&)> setUp;
    std::optional<std::string> chosen; // the version verified, nothing when refused
    // Starts at the level; the test puts the pattern for the time stamp and the logger name in
    // front.
    std::string logLine; // the message of the one log line, as a regular expression
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Building the table only stores the lambdas. Serving and signing wait until a test calls setUp,
// so no key is made during static initialization.
const std::vector<FeedCase> kCases = {
    {"Valid", [](Site& s) { s.serveFeed(appcast({s.release("1.5.11")})); }, "1.5.11",
        "INFO Update 1.5.11 found and verified: .*wendlewick-launcher-1\\.5\\.11\\.exe"},
    {"HighestOfSeveral",
        [](Site& s) {
            // The highest version stands neither first nor last, so choosing by position would
            // fail.
            s.serveFeed(appcast({s.release("1.5.9"), s.release("1.6"), s.release("1.5.11"), s.release("1.5.10")}));
        },
        "1.6", "INFO Update 1.6 found and verified: .*"},
    {"NumbersNotText",
        [](Site& s) {
            // As text 1.5.9 would beat 1.5.100, because '9' sorts after '1'.
            s.serveFeed(appcast({s.release("1.5.9"), s.release("1.5.100")}));
        },
        "1.5.100", "INFO Update 1.5.100 found and verified: .*"},
    {"VersionInTheEnclosureAttribute",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            item.versionInAttribute = true;
            s.serveFeed(appcast({item}));
        },
        "1.5.11", "INFO Update 1.5.11 found and verified: .*"},
    {"AnotherPrefixForTheSparkleNamespace", [](Site& s) { s.serveFeed(appcast({s.release("1.5.11")}, "sp")); },
        "1.5.11", "INFO Update 1.5.11 found and verified: .*"},
    {"SparklePrefixBoundToAnotherNamespace",
        [](Site& s) {
            std::string xml = appcast({s.release("1.5.11")});
            // Swaps the 17 characters of the host in the namespace URI. The names keep their
            // sparkle: prefix but now belong to another namespace, so the check finds no version
            // at all and logs "newest: none".
            xml.replace(xml.find("andymatuschak.org"), 17, "example.org");
            s.serveFeed(xml);
        },
        std::nullopt, "INFO No update: nothing in the feed is newer than 1\\.5\\.10 \\(newest: none\\)"},
    {"ItemForAnotherOsIgnored",
        [](Site& s) {
            // 1.7 is higher than 1.5.11 and would win if the os attribute were not looked at.
            FeedItem mac = s.release("1.7");
            mac.os = "macos";
            s.serveFeed(appcast({mac, s.release("1.5.11")}));
        },
        "1.5.11", "INFO Update 1.5.11 found and verified: .*"},
    {"OnlyAnotherOs",
        [](Site& s) {
            // Ignored items do not count as newest either: the log says "none" and not 1.7,
            // whereas an older release for the right system is named there.
            FeedItem mac = s.release("1.7");
            mac.os = "macos";
            s.serveFeed(appcast({mac}));
        },
        std::nullopt, "INFO No update: nothing in the feed is newer than 1\\.5\\.10 \\(newest: none\\)"},
    {"OlderVersion", [](Site& s) { s.serveFeed(appcast({s.release("1.5.9")})); }, std::nullopt,
        "INFO No update: nothing in the feed is newer than 1\\.5\\.10 \\(newest: 1\\.5\\.9\\)"},
    {"EqualVersion", [](Site& s) { s.serveFeed(appcast({s.release("1.5.10.0")})); }, std::nullopt,
        "INFO No update: nothing in the feed is newer than 1\\.5\\.10 \\(newest: 1\\.5\\.10\\.0\\)"},
    {"TamperedInstaller",
        [](Site& s) {
            FeedItem item = s.release("1.5.11", false);
            std::string altered = s.installer("1.5.11");
            // Flips the lowest bit of one byte, turning the 'e' of "installer" into a 'd'. The
            // length stays 3022, so the length check passes and only the signature can tell.
            altered[10] ^= 1;
            s.server.serve("/launcher/windows/1.5.11.exe", 200, altered);
            s.serveFeed(appcast({item}));
        },
        std::nullopt,
        "ERROR Update 1\\.5\\.11 refused: the signature does not match the installer \\(altered, or signed by another "
        "key\\)"},
    {"SignedByAnotherKey",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            // A well-formed signature of exactly the served bytes, wrong only in the key that made
            // it.
            item.signature = otherKey().sign(s.installer("1.5.11"));
            s.serveFeed(appcast({item}));
        },
        std::nullopt, "ERROR Update 1\\.5\\.11 refused: the signature does not match the installer .*"},
    {"SignatureNotBase64",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            // '*' is outside the base64 alphabet. Undecodable text is expected to end in the same
            // refusal as a wrong signature, not in an error of its own.
            item.signature = "MEUCIQ*not-base64*";
            s.serveFeed(appcast({item}));
        },
        std::nullopt, "ERROR Update 1\\.5\\.11 refused: the signature does not match the installer .*"},
    {"ItemWithoutSignature",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            // An empty signature makes appcast leave the attribute out. The installer itself is
            // served intact, so its absence is the only ground for refusal.
            item.signature.clear();
            s.serveFeed(appcast({item}));
        },
        std::nullopt, "ERROR Update 1\\.5\\.11 refused: the feed gives no signature for the installer"},
    {"HttpEnclosure",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            // Length, signature and path stay valid; only the scheme differs. The expected message
            // is about the URL, not about a failed transfer.
            item.url = "http://127.0.0.1:" + std::to_string(s.server.port()) + "/launcher/windows/1.5.11.exe";
            s.serveFeed(appcast({item}));
        },
        std::nullopt,
        "ERROR Update 1\\.5\\.11 refused: the installer URL is not https: http://127\\.0\\.0\\.1:\\d+/launcher/windows/"
        "1\\.5\\.11\\.exe"},
    {"HttpFeed",
        [](Site& s) {
            s.serveFeed(appcast({s.release("1.5.11")}));
            // Changed after the feed is served, so a good feed exists at the https URL and only
            // the scheme of the given one is at fault.
            s.feedUrl = "http://127.0.0.1:" + std::to_string(s.server.port()) + kFeedPath;
        },
        std::nullopt,
        "ERROR Update check failed: the feed URL is not https: http://127\\.0\\.0\\.1:\\d+" + std::string(kFeedPath)},
    {"FeedRedirectsToHttp",
        [](Site& s) {
            s.server.serve("/plain.xml", 200, appcast({s.release("1.5.11")}));
            // The first URL is https and passes the scheme check, so the refusal has to come while
            // the redirect is followed. The message names the URL that was asked for, not the
            // target.
            s.server.redirect(kFeedPath, "http://127.0.0.1:" + std::to_string(s.server.port()) + "/plain.xml");
        },
        std::nullopt,
        "ERROR Update check failed: cannot fetch the feed https://127\\.0\\.0\\.1:\\d+" + std::string(kFeedPath)
            + ": redirected to http://, which is refused"},
    {"InstallerRedirectsToHttp",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            item.url = s.server.url() + "/moved.exe";
            // The target path does hold the genuine installer, so nothing but the http hop stands
            // in the way.
            s.server.redirect(
                "/moved.exe", "http://127.0.0.1:" + std::to_string(s.server.port()) + "/launcher/windows/1.5.11.exe");
            s.serveFeed(appcast({item}));
        },
        std::nullopt,
        "ERROR Update 1\\.5\\.11 refused: cannot download the installer https://127\\.0\\.0\\.1:\\d+/moved\\.exe: "
        "redirected to http://, which is refused"},
    {"InstallerRedirectsWithinHttps",
        [](Site& s) {
            FeedItem item = s.release("1.5.11");
            item.url = s.server.url() + "/moved.exe";
            // The counterpart of the case above: a redirect that stays on https is followed, and
            // length and signature are checked against what the target delivers.
            s.server.redirect("/moved.exe", s.server.url() + "/launcher/windows/1.5.11.exe");
            s.serveFeed(appcast({item}));
        },
        "1.5.11", "INFO Update 1.5.11 found and verified: .*"},
    {"FeedOverOneMebibyte",
        [](Site& s) {
            std::string xml = appcast({s.release("1.5.11")});
            // The padding alone is 1024 * 1024 = 1048576 characters, exactly the limit named in
            // the message, so the markup around it takes the feed over. The size is expected to be
            // reported before any complaint about the XML.
            xml.insert(xml.find("<channel>"), "<!--" + std::string(1024 * 1024, '-').replace(0, 2, "xx") + "-->");
            s.serveFeed(xml);
        },
        std::nullopt, "ERROR Update check failed: the feed https://.*/appcast\\.xml is larger than 1048576 bytes"},
    {"InstallerLongerThanItsLength",
        [](Site& s) {
            FeedItem item = s.release("1.5.11", false);
            // One byte too many, 3023 against the 3022 in the feed, is already enough to refuse.
            s.server.serve("/launcher/windows/1.5.11.exe", 200, s.installer("1.5.11") + "!");
            s.serveFeed(appcast({item}));
        },
        std::nullopt, "ERROR Update 1\\.5\\.11 refused: the installer is longer than the feed's length " + kLength},
    {"InstallerLongerWithoutADeclaredLength",
        [](Site& s) {
            FeedItem item = s.release("1.5.11", false);
            // 70000 bytes beyond the feed's length, with the same message expected as for a single
            // extra byte.
            s.server.serveIgnoringRange(
                "/launcher/windows/1.5.11.exe", s.installer("1.5.11") + std::string(70000, '!'));
            s.serveFeed(appcast({item}));
        },
        std::nullopt, "ERROR Update 1\\.5\\.11 refused: the installer is longer than the feed's length " + kLength},
    {"InstallerShorterThanItsLength",
        [](Site& s) {
            FeedItem item = s.release("1.5.11", false);
            // Drops the last byte, so 3021 bytes arrive. The message gives both numbers, unlike
            // the one for an installer that is too long.
            s.server.serve(
                "/launcher/windows/1.5.11.exe", 200, s.installer("1.5.11").substr(0, s.installer("1.5.11").size() - 1));
            s.serveFeed(appcast({item}));
        },
        std::nullopt,
        "ERROR Update 1\\.5\\.11 refused: the installer has " + kShorter + " bytes, not the feed's length " + kLength},
    {"InstallerMissing",
        [](Site& s) {
            FeedItem item = s.release("1.5.11", false);
            // Nothing is served at this path, hence the 404. The expected URL ends at .exe: the
            // query must not reach the log.
            item.url += "?token=secret";
            s.serveFeed(appcast({item}));
        },
        std::nullopt,
        "ERROR Update 1\\.5\\.11 refused: the installer https://127\\.0\\.0\\.1:\\d+/launcher/windows/1\\.5\\.11\\.exe "
        "answered 404 Not Found"},
    {"BadXml",
        [](Site& s) {
            std::string xml = appcast({s.release("1.5.11")});
            // Cut before the first </item>, which leaves the item, channel and rss elements open.
            s.serveFeed(xml.substr(0, xml.find("</item>")));
        },
        std::nullopt, "ERROR Update check failed: the feed https://.*/appcast\\.xml is no appcast: .* \\(line \\d+\\)"},
    {"NotAnAppcast", [](Site& s) { s.serveFeed("<html><body>maintenance</body></html>"); }, std::nullopt,
        "ERROR Update check failed: the feed https://.*/appcast\\.xml is no appcast: the root element is not <rss> "
        "\\(line 1\\)"},
    {"DocumentTypeDeclaration",
        [](Site& s) {
            std::string xml = appcast({s.release("1.5.11")});
            // Placed between the XML declaration and the root element, where XML allows a document
            // type. The refusal therefore concerns the declaration itself and not its position.
            xml.insert(xml.find("<rss"), "<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">]>\n");
            s.serveFeed(xml);
        },
        std::nullopt,
        "ERROR Update check failed: the feed .* is no appcast: a document type declaration is not allowed .*"},
    {"FeedMissingAndItsQueryNotLogged", [](Site& s) { s.feedUrl += "?channel=beta&token=secret"; }, std::nullopt,
        "ERROR Update check failed: the feed https://127\\.0\\.0\\.1:\\d+/launcher/windows/appcast\\.xml answered 404 "
        "Not Found"},
    {"NoNetwork", [](Site& s) { s.feedUrl = HttpsServer::refusingUrl() + kFeedPath; }, std::nullopt,
        "ERROR Update check failed: cannot fetch the feed https://127\\.0\\.0\\.1:\\d+/launcher/windows/appcast\\.xml: "
        ".*"},
};

// GoogleTest constructs a new fixture for each case, so folder, server and log start empty.
// `scratch` is declared before `temp` because `temp` is derived from it.
class UpdateCheckTest : public ::testing::TestWithParam<FeedCase> {
protected:
    ScratchDir scratch{"updatecheck"};
    fs::path temp = scratch / "tmp";
    HttpsServer server;
    std::atomic<bool> stop{false};
};

TEST_P(UpdateCheckTest, ChoosesVerifiesOrRefusesWithOneLogLine)
{
    // The folder has to exist before the check runs, as the check makes its own folder inside it.
    // TMPDIR is the variable POSIX systems read and TMP the one Windows reads, so setting both
    // sends the download here on either.
    fs::create_directory(temp);
    EnvVar tmpdir("TMPDIR", platform::pathToUtf8(temp).c_str());
    EnvVar tmp("TMP", platform::pathToUtf8(temp).c_str());
    Site site{server, server.url() + kFeedPath};
    // Must come before the UpdateCheck below is built, because a case may replace site.feedUrl.
    GetParam().setUp(site);
    FetchLimits limits;
    limits.connectTimeout = 2s;
    limits.readTimeout = 2s;
    const FeedFetcher fetcher(testCA().caFile, stop, limits);
    UpdateLog log(scratch / "update-feed.log");

    const auto installer = UpdateCheck({site.feedUrl, kRunning, releaseKey().publicPem()}, fetcher, log).run();

    const std::vector<std::string> logged = lines(readFile(log.file()));
    // Fatal on purpose, since logged[0] is read next; on failure the whole log is shown.
    ASSERT_EQ(logged.size(), 1u) << readFile(log.file());
    EXPECT_THAT(logged[0],
        MatchesStdRegex(
            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4},\\d{1,3} UpdateFeed " + GetParam().logLine));
    // Applies to every case but bites in the two whose URLs carry "token=secret".
    EXPECT_EQ(logged[0].find("secret"), std::string::npos);
    if (!GetParam().chosen) {
        EXPECT_FALSE(installer);
        // Works because `temp` is used by this case alone: anything left in it comes from the
        // check.
        EXPECT_TRUE(fs::is_empty(temp)) << "a refused installer's folder stays behind";
        return;
    }
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->version, *GetParam().chosen);
    // Compares the complete file with the genuine bytes of the expected version, so a right
    // version number on a wrong download fails too.
    EXPECT_EQ(readFile(installer->file), site.installer(*GetParam().chosen));
    // Its own fresh folder, directly in the user's temporary folder.
    const fs::path folder = installer->file.parent_path();
    EXPECT_EQ(folder.parent_path(), temp);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the prefix.
    EXPECT_EQ(folder.filename().string().rfind(UpdateCheck::kFolderPrefix, 0), 0u) << folder;
    EXPECT_THAT(logged[0], ::testing::HasSubstr(platform::pathToUtf8(installer->file)));
    if (platform::nativePathStyle() == platform::PathStyle::Posix) {
        // Mode 0700: other users can neither list the folder nor replace the installer in it
        // before it is started.
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    }
}

// The case names become parts of test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdateCheckTest, ::testing::ValuesIn(kCases), [](const auto& row) { return std::string(row.param.name); });

// A key that is no DSA public key refuses the release before anything is downloaded.
TEST(UpdateCheckKeyTest, UnusableKeyRefusesTheRelease)
{
    ScratchDir scratch("updatecheck");
    EnvVar tmpdir("TMPDIR", platform::pathToUtf8(scratch.path()).c_str());
    HttpsServer server;
    Site site{server, server.url() + kFeedPath};
    // Feed, installer and signature are all valid, which leaves the key as the only reason to
    // refuse.
    site.serveFeed(appcast({site.release("1.5.11")}));
    std::atomic<bool> stop{false};
    const FeedFetcher fetcher(testCA().caFile, stop);
    UpdateLog log(scratch / "update-feed.log");

    EXPECT_FALSE(UpdateCheck(
        {site.feedUrl, kRunning, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}, fetcher, log)
                     .run());
    EXPECT_THAT(readFile(log.file()),
        ::testing::HasSubstr("ERROR Update 1.5.11 refused: the update key is no PEM public key\n"));
    // The feed is fetched, since the log names 1.5.11, but no request for the installer may
    // follow: the key has to be examined before the download starts.
    EXPECT_EQ(server.requestCount("/launcher/windows/1.5.11.exe"), 0u);
}

} // namespace
} // namespace wlk::test
