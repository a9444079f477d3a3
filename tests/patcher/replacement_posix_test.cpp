/*
 * Runs the patcher over a prepared folder and checks how new content takes the place of installed
 * files. One test holds the old files open across the run and compares data and permission bits.
 * The other puts .temp on a different file system and plants links at the names the copies use.
 * Both lay out the disk and the manifest before makePatcher(), then call run() and release() in
 * that order.
 */
#include "patcherfixture.h"

#include "patcher/managedfile.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wlk;
using namespace wlk::test;
using patcher::Sha1;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& p)
{
    struct stat st { };
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the set-id and sticky bits: 0100750 becomes 0750.
    return st.st_mode & 07777;
}

// umask() can only tell the mask by setting a new one for the whole process, so this reads it from
// /proc. For "Umask:" followed by a tab and 0022, stoul skips the tab and reads octal 022.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::stoul(line.substr(6), nullptr, 8));
    ADD_FAILURE() << "no Umask line";
    return 022;
}

std::string readFd(int fd)
{
    std::string data;
    char buffer[65536];
    // pread takes its own offset, so reading starts at byte 0 wherever the descriptor stands. An
    // error ends the loop like end of file does, so a failed open gives an empty string.
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, off_t(data.size()))) > 0;)
        data.append(buffer, std::size_t(n));
    return data;
}

} // namespace

// The new content arrives by a rename over the installed file: whoever has the
// old file open (the game, a kill at the wrong moment) keeps seeing it whole.
TEST_F(PatcherFixture, NewContentReplacesTheInstalledFileInOneStepKeepingItsMode)
{
    const std::string older = randomContent(60, 50000), stale = randomContent(61, 3000);
    std::string newer = older;
    newer.replace(500, 40, "new bytes");
    const std::string fresh = randomContent(62, 4000), missing = randomContent(63, 2000);
    writeFile(at("bin/patched.bin"), older);
    writeFile(at("data/fresh.bin"), stale);
    // No umask can turn 0666 into 0750, so the execute bits must come from the replaced file.
    fs::permissions(at("bin/patched.bin"), fs::perms(0750));
    fs::permissions(at("data/fresh.bin"), fs::perms(0604));
    entry("bin/patched.bin", publish("bin/patched.bin", newer));
    addPatch("bin/patched.bin", older, newer);
    entry("data/fresh.bin", publish("data/fresh.bin", fresh));
    entry("missing.bin", publish("missing.bin", missing));
    // A descriptor stays with the old inode after a rename, whereas writing in place would show
    // through it.
    const int patchedFd = ::open(at("bin/patched.bin").c_str(), O_RDONLY);
    const int freshFd = ::open(at("data/fresh.bin").c_str(), O_RDONLY);

    auto patcher = makePatcher();
    EXPECT_EQ(patcher->tempdir(), base / ".temp");
    EXPECT_TRUE(fs::is_directory(base / ".temp"));
    patcher->run();

    EXPECT_EQ(readFd(patchedFd), older);
    EXPECT_EQ(readFd(freshFd), stale);
    ::close(patchedFd);
    ::close(freshFd);
    EXPECT_EQ(readFile(at("bin/patched.bin")), newer);
    EXPECT_EQ(readFile(at("data/fresh.bin")), fresh);
    EXPECT_EQ(readFile(at("missing.bin")), missing);
    EXPECT_EQ(modeOf(at("bin/patched.bin")), 0750u);
    EXPECT_EQ(modeOf(at("data/fresh.bin")), 0604u);
    // Nothing was installed here to take a mode from; a umask of 022 gives 0644.
    EXPECT_EQ(modeOf(at("missing.bin")), 0666u & ~currentUmask());
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    patcher->release();
    EXPECT_FALSE(fs::exists(base / ".temp"));
}

// With the temporary folder on another file system, the new content is
// copied beside the installed file first. Whatever a killed run or someone
// else left under that name (a second link to their file, a link) is
// removed as a name: the copy never writes into it.
TEST_F(PatcherFixture, TheCopyBesideTheFileNeverWritesIntoWhatItsNameLeadsTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting another file system at .temp needs root";
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no other file system at /dev/shm";
    const fs::path elsewhere = fs::path("/dev/shm") / ("wlk-beside-" + std::to_string(::getpid()));
    fs::create_directories(elsewhere);
    fs::create_directories(at(".temp"));
    // A rename cannot cross mounts, so content finished in .temp has to be copied to reach its
    // place.
    ASSERT_EQ(::mount(elsewhere.c_str(), at(".temp").c_str(), nullptr, MS_BIND, nullptr), 0);
    // Declared before the patcher, so destroyed after it, also when the test ends early. The
    // unmount must precede removing the folder behind it.
    struct Unmount {
        fs::path at, dir;
        ~Unmount()
        {
            ::umount(at.c_str());
            fs::remove_all(dir);
        }
    } unmount{at(".temp"), elsewhere};

    const fs::path theirs = base.string() + "-theirs.txt";
    const std::string before = randomContent(64, 20000);
    const std::string content = randomContent(65, 3000);
    entry("a.bin", publish("a.bin", content));
    entry("b.bin", publish("b.bin", content));
    writeFile(theirs, before);
    fs::create_hard_link(theirs, at("a.bin.wlk-new"));
    fs::create_symlink(theirs, at("b.bin.wlk-new"));

    auto patcher = makePatcher();
    patcher->run();
    EXPECT_EQ(readFile(at("a.bin")), content);
    EXPECT_EQ(readFile(at("b.bin")), content);
    EXPECT_TRUE(readFile(theirs) == before) << "the file the name led to was written";
    // The planted hard link made this 2; back at 1, that name is gone.
    EXPECT_EQ(fs::hard_link_count(theirs), 1u);
    // symlink_status looks at the link itself, so even a dangling one would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("b.bin.wlk-new"))));
    patcher->release();
    fs::remove(theirs);
}
