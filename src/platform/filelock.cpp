/*
 * Takes an exclusive lock on a file without waiting, through LockFileEx on Windows and flock
 * elsewhere. The constructor opens the file or throws, so the other methods can count on a valid
 * handle. A flag records whether this object has the lock, which makes a repeated tryLock return
 * true at once and a repeated unlock do nothing. A lock held elsewhere gives false, while other
 * failures throw.
 */
#include "platform/filelock.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace wlk::platform {

#ifdef _WIN32

namespace {

HANDLE handleOf(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

FileLock::FileLock(fs::path file)
    : path_(std::move(file))
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
    const HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error(
            "Cannot open the lock file", path_, std::error_code(int(GetLastError()), std::system_category()));
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileLock::~FileLock()
{
    unlock();
    CloseHandle(handleOf(handle_));
}

bool FileLock::tryLock()
{
    if (held_)
        return true;
    // The zeroed OVERLAPPED selects offset 0, and the range is one byte long. Windows allows a
    // range past the end of the file, so an empty file can be locked. unlock must name the same
    // range.
    OVERLAPPED at{};
    if (LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        held_ = true;
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return false;
    throw fs::filesystem_error("Cannot lock", path_, std::error_code(int(error), std::system_category()));
}

void FileLock::unlock() noexcept
{
    if (!held_)
        return;
    OVERLAPPED at{};
    UnlockFileEx(handleOf(handle_), 0, 1, 0, &at);
    held_ = false;
}

#else

FileLock::FileLock(fs::path file)
    : path_(std::move(file))
{
    // O_CLOEXEC closes the descriptor in programs started by exec; an inherited one would share
    // the flock and could keep it after this process has ended.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw fs::filesystem_error("Cannot open the lock file", path_, std::error_code(errno, std::generic_category()));
    handle_ = fd;
}

FileLock::~FileLock()
{
    unlock();
    ::close(int(handle_));
}

bool FileLock::tryLock()
{
    if (held_)
        return true;
    // flock, not fcntl: an fcntl lock would be dropped when any descriptor of
    // the file is closed anywhere in the process.
    while (::flock(int(handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        // EINTR means that a signal interrupted the call, so the loop tries again.
        if (errno != EINTR)
            throw fs::filesystem_error("Cannot lock", path_, std::error_code(errno, std::generic_category()));
    }
    held_ = true;
    return true;
}

void FileLock::unlock() noexcept
{
    if (!held_)
        return;
    ::flock(int(handle_), LOCK_UN);
    held_ = false;
}

#endif

} // namespace wlk::platform
