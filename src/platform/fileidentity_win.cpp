#include "platform/fileidentity.h"

#include <windows.h>

namespace wlk::platform {
namespace {

// Windows counts 100 ns steps since 1601; in nanoseconds that overflows 64
// bits, so the count starts at 1970 as elsewhere.
constexpr std::int64_t kStepsFrom1601To1970 = 116'444'736'000'000'000;

std::int64_t nanoseconds(LARGE_INTEGER t)
{
    return (std::int64_t(t.QuadPart) - kStepsFrom1601To1970) * 100;
}

std::int64_t nanoseconds(FILETIME t)
{
    LARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = LONG(t.dwHighDateTime);
    return nanoseconds(value);
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path)
{
    // Attributes only, shared every way: never in the way of the game or another reader.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool read = GetFileInformationByHandle(file, &info)
        && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileIdentity{(std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        nanoseconds(info.ftLastWriteTime), nanoseconds(basic.ChangeTime), info.dwVolumeSerialNumber,
        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::int64_t fileClockNow()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return nanoseconds(now);
}

} // namespace wlk::platform
