#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <windows.h>

namespace wlk::platform {
namespace {

[[noreturn]] void throwSystemError(DWORD code, const std::string& what)
{
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

} // namespace

void setEnvironmentVariable(const std::string& name, const std::string& value)
{
    // _wputenv_s keeps the C runtime's copy and the process block in step.
    if (_wputenv_s(widen(name).c_str(), widen(value).c_str()) != 0)
        throw std::system_error(EINVAL, std::generic_category(), "cannot set the environment variable " + name);
}

void removeEnvironmentVariable(const std::string& name)
{
    if (_wputenv_s(widen(name).c_str(), L"") != 0)
        throw std::system_error(EINVAL, std::generic_category(), "cannot remove the environment variable " + name);
}

GameProcess GameProcess::start(const std::string& program)
{
    // The relative name is resolved in the current directory (the
    // installation) and gets the executable suffix; naming the file in full
    // keeps Windows from searching its other directories first.
    std::filesystem::path file = std::filesystem::current_path() / std::filesystem::path(widen(program));
    if (!file.has_extension())
        file += L".exe";
    const std::wstring application = file.lexically_normal().wstring();
    std::wstring commandLine = L"\"" + application + L"\"";
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
            nullptr, nullptr, &startup, &info))
        throwSystemError(GetLastError(), "cannot start " + program);
    CloseHandle(info.hThread);
    return GameProcess(static_cast<long>(info.dwProcessId), info.hProcess);
}

GameProcess::GameProcess(GameProcess&& other) noexcept
    : id_(other.id_)
    , handle_(other.handle_)
    , status_(other.status_)
{
    other.id_ = 0;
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
    const DWORD wait = WaitForSingleObject(static_cast<HANDLE>(handle_), 0);
    if (wait == WAIT_TIMEOUT)
        return std::nullopt;
    if (wait != WAIT_OBJECT_0)
        throwSystemError(GetLastError(), "cannot watch the game client (process " + std::to_string(id_) + ")");
    DWORD code = 0;
    if (!GetExitCodeProcess(static_cast<HANDLE>(handle_), &code))
        throwSystemError(GetLastError(), "cannot read the game client's exit code");
    status_ = static_cast<std::int64_t>(code); // DWORD: read as unsigned
    return status_;
}

} // namespace wlk::platform
