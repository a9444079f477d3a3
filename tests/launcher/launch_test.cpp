// The hand-off to the game client and what the launcher does when it ends.
#include "workertest.h"

#include "core/settings.h"
#include "patcher/digestcache.h"
#include "patcher/sha1.h"
#include "patcher/testfiles.h"
#include "platform/fileidentity.h"
#include "savedlogins/savedlogins.h"
#include "support/fakecredentialstore.h"
#include "support/hostplatform.h"

#include <cstdlib>
#include <set>

// Drives the worker through a login with a fake game and checks both sides of the launch: what the
// game process receives, and what the window is told once it ends. A test usually scripts the
// game's exits, hands run() the player's answers in the order the worker asks for them, and
// compares the messages after the login with an exact sequence. Credentials answer the wait for
// Go; a bool answers the retry question after a crash. Exit 0 leads to the play-again status, 19
// to a request for new credentials, and the other statuses tried here to that question.
extern char** environ;

namespace wlk::test {
namespace {

using namespace messagetypes;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The third field is Remember Me. It goes out in the login form as persistent=true or false, and
// decides whether the login is saved and WLK_PERSISTCOOKIE set for the game.
const Credentials kAlice{"alice", "hunter2", false};
const Credentials kAliceRemembered{"alice", "hunter2", true};

// The worker's messages from the successful login on.
std::vector<Message> fromLaunch(const std::vector<Message>& sent)
{
    // Cuts at the first Authing status only, so the messages of a second Go or a retry stay in the
    // result. If no login was reached the result is empty, and authing + 1 is never formed from
    // end().
    auto authing = std::find(sent.begin(), sent.end(), status(localizer::GUI_Authing));
    return authing == sent.end() ? std::vector<Message>{} : std::vector<Message>(authing + 1, sent.end());
}

TEST_F(WorkerTest, GameGetsTheLoginInItsEnvironmentAndRunsInTheInstallation)
{
    // Planted so that two things can be told apart below: the game must not inherit the variable,
    // yet the launcher's own copy must still be "1" after the run.
    EnvVar persist("WLK_PERSISTCOOKIE", "1"); // as left by an earlier remembered launch

    const auto sent = fromLaunch(run({kAlice}));

    // LAUNCHER_CLEAR_PASSWORD belongs here because the login is not remembered; the remembered
    // launch further down has the same ending without it.
    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
            bare(LAUNCHER_ENABLE_CONTROLS), bare(LAUNCHER_CLEAR_PASSWORD), status(localizer::GUI_PlayAgain),
            bare(LAUNCHER_EXIT)}));
    ASSERT_EQ(game.runs().size(), 1u);
    const auto run = game.runs()[0];
    if (hostPlatformTag() == "win64") // Windows names the program by its whole path
        EXPECT_TRUE(fs::equivalent(run["argv0"].get<std::string>(), FakeGame::pathIn(base))) << run["argv0"];
    else
        EXPECT_EQ(run["argv0"], "./WLKEngine");
    EXPECT_EQ(run["args"], nlohmann::json::array());
    // Both sides have to be in resolved form: a process may report its directory with symbolic
    // links followed, while base may still contain them.
    EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(base));
    // The WLK_ variables the tests were started with (WLK_JOBS, say) are the launcher's
    // environment, which the game inherits; the login's two come on top.
    nlohmann::json expectedEnv = nlohmann::json::object();
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto equals = entry.find('=');
        // rfind with position 0 matches only at the start, so it is a prefix test. The split is at
        // the first '=', so "WLK_X=a=b" gives the name WLK_X and the value "a=b".
        if (entry.rfind("WLK_", 0) == 0 && equals != std::string::npos
            && entry.substr(0, equals) != "WLK_PERSISTCOOKIE")
            expectedEnv[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    expectedEnv["WLK_PLAYCOOKIE"] = "play-cookie";
    expectedEnv["WLK_GAMESERVER"] = "gs.example:7198";
    EXPECT_EQ(run["env"], expectedEnv) << "a launch that is not remembered carries no WLK_PERSISTCOOKIE";
    // Names alone are compared for the whole environment, as sets, so order does not matter. The
    // login's two names are put in by hand because the launcher's environment lacks them.
    std::set<std::string> ours{"WLK_PLAYCOOKIE", "WLK_GAMESERVER"};
    for (char** e = environ; *e; ++e)
        ours.insert(std::string(*e).substr(0, std::string(*e).find('=')));
    // The loop has just picked up the variable planted at the top of the test, which the game must
    // not see.
    ours.erase("WLK_PERSISTCOOKIE");
    EXPECT_EQ(run["envNames"].get<std::set<std::string>>(), ours) << "the rest is the launcher's environment";
    EXPECT_EQ(std::getenv("WLK_PLAYCOOKIE"), nullptr) << "the launcher never holds the cookie itself";
    EXPECT_EQ(std::getenv("WLK_GAMESERVER"), nullptr);
    EXPECT_STREQ(std::getenv("WLK_PERSISTCOOKIE"), "1") << "the launcher's own environment is left alone";
    // Just the three standard descriptors: no socket or file the launcher has open may leak into
    // the game.
    EXPECT_EQ(run["fds"], nlohmann::json::array({0, 1, 2}));
    EXPECT_TRUE(run["stdinIsNull"]);
    EXPECT_FALSE(savedlogins::get_saved_logins().contains("alice")) << "nothing saved without Remember Me";
    // The game had ended before the first check: no pause between checks.
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{250ms, 1500ms}));
    // With the process now inside the installation, a relative base path resolved afresh at this
    // point would name a folder within it. The next test covers that case.
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(base));
}

