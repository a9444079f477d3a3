#include "platform/system.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The count follows the process's affinity mask, as `start /affinity` or a
// job object would set it, not the machine's processors.
TEST(ProcessorCount, FollowsTheProcessAffinityMask)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const auto one = wlk::platform::logicalProcessorCount();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(one, 1u);
    unsigned all = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1)
        ++all;
    EXPECT_EQ(wlk::platform::logicalProcessorCount(), all);
}

} // namespace
