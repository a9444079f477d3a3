/*
 * Makes a new temporary directory with mkdtemp, below TMPDIR or, when that is unset or empty,
 * below /tmp.
 */
#include "platform/privatedir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace wlk::platform {

std::filesystem::path createPrivateTempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path parent = base && *base ? base : "/tmp";
    // mkdtemp overwrites the six X in place, so `pattern` ends up holding the path made.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) // mode 0700, never an existing name
        throw std::filesystem::filesystem_error(
            "cannot create a private folder", parent, std::error_code(errno, std::generic_category()));
    return pattern;
}

} // namespace wlk::platform
