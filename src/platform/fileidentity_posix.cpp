/*
 * Fills an identity from one stat call, and converts file times and the wall clock by the same
 * function so that they can be compared.
 */
#include "platform/fileidentity.h"

#include <ctime>

#include <sys/stat.h>

namespace wlk::platform {
namespace {

std::int64_t nanoseconds(const timespec& t)
{
    // Widened before multiplying, which would overflow a 32-bit time_t; 2 s and 5 ns give
    // 2,000,000,005.
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
#ifdef __APPLE__
    const timespec& modified = st.st_mtimespec;
    const timespec& changed = st.st_ctimespec;
#else
    const timespec& modified = st.st_mtim;
    const timespec& changed = st.st_ctim;
#endif
    return FileIdentity{std::uint64_t(st.st_size), nanoseconds(modified), nanoseconds(changed),
        std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::int64_t fileClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

} // namespace wlk::platform
