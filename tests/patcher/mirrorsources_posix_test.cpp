// The mirror-list sources are asked at once, each on a thread of its own: a
// source still stalled when the patcher goes must not leave its thread behind,
// inside the network library while the process ends.
#include "patcherfixture.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// The number of threads of that name once it has come down to `expected`,
// or as it stands after ten seconds.
int settledCount(const std::string& name, int expected)
{
    int count = threadsNamed(name);
    for (int i = 0; i < 1000 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadsNamed(name);
    }
    return count;
}

} // namespace

TEST_F(PatcherFixture, AStalledMirrorSourceEndsWithThePatcher)
{
    server.stall("/patches/"); // the third source: never needed, never answers
    {
        const auto patcher = makePatcher();
        ASSERT_EQ(patcher->mirrorSnapshot().size(), 1u);
        // The threads of the sources that answered end just after their
        // answers, which a loaded machine may not have scheduled yet.
        EXPECT_EQ(settledCount("Mirror-Source", 1), 1) << "the stalled request is still running";
    }
    EXPECT_EQ(threadsNamed("Mirror-Source"), 0);
}
