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

// Waits until at most `count` threads of that name are left (20 s at most) and says how many are.
int threadsNamedDownTo(const std::string& name, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = threadsNamed(name);
    while (seen > count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = threadsNamed(name);
    }
    return seen;
}

} // namespace

TEST_F(PatcherFixture, AStalledMirrorSourceEndsWithThePatcher)
{
    server.stall("/patches/"); // the third source: never needed, never answers
    readTimeout = std::chrono::minutes(2); // nor given up on: only the patcher's end stops it
    {
        const auto patcher = makePatcher();
        ASSERT_EQ(patcher->mirrorSnapshot().size(), 1u);
        // The sources that answered end their threads by themselves, a moment after.
        EXPECT_EQ(threadsNamedDownTo("Mirror-Source", 1), 1) << "the stalled request is still running";
    }
    // Threads that were joined leave the process's list a moment later; one left running stays.
    EXPECT_EQ(threadsNamedDownTo("Mirror-Source", 0), 0);
}
