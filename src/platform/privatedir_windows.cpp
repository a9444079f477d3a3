#include "platform/privatedir.h"

#include "platform/tempnames.h"
#include "platform/widen_win.h"

#include <system_error>

#include <windows.h>

namespace wlk::platform {

std::filesystem::path createPrivateTempDir(const std::string& prefix)
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        throw std::filesystem::filesystem_error("cannot find the temporary folder",
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    const std::filesystem::path parent(std::wstring(buffer, n));
    DWORD error = ERROR_ALREADY_EXISTS;
    // CreateDirectoryW fails on an existing name, so the folder is always new;
    // it takes the permissions of the user's own temporary folder.
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        const std::filesystem::path dir = parent / widen(prefix + detail::randomSuffix());
        if (CreateDirectoryW(dir.c_str(), nullptr))
            return dir;
        error = GetLastError();
    }
    throw std::filesystem::filesystem_error(
        "cannot create a private folder", parent, std::error_code(static_cast<int>(error), std::system_category()));
}

} // namespace wlk::platform
