// The Windows side of folders opened level by level: another user's link
// swapped in for a folder on the way, again and again, is never written through.
#include "platform/openedfolder.h"
#include "platform/tempfiles.h"

#include "windowstest.h"

#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using wlk::platform::OpenedFolder;
using wlk::platform::TempFile;
using wlk::test::WindowsTest;

namespace {

bool makeLink(const fs::path& link, const fs::path& target)
{
    return CreateSymbolicLinkW(
        link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
}

// Gives the link itself, not what it points to, to the Guests group.
bool giveAway(const fs::path& link)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinGuestsSid, nullptr, sid, &size))
        return false;
    const HANDLE h = CreateFileW(link.c_str(), WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool given = SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr)
        == ERROR_SUCCESS;
    CloseHandle(h);
    return given;
}

} // namespace

TEST_F(WindowsTest, AFolderSwappedForAnotherUsersLinkIsNeverWrittenThrough)
{
    const fs::path base = dir() / "installation", outside = dir() / "outside";
    const fs::path sub = base / "shared" / "sub", real = base / "shared" / "sub.real";
    fs::create_directories(sub);
    fs::create_directories(outside);
    fs::create_directories(base / ".temp");
    if (!makeLink(base / "probe", outside))
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    if (!giveAway(base / "probe"))
        GTEST_SKIP() << "cannot give a link to another owner here (error " << GetLastError() << ")";
    RemoveDirectoryW((base / "probe").c_str());

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            if (!MoveFileExW(sub.c_str(), real.c_str(), 0))
                continue; // held open by the walk just now
            if (makeLink(sub, outside))
                giveAway(sub);
            std::this_thread::yield();
            RemoveDirectoryW(sub.c_str());
            MoveFileExW(real.c_str(), sub.c_str(), 0);
        }
    });
    int written = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        try {
            const OpenedFolder folder = OpenedFolder::open(base, sub, false);
            TempFile temp = TempFile::create(base / ".temp", "wlk-");
            temp.write("content");
            temp.commitInto(folder, "f" + std::to_string(i) + ".bin", base / ".temp");
            ++written;
        } catch (const wlk::platform::UntrustedLinkError&) {
            ++refused;
        } catch (const fs::filesystem_error&) {
            // the folder was away for a moment between two swaps
        }
    }
    stop = true;
    swapper.join();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}
