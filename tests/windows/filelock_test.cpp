#include "platform/filelock.h"

#include "windowstest.h"

namespace fs = std::filesystem;
using wlk::platform::FileLock;
using wlk::test::WindowsTest;

namespace {

using InstallationLockTest = WindowsTest;

// LockFileEx locks belong to one handle, so two locks in one process stand
// for two runs of the launcher on one installation.
TEST_F(InstallationLockTest, SecondRunWaitsUntilTheFirstLetsGo)
{
    const fs::path file = dir() / ".wlk.lock";
    FileLock first(file);
    FileLock second(file);
    ASSERT_TRUE(first.tryLock());
    EXPECT_FALSE(second.tryLock());
    first.unlock();
    EXPECT_TRUE(second.tryLock());
    EXPECT_TRUE(fs::exists(file)) << "the lock file stays";
}

TEST_F(InstallationLockTest, LockEndsWithItsHolder)
{
    const fs::path file = dir() / ".wlk.lock";
    {
        FileLock first(file);
        ASSERT_TRUE(first.tryLock());
    }
    FileLock second(file);
    EXPECT_TRUE(second.tryLock());
}

} // namespace
