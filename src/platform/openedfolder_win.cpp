/*
 * Opens a folder on Windows by walking down from a base directory, opening each level relative to
 * the handle of the one above. A reparse point on the way is followed only once mayFollow has
 * accepted its owner, and while its own handle is held. The handles passed on the way are closed
 * when the walk ends; the last one goes to the OpenedFolder, which closes it. The functions in
 * `detail` wrap the system calls for work relative to an open handle.
 */
#include "platform/openedfolder.h"

#include "platform/openedfolder_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

// Every level stays open until the walk ends, without sharing the right to
// delete: while it is held, no one can rename or remove a folder on the way,
// nor a link followed, so what was checked is still what is used.
constexpr ULONG kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// READ_CONTROL lets mayFollow read the owner through the same handle, and SYNCHRONIZE is required
// by the synchronous mode that openRelative asks for.
constexpr ACCESS_MASK kFolderAccess
    = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// The status is translated to a Win32 code first, because system_category knows only those.
[[noreturn]] void throwStatus(const std::string& what, const fs::path& path, NTSTATUS status)
{
    throw fs::filesystem_error(what, path, std::error_code(int(RtlNtStatusToDosError(status)), std::system_category()));
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle)
        : h(handle)
    {
    }
    Handle(Handle&& other) noexcept
        : h(std::exchange(other.h, INVALID_HANDLE_VALUE))
    {
    }
    // The swap leaves the old handle with `other`, whose destructor closes it.
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(h, other.h);
        return *this;
    }
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};

bool isFolder(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)
        && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

NTSTATUS detail::openRelative(HANDLE& out, HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
    ULONG disposition, ULONG options)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    // Lengths here count bytes without the terminator: "data" gives 8.
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(&out, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

NTSTATUS detail::renameInto(HANDLE file, HANDLE folder, const std::wstring& name, bool replace)
{
    // The structure already includes the first character of the name, so this is slightly more
    // room than needed.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = folder;
    info->FileNameLength = ULONG(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(file, &io, info, ULONG(buffer.size()), FileRenameInformation);
}

bool detail::isReparsePoint(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)
        && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool detail::mayFollow(HANDLE link)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // An owner that cannot be read means the link is not followed. `owner` points into
    // `descriptor`, which therefore must not be freed before the last comparison.
    if (GetSecurityInfo(
            link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid);
    HANDLE token = nullptr;
    if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This first call only asks for the size: the user's SID lies behind TOKEN_USER in the
        // same buffer, and its length varies.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

OpenedFolder OpenedFolder::open(const fs::path& base, const fs::path& folder, bool create)
{
    // The installation directory itself is opened as it is named.
    Handle current(CreateFileW(
        base.c_str(), kFolderAccess, kShareAllButDelete, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (current.h == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error(
            "Cannot open folder", base, std::error_code(int(GetLastError()), std::system_category()));
    std::vector<Handle> held; // the levels on the way and the links followed
    fs::path shown = base;
    // For base C:\g and folder C:\g\a\b the levels are a and b. When both are the same the only
    // level is ".", which is skipped, and the handle of the base itself is returned.
    for (const auto& level : folder.lexically_relative(base)) {
        if (level.empty() || level == ".")
            continue;
        shown /= level;
        if (level == "..")
            throw fs::filesystem_error("Cannot open folder outside the installation", shown,
                std::make_error_code(std::errc::invalid_argument));
        HANDLE next = nullptr;
        // FILE_OPEN_IF opens the level or makes it in one step, so there is no gap between a test
        // and the creation. A reparse point is opened itself here, to be judged before it is
        // followed.
        NTSTATUS status = detail::openRelative(next, current.h, level.native(), kFolderAccess, kShareAllButDelete,
            create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
        if (status < 0)
            throwStatus("Cannot open folder", shown, status);
        Handle opened(next);
        if (detail::isReparsePoint(opened.h)) {
            if (!detail::mayFollow(opened.h))
                throw UntrustedLinkError(shown);
            // Held, the link cannot be replaced: the folder it leads to is opened through it.
            status = detail::openRelative(
                next, current.h, level.native(), kFolderAccess, kShareAllButDelete, FILE_OPEN, FILE_DIRECTORY_FILE);
            if (status < 0)
                throwStatus("Cannot open folder", shown, status);
            // The move empties `opened`, so assigning the target's handle next does not close the
            // link, which stays held until the walk ends.
            held.push_back(std::move(opened));
            opened = Handle(next);
        }
        if (!isFolder(opened.h))
            throw fs::filesystem_error("Cannot open folder", shown, std::make_error_code(std::errc::not_a_directory));
        held.push_back(std::move(current));
        current = std::move(opened);
    }
    // Emptying `current` keeps its destructor from closing the handle that the result now owns.
    OpenedFolder result(
        std::move(shown), reinterpret_cast<std::intptr_t>(std::exchange(current.h, INVALID_HANDLE_VALUE)));
    return result;
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : path_(std::move(other.path_))
    , native_(std::exchange(other.native_, -1))
{
}

OpenedFolder::~OpenedFolder()
{
    // -1 is INVALID_HANDLE_VALUE as an integer, and marks an object that was moved from.
    if (native_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(native_));
}

} // namespace wlk::platform
