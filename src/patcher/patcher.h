#pragma once

#include "core/messagetypes.h"
#include "patcher/clock.h"
#include "patcher/decodepool.h"
#include "patcher/manifest.h"
#include "patcher/mirrorlist.h"
#include "patcher/mirrorset.h"
#include "patcher/patcheroptions.h"
#include "patcher/progress.h"
#include "patcher/resumerecord.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wlk {
struct Settings;
}

namespace wlk::platform {
class FileLock;
class HttpClient;
struct HttpResponse;
} // namespace wlk::platform

namespace wlk::patcher {

class DecodeBudget;
class HeadProber;
class InstallationRecords;
class ManagedFile;
class Transport;

// The file in the installation directory whose lock a run holds from its
// start to its end, so that two runs never work on one installation at once.
inline constexpr const char* kLockFileName = ".wlk.lock";

// Where a run works: the installation directory, and the hosts of the mirror
// list's three sources and of the manifest.
struct PatcherEndpoints {
    std::filesystem::path installation; // absolute
    std::string wwwBaseURL;
    std::string contentBaseURL;
    std::string downloadBaseURL;
};
// The launcher's own: PatcherBaseDir and the endpoint settings.
PatcherEndpoints endpointsOf(const Settings& settings);

// Brings the game installation up to date: fetches the mirror list and the
// manifest, probes every applying file, then updates all of them on a pool of
// threads while posting progress on the window's queue. Owns the parts its
// files work with (transport, mirrors, progress, clock, decode pool, records
// of the installation) and wires them.
class Patcher {
public:
    // Takes the installation's lock, waiting while another run holds it;
    // sends no request.
    Patcher(LauncherToGuiQueue& output, PatcherEndpoints endpoints, PatcherOptions options = {});
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    // Fetches both documents and builds and probes the managed files; throws
    // the first failure, then again on every later call. Done once: run
    // calls it when nobody has.
    void prepare();
    // Updates every file on `workers` threads (one per logical processor by
    // default); after a failure the retry policy names, reruns once on one
    // thread when `retry` allows it. Throws the failure that ended the run.
    // Lets go of the installation's lock when it ends, however it ends.
    void run(std::optional<unsigned> workers = std::nullopt, bool retry = true);
    // The patcher's delete: closes the client and removes the temporary
    // directory, unless another run has the installation by now or this one
    // never got as far as its files.
    void release();

    void sendOutput(Message data);
    std::optional<std::filesystem::path> tempdir() const;
    void reportSpeed(const std::string& fileName, double speed) { progress_.reportSpeed(fileName, speed); }
    void removeSpeed(const std::string& fileName) { progress_.removeSpeed(fileName); }
    std::vector<std::string> mirrorSnapshot() const { return mirrors_.snapshot(); }

    const std::vector<std::unique_ptr<ManagedFile>>& files() const { return files_; }
    std::uint64_t totalSize() const { return totalSize_; }
    // Read by no code of the run: kept for callers that inspect a built patcher, as are the two below.
    std::optional<unsigned> maxThreads() const { return maxThreads_; }
    const std::string& platformTag() const { return platform_; }
    const Manifest& manifest() const { return manifest_; }
    const PatcherOptions& options() const { return options_; }
    // The client of the documents and, unless the options name another transport, of the downloads.
    platform::HttpClient& client() { return *client_; }

private:
    void lockInstallation();
    void prepareOnce();
    void prepareTempDir();
    // The records of interrupted downloads in the temporary folder that the
    // files still need: of files the manifest wants as they were recorded,
    // not yet brought up to date, at most one record for each data file (the
    // first in manifest order). `refused` is told of every later one.
    std::map<std::string, ResumeRecord> readResumeRecords(
        const std::function<void(const ManagedFile&, const std::string& holder)>& refused = {}) const;
    // The names in the temporary folder that a later run may take up: those
    // records and their data files.
    std::set<std::string> resumableNames() const;
    nlohmann::json fetchMirrors();
    Manifest fetchManifest();
    // The body of a GET of `url`, unless it is longer than documentCeiling.
    std::string fetchDocument(const std::string& url, const char* what);
    // The body of `url`'s answer, unless it was cut at documentCeiling.
    std::string documentBody(platform::HttpResponse response, const std::string& url, const char* what);
    void buildFiles();
    // Updates every file on `threads` threads; gives the first failure.
    std::exception_ptr updateFiles(unsigned threads);
    // Keeps the digests for the next run; a failure is only logged.
    void saveDigests() noexcept;
    // Names at ERROR the members left out, as a run ends.
    void nameLeftOut() const;

    PatcherEndpoints endpoints_;
    PatcherOptions options_;
    std::optional<unsigned> maxThreads_;
    std::string platform_;
    LauncherToGuiQueue& output_;
    std::shared_ptr<spdlog::logger> log_;
    Clock clock_;
    // Before the files: a download kept for a later run still holds some of it.
    std::unique_ptr<DecodeBudget> decodeBudget_;
    DecodePool decodePool_;
    std::unique_ptr<platform::FileLock> installationLock_;
    // Shared with the threads of the mirror-list requests.
    std::shared_ptr<platform::HttpClient> client_;
    // The mirror-list requests, stopped and waited for before the client goes.
    ConcurrentGets mirrorSources_;
    std::shared_ptr<Transport> transport_; // the downloads' and probes'
    MirrorSet mirrors_;
    Progress progress_;
    std::unique_ptr<HeadProber> prober_; // only while the files are built
    Manifest manifest_;
    std::vector<std::unique_ptr<ManagedFile>> files_;
    // The applying members not acted upon, each with why: named again at ERROR when a run ends.
    std::vector<std::pair<std::string, std::string>> leftOut_;
    std::uint64_t totalSize_ = 0;
    bool prepared_ = false;
    std::exception_ptr prepareFailure_;
    std::unique_ptr<InstallationRecords> records_; // last: its digest tasks go first
};

} // namespace wlk::patcher
