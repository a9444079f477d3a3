/*
 * Reads the facts of this process from the C runtime's descriptor table and from Win32 calls.
 */
#include "fakegame_facts.h"

#include <windows.h>

#include <io.h>
#include <process.h>

namespace fakegame {

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    // Looks at descriptors 0 to 63 only; counting up gives the ascending order without a sort.
    for (int fd = 0; fd < 64; ++fd)
        if (_get_osfhandle(fd) != -1)
            fds.push_back(fd);
    return fds;
}

std::vector<std::string> environment()
{
    std::vector<std::string> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of zero-terminated strings with an empty one at its end: from "A=1"
        // the next entry is 3 + 1 characters on.
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            // With -1 as the length the size counts the terminator: "A=1" gives 4, so the string
            // gets 3 characters.
            const int size = WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
            std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, entry, -1, text.data(), size, nullptr, nullptr);
            if (!text.empty() && text[0] != '=') // "=C:=C:\\..." entries hold drive folders
                entries.push_back(text);
        }
        FreeEnvironmentStringsW(block);
    }
    return entries;
}

// NUL is a character device that is not a console.
bool isNullDevice(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

bool isTerminal(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    // GetConsoleMode succeeds for console handles only, so a pipe or a file gives false.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool ownSession()
{
    return false;
}

long processId()
{
    return static_cast<long>(_getpid());
}

} // namespace fakegame
