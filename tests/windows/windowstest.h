#pragma once

#include "platform/process.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace wlk::test {

namespace fs = std::filesystem;

// A fresh folder for one test in the system's temporary folder, removed afterwards.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / "wlk-windows-tests"
            / (std::string(info->test_suite_name()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        savedFolder_ = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(savedFolder_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    fs::path savedFolder_;
};

// The stand-in game built beside this test program.
inline fs::path standinGame()
{
    return platform::executableDir() / "standin_game.exe";
}

inline std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stand-in game's report: "key=value" lines as a map (Windows keeps
// variable names' case, so the keys are as set).
inline std::map<std::string, std::string> readReport(const fs::path& file)
{
    std::map<std::string, std::string> out;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=', 1); // "=C:=C:\\..." entries start with "="
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The game's exit status, waiting at most 20 s for it.
inline std::optional<std::int64_t> waitForEnd(platform::GameProcess& game)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = game.poll())
            return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

} // namespace wlk::test
