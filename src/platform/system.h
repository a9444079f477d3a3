#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Facts about the machine and the process that differ between systems.
namespace wlk::platform {

// "win32" on Windows, "linux" on Linux, "darwin" on macOS, else the kernel's name in lower case.
std::string osName();

// Windows only: whether the machine's native processor architecture name ends in "64"
// (a 32-bit launcher on 64-bit Windows counts as 64-bit). False elsewhere.
bool windowsNativeArchIs64();

// The folder that holds the running executable.
std::filesystem::path executableDir();

// Windows: from now on, libraries that the process loads by name are looked
// for only in the executable's folder and the system's folder. Nothing elsewhere.
void restrictLibrarySearch();

// Paths travel as std::filesystem::path; text in UTF-8 (the manifest's names,
// the log, the window) is converted only at these two points, so that a folder
// such as "wlk-Зоя-é" keeps its name on Windows too.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// The value of an environment variable naming a path, in full Unicode on
// Windows; nothing when it is unset.
std::optional<std::filesystem::path> environmentPath(const char* name);

// Sets an environment variable of this process in UTF-8, or removes it when `value` is empty
// (on Windows an empty text removes it too). The launcher hands the game an environment of its
// own instead; this is for tools and tests.
void setEnvironmentVariable(const char* name, const std::optional<std::string>& value);

// Opens `path` for binary reading with the C library (nullptr and errno on failure).
std::FILE* openForReading(const std::filesystem::path& path);

// Opens `path` for binary appending with the C library, creating it when missing (nullptr and
// errno on failure). On Windows by its wide name: a narrow one would be read in the ANSI code
// page, which cannot spell every user's folder.
std::FILE* openForAppending(const std::filesystem::path& path);

// Number of logical processors this process may run on (its affinity mask,
// and on Linux a cgroup CPU limit), or nothing when the system cannot tell.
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

// Makes the allocator give every block of 1 MiB or more back to the system
// as soon as it is freed, for the whole process. glibc otherwise raises that
// threshold to the largest block freed so far (up to 32 MiB) and keeps such
// blocks in its per-thread arenas, where the decoders' buffers of many sizes
// leave holes the system never gets back. Elsewhere large blocks go back
// already; nothing is done.
void returnLargeBlocksWhenFreed();

} // namespace wlk::platform
