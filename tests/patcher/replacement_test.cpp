#include "patcherfixture.h"

#include "patcher/managedfile.h"

using namespace wlk;
using namespace wlk::test;
using patcher::Sha1;
namespace fs = std::filesystem;

TEST_F(PatcherFixture, TemporaryFilesOfAKilledRunGoWithTheNextRun)
{
    writeFile(at(".temp/wlk-half-written"), "partial");
    writeFile(at(".temp/wlk-old-moved-aside"), "old");
    writeFile(at(".temp/nested/wlk-x"), "x");
    const std::string content = randomContent(64, 1000);
    entry("a.bin", publish("a.bin", content));
    auto patcher = makePatcher();
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    patcher->run();
    EXPECT_EQ(readFile(at("a.bin")), content);
}

// After a network error the run starts again on one thread; a file patched in
// the first attempt must then be seen as current, not patched a second time.
TEST_F(PatcherFixture, RerunAfterANetworkErrorSeesTheContentTheFirstRunInstalled)
{
    const std::string older = randomContent(65, 30000);
    std::string newer = older;
    newer.replace(100, 20, "first run patches me");
    writeFile(at("a.bin"), older);
    entry("a.bin", publish("a.bin", newer));
    addPatch("a.bin", older, newer);
    const std::string fresh = randomContent(66, 3000);
    entry("b.bin", Sha1::of(fresh));
    // Six attempts of the first run meet a TLS failure, the rerun's first succeeds.
    server.corruptTlsThenServe("/m1/b.bin.bz2", 6, bzip(fresh).substr(0, 50), bzip(fresh));

    auto patcher = makePatcher();
    patcher->run(1);
    EXPECT_EQ(logs.count("Patcher WARNING Failed to patch, retrying with a single worker"), 1);
    EXPECT_EQ(readFile(at("a.bin")), newer);
    EXPECT_EQ(readFile(at("b.bin")), fresh);
    EXPECT_EQ(server.requestCount("/m1/patches/a.bin.patch.bz2"), 1u);
    EXPECT_EQ(logs.count("ManagedFile.a.bin INFO File is up to date."), 1);
    EXPECT_EQ(patcher->files()[0]->currentHash(), Sha1::of(newer));
}
