#pragma once

// Helpers shared by the system-specific halves of tempfiles.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace wlk::platform::detail {

// Twelve random characters for a fresh file name.
std::string randomSuffix();

// Creates `path`, which must not exist yet, for unbuffered binary writing;
// gives its descriptor, or -1 with errno set.
int openExclusive(const std::filesystem::path& path);

// Opens the data file `name` that an earlier run kept in `dir` for writing,
// when it is a plain file with one link (on POSIX, of the running user), reached without
// following a link (checked on the open file, before anything changes);
// feeds its first `length` bytes to `prefix`, then cuts off the rest through
// the descriptor. Gives the descriptor placed at the end; throws
// filesystem_error, with the file unchanged, when it does not qualify.
// (keptfiles_*.cpp)
int reopenKept(const std::filesystem::path& dir, const std::string& name, std::uint64_t length,
    const std::function<void(std::string_view)>& prefix);

// Forces what was written through `fd` to disk; 0, or -1 with errno set.
int syncFd(int fd);

// Marks a directory the patcher created as hidden, where the system has such a mark.
void markHidden(const std::filesystem::path& dir) noexcept;

[[noreturn]] inline void throwError(const std::string& what, const std::filesystem::path& path, int error)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace wlk::platform::detail
