#include "platform/system.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sched.h>

namespace {

// Runs the calling thread on `cpus` while it lives, as taskset does for a
// process; the count is read on this same thread.
class Pinned {
public:
    explicit Pinned(const std::vector<int>& cpus)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus)
            CPU_SET(cpu, &set);
        ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

TEST(ProcessorCount, CountsTheProcessorsTheProcessMayRunOn)
{
    const auto cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    ASSERT_TRUE(wlk::platform::logicalProcessorCount());
    EXPECT_LE(*wlk::platform::logicalProcessorCount(), cpus.size());
    // One and two processors of the allowed ones, and (on a machine with
    // three or more) every other one: never the machine's whole count.
    std::vector<std::vector<int>> masks = {{cpus[0]}};
    if (cpus.size() >= 2)
        masks.push_back({cpus[0], cpus[1]});
    if (cpus.size() >= 3) {
        std::vector<int> odd;
        for (std::size_t i = 1; i < cpus.size(); i += 2)
            odd.push_back(cpus[i]);
        masks.push_back(odd);
    }
    for (const auto& mask : masks) {
        Pinned pinned(mask);
        ASSERT_TRUE(pinned.ok());
        EXPECT_EQ(wlk::platform::logicalProcessorCount(), mask.size()) << "of " << std::thread::hardware_concurrency();
    }
}

} // namespace
