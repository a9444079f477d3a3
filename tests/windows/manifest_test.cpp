#include "patcher/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using wlk::patcher::installationLevels;
using Levels = std::optional<std::vector<std::string>>;

namespace {

// On Windows the manifest's names are checked by Windows rules without being asked.
TEST(NativeRulesTest, NamesAreCheckedByWindowsRules)
{
    const struct {
        const char* name;
        Levels levels;
    } cases[] = {
        {"data\\maps\\a.pak", std::vector<std::string>{"data", "maps", "a.pak"}},
        {"data/maps\\..\\b.pak", std::vector<std::string>{"data", "b.pak"}},
        {"data\\..\\..\\evil.dll", {}},
        {"\\\\server\\share\\x", {}},
        {"C:x.dll", {}},
        {"game.exe:stream", {}},
        {"dir\\..", {}},
        {"evil.dll.", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installationLevels(c.name), c.levels) << c.name;
}

} // namespace
