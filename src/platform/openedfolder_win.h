#pragma once

// Windows only: opening files relative to an open folder, shared by the
// folder walk and the renames into a folder.

#include <windows.h>
#include <winternl.h>

#include <string>

namespace wlk::platform::detail {

// NtCreateFile of `name` inside the open `folder` (case-insensitive, synchronous).
NTSTATUS openRelative(HANDLE& out, HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
    ULONG disposition, ULONG options);

// Renames the open `file` to `name` inside the open `folder`
// (NtSetInformationFile: SetFileInformationByHandle may take `name` for a
// path of the current folder); over an existing file only with `replace`.
NTSTATUS renameInto(HANDLE file, HANDLE folder, const std::wstring& name, bool replace);

bool isReparsePoint(HANDLE h);

// Whether the reparse point open at `link` may be followed: owned by the
// running user, the Administrators or the system.
bool mayFollow(HANDLE link);

} // namespace wlk::platform::detail
