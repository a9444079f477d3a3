#include "platform/keptfiles.h"

#include "platform/tempnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens `name` inside `dir` with `flags`, following a link at neither, and
// without waiting on a FIFO; -1 with errno set when it cannot.
int openKept(const fs::path& dir, const std::string& name, int flags)
{
    Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0)
        return -1;
    return ::openat(folder.fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Why the open file is not one the patcher made and kept, or empty.
std::string misfit(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return "not a plain file";
    if (st.st_uid != ::geteuid())
        return "owned by another user";
    if (st.st_nlink != 1)
        return "a file with " + std::to_string(st.st_nlink) + " links";
    return {};
}

// Reads exactly `n` bytes at `offset`, feeding them to `sink` in pieces.
bool readRange(int fd, std::uint64_t offset, std::uint64_t n, const std::function<void(std::string_view)>& sink)
{
    std::vector<char> buffer(131072);
    while (n > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), n));
        const ssize_t got = ::pread(fd, buffer.data(), want, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {
            errno = EIO; // shorter than it was a moment ago
            return false;
        }
        sink(std::string_view(buffer.data(), std::size_t(got)));
        offset += std::uint64_t(got);
        n -= std::uint64_t(got);
    }
    return true;
}

} // namespace

std::optional<std::string> readKeptFile(const fs::path& dir, const std::string& name, std::size_t limit)
{
    Fd file{openKept(dir, name, O_RDONLY)};
    struct stat st { };
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !misfit(st).empty() || std::uint64_t(st.st_size) > limit)
        return std::nullopt;
    std::string text;
    text.reserve(std::size_t(st.st_size));
    if (!readRange(file.fd, 0, std::uint64_t(st.st_size), [&](std::string_view piece) { text.append(piece); }))
        return std::nullopt;
    return text;
}

int detail::reopenKept(const fs::path& dir, const std::string& name, std::uint64_t length,
    const std::function<void(std::string_view)>& prefix)
{
    // Opened without O_TRUNC: nothing changes until the open file has been checked.
    Fd file{openKept(dir, name, O_RDWR)};
    if (file.fd < 0)
        detail::throwError("Cannot take up kept data", dir / name, errno);
    struct stat st { };
    if (::fstat(file.fd, &st) != 0)
        detail::throwError("Cannot take up kept data", dir / name, errno);
    if (const std::string why = misfit(st); !why.empty())
        detail::throwError("Not taking up kept data: it is " + why, dir / name, EINVAL);
    if (std::uint64_t(st.st_size) < length)
        detail::throwError("Not taking up kept data: it is shorter than recorded", dir / name, EINVAL);
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        detail::throwError("Cannot take up kept data", dir / name, errno);
    if (!readRange(file.fd, 0, length, prefix))
        detail::throwError("Cannot read the kept data again", dir / name, errno);
    // Cut through the checked descriptor, never through the name.
    if (::ftruncate(file.fd, off_t(length)) != 0 || ::lseek(file.fd, 0, SEEK_END) < 0)
        detail::throwError("Cannot take up kept data", dir / name, errno);
    const int fd = file.fd;
    file.fd = -1;
    return fd;
}

} // namespace wlk::platform
