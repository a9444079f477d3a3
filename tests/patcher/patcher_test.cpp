/*
 * Runs a whole patcher against a local HTTPS server and a scratch installation, then compares the
 * files on disk, the log, the server's record of requests and the messages on the window's queue.
 * The order of calls matters: manifest entries, published bodies and installed files have to be in
 * place before makePatcher, which serves the manifest as it stands and prepares the patcher from
 * it. Preparing already posts status messages, so a test that looks at the progress of a run
 * drains the queue between makePatcher and run. PatchRun stages one mixed installation, and the
 * other tests build small manifests for a single rule.
 */
#include "patcherfixture.h"

#include "core/localizer.h"
#include "patcher/errors.h"
#include "patcher/managedfile.h"
#include "platform/httpclient.h"

#include <algorithm>
#include <limits>

using namespace wlk;
using namespace wlk::test;
using patcher::Sha1;
namespace fs = std::filesystem;

namespace {

// Goes through the localizer as the expected messages must match its formatting exactly, including
// how the rate is rounded and written.
std::string progressLine(std::size_t done, std::size_t files, double mibPerSecond)
{
    return localizer::format(localizer::GUI_PatchProgress, done, files, mibPerSecond);
}

// missing, current, patchable and unpatchable files, plus entries never acted upon.
class PatchRun : public PatcherFixture {
protected:
    const std::string missing = randomContent(1, 90000);
    const std::string current = randomContent(2, 5000);
    const std::string oldPatchable = randomContent(3, 70000);
    std::string newPatchable;
    const std::string oldStale = randomContent(4, 3000);
    const std::string newStale = randomContent(5, 4000);

    // The manifest is an ordered_json, so the order of these calls is the order in which the
    // patcher meets the entries; the first test relies on it when it looks at files()[0] and
    // files()[3].
    void SetUp() override
    {
        PatcherFixture::SetUp();
        newPatchable = oldPatchable;
        // 500 bytes give way to 800, so the new file is 70300 bytes long against 70000: the patch
        // has to change the length as well as the content.
        newPatchable.replace(1000, 500, randomContent(6, 800));
        entry("bin/missing.bin", publish("bin/missing.bin", missing));
        entry("current.dat", publish("current.dat", current));
        entry("data/patchable.pak", publish("data/patchable.pak", newPatchable));
        // Has to follow entry() for the same name, because entry() assigns the whole object and
        // would wipe a patch added before it. The patch is filed under the digest of the old
        // content.
        addPatch("data/patchable.pak", oldPatchable, newPatchable);
        // No patch is added here, so the outdated file written below can only be brought up to
        // date by a full download.
        entry("data/stale.pak", publish("data/stale.pak", newStale));
        // The fixture's platform is "linux". This entry has no hash, so preparing succeeds only if
        // the platform is checked before the hash is read.
        manifest["mac/only.bin"] = {{"only", {"darwin"}}};
        entry("../escape.bin", publish("escape", "x"));
        entry("/abs/escape.bin", publish("escape", "x"));
        // "a\\b" is one level on POSIX and two on Windows: this climbs out on both.
        // A NUL would cut the path short.
        entry(backslashEscape(), publish("escape", "x"));
        // The length 4 keeps the NUL and the slash; built from the literal alone, the string would
        // end after the two dots.
        entry(std::string("..\0/", 4) + escapeName(), publish("escape", "x"));
        writeFile(at("current.dat"), current);
        writeFile(at("data/patchable.pak"), oldPatchable);
        writeFile(at("data/stale.pak"), oldStale);
    }

    // Carries the scratch directory's own name, because the places it could land in lie outside
    // that directory and may be shared with other runs.
    std::string escapeName() const { return base.filename().string() + "-escape.bin"; }
    // On POSIX one of the three ".." undoes "a\\b" and two climb to the grandparent of base; on
    // Windows two undo "a" and "b" and one climbs to the parent. expectInstalled therefore looks
    // in both places.
    std::string backslashEscape() const { return "a\\b/../../../" + escapeName(); }

    void expectInstalled()
    {
        EXPECT_EQ(readFile(at("bin/missing.bin")), missing);
        EXPECT_EQ(readFile(at("current.dat")), current);
        EXPECT_EQ(readFile(at("data/patchable.pak")), newPatchable);
        EXPECT_EQ(readFile(at("data/stale.pak")), newStale);
        EXPECT_FALSE(fs::exists(base.parent_path() / "escape.bin"));
        EXPECT_FALSE(fs::exists(base.parent_path() / escapeName()));
        EXPECT_FALSE(fs::exists(base.parent_path().parent_path() / escapeName()));
        EXPECT_FALSE(fs::exists(at("a\\b")));
        EXPECT_FALSE(fs::exists("/abs"));
    }
};

} // namespace

