/*
 * Runs wlk-patch as a separate process and judges it by exit status, printed text, the files left
 * in the installation and the requests the server saw. Each test publishes contents and fills the
 * manifest before serving it, since what is served is a dump taken at that moment. Runs that only
 * need a result go through the shell; runs that must overlap or be killed are spawned, and their
 * process ids have to be collected afterwards. Where two runs meet, the lock file and the output
 * file show how far a process has come before the next step is taken.
 */
#include "patcher/patcherfixture.h"

#include "core/localizer.h"
#include "platform/filelock.h"
#include "spawntool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

using namespace wlk::test;
using wlk::patcher::Sha1;
namespace fs = std::filesystem;

namespace {

// The arguments go into the shell line unquoted, so a path with a space would fall apart into two.
// Standard error is in the outcome too, which lets tests look for failure texts in `output`.
CommandOutcome runTool(const std::string& args)
{
    return runCommand(std::string(WLK_PATCH_PATH) + " " + args);
}

// The exit status, or 128 and the number of the signal that ended it, as a shell says.
int exitStatus(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // Without further wait options only an ended process is reported, so one that did not exit was
    // ended by a signal: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::size_t gets(const HttpsServer& server, const std::string& path)
{
    std::size_t n = 0;
    // Each comparison adds 0 or 1. The path must match exactly, so a count of zero speaks for that
    // one mirror only.
    for (const auto& r : server.requests())
        n += r.method == "GET" && r.path == path;
    return n;
}

// Waits until `file` holds `text`; false after 20 s.
bool waitUntilWritten(const fs::path& file, const std::string& text)
{
    for (int i = 0; i < 2000; ++i) {
        // The process may not have made the file yet. The whole file is read again each round, so
        // a text that arrives in pieces is found once it is complete.
        if (fs::exists(file) && readFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until some process holds the lock of `file`; false after 20 s.
bool waitUntilLocked(const fs::path& file)
{
    for (int i = 0; i < 2000; ++i) {
        if (fs::exists(file)) {
            // A lock the probe gets itself must not outlast the round, or it would keep out the
            // very run that is awaited; hence a new probe each time, in a scope that ends before
            // the sleep.
            wlk::platform::FileLock probe(file);
            if (!probe.tryLock())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// A real installation with missing, current, patchable and unpatchable files,
// a dead first mirror-list source and a dead first mirror.
TEST_F(PatcherFixture, WlkPatchBringsAnInstallationToTheManifest)
{
    const std::string missing = randomContent(50, 30000), current = randomContent(51, 1000);
    const std::string older = randomContent(52, 20000), stale = randomContent(53, 500);
    std::string newer = older;
    // Thirty bytes give way to thirteen, so the new content is 17 bytes shorter and the patch has
    // to change the file's length as well.
    newer.replace(10, 30, "patched bytes");
    entry("bin/missing.bin", publish("bin/missing.bin", missing));
    entry("current.txt", publish("current.txt", current));
    entry("data/patchable.pak", publish("data/patchable.pak", newer));
    addPatch("data/patchable.pak", older, newer);
    // No patch is added for this file and its installed bytes are not the published ones, so it
    // has to be fetched whole.
    entry("data/stale.pak", publish("data/stale.pak", randomContent(54, 700)));
    writeFile(at("current.txt"), current);
    writeFile(at("data/patchable.pak"), older);
    writeFile(at("data/stale.pak"), stale);
    server.serve("/mirrors.txt", 200, nlohmann::json({HttpsServer::refusingUrl() + "/m/", mirror()}).dump());
    server.serve("/content/patchmanifest.txt", 200, manifest.dump());

    const std::string common = "--base " + base.string() + " --ca-bundle " + testCA().caFile + " --www "
        + HttpsServer::refusingUrl() + " --content " + server.url() + " --download " + server.url()
        + " --platform linux";
    const CommandOutcome ok = runTool(common + " --threads 2");
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("STATUS Looking up download mirrors..."), std::string::npos) << ok.output;
    // The count includes current.txt, which needed no change.
    EXPECT_NE(ok.output.find("Updated 4 / 4 ("), std::string::npos) << ok.output;
    EXPECT_EQ(readFile(at("bin/missing.bin")), missing);
    EXPECT_EQ(readFile(at("current.txt")), current);
    EXPECT_EQ(readFile(at("data/patchable.pak")), newer);
    // The new content was not kept in a variable, so the manifest's digest stands in for it.
    EXPECT_EQ(Sha1::of(readFile(at("data/stale.pak"))), manifest["data/stale.pak"]["hash"]);

    // A failure: exit status and the failure's text on standard error.
    server.serve("/content/patchmanifest.txt", 200, "not json");
    const CommandOutcome bad = runTool(common);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("wlk-patch: update failed: "), std::string::npos) << bad.output;
    EXPECT_NE(runTool("--bogus").status, 0);
    // Common number parsers accept "nan", so this value has to be turned down by a check of its
    // own.
    EXPECT_EQ(runTool("--timeout nan").status, 2);
    EXPECT_EQ(runTool("--help").status, 0);
}

// Lets two runs meet on one installation. The mirror list under /first leads to a mirror that
// holds its answer back, so the `www` address given to a run decides whether it gets stuck there.
class WlkPatchTwice : public PatcherFixture {
protected:
    std::string content = randomContent(90, 40000);

    void SetUp() override
    {
        PatcherFixture::SetUp();
        entry("a.bin", publish("a.bin", content));
        server.serve("/content/patchmanifest.txt", 200, manifest.dump());
        // The first run's mirror answers once the test lets it (or after 30 s),
        // so that the first run holds the installation until then.
        server.serve("/first/api/mirrors", 200, nlohmann::json({mirror("/slow/")}).dump());
        server.handle("GET", "/slow/a.bin.bz2", [this](const httplib::Request&, httplib::Response& res) {
            // The result of the wait is not looked at: the content is sent after 30 s too. Once
            // the gate is open, later requests pass without waiting.
            slowMirrorOpen_.wait_for(std::chrono::seconds(30));
            res.set_content(bzip(content), "application/octet-stream");
        });
    }

    void TearDown() override
    {
        // A test that stopped early may leave a request waiting in the handler, which uses this
        // object's members; it is let go before the fixture is taken down.
        openSlowMirror();
        PatcherFixture::TearDown();
    }

    void openSlowMirror()
    {
        // A second set_value() would throw, and TearDown calls this again after a test that has
        // already opened the gate.
        std::call_once(opened_, [this] { slowMirrorGate_.set_value(); });
    }

    std::vector<std::string> args(const std::string& www) const
    {
        return {"--base", base.string(), "--ca-bundle", testCA().caFile, "--www", www, "--content", server.url(),
            "--download", server.url(), "--platform", "linux", "--timeout", "30"};
    }

    std::string joined(const std::vector<std::string>& a) const
    {
        std::string line;
        for (const auto& s : a)
            line += " " + s;
        return line;
    }

    fs::path lockFile() const { return at(wlk::patcher::kLockFileName); }

private:
    std::promise<void> slowMirrorGate_;
    // Must stay declared after the promise it is made from, as members are initialized in that
    // order.
    std::shared_future<void> slowMirrorOpen_ = slowMirrorGate_.get_future().share();
    std::once_flag opened_;
};

// Two runs on one installation: the second waits until the first has ended,
// and both end well.
TEST_F(WlkPatchTwice, TheSecondRunWaitsForTheFirstAndBothEndWell)
{
    const fs::path firstOutput = base.string() + "-first.out";
    const pid_t first = spawnWlkPatch(args(server.url() + "/first"), firstOutput);
    // Without this wait the next run could take the lock first, and nothing would refuse it.
    ASSERT_TRUE(waitUntilLocked(lockFile()));

    const CommandOutcome refused = runTool(joined(args(server.url())) + " --no-wait");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("InstallationBusyError: Another run is updating " + base.string() + " (it holds "
                  + lockFile().string() + ")"),
        std::string::npos)
        << refused.output;

    const fs::path secondOutput = base.string() + "-second.out";
    const pid_t second = spawnWlkPatch(args(server.url()), secondOutput);
    const std::string waiting = "STATUS " + std::string(wlk::localizer::GUI_WaitingForInstallation);
    // The gate opens only after the second run has said that it waits; otherwise the first could
    // be done before the two ever met. A failure here does not end the test, so both processes are
    // still collected.
    EXPECT_TRUE(waitUntilWritten(secondOutput, waiting)) << readFile(secondOutput);
    openSlowMirror();
    const int secondStatus = exitStatus(second);
    const std::string secondText = readFile(secondOutput);
    fs::remove(secondOutput);
    const int firstStatus = exitStatus(first);
    const std::string firstText = readFile(firstOutput);
    fs::remove(firstOutput);
    EXPECT_EQ(firstStatus, 0) << firstText;
    EXPECT_EQ(secondStatus, 0) << secondText;
    EXPECT_NE(secondText.find(waiting), std::string::npos) << secondText;
    EXPECT_EQ(readFile(at("a.bin")), content);
    EXPECT_EQ(gets(server, "/m1/a.bin.bz2"), 0u) << "the second run found the file current";
    EXPECT_FALSE(fs::exists(at(".temp")));
}

// A run killed while it holds the installation blocks nobody.
TEST_F(WlkPatchTwice, ARunKilledWhileHoldingTheInstallationBlocksNobody)
{
    const fs::path firstOutput = base.string() + "-first.out";
    const pid_t first = spawnWlkPatch(args(server.url() + "/first"), firstOutput);
    ASSERT_TRUE(waitUntilLocked(lockFile()));
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    fs::remove(firstOutput);

    // With --no-wait, a lock that outlived the killed run would show at once as a failure instead
    // of a long wait.
    const CommandOutcome after = runTool(joined(args(server.url())) + " --no-wait");
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(readFile(at("a.bin")), content);
    EXPECT_EQ(after.output.find("Waiting..."), std::string::npos) << after.output;
}

// POSIX lets a rename replace a read-only file or a running program, so both
// are patched like any other file. The run drops the capability that lets
// root write to a read-only file, as a player's run has none.
TEST_F(PatcherFixture, ReadOnlyAndRunningFilesAreReplaced)
{
    // A copy of a real program, so that it can be started from the installation and still be
    // running while it is patched.
    const std::string program = readFile("/bin/sleep");
    std::string newProgram = program;
    newProgram.replace(newProgram.size() - 64, 20, "a newer game client!");
    const std::string older = randomContent(91, 30000);
    std::string newer = older;
    newer.replace(200, 20, "patched read-only...");
    writeFile(at("bin/game"), program);
    fs::permissions(at("bin/game"), fs::perms(0755));
    writeFile(at("data/readonly.pak"), older);
    fs::permissions(at("data/readonly.pak"), fs::perms(0555));
    entry("bin/game", publish("bin/game", newProgram));
    addPatch("bin/game", program, newProgram);
    entry("data/readonly.pak", publish("data/readonly.pak", newer));
    addPatch("data/readonly.pak", older, newer);
    server.serve("/content/patchmanifest.txt", 200, manifest.dump());

    pid_t running = 0;
    std::string path = at("bin/game").string(), seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    // Linux refuses to open a running program's file for writing, so the patch can only succeed by
    // putting a new file in its place.
    ASSERT_EQ(::posix_spawn(&running, argv[0], nullptr, nullptr, argv, environ), 0);

    // True when the test runs as root and setpriv is there to drop the capabilities; any other
    // user starts wlk-patch directly.
    const bool unprivileged = ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
    const std::string drop = unprivileged ? "/usr/bin/setpriv --bounding-set -dac_override,-dac_read_search " : "";
    const CommandOutcome run = runCommand(drop + WLK_PATCH_PATH + " --base " + base.string() + " --ca-bundle "
        + testCA().caFile + " --site " + server.url() + " --platform linux");
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(at("bin/game")), newProgram);
    EXPECT_EQ(readFile(at("data/readonly.pak")), newer);
    // A file put in place by a rename brings its own mode, so the old one has to be carried over
    // to it.
    EXPECT_EQ(fs::status(at("bin/game")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(at("data/readonly.pak")).permissions(), fs::perms(0555));
    EXPECT_EQ(gets(server, "/m1/bin/game.bz2") + gets(server, "/m1/data/readonly.pak.bz2"), 0u)
        << "both were patched, not downloaded fresh";
}