// For an installation /tmp/x/inst, the setting is "inst" and the start directory /tmp/x. Resolving
// it again from inside the installation would give /tmp/x/inst/inst, with a second download and a
// game started in the wrong place.
TEST_F(WorkerTest, RelativeInstallationIsTheSameDirectoryForEveryGo)
{
    // PATCHER_BASE=<name> started from the installation's parent folder.
    fs::current_path(base.parent_path());
    Settings s = settings();
    s.PatcherBaseDir = base.filename().string();
    s.deriveValues();
    establishSettings(s);
    const std::string content = "the game's data";
    server.serve("/m1/data.txt.bz2", 200, bzip(content));
    server.serve("/content/patchmanifest.txt", 200,
        nlohmann::json{{"data.txt",
                           {{"only", {hostPlatformTag()}}, {"hash", patcher::Sha1::of(content)}, {"dl", "data.txt.bz2"},
                               {"compHash", "unused"}, {"patches", nlohmann::json::object()}}}}
            .dump(),
        {}, "text/plain");

    run({kAlice, kAlice});

    EXPECT_EQ(readFile(base / "data.txt"), content);
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                  [](const auto& r) { return r.method == "GET" && r.path == "/m1/data.txt.bz2"; }),
        1)
        << "the second Go finds the file up to date";
    EXPECT_FALSE(fs::exists(base / base.filename())) << "no second installation inside the first";
    ASSERT_EQ(game.runs().size(), 2u);
    for (const auto& gameRun : game.runs())
        EXPECT_EQ(fs::path(gameRun["cwd"].get<std::string>()), fs::canonical(base));
}

TEST_F(WorkerTest, RememberedLoginIsSavedAndTheNextGoUsesTheCookie)
{
    // The second Go carries the cookie from the first login in the password's place, and the
    // worker must then post the cookie form instead of name and password.
    const auto sent = fromLaunch(run({kAliceRemembered, Credentials{"alice", "play-cookie", true}}));

    // Both launches send this same sequence, the cookie login included: the save comes before the
    // farewell, and no password is cleared.
    const std::vector<Message> launched{Message::of(LAUNCHER_SAVE_USER, "alice", "play-cookie"),
        status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
        bare(LAUNCHER_ENABLE_CONTROLS), status(localizer::GUI_PlayAgain)};
    std::vector<Message> expected = launched;
    expected.push_back(hideProgress()); // the second Go: patch, cookie login, game
    expected.push_back(status(localizer::GUI_Authing));
    expected.insert(expected.end(), launched.begin(), launched.end());
    expected.push_back(bare(LAUNCHER_EXIT));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(postedForms(),
        (std::vector<std::string>{"username=alice&password=hunter2&persistent=true", "cookie=play-cookie"}));
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), "play-cookie");
    EXPECT_EQ(credentialStore->entries[std::pair("wendlewick", "alice")], "play-cookie");
    ASSERT_EQ(game.runs().size(), 2u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PERSISTCOOKIE"], "1");
    EXPECT_EQ(game.runs()[1]["env"]["WLK_PLAYCOOKIE"], "play-cookie");
}