TEST_F(PatchRun, BringsEveryKindOfFileToItsDigest)
{
    auto patcher = makePatcher();
    // Nine entries were made; the one for another platform and the four with escaping paths are
    // dropped while preparing, before run is called.
    ASSERT_EQ(patcher->files().size(), 4u);
    EXPECT_EQ(patcher->files()[0]->name(), "bin/missing.bin");
    EXPECT_EQ(patcher->files()[3]->name(), "data/stale.pak");
    EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry ../escape.bin"), 1);
    EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry /abs/escape.bin"), 1);
    EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry " + backslashEscape()), 1);
    // The NUL appears in the log as the four characters \x00, so the expected text spells them
    // out.
    EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry ..\\x00/" + escapeName()), 1);
    EXPECT_EQ(server.requestCount("/m1/escape.bz2"), 0u);

    const auto status = drain();
    // These were posted while the patcher was built and prepared. Draining them here also keeps
    // them out of what the run posts.
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0], Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_FetchingMirrors));
    EXPECT_EQ(status[1], Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_FetchingManifest));
    EXPECT_EQ(status[2], Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_CheckingForUpdates));

    patcher->run();
    expectInstalled();
    EXPECT_EQ(server.requestCount("/m1/current.dat.bz2"), 1u); // the HEAD probe only

    // The log names them with the system's own separator.
    const std::string missingLoc = at("bin/missing.bin").make_preferred().string();
    const std::string staleLoc = at("data/stale.pak").make_preferred().string();
    for (const std::string& line :
        {"Patcher INFO Patcher base configured to " + base.string(), std::string("Patcher INFO Running patcher."),
            "ManagedFile.bin/missing.bin INFO " + missingLoc + " did not exist, downloading fresh...",
            "ManagedFile.bin/missing.bin INFO Downloaded " + missingLoc + " fresh.",
            std::string("ManagedFile.current.dat INFO File is up to date."),
            std::string("ManagedFile.data/patchable.pak INFO Patch located! Patching..."),
            std::string("ManagedFile.data/patchable.pak INFO Patched file."),
            "ManagedFile.data/stale.pak INFO No patch found for " + staleLoc + "! Downloading fresh...",
            "ManagedFile.data/stale.pak INFO Downloaded " + staleLoc + " fresh.",
            std::string("Patcher INFO Patching concluded.")})
        EXPECT_EQ(logs.count(line), 1) << line;
    // One probe for each of the four kept files, the current one included, since sizes are asked
    // for before the run looks at the disk.
    EXPECT_EQ(logs.count("INFO Requesting HEAD..."), 4);
}

TEST_F(PatchRun, SingleWorkerEndsWithFullProgressAndARerunChangesNothing)
{
    auto patcher = makePatcher();
    // With one worker the files finish one after the other, so the last message is known exactly.
    patcher->run(1);
    auto messages = drain();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), Message::of(messagetypes::LAUNCHER_PROGRESS, 100, progressLine(4, 4, 0.0)));
    for (const auto& m : messages)
        EXPECT_EQ(m.code(), messagetypes::LAUNCHER_PROGRESS); // the status lines were drained

    // Every file is current now, but the first read digests stay cached: a new patcher sees them current.
    server.clearRequests();
    auto second = makePatcher();
    drain();
    second->run(2);
    expectInstalled();
    // The log was not cleared between the runs: the first run wrote this line for current.dat
    // alone, the second for each of the four files.
    EXPECT_EQ(logs.count("INFO File is up to date."), 1 + 4);
    // Building the second patcher still fetches the mirror list and the manifest, and probes with
    // HEAD; only a GET below the mirror's prefix would mean a download.
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.method == "GET" && r.path.rfind("/m1/", 0) == 0) << r.path;
}

TEST_F(PatcherFixture, ManifestWithNothingApplyingRunsEmpty)
{
    manifest["win/only.exe"] = {{"only", {"win64"}}};
    auto patcher = makePatcher();
    drain();
    patcher->run();
    EXPECT_TRUE(drain().empty());
    const auto lines = logs.messages();
    // Guards the index below, which would wrap around if fewer than two lines had been logged.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Patcher INFO Running patcher.");
    EXPECT_EQ(lines.back(), "Patcher INFO Patching concluded.");
    EXPECT_EQ(patcher->totalSize(), 0u);
}

