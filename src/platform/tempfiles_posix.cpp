#include "platform/tempfiles.h"

#include "platform/tempnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

// The temporary folder is on another file system (a link or a mount point):
// copy the content beside the target first, so that the last step is still a
// rename. A kill during the copy leaves "<target>.wlk-new", which the next
// copy for the same target replaces.
void renameViaCopyBeside(const fs::path& from, int dirFd, const std::string& name, const fs::path& target)
{
    const std::string beside = name + ".wlk-new";
    const fs::path shown = target.string() + ".wlk-new";
    if (::unlinkat(dirFd, beside.c_str(), 0) != 0 && errno != ENOENT)
        detail::throwError("Cannot remove an earlier copy", shown, errno);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        detail::throwError("Cannot read the new content", from, errno);
    const int out = ::openat(dirFd, beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        detail::throwError("Cannot copy the new content", shown, error);
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeIn{in}, closeOut{out};
    struct stat st { };
    if (::fstat(in, &st) != 0 || ::fchmod(out, st.st_mode & 0777) != 0)
        detail::throwError("Cannot set file mode", shown, errno);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            detail::throwError("Cannot read the new content", from, errno);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                detail::throwError("Cannot copy the new content", shown, errno);
            done += w;
        }
    }
    if (::fsync(out) != 0)
        detail::throwError("Cannot flush the new content to disk", shown, errno);
    if (::renameat(dirFd, beside.c_str(), dirFd, name.c_str()) != 0)
        detail::throwError("Cannot move the new content into place", target, errno);
}

// Opens the directory `name` in `dirFd` (or `name` itself for AT_FDCWD)
// without following a link: a link or a file there fails with ELOOP or ENOTDIR.
int openDirectoryNoFollow(int dirFd, const char* name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> entryNames(int dirFd)
{
    std::vector<std::string> names;
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return names;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// Removes everything inside the directory open at `dirFd`. Every step works
// relative to a descriptor and never follows a link, so a link inside, or one
// swapped in while this runs, is removed itself and its target left alone.
void emptyDirectoryAt(int dirFd, const std::function<bool(const std::string&)>& keep = {}) noexcept
{
    for (const auto& name : entryNames(dirFd)) {
        struct stat st { };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) && keep && keep(name))
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name.c_str(), 0);
            continue;
        }
        const int sub = openDirectoryNoFollow(dirFd, name.c_str());
        if (sub >= 0) {
            emptyDirectoryAt(sub);
            ::close(sub);
        }
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

bool createTempDir(const fs::path& dir, const std::function<bool(const std::string&)>& keep)
{
    bool replaced = false;
    struct stat st { };
    if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::unlink(dir.c_str()) != 0)
            detail::throwError("Cannot remove what stands in place of the temporary folder", dir, errno);
        replaced = true;
    }
    if (::mkdir(dir.c_str(), 0777) == 0)
        return replaced;
    if (errno != EEXIST)
        detail::throwError("Cannot create the temporary folder", dir, errno);
    // What a killed run left: never renamed into place, so never needed.
    const int fd = openDirectoryNoFollow(AT_FDCWD, dir.c_str());
    if (fd < 0)
        detail::throwError("Cannot open the temporary folder", dir, errno);
    emptyDirectoryAt(fd, keep);
    ::close(fd);
    return replaced;
}

void removeTreeQuietly(const fs::path& dir) noexcept
{
    const int fd = openDirectoryNoFollow(AT_FDCWD, dir.c_str());
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            ::unlink(dir.c_str());
        return;
    }
    emptyDirectoryAt(fd);
    ::close(fd);
    ::rmdir(dir.c_str());
}

void detail::markHidden(const fs::path&) noexcept
{
}

int detail::openExclusive(const fs::path& path)
{
    // 0666 lets the system apply the umask, as for any new file.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int detail::syncFd(int fd)
{
    return ::fdatasync(fd);
}

TempFile::~TempFile()
{
    closeFd();
    if (!committed_)
        ::unlink(path_.c_str());
}

void TempFile::closeFd() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TempFile::write(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            detail::throwError("Cannot write temporary file", path_, errno);
        }
        data.remove_prefix(std::size_t(n));
    }
}

void TempFile::commitInto(const OpenedFolder& folder, const fs::path& name, const fs::path&)
{
    const int dirFd = int(folder.native());
    const fs::path target = folder.path() / name;
    // The mode of the installed file itself, never of what a link there
    // points to; a new file never takes a set-user-ID or set-group-ID bit.
    struct stat previous { };
    if (::fstatat(dirFd, name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(previous.st_mode)
        && ::fchmod(fd_, previous.st_mode & 0777) != 0)
        detail::throwError("Cannot set file mode", path_, errno);
    if (::fsync(fd_) != 0)
        detail::throwError("Cannot flush temporary file to disk", path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        detail::throwError("Cannot close temporary file", path_, errno);
    // rename replaces the target in one step: no moment without a file.
    if (::renameat(AT_FDCWD, path_.c_str(), dirFd, name.c_str()) != 0) {
        if (errno != EXDEV)
            detail::throwError("Cannot move the new content into place", target, errno);
        renameViaCopyBeside(path_, dirFd, name.string(), target); // the copy keeps the mode set above
        ::unlink(path_.c_str());
    }
    committed_ = true;
    // Makes the rename survive a power cut; failing that, it is merely not
    // yet durable, and the file is still old or new.
    ::fsync(dirFd);
}

InstalledFile InstalledFile::open(const fs::path& file, const fs::path&)
{
    // Read only: the new content is renamed over the file, which POSIX allows
    // for a read-only file and for a running program alike.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        detail::throwError("Cannot open file for patching", file, errno);
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        detail::throwError("Cannot read file for patching", file, error);
    }
    return InstalledFile(file, fd, std::uint64_t(st.st_size));
}

InstalledFile::~InstalledFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void InstalledFile::readAt(std::uint64_t offset, char* out, std::size_t n) const
{
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            detail::throwError("Cannot read file for patching", path_, errno);
        if (got == 0)
            detail::throwError("File shrank while being patched", path_, EIO);
        out += got;
        offset += std::uint64_t(got);
        n -= std::size_t(got);
    }
}

} // namespace wlk::platform
