#include "updatefeed/updatecheck.h"

#include "platform/privatedir.h"
#include "platform/system.h"
#include "platform/tempfiles.h"
#include "updatefeed/appcast.h"
#include "updatefeed/signaturecheck.h"

#include <stdexcept>

namespace wlk::updatefeed {
namespace {

// The check ends here; the message is the log line after the level.
class CheckEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the installer's folder unless the installer is kept.
class FolderGuard {
public:
    explicit FolderGuard(std::filesystem::path dir)
        : dir_(std::move(dir))
    {
    }
    ~FolderGuard()
    {
        if (!kept_)
            platform::removeTreeQuietly(dir_);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    void keep() { kept_ = true; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool kept_ = false;
};

} // namespace

UpdateCheck::UpdateCheck(FeedSettings settings, const FeedFetcher& fetcher, UpdateLog& log)
    : settings_(std::move(settings))
    , fetcher_(fetcher)
    , log_(log)
{
}

std::optional<VerifiedInstaller> UpdateCheck::run()
{
    try {
        return check();
    } catch (const CheckEnded& e) {
        log_.error(e.what());
    } catch (const std::exception& e) {
        log_.error(std::string("Update check failed: ") + e.what());
    }
    return std::nullopt;
}

std::optional<VerifiedInstaller> UpdateCheck::check()
{
    if (settings_.appcastUrl.empty())
        throw CheckEnded("Update check failed: no feed URL was given");
    const auto running = ReleaseVersion::parse(settings_.runningVersion);
    if (!running)
        throw CheckEnded(
            "Update check failed: the running version \"" + settings_.runningVersion + "\" is no version number");
    Appcast appcast;
    try {
        const std::string feed = fetcher_.fetchFeed(settings_.appcastUrl);
        appcast = Appcast::parse(feed, kOs);
    } catch (const FetchError& e) {
        throw CheckEnded(std::string("Update check failed: ") + e.what());
    } catch (const AppcastError& e) {
        throw CheckEnded(
            "Update check failed: the feed " + withoutQuery(settings_.appcastUrl) + " is no appcast: " + e.what());
    }

    const std::optional<Release> newest = appcast.newest();
    if (!newest || newest->version <= *running) {
        log_.info("No update: nothing in the feed is newer than " + running->text()
            + " (newest: " + (newest ? newest->version.text() : "none") + ")");
        return std::nullopt;
    }

    const std::string refused = "Update " + newest->version.text() + " refused: ";
    try {
        FeedFetcher::requireHttps(newest->url, "the installer URL");
        if (newest->signature.empty())
            throw CheckEnded(refused + "the feed gives no signature for the installer");
        const SignatureCheck signatures(settings_.publicKeyPem);
        FolderGuard folder(platform::createPrivateTempDir(kFolderPrefix));
        const std::filesystem::path file = folder.dir() / ("wendlewick-launcher-" + newest->version.text() + ".exe");
        fetcher_.download(newest->url, newest->length, file);
        if (!signatures.verifies(file, newest->signature))
            throw CheckEnded(
                refused + "the signature does not match the installer (altered, or signed by another key)");
        folder.keep();
        log_.info("Update " + newest->version.text() + " found and verified: " + platform::pathToUtf8(file));
        return VerifiedInstaller{newest->version.text(), file};
    } catch (const CheckEnded&) {
        throw;
    } catch (const std::exception& e) {
        throw CheckEnded(refused + e.what());
    }
}

} // namespace wlk::updatefeed
