/*
 * Finds the children of this process in a system snapshot, then waits on their handles until one
 * ends.
 */
#include "support/childprocesses.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

namespace wlk::test {

namespace {

// The caller owns the handles and must close them; a failed snapshot gives an empty list.
std::vector<HANDLE> openChildren()
{
    std::vector<HANDLE> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId())
            if (HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID))
                children.push_back(child);
    CloseHandle(snapshot);
    return children;
}

} // namespace

void waitForAChildToEnd()
{
    std::vector<HANDLE> children = openChildren();
    // A count of zero is not valid for this wait, and FALSE ends it with the first child.
    if (!children.empty())
        WaitForMultipleObjects(DWORD(children.size()), children.data(), FALSE, INFINITE);
    for (HANDLE child : children)
        CloseHandle(child);
}

} // namespace wlk::test
