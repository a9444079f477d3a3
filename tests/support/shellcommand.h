#pragma once

#include <filesystem>
#include <string>

namespace wlk::test {

struct CommandOutcome {
    int status;
    std::string output; // standard output and standard error together
};

// Runs a command line with the build machine's shell (/bin/sh) and collects
// what it prints. The Windows tests run under Wine, which starts the same
// shell; the line is the same on both.
CommandOutcome runCommand(const std::string& commandLine);

// A file's name as that shell sees it, quoted for it.
std::string shellPath(const std::filesystem::path& file);

} // namespace wlk::test
