#include "platform/links.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wlk::platform {

#ifdef _WIN32

// Windows guards links with the rights to make them (a privilege for symbolic
// links) and with the access rights of the directories they point to; no
// owner rule applies.
std::optional<fs::path> untrustedLink(const fs::path&, const fs::path&)
{
    return std::nullopt;
}

#else

std::optional<fs::path> untrustedLink(const fs::path& base, const fs::path& file)
{
    const uid_t self = ::geteuid();
    fs::path level = base;
    for (const auto& part : file.lexically_relative(base)) {
        level /= part;
        struct stat st { };
        if (::lstat(level.c_str(), &st) != 0)
            return std::nullopt;
        if (S_ISLNK(st.st_mode) && st.st_uid != self && st.st_uid != 0)
            return level;
    }
    return std::nullopt;
}

#endif

} // namespace wlk::platform
