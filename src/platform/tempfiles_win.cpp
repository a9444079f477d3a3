/*
 * Puts new file content into place on Windows, even where the old file is a running executable.
 * New bytes go to a temporary file, which is flushed, closed and then renamed over the target by
 * handle, relative to an already open folder. When the target is in use, it is first renamed into
 * a folder for set-aside files and the rename is tried again. Installed files that cannot be
 * opened for writing are moved aside in the same way and read from there. The temporary folder is
 * emptied or removed without following links or junctions.
 */
#include "platform/tempfiles.h"

#include "platform/openedfolder_win.h"
#include "platform/tempnames.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

// Reads the thread's last error itself, so it must follow the failed Windows call with no other
// such call between.
[[noreturn]] void throwLastError(const std::string& what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(int(GetLastError()), std::system_category()));
}

// Gives -1 with errno set on failure. Binary mode keeps the runtime from translating line ends,
// and the descriptor is not inherited by child processes.
int openFd(const fs::path& path, int flags, int mode = _S_IREAD | _S_IWRITE)
{
    int fd = -1;
    _wsopen_s(&fd, path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, mode);
    return fd;
}

// Renames `file`, which is in use, to a fresh name in `asideDir` and gives that name.
fs::path moveAside(const fs::path& file, const fs::path& asideDir)
{
    for (;;) {
        fs::path aside = asideDir / ("wlk-old-" + detail::randomSuffix());
        // With no flags the call neither replaces an existing file nor copies to another volume,
        // so `asideDir` must be on the volume of `file`. A name already taken only leads to
        // another random one.
        if (MoveFileExW(file.c_str(), aside.c_str(), 0))
            return aside;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            throwLastError("Cannot move file aside", file);
    }
}

// Replacing a running executable typically reports access denied rather than a sharing violation,
// so both count.
bool inUse(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A link or junction is removed itself: RemoveDirectoryW on a directory link
// removes the link, never what it points to.
void removeLink(const fs::path& link) noexcept
{
    // DeleteFileW handles files and file links but refuses directory links and junctions, which
    // fall to the second call.
    if (!DeleteFileW(link.c_str()))
        RemoveDirectoryW(link.c_str());
}

// False also for a path that does not exist or cannot be queried.
bool isRealDirectory(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes everything inside `dir`, never descending through a link or junction.
void emptyDirectory(const fs::path& dir, const std::function<bool(const std::string&)>& keep = {}) noexcept
{
    std::error_code ec;
    std::vector<fs::path> entries;
    // The names are gathered before anything is deleted, so the deletions cannot disturb the
    // running enumeration.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        const DWORD attributes = GetFileAttributesW(entry.c_str());
        const bool plainFile = attributes != INVALID_FILE_ATTRIBUTES
            && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        // `keep` is asked about plain files directly in `dir` only: the recursive call passes
        // none, so a subfolder goes with all its files, whatever their names.
        if (plainFile && keep && keep(entry.filename().string()))
            continue;
        if (isRealDirectory(entry)) {
            emptyDirectory(entry);
            RemoveDirectoryW(entry.c_str());
        } else {
            removeLink(entry);
        }
    }
}

} // namespace

// Gives true only when a file or link stood at `dir` and was removed; a real folder left from
// before is emptied and gives false.
bool createTempDir(const fs::path& dir, const std::function<bool(const std::string&)>& keep)
{
    bool replaced = false;
    if (GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES && !isRealDirectory(dir)) {
        removeLink(dir);
        replaced = true;
    }
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
        detail::markHidden(dir);
        return replaced;
    }
    // create_directory gives false without an error when a directory already exists, and a link to
    // one counts too. The second check refuses such a link before anything is emptied.
    if (ec || !isRealDirectory(dir))
        throw fs::filesystem_error(
            "Cannot create the temporary folder", dir, ec ? ec : std::make_error_code(std::errc::not_a_directory));
    emptyDirectory(dir, keep); // what a killed run left: never renamed into place, so never needed
    return replaced;
}

void removeTreeQuietly(const fs::path& dir) noexcept
{
    if (!isRealDirectory(dir)) {
        removeLink(dir);
        return;
    }
    emptyDirectory(dir);
    RemoveDirectoryW(dir.c_str());
}

