// The mirror-list sources are asked at once, each on a thread of its own: a
// source still stalled when the patcher goes must not leave its thread behind,
// inside the network library while the process ends.
#include "patcherfixture.h"

#include <dirent.h>

#include <fstream>
#include <string>

using namespace wlk;
using namespace wlk::test;

namespace {

// Threads of this process by the name they gave themselves.
int threadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

} // namespace

TEST_F(PatcherFixture, AStalledMirrorSourceEndsWithThePatcher)
{
    server.stall("/patches/"); // the third source: never needed, never answers
    {
        const auto patcher = makePatcher();
        ASSERT_EQ(patcher->mirrorSnapshot().size(), 1u);
        EXPECT_EQ(threadsNamed("Mirror-Source"), 1) << "the stalled request is still running";
    }
    EXPECT_EQ(threadsNamed("Mirror-Source"), 0);
}