TEST_F(WorkerTest, StatusNineteenForgetsTheSavedLoginAndAsksForNewCredentials)
{
    // Saved beforehand because kAlice is not remembered: the run itself would save nothing, and
    // there would be nothing to forget.
    savedlogins::save_login("alice", "old-cookie");
    game.script({"exit 19"});

    const auto sent = fromLaunch(run({kAlice}));

    // The request for new credentials takes the place of the play-again status, and here the
    // password is cleared after the text, not before it.
    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
            bare(LAUNCHER_ENABLE_CONTROLS),
            status("Please enter your new credentials for alice or choose another account."),
            bare(LAUNCHER_CLEAR_PASSWORD), bare(LAUNCHER_EXIT)}));
    EXPECT_FALSE(savedlogins::get_saved_logins().contains("alice"));
    EXPECT_FALSE(credentialStore->entries.contains(std::pair("wendlewick", "alice")));
}

TEST_F(WorkerTest, CredentialStoreFailuresDoNotStopTheGame)
{
    // Set before the run so that saving after the login and forgetting after exit 19 both meet a
    // failing store.
    credentialStore->failAll(platform::CredentialStore::Status::Error);
    game.script({"exit 19"});

    const auto sent = fromLaunch(run({kAliceRemembered}));

    // front() and back() on an empty vector are undefined, so the test has to stop here if no
    // login was reached.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), Message::of(LAUNCHER_SAVE_USER, "alice", "play-cookie"));
    ASSERT_EQ(game.runs().size(), 1u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PERSISTCOOKIE"], "1");
    EXPECT_EQ(sent.back(), bare(LAUNCHER_EXIT)) << "the worker went on to wait for the player";
}

TEST_F(WorkerTest, RetryAfterACrashPatchesAndLogsInAgainWithTheSameCredentials)
{
    game.script({"exit 7", "exit 0"});

    // The true answers the retry question. No second set of credentials follows, because the
    // worker keeps the first and logs in with them again.
    const auto sent = fromLaunch(run({kAlice, true}));

    // No LAUNCHER_ENABLE_CONTROLS comes between the crash and the retry; the controls are released
    // only after the second game ends with 0.
    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
            Message::of(LAUNCHER_PLAY_RETRY, 7), status(kPrompt), hideProgress(), status(localizer::GUI_Authing),
            status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
            bare(LAUNCHER_ENABLE_CONTROLS), bare(LAUNCHER_CLEAR_PASSWORD), status(localizer::GUI_PlayAgain),
            bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(server.requestCount("/content/patchmanifest.txt"), 2u);
    EXPECT_EQ(postedForms(), std::vector<std::string>(2, "username=alice&password=hunter2&persistent=false"));
    EXPECT_EQ(game.runs().size(), 2u);
}

// A crash may come from a damaged game file whose times did not change: the
// patch run after it reads every file rather than believing the digests kept
// from earlier runs. Here the cache claims the damaged file is whole; only
// a run that reads it repairs it, and only the run after the crash does.
TEST_F(WorkerTest, ThePatchRunAfterACrashReadsEveryFile)
{
    const std::string whole = randomContent(3, 20000);
    std::string damaged = whole;
    // Flips one bit and leaves the size alone, so only reading the contents can reveal the damage.
    damaged[1000] ^= 1;
    server.serve("/m1/game.pak.bz2", 200, bzip(whole));
    const nlohmann::json manifest = {{"game.pak",
        {{"only", {"linux", "win64", "win32", "darwin"}}, {"hash", patcher::Sha1::of(whole)}, {"dl", "game.pak.bz2"},
            {"compHash", nullptr}, {"patches", nlohmann::json::object()}}}};
    server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
    writeFile(base / "game.pak", damaged);
    // Taken after the damaged file is written: the cache entry must carry the identity of the file
    // as it now lies on disk, or it would not match.
    const auto identity = platform::fileIdentity(base / "game.pak");
    ASSERT_TRUE(identity);
    // Later than both of the file's own times, so the digest appears to have been recorded well
    // after the last change.
    const std::int64_t longAfter = std::max(identity->modified, identity->changed) + 60'000'000'000;
    // The false claim itself: the digest of the whole file paired with the identity of the damaged
    // one.
    writeFile(base / patcher::kDigestCacheName,
        patcher::DigestCache::serialize({{"game.pak", {patcher::Sha1::of(whole), *identity, longAfter}}}));
    game.script({"exit 7", "exit 0"});
    run({kAlice, true});
    // The run before the crash believes the cache; the one after it reads the file and repairs it.
    EXPECT_EQ(logs.count("ManagedFile.game.pak INFO File is up to date."), 1);
    EXPECT_EQ(logs.count("ManagedFile.game.pak INFO Downloaded "), 1);
    EXPECT_EQ(patcher::Sha1::of(readFile(base / "game.pak")), patcher::Sha1::of(whole));
}

// Each GameEnd row pairs a line of the fake game's script with the status that LAUNCHER_PLAY_RETRY
// must report for it.
class CrashTest : public WorkerTest, public ::testing::WithParamInterface<GameEnd> { };

TEST_P(CrashTest, AnythingButYesClosesTheLauncher)
{
    if (GetParam().script.starts_with("signal") && hostPlatformTag() == "win64")
        GTEST_SKIP() << "Windows has no signals: a game ends with an exit code";
    game.script({GetParam().script});

    // The false is the player's No. The worker exits straight after it, with no new status and no
    // second login.
    const auto sent = fromLaunch(run({kAlice, false}));

    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE), bare(LAUNCHER_SHOW),
            Message::of(LAUNCHER_PLAY_RETRY, GetParam().status), bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(postedForms().size(), 1u);
}