void detail::markHidden(const fs::path& dir) noexcept
{
    SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

int detail::openExclusive(const fs::path& path)
{
    return openFd(path, _O_WRONLY | _O_CREAT | _O_EXCL);
}

int detail::syncFd(int fd)
{
    return _commit(fd);
}

TempFile::~TempFile()
{
    // The descriptor does not share delete access, so DeleteFileW would fail while it is open.
    closeFd();
    if (!committed_)
        DeleteFileW(path_.c_str());
}

void TempFile::closeFd() noexcept
{
    if (fd_ >= 0)
        _close(fd_);
    fd_ = -1;
}

void TempFile::write(std::string_view data)
{
    while (!data.empty()) {
        // _write reports its count as an int, so a step is capped at 1 GiB: 2.5 GiB goes out as 1,
        // 1 and 0.5 GiB. After a short write the loop goes on with the remainder.
        const unsigned step = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
        const int n = _write(fd_, data.data(), step);
        if (n < 0)
            detail::throwError("Cannot write temporary file", path_, errno);
        data.remove_prefix(std::size_t(n));
    }
}

namespace {

constexpr NTSTATUS kNameCollision = NTSTATUS(0xC0000035L); // STATUS_OBJECT_NAME_COLLISION

HANDLE openForRename(const fs::path& file)
{
    // Renaming by handle needs DELETE access. The reparse flag opens a link itself instead of its
    // target.
    return CreateFileW(file.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What stands at `name` in `folder`: nothing (INVALID_HANDLE_VALUE), or a
// handle to it itself, never what a link there points to.
HANDLE openInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access)
{
    HANDLE h = nullptr;
    const NTSTATUS status = detail::openRelative(h, folder, name, access | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    return status < 0 ? INVALID_HANDLE_VALUE : h;
}

// The installed file `name` in `folder`, in use, renamed to a fresh name in `asideDir`.
void moveAsideInFolder(HANDLE folder, const std::wstring& name, const fs::path& asideDir, const fs::path& shown)
{
    const HANDLE file = openInFolder(folder, name, DELETE);
    if (file == INVALID_HANDLE_VALUE)
        throwLastError("Cannot move file aside", shown);
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE aside = CreateFileW(asideDir.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr);
    // Starting from a collision lets the loop run its first attempt. It is also a negative status,
    // so `moved` stays false when `aside` could not be opened.
    NTSTATUS status = kNameCollision;
    for (int attempt = 0; aside != INVALID_HANDLE_VALUE && attempt < 100 && status == kNameCollision; ++attempt) {
        std::wstring fresh = L"wlk-old-";
        for (const char c : detail::randomSuffix())
            fresh += wchar_t(c);
        status = detail::renameInto(file, aside, fresh, false); // never over an existing name
    }
    // Taken before the handles are closed, since CloseHandle may change the last error.
    const DWORD error = aside == INVALID_HANDLE_VALUE ? GetLastError() : RtlNtStatusToDosError(status);
    const bool moved = status >= 0;
    if (aside != INVALID_HANDLE_VALUE)
        CloseHandle(aside);
    CloseHandle(file);
    if (!moved)
        throw fs::filesystem_error(
            "Cannot move file aside", shown, std::error_code(int(error), std::system_category()));
}

} // namespace

void TempFile::commitInto(const OpenedFolder& folder, const fs::path& name, const fs::path& asideDir)
{
    const HANDLE dir = reinterpret_cast<HANDLE>(folder.native());
    // Serves error messages only; the renames work from the `dir` handle and `name`.
    const fs::path target = folder.path() / name;
    // Flushed before the rename, so that the final name does not come to stand for content still
    // unwritten after a crash.
    if (_commit(fd_) != 0)
        detail::throwError("Cannot flush temporary file to disk", path_, errno);
    // Cleared before closing, so that the destructor does not close the same descriptor again if
    // _close fails. The file must be closed here because its descriptor would block the DELETE
    // access asked for next.
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0)
        detail::throwError("Cannot close temporary file", path_, errno);
    const HANDLE file = openForRename(path_);
    if (file == INVALID_HANDLE_VALUE)
        throwLastError("Cannot move the new content into place", target);
    NTSTATUS status = detail::renameInto(file, dir, name.native(), true);
    // A running executable cannot be replaced, but it can be renamed.
    if (status < 0 && inUse(RtlNtStatusToDosError(status))) {
        try {
            moveAsideInFolder(dir, name.native(), asideDir, target);
        } catch (...) {
            CloseHandle(file);
            throw;
        }
        status = detail::renameInto(file, dir, name.native(), true);
    }
    const DWORD error = RtlNtStatusToDosError(status);
    CloseHandle(file);
    if (status < 0)
        throw fs::filesystem_error(
            "Cannot move the new content into place", target, std::error_code(int(error), std::system_category()));
    // Set only once the rename has succeeded; after any earlier throw the destructor deletes the
    // temporary file.
    committed_ = true;
}

InstalledFile InstalledFile::open(const fs::path& file, const fs::path& asideDir)
{
    fs::path source = file;
    // Write access is refused for a running executable, so the open fails and the file is moved
    // aside. Reading is still allowed there, and `source` then names the new place.
    int fd = openFd(source, _O_RDWR);
    if (fd < 0) {
        source = moveAside(file, asideDir);
        fd = openFd(source, _O_RDONLY);
    }
    if (fd < 0)
        detail::throwError("Cannot open file for patching", source, errno);
    const __int64 size = _filelengthi64(fd);
    if (size < 0) {
        // Saved because _close may overwrite errno. No InstalledFile owns the descriptor yet, so
        // it is closed by hand.
        const int error = errno;
        _close(fd);
        detail::throwError("Cannot read file for patching", source, error);
    }
    return InstalledFile(source, fd, std::uint64_t(size));
}

InstalledFile::~InstalledFile()
{
    if (fd_ >= 0)
        _close(fd_);
}

// Moves the descriptor's single file position, so calls on one object must not overlap.
void InstalledFile::readAt(std::uint64_t offset, char* out, std::size_t n) const
{
    if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0)
        detail::throwError("Cannot read file for patching", path_, errno);
    while (n > 0) {
        const unsigned step = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        const int got = _read(fd_, out, step);
        if (got < 0)
            detail::throwError("Cannot read file for patching", path_, errno);
        // Zero means end of file with bytes still wanted; without the throw the loop would never
        // end.
        if (got == 0)
            detail::throwError("File shrank while being patched", path_, EIO);
        out += got;
        n -= std::size_t(got);
    }
}

} // namespace wlk::platform
