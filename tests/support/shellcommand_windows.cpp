#include "support/shellcommand.h"
#include "support/scratchdir.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace wlk::test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wine names the Unix file behind a Windows path.
std::string unixName(const fs::path& file)
{
    using Lookup = char*(CDECL*)(LPCWSTR);
    // Through a function type of no arguments, which any function pointer may take.
    static const auto lookup = reinterpret_cast<Lookup>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!lookup)
        return file.string(); // not Wine: the command fails and says on what
    char* name = lookup(fs::absolute(file).wstring().c_str());
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring widen(const std::string& text)
{
    return fs::path(text).wstring(); // UTF-8 in, as the tests write their lines
}

} // namespace

// Wine's handle of a Unix process is signalled at once and carries no exit
// status, so the shell writes both the output and, last, the status to files.
CommandOutcome runCommand(const std::string& commandLine)
{
    const ScratchDir dir("shell");
    const fs::path status = dir / "status";
    std::string script = "(" + commandLine + ") > " + shellPath(dir / "output") + " 2>&1; echo $? > "
        + shellPath(dir / "status.part") + "; mv " + shellPath(dir / "status.part") + " " + shellPath(status);
    std::string quoted;
    for (char c : script)
        quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    std::wstring line = L"/bin/sh -c \"" + widen(quoted) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return {-1, "/bin/sh could not be started: these tests run under Wine"};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!fs::exists(status) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(status))
        return {-1, "no end of the command within five minutes: " + commandLine};
    return {std::stoi(slurp(status)), slurp(dir / "output")};
}

std::string shellPath(const fs::path& file)
{
    return "'" + unixName(file) + "'";
}

} // namespace wlk::test
