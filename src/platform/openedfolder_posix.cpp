#include "platform/openedfolder.h"

#include "platform/tempnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool mayFollow(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// Follows the link `name` in `dirFd` when it may be followed, and only when
// it is still the same link once followed: another user who owns the folder
// can replace it, but cannot make a link owned by the player or root.
int followLink(int dirFd, const char* name, const fs::path& shown)
{
    struct stat link { };
    if (::fstatat(dirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0)
        detail::throwError("Cannot open folder", shown, errno);
    if (!S_ISLNK(link.st_mode))
        detail::throwError("Cannot open folder", shown, ENOTDIR);
    if (!mayFollow(link))
        throw UntrustedLinkError(shown);
    const int fd = ::openat(dirFd, name, kFolderFlags);
    if (fd < 0)
        detail::throwError("Cannot open folder", shown, errno);
    struct stat again { };
    if (::fstatat(dirFd, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(again.st_mode)
        || again.st_ino != link.st_ino || again.st_dev != link.st_dev || !mayFollow(again)) {
        ::close(fd);
        throw UntrustedLinkError(shown);
    }
    return fd;
}

// Opens the level `name` in `dirFd`, making it first with `create`.
int openLevel(int dirFd, const char* name, const fs::path& shown, bool create)
{
    int fd = ::openat(dirFd, name, kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(dirFd, name, 0777) != 0 && errno != EEXIST)
            detail::throwError("Cannot create folder", shown, errno);
        fd = ::openat(dirFd, name, kFolderFlags | O_NOFOLLOW);
    }
    if (fd >= 0)
        return fd;
    if (errno == ELOOP || errno == ENOTDIR) // a link, or something that is no folder
        return followLink(dirFd, name, shown);
    detail::throwError("Cannot open folder", shown, errno);
}

} // namespace

OpenedFolder OpenedFolder::open(const fs::path& base, const fs::path& folder, bool create)
{
    int fd = ::open(base.c_str(), kFolderFlags);
    if (fd < 0)
        detail::throwError("Cannot open folder", base, errno);
    fs::path shown = base;
    for (const auto& level : folder.lexically_relative(base)) {
        if (level.empty() || level == ".")
            continue;
        shown /= level;
        if (level == "..") {
            ::close(fd);
            detail::throwError("Cannot open folder outside the installation", shown, EINVAL);
        }
        int next = -1;
        try {
            next = openLevel(fd, level.c_str(), shown, create);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        fd = next;
    }
    return OpenedFolder(std::move(shown), fd);
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : path_(std::move(other.path_))
    , native_(other.native_)
{
    other.native_ = -1;
}

OpenedFolder::~OpenedFolder()
{
    if (native_ >= 0)
        ::close(int(native_));
}

} // namespace wlk::platform