// A mirror cannot overwrite the saved logins, the logs or the temporary folder.
TEST_F(PatcherFixture, ManifestCannotReplaceTheLaunchersOwnFiles)
{
    writeFile(at(".users"), "saved logins");
    writeFile(at("logs_launcher/x"), "a log");
    const std::string game = randomContent(10, 100);
    entry("game.bin", publish("game.bin", game));
    const std::string hostile = publish("hostile", "from the mirror");
    const std::string names[] = {".users", ".temp/x", "logs_launcher/x", "Logs_Launcher/y", ".wlk.lock"};
    // Each entry points at a body that the server really has, so an accepted entry would show up
    // as a request for hostile.bz2.
    for (const auto& name : names)
        entry(name, hostile)["dl"] = "hostile.bz2";
    auto patcher = makePatcher();
    ASSERT_EQ(patcher->files().size(), 1u);
    patcher->run();
    patcher->release();
    EXPECT_EQ(readFile(at("game.bin")), game);
    for (const auto& name : names) {
        // The first level of the path: "logs_launcher/x" gives "logs_launcher", and ".users" has
        // no slash, so substr takes the whole name. The warning keeps the manifest's spelling, as
        // in "Logs_Launcher".
        const std::string level = name.substr(0, name.find('/'));
        EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry " + name + ": its path names the launcher's own "
                      + level),
            1)
            << name;
    }
    EXPECT_EQ(server.requestCount("/m1/hostile.bz2"), 0u);
    EXPECT_EQ(readFile(at(".users")), "saved logins");
    EXPECT_EQ(readFile(at("logs_launcher/x")), "a log");
    EXPECT_FALSE(fs::exists(at("Logs_Launcher/y"))); // on a case-blind system the folder is logs_launcher
    EXPECT_EQ(fs::file_size(at(".wlk.lock")), 0u); // the run's own lock, nothing from the mirror
    EXPECT_FALSE(fs::exists(at(".temp/x")));
}

// Members that the file system cannot hold beside earlier ones: the first is
// installed, nothing is made for the others, and when the run ends each is
// named at ERROR with its reason, so that a player's log tells why it is missing.
TEST_F(PatcherFixture, MembersThatCannotBeHeldAreNamedAtErrorWhenTheRunEnds)
{
    const std::string level = randomContent(11, 100);
    entry("data/level.pak", publish("data/level.pak", level));
    const std::string hostile = publish("hostile", "from the mirror");
    // The reason is the exact text that follows the name, both in the warning logged while
    // preparing and in the error logged by the run.
    const struct {
        std::string name, reason;
    } leftOut[] = {
        {"data", "it names a folder of the entry data/level.pak"},
        {"data/level.pak/x", "its folder data/level.pak is the file of the entry data/level.pak"},
        {"data/./level.pak", "it names the same file as the entry data/level.pak"},
        {"../outside.bin", "its path leaves the installation directory"},
    };
    for (const auto& m : leftOut)
        entry(m.name, hostile)["dl"] = "hostile.bz2";
    auto patcher = makePatcher();
    ASSERT_EQ(patcher->files().size(), 1u);
    patcher->run();
    patcher->release();
    EXPECT_EQ(readFile(at("data/level.pak")), level);
    EXPECT_EQ(server.requestCount("/m1/hostile.bz2"), 0u);
    const auto lines = logs.messages();
    const auto concluded = std::find(lines.begin(), lines.end(), "Patcher INFO Patching concluded.");
    ASSERT_NE(concluded, lines.end());
    for (const auto& m : leftOut) {
        EXPECT_EQ(logs.count("Patcher WARNING Ignoring manifest entry " + m.name + ": " + m.reason), 1) << m.name;
        const std::string error = "Patcher ERROR " + m.name + " was not installed: " + m.reason;
        // Counts only up to the concluding line, so an error logged after it would not satisfy the
        // test.
        EXPECT_EQ(std::count(lines.begin(), concluded, error), 1) << error;
    }
    EXPECT_FALSE(fs::exists(base.parent_path() / "outside.bin"));
}

TEST_F(PatcherFixture, NullDownloadNameUsesTheMemberName)
{
    const std::string content = randomContent(9, 100);
    // Served without the ".bz2" ending but still as bzip2 data: the name that stands in for a null
    // one gets no suffix, and the body is decompressed all the same.
    server.serve("/m1/plain.bin", 200, bzip(content));
    entry("plain.bin", Sha1::of(content))["dl"] = nullptr;
    makePatcher()->run();
    EXPECT_EQ(readFile(at("plain.bin")), content);
}

