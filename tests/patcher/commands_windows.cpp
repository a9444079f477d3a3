// The Windows tests run under Wine, which starts the build machine's own programs as they are:
// patches come from its bsdiff, given paths relative to the folder both sides share.
#include "patcher/testfiles.h"

#include <windows.h>

#include <process.h>

namespace wlk::test {

std::string makePatch(const std::string& older, const std::string& newer)
{
    namespace fs = std::filesystem;
    const std::string dir = "wlk-mkpatch-" + std::to_string(_getpid());
    fs::create_directories(dir);
    writeFile(dir + "/old", older);
    writeFile(dir + "/new", newer);
    std::wstring commandLine = L"/usr/bin/bsdiff";
    for (const char* name : {"/old", "/new", "/patch"})
        commandLine += L" " + fs::path(dir + name).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(
        L"/usr/bin/bsdiff", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    EXPECT_TRUE(started) << "bsdiff could not be started (error " << GetLastError() << "): these tests run under Wine";
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Wine does not hand on a Unix program's exit status: the patch itself tells.
    std::string patch = readFile(dir + "/patch");
    EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
    fs::remove_all(dir);
    return patch;
}

CommandOutcome runCommand(const std::string& commandLine)
{
    CommandOutcome o{};
    FILE* pipe = _popen((commandLine + " 2>&1").c_str(), "rb");
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        o.output.append(buffer, n);
    o.status = _pclose(pipe);
    return o;
}

} // namespace wlk::test
