#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What tells, without reading it, that a file still holds the bytes it held
// when it was last read: its size, its times and which file it is.
namespace wlk::platform {

struct FileIdentity {
    std::uint64_t size = 0;
    // Nanoseconds since 1970 (Windows: its last-write and change times).
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // st_dev and st_ino; Windows: the volume's serial number and the file index.
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed), or nothing
// when there is none or it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// The wall clock now, on the scale of FileIdentity's times.
std::int64_t fileClockNow();

// How far apart two changes of a file may be and still leave it the same
// modification time: the coarsest of the file systems a game may sit on
// (FAT keeps times to 2 s), which also covers clocks that tick coarsely.
inline constexpr std::int64_t kFileTimeGranularity = 2'000'000'000;

} // namespace wlk::platform
