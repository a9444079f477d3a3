/*
 * Starts the game with CreateProcessW and watches it through the process handle that call returns.
 * start() prepares a full path, a quoted command line, a sorted environment block and the list of
 * handles to inherit, and keeps them all alive until the call is done. Environment entries are
 * held as UTF-8 and turned back into wide text for the system. The GameProcess owns the process
 * handle: poll() queries it without waiting, and the destructor closes it.
 */
#include "platform/process.h"
#include "platform/widen_win.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <io.h>
#include <windows.h>

namespace wlk::platform {
namespace {

// Windows error numbers belong to the system category; the generic one would read them as errno
// values.
[[noreturn]] void throwSystemError(DWORD code, const std::string& what)
{
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

std::string narrow(std::wstring_view text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    // Otherwise the first call only measures and the second one converts; with an explicit length,
    // neither counts a closing NUL.
    if (text.empty())
        return {};
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: each
// "NAME=VALUE" ends with a NUL, and one more NUL ends the block. Windows
// wants the entries sorted by name, without regard to case.
std::vector<wchar_t> environmentBlock(const Environment& environment)
{
    std::vector<std::wstring> entries;
    for (const std::string& entry : environment.entries())
        entries.push_back(widen(entry));
    // As in nameOf(), the search skips index 0, so "=C:=C:\games" is sorted by its first three
    // characters.
    const auto nameLength = [](const std::wstring& entry) {
        const std::size_t sign = entry.find(L'=', 1);
        return static_cast<int>(sign == std::wstring::npos ? entry.size() : sign);
    };
    // Only the names are compared. Whole entries would put "A1=2" before "A=1", because "1" sorts
    // before the equals sign, although the name "A" comes before "A1".
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), nameLength(a), b.c_str(), nameLength(b), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // An empty environment still needs two NULs: one here and the closing one below. With entries,
    // the last entry's own NUL is the first of the two.
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The launcher's standard handles that exist, each once, made inheritable:
// the only handles the game may inherit.
std::vector<HANDLE> standardHandles()
{
    std::vector<HANDLE> handles;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            continue;
        // Standard output and standard error may be one and the same handle, for example when both
        // go to one file.
        if (std::find(handles.begin(), handles.end(), handle) != handles.end())
            continue;
        // A handle named in the attribute list must be inheritable, so one that cannot be marked
        // is left out instead of making the start fail.
        if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            handles.push_back(handle);
    }
    return handles;
}

// A thread-attribute list that names the handles a child inherits.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles)
        : handles_(std::move(handles))
    {
        // Leaves list_ null, on which start() turns handle inheritance off altogether.
        if (handles_.empty())
            return;
        SIZE_T size = 0;
        // This first call is expected to fail: it only reports how many bytes a list with one
        // attribute takes.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            throwSystemError(GetLastError(), "cannot prepare the handles the game inherits");
        list_ = list;
        // The list keeps a pointer to the array in handles_ and does not copy it.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            throwSystemError(GetLastError(), "cannot prepare the handles the game inherits");
    }
    ~InheritedHandles()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    // A copied object would hold a list_ that points into the other one's storage_, and both
    // destructors would delete the same list.
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // Null when the launcher has no standard handle at all: nothing is inherited.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_; // must outlive the list
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

Environment Environment::current()
{
    Environment environment;
    wchar_t* strings = GetEnvironmentStringsW();
    if (!strings)
        throwSystemError(GetLastError(), "cannot read the environment");
    // The strings lie end to end, each closed by a NUL, and an empty one ends the block; the added
    // 1 steps over the NUL.
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1)
        environment.entries_.push_back(narrow(entry));
    FreeEnvironmentStringsW(strings);
    return environment;
}

bool Environment::sameName(std::string_view a, std::string_view b)
{
    // The last argument, TRUE, ignores case, so setting "PATH" replaces an inherited "Path".
    const std::wstring wa = widen(std::string(a));
    const std::wstring wb = widen(std::string(b));
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE)
        == CSTR_EQUAL;
}

void preventInheritance(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
        throwSystemError(GetLastError(), "cannot keep a file from child processes");
}

GameProcess GameProcess::start(const std::string& program, const Environment& environment)
{
    // The relative name is resolved in the current directory (the
    // installation) and gets the executable suffix; naming the file in full
    // keeps Windows from searching its other directories first.
    std::filesystem::path file = std::filesystem::current_path() / std::filesystem::path(widen(program));
    // In C:\games, "./WLKEngine64" becomes "C:\games\WLKEngine64.exe": the suffix is added here,
    // and normalising then drops the "./".
    if (!file.has_extension())
        file += L".exe";
    const std::wstring application = file.lexically_normal().wstring();
    // The quotes keep a path with spaces together as the program's first argument.
    std::wstring commandLine = L"\"" + application + L"\"";
    // CreateProcessW may write to its command line, so it gets a buffer of its own with a closing
    // NUL.
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');
    std::vector<wchar_t> block = environmentBlock(environment);

    // The game shares our standard streams and inherits no other handle.
    const InheritedHandles inherited(standardHandles());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.lpAttributeList = inherited.list();
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    // Without this flag the system would not look at the attribute list, and every inheritable
    // handle of the launcher would pass to the game.
    if (inherited.list())
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr,
            inherited.list() ? TRUE : FALSE, flags, block.data(), nullptr, &startup.StartupInfo, &info))
        throwSystemError(GetLastError(), "cannot start " + program);
    // The thread handle is not needed; the process handle passes to the GameProcess, which closes
    // it.
    CloseHandle(info.hThread);
    return GameProcess(static_cast<long>(info.dwProcessId), info.hProcess);
}

GameProcess::GameProcess(GameProcess&& other) noexcept
    : id_(other.id_)
    , handle_(other.handle_)
    , status_(other.status_)
{
    other.id_ = 0;
    // A null handle keeps the moved-from object's destructor from closing the one its successor
    // now owns.
    other.handle_ = nullptr;
}

GameProcess::~GameProcess()
{
    // Closing the handle leaves the game running.
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

std::optional<std::int64_t> GameProcess::poll()
{
    if (status_)
        return status_;
    // A wait of zero milliseconds only looks: the handle becomes signalled when the process ends
    // and stays so.
    const DWORD wait = WaitForSingleObject(static_cast<HANDLE>(handle_), 0);
    if (wait == WAIT_TIMEOUT)
        return std::nullopt;
    if (wait != WAIT_OBJECT_0)
        throwSystemError(GetLastError(), "cannot watch the game client (process " + std::to_string(id_) + ")");
    // The code is read only after the wait has shown the end, since a running process reports 259
    // (STILL_ACTIVE), which is also a possible exit code.
    DWORD code = 0;
    if (!GetExitCodeProcess(static_cast<HANDLE>(handle_), &code))
        throwSystemError(GetLastError(), "cannot read the game client's exit code");
    // A crash with 0xC0000005 is thus kept as 3221225477, not as a negative number.
    status_ = static_cast<std::int64_t>(code); // DWORD: read as unsigned
    return status_;
}

} // namespace wlk::platform
