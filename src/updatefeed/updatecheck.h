#pragma once

#include "updatefeed/feedfetcher.h"
#include "updatefeed/updatelog.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace wlk::updatefeed {

// What the launcher told the library about itself and its feed.
struct FeedSettings {
    std::string appcastUrl;
    std::string runningVersion; // "1.5.10"
    std::string publicKeyPem;
};

// An installer that was downloaded whole and whose signature verified.
struct VerifiedInstaller {
    std::string version;
    std::filesystem::path file; // in a private folder of its own under the user's temporary folder
};

// One update check: fetch the feed, pick the highest release for Windows
// above the running version, download its installer into a fresh private
// folder and verify its signature. Every outcome is one line in the log:
//   INFO  Update <v> found and verified: <installer file>
//   INFO  No update: nothing in the feed is newer than <running> (newest: <v>|none)
//   ERROR Update check failed: <why>          (the feed could not be had or read)
//   ERROR Update <v> refused: <why>           (the chosen release could not be had or trusted)
// A refused installer's folder is removed again.
class UpdateCheck {
public:
    UpdateCheck(FeedSettings settings, const FeedFetcher& fetcher, UpdateLog& log);

    // Never throws; nothing unless an installer is ready to run.
    std::optional<VerifiedInstaller> run();

    static constexpr const char* kOs = "windows";
    static constexpr const char* kFolderPrefix = "wlk-update-";

private:
    std::optional<VerifiedInstaller> check();

    FeedSettings settings_;
    const FeedFetcher& fetcher_;
    UpdateLog& log_;
};

} // namespace wlk::updatefeed
