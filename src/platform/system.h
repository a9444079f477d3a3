#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// Facts about the machine and the process that differ between systems.
namespace wlk::platform {

// "win32" on Windows, "linux" on Linux, "darwin" on macOS, else the kernel's name in lower case.
std::string osName();

// Windows only: whether the machine's native processor architecture name ends in "64"
// (a 32-bit launcher on 64-bit Windows counts as 64-bit). False elsewhere.
bool windowsNativeArchIs64();

// The folder that holds the running executable.
std::filesystem::path executableDir();

// Number of logical processors, or nothing when the system cannot tell.
std::optional<unsigned> logicalProcessorCount();

// Id of this process.
long processId();

// Broken-down local time of `t`; thread-safe.
std::tm localTime(std::time_t t);

// Ends the process with `status` at once: no static destructors, no stdio
// flush, no waiting for other threads (std::quick_exit where the C runtime has it).
[[noreturn]] void quickExit(int status);

// How the file system splits a path: on Windows both "/" and "\\" separate
// levels (and ":" marks a drive or a stream); elsewhere only "/" does.
enum class PathStyle { Posix, Windows };
PathStyle nativePathStyle();

// A compiler's type name as written in the source ("std::runtime_error"),
// or `name` itself where the compiler offers no way back.
std::string demangledTypeName(const char* name);

// Names the calling thread (shown by debuggers and in /proc); long names are cut to fit.
void setCurrentThreadName(const std::string& name);

} // namespace wlk::platform
