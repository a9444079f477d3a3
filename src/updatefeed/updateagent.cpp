#include "updatefeed/updateagent.h"

#include "platform/detachedprocess.h"
#include "platform/system.h"

namespace wlk::updatefeed {

UpdateAgent::UpdateAgent(AgentPlaces places, FetchLimits limits)
    : places_(std::move(places))
    , limits_(limits)
    , log_(places_.logFile)
{
}

UpdateAgent::~UpdateAgent()
{
    cleanup();
}

void UpdateAgent::setAppcastUrl(std::string url)
{
    std::lock_guard lock(mutex_);
    settings_.appcastUrl = std::move(url);
}

void UpdateAgent::setRunningVersion(std::string version)
{
    std::lock_guard lock(mutex_);
    settings_.runningVersion = std::move(version);
}

void UpdateAgent::setPublicKey(std::string pem)
{
    std::lock_guard lock(mutex_);
    settings_.publicKeyPem = std::move(pem);
}

void UpdateAgent::setCanShutdown(std::function<int()> canShutdown)
{
    std::lock_guard lock(mutex_);
    canShutdown_ = std::move(canShutdown);
}

void UpdateAgent::setShutdownRequest(std::function<void()> shutdownRequest)
{
    std::lock_guard lock(mutex_);
    shutdownRequest_ = std::move(shutdownRequest);
}

void UpdateAgent::checkInBackground()
{
    std::lock_guard lock(mutex_);
    if (cleanedUp_ || running_)
        return;
    if (worker_.joinable())
        worker_.join(); // the last check has ended
    running_ = true;
    worker_ = std::thread([this, settings = settings_] {
        platform::setCurrentThreadName("UpdateFeed");
        runCheck(settings);
        running_ = false;
    });
}

void UpdateAgent::runCheck(FeedSettings settings)
{
    const FeedFetcher fetcher(places_.caBundle, stop_, limits_);
    std::optional<VerifiedInstaller> installer = UpdateCheck(std::move(settings), fetcher, log_).run();
    if (!installer)
        return;
    std::function<int()> canShutdown;
    std::function<void()> shutdownRequest;
    {
        std::lock_guard lock(mutex_);
        ready_ = std::move(installer); // runs at cleanup, whether or not the request below arrives
        canShutdown = canShutdown_;
        shutdownRequest = shutdownRequest_;
    }
    if (stop_ || !canShutdown || canShutdown() != 1)
        return;
    if (shutdownRequest)
        shutdownRequest();
}

std::vector<std::string> UpdateAgent::installerArguments() const
{
    return {"/S", "/RELAUNCH", "/D=" + platform::pathToUtf8(places_.installDir)};
}

void UpdateAgent::cleanup()
{
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (cleanedUp_)
            return;
        cleanedUp_ = true;
        worker = std::move(worker_);
    }
    stop_ = true;
    if (worker.joinable())
        worker.join();
    std::optional<VerifiedInstaller> installer;
    {
        std::lock_guard lock(mutex_);
        installer = std::move(ready_);
        ready_.reset();
    }
    if (!installer)
        return;
    const std::vector<std::string> arguments = installerArguments();
    const std::string commandLine = platform::detachedCommandLine(installer->file, arguments);
    try {
        platform::startDetached(installer->file, arguments);
        log_.info("Installer of " + installer->version + " started: " + commandLine);
    } catch (const std::exception& e) {
        log_.error("Installer of " + installer->version + " not started: " + e.what());
    }
}

} // namespace wlk::updatefeed
