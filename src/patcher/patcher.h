#pragma once

#include "core/messagetypes.h"
#include "patcher/headprober.h"
#include "patcher/manifest.h"
#include "patcher/mirrorlist.h"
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
class DigestCache;
class HeadProber;
class ManagedFile;
class ThreadPool;

// HEAD probes sent at once while the managed files are built. 16 keeps a
// launch 100 ms away from the mirror near the time of one round trip per 16
// files without opening more connections than a browser would to a few hosts.
inline constexpr unsigned kProbesInFlight = 16;

// The file in the installation directory whose lock a run holds from its
// start to its end, so that two runs never work on one installation at once.
inline constexpr const char* kLockFileName = ".wlk.lock";

// The progress bar's value: the bytes received against the bytes to fetch,
// rounded half to even and never clamped; by files done when there is nothing
// to fetch by size.
int progressPercentage(std::uint64_t received, std::uint64_t totalSize, std::size_t done, std::size_t files);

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

// What the product fixes and tests or tools may change.
struct PatcherOptions {
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds readTimeout{60'000};
    std::chrono::milliseconds writeTimeout{15'000};
    // The platform tag whose manifest entries apply; getPlatform() when absent.
    std::optional<std::string> platform;
    // Number of logical processors; the system's count when empty.
    std::function<std::optional<unsigned>()> processorCount;
    // Monotonic clock in seconds; the steady clock when empty.
    std::function<double()> clock;
    // HEAD probes in flight at once while the files are built; 1 sends them
    // one after the other.
    unsigned probesInFlight = kProbesInFlight;
    // Most bytes of one patch, as received or decompressed, that may be held
    // in memory, whatever the file's size suggests.
    std::uint64_t patchCeiling = std::uint64_t(256) << 20;
    // Bytes a download may bring beyond twice the length its probe announced.
    std::uint64_t downloadSlack = std::uint64_t(16) << 20;
    // Downloads announced at this size or more are decoded on the pool,
    // block by block, and can be taken up again by a later run.
    std::uint64_t parallelFrom = std::uint64_t(4) << 20;
    // Most bytes the parallel decoders of a run hold at once, whatever the
    // number of threads and downloads: compressed blocks, libbz2's tables
    // (3.6 MB for a block of bzip2 -9) and decoded output waiting for its
    // turn. Each download may always hold one block (ParallelBunzip2::kFloor)
    // and at most ParallelBunzip2::kMostHeld.
    std::uint64_t decodeBudget = std::uint64_t(256) << 20;
    // How many decoded bytes such a download writes between two records of
    // where a later run could go on from, at most.
    std::uint64_t resumeRecordEvery = std::uint64_t(16) << 20;
    // And at most this share of its probed length comes over the wire
    // between two records (one bzip2 block at the least): a kill costs a few
    // percent of a download of any size, for about this many records each.
    unsigned resumeRecordsPerDownload = 64;
    // Free space a download must leave on the installation's disk.
    std::uint64_t diskReserve = std::uint64_t(64) << 20;
    // Most bytes of the mirror list or the manifest that are read; a longer
    // body fails the fetch.
    std::size_t documentCeiling = std::size_t(64) << 20;
    // A download that brings fewer than `stallBytesPerSecond` bytes a second
    // over `stallTime` counts as a transport error of its mirror.
    long stallBytesPerSecond = 1024;
    std::chrono::seconds stallTime{60};
    // Read every installed file again, whatever the digests kept from
    // earlier runs say: after the game crashed, and when asked to.
    bool verify = false;
    // Whether to wait while another run holds the installation; when false
    // the patcher fails at once with InstallationBusyError.
    bool waitForLock = true;
    // How often a waiting patcher tries the lock again.
    std::chrono::milliseconds lockRetry{200};
};

// Brings the game installation up to date: fetches the mirror list and the
// manifest, probes every applying file, then updates all of them on a pool of
// threads while posting progress on the window's queue.
class Patcher {
public:
    // Takes the installation's lock (waiting while another run holds it),
    // fetches both documents and builds the managed files; throws the first failure.
    Patcher(LauncherToGuiQueue& output, PatcherEndpoints endpoints, PatcherOptions options = {});
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    // Updates every file on `workers` threads (one per logical processor by
    // default); after a transport or TLS error reruns once on one thread when
    // `retry` allows it. Throws the failure that ended the run. Lets go of the
    // installation's lock when it ends, however it ends.
    void run(std::optional<unsigned> workers = std::nullopt, bool retry = true);
    // The patcher's delete: closes the client and removes the temporary
    // directory, unless another run has the installation by now.
    void release();

    void sendOutput(Message data);
    std::optional<std::filesystem::path> tempdir() const;
    // Always true: a file's task reports failure by throwing, and callers of the task interface expect a result.
    bool patch(ManagedFile& file);
    void updateProgress(bool flush = false);
    void reportSpeed(const std::string& fileName, double speed);
    void removeSpeed(const std::string& fileName);
    nlohmann::json fetchMirrors();
    Manifest fetchManifest();

    // Used by the managed files.
    platform::HttpClient& client() { return *client_; }
    // The HEAD probe of the file being built, answered ahead of time when it can be.
    platform::HttpResponse probeHead(const std::string& url);
    std::vector<std::string> mirrorSnapshot();
    void removeMirror(const std::string& mirror);
    bool mirrorsEmpty();
    double now() const;
    // The pool of the run in course, which also decodes large downloads; null between runs.
    ThreadPool* decodePool() { return pool_; }
    // The SHA-1 of the installed file of `member` at `path`: worked out while
    // the files were built, kept from an earlier run when it may be trusted
    // (unless `reread`), else read now.
    std::string digestOf(const std::string& member, const std::filesystem::path& path, bool reread);
    // The file of `member` at `path` has just been given content of this SHA-1.
    void installedDigest(const std::string& member, const std::filesystem::path& path, const std::string& sha1);
    // The record of the interrupted download of `member` that this patcher
    // found when it was built, given once; absent when there is none.
    std::optional<ResumeRecord> takeResumeRecord(const std::string& member);
    // What the parallel decoders of the run may hold, shared by all of them.
    DecodeBudget& decodeBudget() { return *decodeBudget_; }

    const std::vector<std::unique_ptr<ManagedFile>>& files() const { return files_; }
    std::uint64_t totalSize() const { return totalSize_; }
    // Read by no code of the run: kept for callers that inspect a built patcher, as are the two below.
    std::optional<unsigned> maxThreads() const { return maxThreads_; }
    const std::string& platformTag() const { return platform_; }
    const Manifest& manifest() const { return manifest_; }
    const PatcherOptions& options() const { return options_; }

private:
    void lockInstallation();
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
    void setMirrors(const nlohmann::json& list);
    // The body of a GET of `url`, unless it is longer than documentCeiling.
    std::string fetchDocument(const std::string& url, const char* what);
    // The body of `url`'s answer, unless it was cut at documentCeiling.
    std::string documentBody(platform::HttpResponse response, const std::string& url, const char* what);
    void buildFiles();
    // Works out the digests of the installed files of `plan` on a pool of
    // their own, while the files are built and probed.
    void startDigests(const std::vector<HeadProber::Planned>& plan);
    // Keeps the digests for the next run; a failure is only logged.
    void saveDigests() noexcept;

    PatcherEndpoints endpoints_;
    PatcherOptions options_;
    std::optional<unsigned> maxThreads_;
    std::string platform_;
    LauncherToGuiQueue& output_;
    std::shared_ptr<spdlog::logger> log_;
    // Before the files: a download kept for a later run still holds some of it.
    std::unique_ptr<DecodeBudget> decodeBudget_;
    std::unique_ptr<platform::FileLock> installationLock_;
    // Shared with the threads of the mirror-list requests.
    std::shared_ptr<platform::HttpClient> client_;
    // The mirror-list requests, stopped and waited for before the client goes.
    ConcurrentGets mirrorSources_;
    std::unique_ptr<HeadProber> prober_; // only while the files are built; uses client_
    std::vector<std::string> mirrors_;
    std::optional<std::string> mirrorsDefect_; // the list was not an array of strings
    Manifest manifest_;
    std::vector<std::unique_ptr<ManagedFile>> files_;
    // The applying members not acted upon, each with why: named again at ERROR when a run ends.
    std::vector<std::pair<std::string, std::string>> leftOut_;
    std::size_t filesDone_ = 0;
    std::uint64_t totalSize_ = 0;
    std::map<std::string, double> speeds_;
    double lastSpeedUpdate_ = 0;
    std::mutex lock_;
    ThreadPool* pool_ = nullptr;
    std::map<std::string, ResumeRecord> resumeRecords_; // by member; guarded by lock_
    std::unique_ptr<DigestCache> digests_;
    struct EarlyDigests;
    std::unique_ptr<EarlyDigests> early_; // last: its tasks use the members above
};

} // namespace wlk::patcher
