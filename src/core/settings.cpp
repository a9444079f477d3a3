#include "core/settings.h"

#include "core/httpoptions.h"
#include "core/localizer.h"
#include "deployment.h"
#include "platform/httpclient.h"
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

std::unique_ptr<platform::HttpClient>& apiClientSlot()
{
    static std::unique_ptr<platform::HttpClient> client;
    return client;
}

std::string envOr(const char* name, std::optional<std::string> fallback)
{
    if (const char* v = std::getenv(name))
        return v;
    return fallback.value_or(std::string());
}

// The platform tag for an installation directory: the ".use_32bit" marker
// there picks the 32-bit client on 64-bit Windows.
std::string platformTag(const std::string& patcherBaseDir)
{
    if (platform::osName() == "win32" && platform::windowsNativeArchIs64()) {
        std::error_code ec;
        const bool marker = std::filesystem::exists(std::filesystem::path(patcherBaseDir) / ".use_32bit", ec);
        return marker ? "win32" : "win64";
    }
    return platform::osName();
}

// `dir` against the current directory, without "." and ".." steps and
// without a trailing separator; the empty text is the current directory.
std::filesystem::path absoluteDirectory(const std::string& dir)
{
    std::filesystem::path p = std::filesystem::absolute(dir.empty() ? "." : dir).lexically_normal();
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
    s.ResourcesBaseDir = envOr("RESOURCES_BASE", std::nullopt);
    // An empty PATCHER_BASE counts as set: the installation is the current directory.
    if (const char* base = std::getenv("PATCHER_BASE"))
        s.PatcherBaseDir = base;
    else if (built.Packaged)
        s.PatcherBaseDir = platform::executableDir().string();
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
    PatcherBaseDir = absoluteDirectory(PatcherBaseDir).string();
    UsernameStore = (std::filesystem::path(PatcherBaseDir) / ".users").string();
    DefaultAppcast = DownloadBaseURL + "/launcher/windows/appcast.xml";
    UserAgent = "Gantrix/" + Version + " (" + platformTag(PatcherBaseDir) + ")";
}

void establishSettings(Settings s)
{
    current() = std::move(s);
    localizer::setupTexts(current().StatusPageURL);
    platform::HttpOptions options = httpOptions();
    options.baseUrl = current().WebBaseURL;
    // A login answer is a few hundred bytes; a huge one is not read into memory.
    options.maxBodyBytes = 1024 * 1024;
    apiClientSlot() = std::make_unique<platform::HttpClient>(std::move(options));
}

const Settings& settings()
{
    return current();
}

platform::HttpClient& APIClient()
{
    return *apiClientSlot();
}

std::string getPlatform()
{
    return platformTag(current().PatcherBaseDir);
}

} // namespace wlk