// The arguments are bytes received, bytes expected, files done and files in all. A half goes to
// the even neighbour, so 12.5 drops to 12 while 37.5 rises to 38.
TEST(PatchProgress, PercentageRoundsHalvesToEvenAndIsNotClamped)
{
    using patcher::progressPercentage;
    EXPECT_EQ(progressPercentage(1, 8, 0, 2), 12); // 12.5
    EXPECT_EQ(progressPercentage(3, 8, 0, 2), 38); // 37.5
    EXPECT_EQ(progressPercentage(1, 3, 0, 2), 33);
    EXPECT_EQ(progressPercentage(15, 10, 0, 2), 150); // more received than probed
    // A hundred times 2^40 is far beyond an int, so the result stops at the largest int instead of
    // wrapping.
    EXPECT_EQ(progressPercentage(std::uint64_t(1) << 40, 1, 0, 1), std::numeric_limits<int>::max());
    EXPECT_EQ(progressPercentage(0, 0, 1, 8), 12); // nothing to fetch: by files done
    // Neither bytes nor files to divide by counts as finished.
    EXPECT_EQ(progressPercentage(0, 0, 0, 0), 100);
}

TEST_F(PatcherFixture, RateReportsPostAtMostEveryHalfSecond)
{
    manifest["win/only.exe"] = {{"only", {"win64"}}};
    double clock = 1000.0;
    auto o = options();
    // Captured by reference, so the test moves time by changing the variable, which is declared
    // before the patcher and so outlives it.
    o.clock = [&clock] { return clock; };
    server.serve("/content/patchmanifest.txt", 200, manifest.dump());
    patcher::Patcher patcher(queue, wlk::patcher::endpointsOf(settings()), o);
    drain();

    patcher.reportSpeed("a", 1048576.0); // the first report of a run posts at once
    clock += 0.3;
    // Comes 0.3 s after the first post and is held back.
    patcher.reportSpeed("b", 524288.0);
    clock += 0.2;
    // At 0.5 s the interval is over. The new rate replaces b's earlier one and is added to a's:
    // 1.0 + 2.0 gives the 3.0 expected below.
    patcher.reportSpeed("b", 2 * 1048576.0);
    clock += 0.1;
    // Held back at 0.1 s after the last post, but remembered: once b is removed the sum is 0.0.
    patcher.reportSpeed("a", 0.0);
    patcher.removeSpeed("b"); // posts regardless of the interval
    const auto messages = drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text(1), progressLine(0, 0, 1.0));
    EXPECT_EQ(messages[1].text(1), progressLine(0, 0, 3.0));
    EXPECT_EQ(messages[2].text(1), progressLine(0, 0, 0.0));
}

TEST_F(PatcherFixture, FinishedFileDropsWaitingMessagesBeforeItsProgress)
{
    const std::string content = randomContent(10, 100);
    writeFile(at("a.bin"), content);
    entry("a.bin", publish("a.bin", content));
    auto patcher = makePatcher();
    // Put after makePatcher and without a drain, so the status messages from preparing wait in the
    // queue too. The single message left at the end shows that they were dropped along with this
    // one.
    queue.put(Message::of(messagetypes::LAUNCHER_ERROR, "stale"));
    patcher->run();
    const auto messages = drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], Message::of(messagetypes::LAUNCHER_PROGRESS, 100, progressLine(1, 1, 0.0)));
}

TEST_F(PatcherFixture, ZeroTotalSizeCountsFiles)
{
    // Both downloads probe as 0 bytes long: the percentage follows the files done.
    server.serve("/m1/empty1.bz2", 200, "");
    server.serve("/m1/empty2.bz2", 200, "");
    writeFile(at("e1"), "");
    writeFile(at("e2"), "");
    // The empty files are already installed and match this digest, so the empty bodies, which are
    // not bzip2 data, are probed but need not be decompressed.
    entry("e1", Sha1::of(""))["dl"] = "empty1.bz2";
    entry("e2", Sha1::of(""))["dl"] = "empty2.bz2";
    auto patcher = makePatcher();
    EXPECT_EQ(patcher->totalSize(), 0u);
    drain();
    patcher->run(1);
    EXPECT_EQ(drain().back(), Message::of(messagetypes::LAUNCHER_PROGRESS, 100, progressLine(2, 2, 0.0)));
}

TEST_F(PatcherFixture, ReleaseClosesTheClient)
{
    auto patcher = makePatcher();
    patcher->release();
    EXPECT_FALSE(patcher->client().isOpen());
}
