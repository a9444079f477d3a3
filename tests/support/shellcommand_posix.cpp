/*
 * Runs shell commands through a pipe and quotes file names for them.
 */
#include "support/shellcommand.h"

#include <sys/wait.h>

#include <cstdio>

namespace wlk::test {

CommandOutcome runCommand(const std::string& commandLine)
{
    CommandOutcome o{};
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    char buffer[4096];
    // Reads until end of file before pclose waits, so a command with much output cannot block on a
    // full pipe.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        o.output.append(buffer, n);
    // pclose returns a wait status, not the exit code: on Linux "exit 3" gives 768, from which
    // WEXITSTATUS takes 3.
    o.status = WEXITSTATUS(::pclose(pipe));
    return o;
}

std::string shellPath(const std::filesystem::path& file)
{
    return "'" + file.string() + "'";
}

} // namespace wlk::test
