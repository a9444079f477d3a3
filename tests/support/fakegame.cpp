#include "fakegame.h"

#include "hostplatform.h"
#include "platform/process.h"

#include <cstdlib>
#include <fstream>

namespace wlk::test {

namespace fs = std::filesystem;

FakeGame::FakeGame() = default;

void FakeGame::script(const std::vector<std::string>& runs)
{
    std::ofstream out(dir_ / "control");
    for (const auto& line : runs)
        out << line << '\n';
}

void FakeGame::installAs(const fs::path& file) const
{
    fs::copy_file(program(), file, fs::copy_options::overwrite_existing);
}

void FakeGame::installIn(const fs::path& installation) const
{
    installAs(pathIn(installation));
}

fs::path FakeGame::pathIn(const fs::path& installation)
{
    // Only the file name is kept, and the extension is that of the built program, empty where
    // programs have none.
    const fs::path client = fs::path(platform::gameProgramName(hostPlatformTag())).filename();
    return installation / (client.string() + program().extension().string());
}

std::vector<nlohmann::json> FakeGame::runs() const
{
    std::vector<nlohmann::json> all;
    // Stops at the first number without a file: with run-1 and run-2 there, run-3 does not open
    // and two records come back.
    for (int n = 1;; ++n) {
        std::ifstream in(dir_ / ("run-" + std::to_string(n) + ".json"));
        if (!in)
            return all;
        all.push_back(nlohmann::json::parse(in));
    }
}

fs::path FakeGame::program()
{
    return WLK_FAKE_GAME;
}

} // namespace wlk::test
