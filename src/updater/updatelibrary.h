#pragma once

#include "platform/ccall.h"

#include <QLibrary>

#include <filesystem>
#include <stdexcept>
#include <string>

// The update-feed library (WinSparkle), loaded at run time. The declarations
// below are ours, written from the calls the launcher makes; strings are
// NUL-terminated, the wide ones UTF-16 (wchar_t on Windows has that layout).
namespace wlk::updater {

using CanShutdownCallback = int(WLK_CDECL*)();
using ShutdownRequestCallback = void(WLK_CDECL*)();

struct UpdateLibraryApi {
    void(WLK_CDECL* win_sparkle_set_appcast_url)(const char* url) = nullptr;
    void(WLK_CDECL* win_sparkle_set_app_details)(
        const char16_t* companyName, const char16_t* appName, const char16_t* appVersion)
        = nullptr;
    void(WLK_CDECL* win_sparkle_set_dsa_pub_pem)(const char* dsaPubPem) = nullptr;
    void(WLK_CDECL* win_sparkle_set_can_shutdown_callback)(CanShutdownCallback callback) = nullptr;
    void(WLK_CDECL* win_sparkle_set_shutdown_request_callback)(ShutdownRequestCallback callback) = nullptr;
    void(WLK_CDECL* win_sparkle_init)() = nullptr;
    void(WLK_CDECL* win_sparkle_check_update_without_ui)() = nullptr;
    void(WLK_CDECL* win_sparkle_cleanup)() = nullptr;
};

// The library could not be loaded or lacks a function; the message names the
// file and the reason in one line.
class UpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads the library once and resolves every function by name. The library
// stays loaded for the rest of the process, since its threads may still run
// while the process ends.
class UpdateLibrary {
public:
    // Throws UpdaterError when the file cannot be loaded or a function is missing.
    explicit UpdateLibrary(const std::string& path);

    const UpdateLibraryApi& api() const { return api_; }

private:
    template <typename Fn> void resolve(Fn& target, const char* name);

    std::string path_;
    QLibrary library_;
    UpdateLibraryApi api_;
};

// The full path the library is loaded from: the copy shipped beside the
// executable in the packaged program, otherwise the one in the installation
// directory.
std::string updateLibraryLocation(
    bool packaged, const std::filesystem::path& patcherBaseDir, const std::filesystem::path& executableDir);

} // namespace wlk::updater
