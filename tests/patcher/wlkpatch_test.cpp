/*
 * Runs the patch tool as a child process against a local HTTPS server and judges it by its exit
 * status, its output and the files it leaves behind. The test first publishes content and collects
 * manifest entries, then lays out an installation on disk, and serves the manifest only when it is
 * complete. A second run with an unreadable manifest and three runs with other arguments cover the
 * exit statuses.
 */
#include "patcherfixture.h"

#include <cstdio>

using namespace wlk::test;
using wlk::patcher::Sha1;

namespace {

CommandOutcome runTool(const std::string& args)
{
    return runCommand(std::string(WLK_PATCH_PATH) + " " + args);
}

} // namespace

// A real installation with missing, current, patchable and unpatchable files,
// a dead first mirror-list source and a dead first mirror.
TEST_F(PatcherFixture, WlkPatchBringsAnInstallationToTheManifest)
{
    const std::string missing = randomContent(50, 30000), current = randomContent(51, 1000);
    const std::string older = randomContent(52, 20000), stale = randomContent(53, 500);
    std::string newer = older;
    // Thirty bytes give way to thirteen, so the patched file is 19983 bytes long and everything
    // behind the change moves.
    newer.replace(10, 30, "patched bytes");
    entry("bin/missing.bin", publish("bin/missing.bin", missing));
    entry("current.txt", publish("current.txt", current));
    entry("data/patchable.pak", publish("data/patchable.pak", newer));
    addPatch("data/patchable.pak", older, newer);
    entry("data/stale.pak", publish("data/stale.pak", randomContent(54, 700)));
    writeFile(at("current.txt"), current);
    writeFile(at("data/patchable.pak"), older);
    writeFile(at("data/stale.pak"), stale);
    server.serve("/mirrors.txt", 200, nlohmann::json({HttpsServer::refusingUrl() + "/m/", mirror()}).dump());
    // dump() takes a snapshot, so an entry added after this line would not reach the tool.
    server.serve("/content/patchmanifest.txt", 200, manifest.dump());

    const std::string common = "--base " + base.string() + " --ca-bundle " + testCA().caFile + " --www "
        + HttpsServer::refusingUrl() + " --content " + server.url() + " --download " + server.url()
        + " --platform linux";
    const CommandOutcome ok = runTool(common + " --threads 2");
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("STATUS Looking up download mirrors..."), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("Updated 4 / 4 ("), std::string::npos) << ok.output;
    EXPECT_EQ(readFile(at("bin/missing.bin")), missing);
    EXPECT_EQ(readFile(at("current.txt")), current);
    EXPECT_EQ(readFile(at("data/patchable.pak")), newer);
    // The published content was not kept in a variable, so the manifest's hash stands in for it.
    EXPECT_EQ(Sha1::of(readFile(at("data/stale.pak"))), manifest["data/stale.pak"]["hash"]);

    // A failure: exit status and the failure's text on standard error.
    server.serve("/content/patchmanifest.txt", 200, "not json");
    const CommandOutcome bad = runTool(common);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("wlk-patch: update failed: "), std::string::npos) << bad.output;
    EXPECT_NE(runTool("--bogus").status, 0);
    EXPECT_EQ(runTool("--timeout nan").status, 2);
    EXPECT_EQ(runTool("--help").status, 0);
}
