#include "core/settings.h"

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
    UsernameStore = std::filesystem::absolute(PatcherBaseDir / ".users");
    DefaultAppcast = DownloadBaseURL + "/launcher/windows/appcast.xml";
    UserAgent = "Gantrix/" + Version + " (" + platformTag(PatcherBaseDir) + ")";
}

void establishSettings(Settings s)
{
    current() = std::move(s);
    localizer::setupTexts(current().StatusPageURL);
    platform::HttpOptions options;
    options.baseUrl = current().WebBaseURL;
    options.userAgent = current().UserAgent;
    options.caBundle = current().CaBundle;
    options.connectTimeout = std::chrono::seconds(30);
    options.readTimeout = std::chrono::seconds(60);
    options.writeTimeout = std::chrono::seconds(15);
    options.followRedirects = false;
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
