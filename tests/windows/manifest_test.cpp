#include "patcher/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using wlk::patcher::installationLevels;
using Levels = std::optional<std::vector<std::string>>;

namespace {

struct Case {
    const char* name;
    Levels levels;
};

class NativeRulesTest : public ::testing::TestWithParam<Case> { };

// On Windows the manifest's names are checked by Windows rules without being asked.
TEST_P(NativeRulesTest, NameGivesLevels)
{
    EXPECT_EQ(installationLevels(GetParam().name), GetParam().levels) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Windows, NativeRulesTest,
    ::testing::Values(Case{"data\\maps\\a.pak", std::vector<std::string>{"data", "maps", "a.pak"}},
        Case{"data/maps\\..\\b.pak", std::vector<std::string>{"data", "b.pak"}}, Case{"data\\..\\..\\evil.dll", {}},
        Case{"\\\\server\\share\\x", {}}, Case{"C:x.dll", {}}, Case{"game.exe:stream", {}}, Case{"dir\\..", {}},
        Case{"evil.dll.", {}}));

} // namespace
