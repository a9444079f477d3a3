/*
 * Looks along a path, one level at a time, for a link whose owner is not accepted, once for
 * Windows and once for POSIX. Both versions examine each level without following it, stop at the
 * first one whose attributes cannot be read, and return the first link refused. On Windows
 * detail::mayFollow decides about the owner, elsewhere the user ids are compared here.
 */
#include "platform/links.h"

#ifdef _WIN32
#include "platform/openedfolder_win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wlk::platform {

#ifdef _WIN32

// A junction needs no privilege, only the right to write in its folder: the
// owner rule applies to reparse points as to POSIX links (detail::mayFollow).
std::optional<fs::path> untrustedLink(const fs::path& base, const fs::path& file)
{
    fs::path level = base;
    for (const auto& part : file.lexically_relative(base)) {
        level /= part;
        const DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return std::nullopt;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // Backup semantics are needed to open a directory; the reparse flag makes the owner read
        // that of the link, not of its target.
        const HANDLE link = CreateFileW(level.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // A link that cannot be opened counts as refused.
        const bool trusted = link != INVALID_HANDLE_VALUE && detail::mayFollow(link);
        if (link != INVALID_HANDLE_VALUE)
            CloseHandle(link);
        if (!trusted)
            return level;
    }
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
