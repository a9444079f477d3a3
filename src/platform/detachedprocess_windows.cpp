#include "platform/detachedprocess.h"

#include "platform/widen_win.h"

#include <system_error>
#include <vector>

#include <windows.h>

namespace wlk::platform {

void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    const std::wstring application = program.wstring();
    const std::wstring commandLine = widen(detachedCommandLine(program, arguments));
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No inherited handles, a process group of its own and no console, so
    // that closing the launcher's console (if any) does not end it; out of the
    // launcher's job too where the job allows it, so that the end of the job
    // does not take it along.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    const auto start = [&](DWORD extra) {
        return CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE, flags | extra,
            nullptr, nullptr, &startup, &info);
    };
    if (!start(CREATE_BREAKAWAY_FROM_JOB) && !start(0))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
            "cannot start " + detachedCommandLine(program, {}));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

} // namespace wlk::platform
