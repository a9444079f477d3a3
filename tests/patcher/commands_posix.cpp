/*
 * Runs the outside programs the tests need through the shell: bsdiff on two files in a scratch
 * folder, and commands whose output and exit status are collected.
 */
#include "patcher/testfiles.h"

#include <sys/wait.h>

namespace wlk::test {

std::string makePatch(const std::string& older, const std::string& newer)
{
    const ScratchDir dir("mkpatch");
    writeFile(dir / "old", older);
    writeFile(dir / "new", newer);
    const std::string cmd
        = "/usr/bin/bsdiff " + (dir / "old").string() + " " + (dir / "new").string() + " " + (dir / "patch").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return readFile(dir / "patch");
}

CommandOutcome runCommand(const std::string& commandLine)
{
    CommandOutcome o{};
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    char buffer[4096];
    // Reads until the command closes its output, before pclose waits for it to end.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        o.output.append(buffer, n);
    o.status = WEXITSTATUS(::pclose(pipe));
    return o;
}

} // namespace wlk::test
