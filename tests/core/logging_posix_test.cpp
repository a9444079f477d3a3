/*
 * Finds the log file among this process's open descriptors through /proc/self/fd and checks that
 * each match carries FD_CLOEXEC, which closes it on exec.
 */
#include "core/logging.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

namespace wlk {
namespace {

TEST(Logging, LogFileIsNotInheritedByChildProcesses)
{
    const test::ScratchDir dir("logging");
    const auto file = dir / "cloexec.log";
    logging::openLogFile(file);
    int descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != file)
            continue;
        ++descriptors;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Without this count the test would also pass if no descriptor had matched the path.
    EXPECT_EQ(descriptors, 1);
}

} // namespace
} // namespace wlk
