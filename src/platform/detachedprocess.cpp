/*
 * Builds the command line as one string: program "a b" with arguments /S and c d gives "a b" /S c
 * d.
 */
#include "platform/detachedprocess.h"

#include "platform/system.h"

namespace wlk::platform {

std::string detachedCommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::string line = "\"" + pathToUtf8(program) + "\"";
    for (const std::string& argument : arguments)
        line += " " + argument;
    return line;
}

} // namespace wlk::platform
