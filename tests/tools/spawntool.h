#pragma once

// wlk-patch as a background process of a test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace wlk::test {

// Starts wlk-patch with `args`, its standard output and error going to
// `output` (made anew); gives its process id.
inline pid_t spawnWlkPatch(std::vector<std::string> args, const std::filesystem::path& output)
{
    args.insert(args.begin(), WLK_PATCH_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace wlk::test
