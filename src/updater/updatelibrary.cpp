/*
 * Loads the update library from a given path and fills the function table that Updater calls
 * through. The constructor either resolves every entry or throws, so a finished UpdateLibrary has
 * no null pointer in its table and callers need not test for one.
 */
#include "updater/updatelibrary.h"

#include "platform/system.h"

namespace wlk::updater {

namespace {
constexpr const char* kLibraryName = "WinSparkle.dll";
}

UpdateLibrary::UpdateLibrary(const std::string& path)
    : path_(path)
    , library_(QString::fromStdString(path))
{
    // Loading as a step of its own lets errorString() explain an absent or unusable file before a
    // function is looked up.
    if (!library_.load())
        throw UpdaterError("cannot load the update library " + path + ": " + library_.errorString().toStdString());
    // Field and string must name the same function: the cast takes its type from the field, and
    // nothing compares that with the library's own signature.
    resolve(api_.win_sparkle_set_appcast_url, "win_sparkle_set_appcast_url");
    resolve(api_.win_sparkle_set_app_details, "win_sparkle_set_app_details");
    resolve(api_.win_sparkle_set_dsa_pub_pem, "win_sparkle_set_dsa_pub_pem");
    resolve(api_.win_sparkle_set_can_shutdown_callback, "win_sparkle_set_can_shutdown_callback");
    resolve(api_.win_sparkle_set_shutdown_request_callback, "win_sparkle_set_shutdown_request_callback");
    resolve(api_.win_sparkle_init, "win_sparkle_init");
    resolve(api_.win_sparkle_check_update_without_ui, "win_sparkle_check_update_without_ui");
    resolve(api_.win_sparkle_cleanup, "win_sparkle_cleanup");
}

template <typename Fn> void UpdateLibrary::resolve(Fn& target, const char* name)
{
    target = reinterpret_cast<Fn>(library_.resolve(name));
    if (!target)
        throw UpdaterError("the update library " + path_ + " has no function " + name);
}

std::string updateLibraryLocation(
    bool packaged, const std::filesystem::path& patcherBaseDir, const std::filesystem::path& executableDir)
{
    // Always a full path: a bare name would let the library search (and
    // QLibrary's tries with other suffixes) pick up a planted file elsewhere.
    const std::filesystem::path& folder = packaged ? executableDir : patcherBaseDir;
    return platform::pathToUtf8(folder / kLibraryName);
}

} // namespace wlk::updater
