#include "core/settings.h"

#include "core/localizer.h"
#include "deployment.h"
#include "platform/system.h"

#include <cstdlib>
#include <filesystem>

namespace wlk {
namespace {

Settings& current()
{
    static Settings s;
    return s;
}

// The platform tag for an installation directory: the ".use_32bit" marker
// there picks the 32-bit client on 64-bit Windows.
std::string platformTag(const std::filesystem::path& patcherBaseDir)
{
    if (platform::osName() == "win32" && platform::windowsNativeArchIs64()) {
        std::error_code ec;
        const bool marker = std::filesystem::exists(patcherBaseDir / ".use_32bit", ec);
        return marker ? "win32" : "win64";
    }
    return platform::osName();
}

// `dir` against the current directory, without "." and ".." steps and
// without a trailing separator; the empty text is the current directory.
std::filesystem::path absoluteDirectory(const std::filesystem::path& dir)
{
    std::filesystem::path p
        = std::filesystem::absolute(dir.empty() ? std::filesystem::path(".") : dir).lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

} // namespace

Settings Settings::fromEnvironment()
{
    return fromEnvironment(deployment::kBuilt);
}

Settings Settings::fromEnvironment(const Deployment& built)
{
    Settings s;
    s.Packaged = built.Packaged;
    s.ResourcesBaseDir = platform::environmentPath("RESOURCES_BASE").value_or(std::filesystem::path());
    // An empty PATCHER_BASE counts as set: the installation is the current directory.
    if (auto base = platform::environmentPath("PATCHER_BASE"))
        s.PatcherBaseDir = std::move(*base);
    else if (built.Packaged)
        s.PatcherBaseDir = platform::executableDir();
    else
        s.PatcherBaseDir = "./";
    s.WebBaseURL = built.WebBaseURL;
    s.WwwBaseURL = built.WwwBaseURL;
    s.ContentBaseURL = built.ContentBaseURL;
    s.DownloadBaseURL = built.DownloadBaseURL;
    s.StatusPageURL = built.StatusPageURL;
    s.CaBundle = built.CaBundle;
    s.deriveValues();
    return s;
}

void Settings::deriveValues()
{
    // The game starts in the installation, which changes our working
    // directory: a relative base would point somewhere else afterwards.
    PatcherBaseDir = absoluteDirectory(PatcherBaseDir);
    UsernameStore = PatcherBaseDir / ".users";
    // A relative bundle travels with the program, as on Windows, where it is installed beside it.
    if (!CaBundle.empty() && !platform::pathFromUtf8(CaBundle).has_root_path())
        CaBundle = platform::pathToUtf8(platform::executableDir() / platform::pathFromUtf8(CaBundle));
    DefaultAppcast = DownloadBaseURL + "/launcher/windows/appcast.xml";
    UserAgent = "Gantrix/" + Version + " (" + platformTag(PatcherBaseDir) + ")";
}

void establishSettings(Settings s)
{
    current() = std::move(s);
    localizer::setupTexts(current().StatusPageURL);
}

const Settings& settings()
{
    return current();
}

std::string getPlatform()
{
    return platformTag(current().PatcherBaseDir);
}

} // namespace wlk
