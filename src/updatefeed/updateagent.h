#pragma once

#include "updatefeed/feedfetcher.h"
#include "updatefeed/updatecheck.h"
#include "updatefeed/updatelog.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wlk::updatefeed {

// Where the agent finds and puts things.
struct AgentPlaces {
    std::filesystem::path caBundle; // the only trusted roots (PEM)
    std::filesystem::path logFile; // the update log (UpdateLog)
    std::filesystem::path installDir; // the launcher's folder: where the installer installs
};

// What the library does for the launcher: holds the settings, runs one
// check at a time on a thread of its own, asks the launcher to shut down once
// an installer is verified, and at cleanup stops a running check and starts
// the verified installer, detached and silent:
//   "<installer>" /S /RELAUNCH /D=<installDir>
// (the installer's folder last and unquoted, as NSIS wants it). Every method
// may be called from any thread.
class UpdateAgent {
public:
    explicit UpdateAgent(AgentPlaces places, FetchLimits limits = {});
    ~UpdateAgent(); // cleanup()
    UpdateAgent(const UpdateAgent&) = delete;
    UpdateAgent& operator=(const UpdateAgent&) = delete;

    void setAppcastUrl(std::string url);
    void setRunningVersion(std::string version);
    void setPublicKey(std::string pem);
    // Asked once an installer is verified; a shutdown is requested only when it gives 1.
    void setCanShutdown(std::function<int()> canShutdown);
    void setShutdownRequest(std::function<void()> shutdownRequest);

    // Starts one check on the agent's thread and returns at once; nothing
    // when a check is still running or the agent has been cleaned up.
    void checkInBackground();

    // Stops a running check (its transfer ends within a fraction of a second),
    // waits for its thread, and starts the verified installer if there is one.
    // Later calls do nothing.
    void cleanup();

    // The arguments the installer gets after its own path.
    std::vector<std::string> installerArguments() const;

private:
    void runCheck(FeedSettings settings);

    const AgentPlaces places_;
    const FetchLimits limits_;
    UpdateLog log_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    FeedSettings settings_;
    std::function<int()> canShutdown_;
    std::function<void()> shutdownRequest_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    bool cleanedUp_ = false;
    std::optional<VerifiedInstaller> ready_;
};

} // namespace wlk::updatefeed
