// WinSparkle.dll: the C functions the launcher calls (src/updater/updatelibrary.h),
// on top of UpdateAgent. The library looks beside the program that loaded it
// for its trusted roots (cacert.pem) and writes its log there
// (update-feed.log); the installer installs into that same folder.
#include "platform/ccall.h"
#include "platform/system.h"
#include "updatefeed/updateagent.h"

#include <QString>

#define WINSPARKLE_EXPORT extern "C" __declspec(dllexport)

namespace {

using wlk::updatefeed::AgentPlaces;
using wlk::updatefeed::UpdateAgent;

// Made on first use and never destroyed: at process exit the loader would run
// a destructor under its lock, where no thread may be joined.
UpdateAgent& agent()
{
    static UpdateAgent* const instance = [] {
        const std::filesystem::path folder = wlk::platform::executableDir();
        return new UpdateAgent(AgentPlaces{folder / "cacert.pem", folder / "update-feed.log", folder});
    }();
    return *instance;
}

std::string utf8(const wchar_t* text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide strings are UTF-16");
    return text ? QString::fromWCharArray(text).toStdString() : std::string();
}

} // namespace

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_set_appcast_url(const char* url)
{
    agent().setAppcastUrl(url ? url : "");
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_set_app_details(
    const wchar_t* /*companyName*/, const wchar_t* /*appName*/, const wchar_t* appVersion)
{
    agent().setRunningVersion(utf8(appVersion));
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_set_dsa_pub_pem(const char* dsaPubPem)
{
    agent().setPublicKey(dsaPubPem ? dsaPubPem : "");
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_set_can_shutdown_callback(int(WLK_CDECL* callback)())
{
    agent().setCanShutdown(callback ? std::function<int()>(callback) : nullptr);
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_set_shutdown_request_callback(void(WLK_CDECL* callback)())
{
    agent().setShutdownRequest(callback ? std::function<void()>(callback) : nullptr);
}

// Nothing to show and nothing to start: a check starts on request only.
WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_init()
{
    agent();
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_check_update_without_ui()
{
    agent().checkInBackground();
}

WINSPARKLE_EXPORT void WLK_CDECL win_sparkle_cleanup()
{
    agent().cleanup();
}
