#pragma once

// Helpers shared by the system-specific halves of tempfiles.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace wlk::platform::detail {

// Twelve random characters for a fresh file name.
std::string randomSuffix();

// Creates `path`, which must not exist yet, for unbuffered binary writing;
// gives its descriptor, or -1 with errno set.
int openExclusive(const std::filesystem::path& path);

// Opens the plain file `path` for writing, keeps its first `length` bytes
// and cuts off the rest; gives its descriptor placed at the end, or -1 with
// errno set (EINVAL when it is shorter or not a plain file).
int reopenAt(const std::filesystem::path& path, std::uint64_t length);

// Forces what was written through `fd` to disk; 0, or -1 with errno set.
int syncFd(int fd);

// Marks a directory the patcher created as hidden, where the system has such a mark.
void markHidden(const std::filesystem::path& dir) noexcept;

[[noreturn]] inline void throwError(const std::string& what, const std::filesystem::path& path, int error)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace wlk::platform::detail
