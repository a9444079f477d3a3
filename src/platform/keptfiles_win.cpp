/*
 * Takes up data files left in a folder on Windows, either read whole into memory or reopened for
 * writing at their end. Both ways open the name through openKept, have misfit judge the open
 * handle and read through readRange, so the file that was checked is the one that is read.
 * reopenKept then cuts the file to the given length and turns the handle into a C descriptor that
 * the caller has to close.
 */
#include "platform/keptfiles.h"

#include "platform/tempnames.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

[[noreturn]] void throwWin(const std::string& what, const fs::path& path, DWORD error)
{
    throw fs::filesystem_error(what, path, std::error_code(int(error), std::system_category()));
}

bool isRealDirectory(const fs::path& dir)
{
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens `name` in `dir` itself, never what a link or junction there points
// to; INVALID_HANDLE_VALUE with the last error set when it cannot.
HANDLE openKept(const fs::path& dir, const std::string& name, DWORD access)
{
    if (!isRealDirectory(dir)) {
        // The attribute query may have succeeded, on a plain file or a junction, and then leaves
        // no error code for reopenKept to report.
        SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    const fs::path path = dir / name;
    // Without FILE_SHARE_DELETE the file cannot be renamed or deleted while it is open. A link is
    // opened itself, so that misfit sees its reparse attribute and turns it down.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Why the open file is not one the patcher made and kept, or empty.
std::string misfit(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    // This call also fills `info`, which callers pass to sizeOf, so the size is meaningful only
    // after an empty answer.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return "not a plain file";
    // Cutting or writing a file with a second hard link would change it under that other name too.
    if (info.nNumberOfLinks != 1)
        return "a file with " + std::to_string(info.nNumberOfLinks) + " links";
    return {};
}

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    // Widened before the shift, which a 32-bit value could not take: high 1 and low 5 give
    // 4294967301.
    return (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool readRange(HANDLE file, std::uint64_t n, const std::function<void(std::string_view)>& sink)
{
    std::vector<char> buffer(131072);
    while (n > 0) {
        // For n = 300000 the requests are 131072, 131072 and 37856 bytes. The minimum is taken in
        // 64 bits, so a large n is not truncated first.
        const DWORD want = DWORD(std::min<std::uint64_t>(buffer.size(), n));
        DWORD got = 0;
        // A successful read of 0 bytes is the end of the file: it holds less than was asked for.
        if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got == 0)
            return false;
        sink(std::string_view(buffer.data(), got));
        n -= got;
    }
    return true;
}

} // namespace

std::optional<std::string> readKeptFile(const fs::path& dir, const std::string& name, std::size_t limit)
{
    Handle file{openKept(dir, name, GENERIC_READ)};
    BY_HANDLE_FILE_INFORMATION info{};
    // The order matters, as sizeOf needs the `info` that misfit fills. A file of exactly `limit`
    // bytes is still read.
    if (file.h == INVALID_HANDLE_VALUE || !misfit(file.h, info).empty() || sizeOf(info) > limit)
        return std::nullopt;
    std::string text;
    if (!readRange(file.h, sizeOf(info), [&](std::string_view piece) { text.append(piece); }))
        return std::nullopt;
    return text;
}

int detail::reopenKept(const fs::path& dir, const std::string& name, std::uint64_t length,
    const std::function<void(std::string_view)>& prefix)
{
    const fs::path path = dir / name;
    Handle file{openKept(dir, name, GENERIC_READ | GENERIC_WRITE)};
    if (file.h == INVALID_HANDLE_VALUE)
        throwWin("Cannot take up kept data", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (const std::string why = misfit(file.h, info); !why.empty())
        throwWin("Not taking up kept data: it is " + why, path, ERROR_INVALID_PARAMETER);
    // Must come before the cut: SetEndOfFile beyond the end would lengthen the file instead.
    if (sizeOf(info) < length)
        throwWin("Not taking up kept data: it is shorter than recorded", path, ERROR_INVALID_PARAMETER);
    // `prefix` gets exactly the bytes that stay. With length 1000 and 1500 bytes on disk it sees
    // the first 1000, and the last 500 are cut off below.
    if (!readRange(file.h, length, prefix))
        throwWin("Cannot read the kept data again", path, GetLastError());
    // Cut through the checked handle, never through the name.
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(length);
    if (!SetFilePointerEx(file.h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.h))
        throwWin("Cannot take up kept data", path, GetLastError());
    // Ownership passes only on success; after a failure `file` still closes the handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        throwWin("Cannot take up kept data", path, ERROR_TOO_MANY_OPEN_FILES);
    file.h = INVALID_HANDLE_VALUE; // the descriptor owns it now
    if (_lseeki64(fd, 0, SEEK_END) < 0) {
        _close(fd);
        throwWin("Cannot take up kept data", path, ERROR_SEEK);
    }
    return fd;
}

} // namespace wlk::platform