// Exit codes are reported as they are and signals as negative numbers, so "exit 255" gives 255 and
// "signal 9" gives -9, and the two kinds cannot be confused.
INSTANTIATE_TEST_SUITE_P(Statuses, CrashTest,
    ::testing::Values(
        GameEnd{"exit 1", 1}, GameEnd{"exit 255", 255}, GameEnd{"signal 9", -9}, GameEnd{"signal 15", -15}),
    [](const auto& row) { return row.param.testName(); });

TEST_F(WorkerTest, RunningGameIsCheckedEveryPause)
{
    // Lets the game outlive the first pause; its script sleeps before exiting.
    gameEndsDuringFirstPause = false;
    game.script({"sleep 200 exit 0"});

    run({kAlice});

    const auto waited = pauses();
    // A game that is already over yields two pauses, 250ms and 1500ms, as in the first test. A
    // third proves the worker looked, found the game running and waited again. The size must be
    // settled before front() and begin() + 1 are used.
    ASSERT_GE(waited.size(), 3u);
    EXPECT_EQ(waited.front(), 250ms);
    EXPECT_TRUE(std::all_of(waited.begin() + 1, waited.end(), [](auto d) { return d == 1500ms; }));
}

TEST_F(WorkerTest, GameThatCannotStartIsAFatalErrorNotAnUpdateFailure)
{
    // With the program gone, patching and login still succeed and only the start of the process
    // fails.
    ASSERT_TRUE(fs::remove(FakeGame::pathIn(base)));

    const auto sent = fromLaunch(run({kAlice}));

    // The error is the sole message after the login: no farewell, no hidden window. A failed
    // update check would instead release the controls, show its own text and wait for another Go.
    EXPECT_EQ(sent, std::vector<Message>{Message::of(LAUNCHER_ERROR, localizer::ERR_UnknownTraceback, true)});
    EXPECT_EQ(logs.count("root ERROR A crash has been encountered"), 1);
    EXPECT_EQ(logs.count("Exception occurred during patching"), 0);
}

} // namespace
} // namespace wlk::test
