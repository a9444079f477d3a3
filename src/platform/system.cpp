/*
 * Answers questions about the machine and the running process, and wraps system calls whose form
 * differs between Windows, macOS and other POSIX systems, mostly through branches chosen at
 * compile time. The functions stand alone and share no variables; the processor count alone
 * combines several sources, an affinity mask, a cgroup limit and the standard library's figure.
 * Some functions change the whole process from the moment they are called: the library search
 * order, the allocator's threshold and the environment. Those affect only what is loaded,
 * allocated or read afterwards, so they belong early in the run.
 */
#include "platform/system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#endif
#ifdef _WIN32
#include <share.h>
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pthread.h>
#include <unistd.h>
#else
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#endif

namespace wlk::platform {

std::string osName()
{
#ifdef _WIN32
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    utsname u{};
    if (uname(&u) != 0)
        return "linux";
    std::string name = u.sysname;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold. "Linux" becomes "linux".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
#endif
}

bool windowsNativeArchIs64()
{
#ifdef _WIN32
    SYSTEM_INFO info{};
    // GetSystemInfo would report the emulated 32-bit x86 processor to a 32-bit process on 64-bit
    // Windows; the native call reports the real one.
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64
        || info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64
        || info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
#else
    return false;
#endif
}

std::string demangledTypeName(const char* name)
{
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with free,
    // not delete. A name it cannot parse gives a nonzero status and comes back unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
#else
    return name; // MSVC's type names are already readable
#endif
}

PathStyle nativePathStyle()
{
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

std::filesystem::path executableDir()
{
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    // A nonzero result means the path does not fit the buffer; the current directory then stands
    // in.
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return std::filesystem::current_path();
    // The path given by the loader may contain links or ".." parts, which are resolved before the
    // file name is dropped.
    return std::filesystem::weakly_canonical(buffer).parent_path();
#else
    std::error_code ec;
    // The kernel keeps this link pointing at the running binary. The error_code overload turns a
    // failure, such as /proc not being mounted, into the fallback below instead of an exception.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
#endif
}

void restrictLibrarySearch()
{
#ifdef _WIN32
    // Libraries loaded by name come from our own folder or the system's,
    // never from the current directory or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
}

std::filesystem::path pathFromUtf8(std::string_view text)
{
    // Only a char8_t string makes the path constructor read the bytes as UTF-8 everywhere; from
    // plain char, Windows would use the ANSI code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::filesystem::path> environmentPath(const char* name)
{
#ifdef _WIN32
    const std::wstring wideName(name, name + std::strlen(name)); // variable names are ASCII
    if (const wchar_t* value = _wgetenv(wideName.c_str()))
        return std::filesystem::path(value);
#else
    // On POSIX a variable that is set but empty yields an empty path, not nullopt, so callers must
    // tell the two apart.
    if (const char* value = std::getenv(name))
        return std::filesystem::path(value);
#endif
    return std::nullopt;
}

void setEnvironmentVariable(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // The C runtime's copy, which getenv and _wgetenv read; an empty value removes the variable.
    const std::wstring wideName(name, name + std::strlen(name));
    // Goes through a path merely to convert UTF-8 to UTF-16; the text need not name a file.
    const std::wstring wideValue = value ? pathFromUtf8(*value).wstring() : std::wstring();
    _wputenv_s(wideName.c_str(), wideValue.c_str());
#else
    // The 1 lets setenv overwrite an existing value. Here an empty string stays a set, empty
    // variable; only nullopt removes it.
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
#endif
}

std::FILE* openForReading(const std::filesystem::path& path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

std::FILE* openForAppending(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Others may read and write the file meanwhile, as with fopen elsewhere.
    return _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

#if !defined(_WIN32) && !defined(__APPLE__)
namespace {

// The processors this process may run on (taskset, cpusets), from a mask
// large enough for any machine; 0 when the system will not tell.
unsigned affinityCount()
{
    // The kernel answers EINVAL when the mask is smaller than its own, so the size grows fourfold
    // from 1024 up to 1048576 processors, six tries at most.
    for (std::size_t cpus = 1024; cpus <= (std::size_t(1) << 20); cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int result = sched_getaffinity(0, bytes, set);
        // Saved at once, since CPU_FREE below may change errno.
        const int error = errno;
        const unsigned n = result == 0 ? unsigned(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        // Success ends the search, and so does any error that a larger mask would not cure; n is 0
        // in the latter case.
        if (result == 0 || error != EINVAL)
            return n;
    }
    return 0;
}

// The share of processors a cgroup v2 CPU limit ("cpu.max": quota and period)
// leaves this process, rounded up; 0 without a limit.
unsigned cgroupLimit()
{
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        if (line.rfind("0::", 0) != 0)
            continue;
        // The cgroup v2 line reads "0::" and then the group's path: "0::/user.slice" leads to
        // /sys/fs/cgroup/user.slice/cpu.max.
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        std::string quota;
        double period = 0;
        // The quota is read as text because it may be the word "max", meaning no limit. "150000
        // 100000" gives a share of 1.5, returned as 2.
        if (max >> quota >> period && quota != "max" && period > 0) {
            const double share = std::strtod(quota.c_str(), nullptr) / period;
            if (share > 0)
                return unsigned(std::ceil(share));
        }
    }
    return 0;
}

} // namespace
#endif

std::optional<unsigned> logicalProcessorCount()
{
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned n = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011 goes
    // to 1010, 1000 and 0, which counts 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++n;
#elif defined(__APPLE__)
    unsigned n = std::thread::hardware_concurrency();
#else
    unsigned n = affinityCount();
    // The smaller figure wins: an affinity of 8 with a limit of 2 gives 2. A limit also stands
    // alone when the affinity is unknown (0).
    if (const unsigned limit = cgroupLimit(); limit > 0 && (n == 0 || limit < n))
        n = limit;
#endif
    // hardware_concurrency may itself return 0 for unknown, hence the second check.
    if (n == 0)
        n = std::thread::hardware_concurrency();
    if (n == 0)
        return std::nullopt;
    return n;
}

long processId()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

std::tm localTime(std::time_t t)
{
    // Both calls fill this caller-owned buffer, unlike std::localtime with its shared one. Their
    // arguments come in opposite order.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

void quickExit(int status)
{
#ifdef _WIN32
    // mingw's C runtime (msvcrt) has no quick_exit; the program registers no
    // at_quick_exit handlers, so both end the process the same way.
    std::_Exit(status);
#else
    std::quick_exit(status);
#endif
}

void setCurrentThreadName(const std::string& name)
{
#ifdef _WIN32
    // Looked up at run time: Windows before 10 version 1607 lacks the call.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once, on the first call; initialisation of a local static is thread-safe. The
    // pointer stays null where the function is absent, and naming is then skipped.
    static const auto setDescription = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription)
        setDescription(GetCurrentThread(), std::wstring(name.begin(), name.end()).c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.substr(0, 63).c_str());
#else
    // Linux allows 16 bytes including the terminating null and rejects a longer name outright
    // instead of cutting it, so it is cut to 15 here.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

void returnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    // Setting the threshold explicitly also switches off glibc's own adjustment of it, so it stays
    // at 1 MiB.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace wlk::platform
