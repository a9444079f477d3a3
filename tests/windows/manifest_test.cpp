#include "patcher/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using wlk::patcher::installationLevels;
using Levels = std::optional<std::vector<std::string>>;

namespace {

// On Windows the manifest's names are checked by Windows rules without being asked:
// a device name would open the device, not a file.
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
        {"CON", {}},
        {"data\\nul.pak", {}},
        {"COM1.txt", {}},
        {"sub\\LPT1", {}},
        {"LOGS_L~1\\x.log", {}},
        {"console.pak", std::vector<std::string>{"console.pak"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installationLevels(c.name), c.levels) << c.name;
}

} // namespace
