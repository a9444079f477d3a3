/*
 * Has the test server send bodies that never end, expand enormously or would fill the disk, and
 * checks that the patcher stops each one at a limit. A patch that hits a limit is only logged and
 * the file is fetched fresh instead. A fresh download has nothing to fall back on, so there run
 * throws, the installed file stays as it was and no temporary file remains.
 */
#include "patcherfixture.h"

#include "patcher/errors.h"

using namespace wlk;
using namespace wlk::test;
using patcher::Sha1;
namespace fs = std::filesystem;

namespace {

// The mirror sends a patch without end; downloads may bring 256 KiB past twice the probed length.
class HostilePatch : public BrokenPatchFixture {
protected:
    void SetUp() override
    {
        BrokenPatchFixture::SetUp();
        describePatch(Sha1::of("whatever"));
        downloadSlack = 256 * 1024;
    }
};

} // namespace

TEST_F(HostilePatch, BodyThatNeverEndsStopsAtTwiceTheProbedLengthAndSlack)
{
    server.endlessBody("/m1/p.bz2", [] { return endlessBzip2(1); });
    expectFreshFallback("Stopped the download of " + mirror() + "p.bz2: it ran past ");
}

TEST_F(HostilePatch, BodyThatNeverEndsStopsAtTheCeilingWhateverTheProbeSays)
{
    // The probe of a hostile mirror may announce anything.
    server.handle("HEAD", "/m1/a.bin.bz2",
        [](const httplib::Request&, httplib::Response& res) { res.set_header("Content-Length", "1099511627776"); });
    // The probe announces 2^40 bytes, and twice that would stop nothing, so the fixed ceiling of
    // 512 KiB, or 524288 bytes, has to decide.
    patchCeiling = 512 * 1024;
    server.endlessBody("/m1/p.bz2", [] { return endlessBzip2(2); });
    expectFreshFallback("Stopped the download of " + mirror() + "p.bz2: it ran past 524288 bytes");
}

TEST_F(HostilePatch, BodyThatExpandsWithoutEndStopsAtTheSameBound)
{
    // 8 MiB of zeros compress to far less than the slack, so the download itself finishes and only
    // the size of the output can stop it.
    server.serve("/m1/p.bz2", 200, bzip(std::string(8 << 20, '\0')));
    expectFreshFallback("Stopped the patch " + mirror() + "p.bz2: it decompresses to more than ");
}

TEST_F(PatcherFixture, FreshDownloadFarPastItsProbedLengthFailsAndLeavesNothing)
{
    downloadSlack = 256 * 1024;
    writeFile(at("a.bin"), "installed");
    entry("a.bin", Sha1::of("new"));
    server.handle("HEAD", "/m1/a.bin.bz2",
        [](const httplib::Request&, httplib::Response& res) { res.set_header("Content-Length", "1000"); });
    server.endlessBody("/m1/a.bin.bz2", [] { return endlessBzip2(3); });
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), patcher::DownloadLimitError);
    EXPECT_EQ(readFile(at("a.bin")), "installed");
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    // Twice the probed 1000 bytes plus 262144 of slack: the limit is 264144 bytes.
    EXPECT_EQ(logs.count("ManagedFile.a.bin ERROR Stopped the download of " + mirror() + "a.bin.bz2: it ran past "
                  + std::to_string(2 * 1000 + 256 * 1024) + " bytes"),
        1);
}

TEST_F(PatcherFixture, DownloadThatWouldFillTheDiskFailsAndLeavesNothing)
{
    // Asks for 1 TiB more than is free, so the check fails without the test having to fill the
    // disk.
    diskReserve = fs::space(base).available + (std::uint64_t(1) << 40);
    writeFile(at("a.bin"), "installed");
    entry("a.bin", publish("a.bin", randomContent(71, 5000)));
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), patcher::DiskSpaceError);
    EXPECT_EQ(readFile(at("a.bin")), "installed");
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    EXPECT_EQ(logs.count("ManagedFile.a.bin ERROR Stopped writing in "), 1);
}
