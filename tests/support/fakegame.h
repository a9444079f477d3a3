#pragma once

#include "envvar.h"
#include "scratchdir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace wlk::test {

// The stand-in game client built with the tests (fakegame_main.cpp), and
// the scratch directory where it takes its script and leaves its records.
// While the object lives, WLK_FAKEGAME_DIR names that directory in this
// process's environment, which every started game inherits.
//
//   FakeGame game;
//   game.script({"exit 7", "exit 0"});      // first run crashes, then a clean end
//   game.installIn(base);
//   ... start it ...
//   EXPECT_EQ(game.runs().at(0)["env"]["WLK_GAMESERVER"], "gs1");
class FakeGame {
public:
    FakeGame();
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    // One line per run ("exit N", "signal N", optionally led by "sleep MS");
    // the last line serves every later run.
    void script(const std::vector<std::string>& runs);
    // Copies the program to `file` (with its execute bits).
    void installAs(const std::filesystem::path& file) const;
    // Copies the program into `installation` as the client the launcher
    // starts there (the 64-bit one on Windows: a test sets no 32-bit marker).
    void installIn(const std::filesystem::path& installation) const;
    // Where installIn puts the program.
    static std::filesystem::path pathIn(const std::filesystem::path& installation);
    // The records of the runs so far, in order.
    std::vector<nlohmann::json> runs() const;

    static std::filesystem::path program();

private:
    ScratchDir dir_{"fakegame"};
    EnvVar directoryForGames_{"WLK_FAKEGAME_DIR", platform::pathToUtf8(dir_.path()).c_str()};
};

// A row of a table of game ends: the script line of one run and the status
// it ends with (the negated signal for a signal).
struct GameEnd {
    std::string script;
    std::int64_t status;

    // "signal 9" -> "signal_9", usable as a test's name.
    std::string testName() const
    {
        std::string name = script;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    }
};

inline void PrintTo(const GameEnd& e, std::ostream* os)
{
    *os << e.script;
}

} // namespace wlk::test
