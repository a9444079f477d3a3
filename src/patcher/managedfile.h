#pragma once

#include "patcher/fileparts.h"
#include "patcher/manifest.h"
#include "patcher/retrypolicy.h"
#include "patcher/streamdownload.h"

#include <spdlog/logger.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wlk::patcher {

class ContentFile;
struct KeptBody;
struct ResumeRecord;

// One installed file under the patcher's care: one applying manifest entry.
// Built and probed on the worker thread; updated by one pool thread per run.
// Holds no file handle between operations.
class ManagedFile {
public:
    // A HEAD request of the file's download.
    using Head = std::function<platform::HttpResponse(const std::string& url)>;

    // Creates the file's directories below `installBase`.
    ManagedFile(const FileParts& parts, std::string name,
        std::optional<std::filesystem::path> installBase = std::nullopt, std::optional<std::string> hash = std::nullopt,
        Manifest compHash = nullptr, std::optional<std::string> dl = std::nullopt,
        std::optional<Manifest> patches = std::nullopt);
    ~ManagedFile();
    ManagedFile(const ManagedFile&) = delete;
    ManagedFile& operator=(const ManagedFile&) = delete;

    // Learns the size of the file's download by `head` on the first mirror
    // that answers; throws NoMirrorsException when none does.
    void probe(const Head& head);
    // Brings the installed file to `hash`: leaves a current file alone,
    // patches it when a patch starts from its content, else downloads it
    // fresh; tries again after a network error as the retry policy says.
    void update();

    // SHA-1 of the installed file, computed once per object unless forced.
    std::string currentHash(bool force = false);

    const std::string& name() const { return name_; }
    // dl() and loc() are kept for callers that inspect a file; the update itself reads the fields.
    const std::string& dl() const { return dl_; }
    const std::optional<std::string>& hash() const { return hash_; }
    const std::optional<std::filesystem::path>& loc() const { return loc_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t downloaded() const { return downloaded_.load(std::memory_order_relaxed); }
    // Whether an update has brought the file to `hash` in this patcher's life.
    bool upToDate() const { return upToDate_; }
    std::string locText() const { return loc_ ? platform::pathToUtf8(*loc_) : std::string(); }

private:
    // A fresh download in course: kept when a request breaks off, so that the next one goes on from there.
    struct FreshDownload;

    // Whether the folder is there with no link on the way that may not be followed.
    bool ensureDirectoriesExist();
    // Sets what `downloaded` says, and tells the run's progress by how much it moved.
    void setDownloaded(std::uint64_t bytes);
    // Throws when a link on the way to the file is owned by another user:
    // nothing is then read or written through it.
    void refuseUntrustedLinks() const;
    void updateOnce();
    void obtainFresh();
    void obtainFreshFrom(const std::string& mirror);
    // Installs the fresh download whose body is complete.
    void install();
    // A fresh download from scratch, or from where an earlier run left it.
    std::unique_ptr<FreshDownload> startFresh();
    std::unique_ptr<FreshDownload> resumeFresh();
    // Gives `fresh` its stream, which writes into its content file.
    void attachStream(FreshDownload& fresh, bool parallel, std::optional<Bzip2Boundary> from = std::nullopt,
        BodyValidators validators = {});
    // Copies a piece of the body, which begins at its byte `at`, to the spare file.
    void keepBody(FreshDownload& fresh, std::string_view piece, std::uint64_t at);
    // Takes up the bytes of the body that the spare file of `record` holds
    // past its boundary; false when that file cannot be trusted.
    bool takeUpKeptBody(FreshDownload& fresh, const ResumeRecord& record);
    // Writes down where a later run could go on from, every so many bytes.
    void recordProgress(bool now);
    bool recordDue() const;
    // The body's bytes the last record lets a later run skip.
    std::uint64_t namedOnTheWire() const;
    // A record at a new boundary; whether one was written.
    bool recordBoundary();
    // The last record again, naming the spare bytes that came since.
    void recordSpare();
    // What the spare file holds, forced to disk; absent when it does not reach `boundary`.
    std::optional<KeptBody> keptBody(const Bzip2Boundary& boundary);
    std::uint64_t recordEveryOnTheWire() const;
    // Removes the record, which no longer names the data a later run would find.
    void forgetRecord() noexcept;
    // The download is over: its record and its data go.
    void forgetProgress() noexcept;
    // The file is up to date without an interrupted download: whatever was
    // kept for one, in this run or by an earlier one, goes.
    void dropKeptDownload() noexcept;
    void doPatch(const Manifest& patch);
    std::optional<Manifest> getPatch();
    void applyPatch(const std::string& patch);
    // Renames the new content over the installed file when its digest is the expected one.
    void install(ContentFile& content);
    // The most bytes a download of this file may bring: derived from the
    // probed length, never above `ceiling`.
    std::uint64_t downloadLimit(std::uint64_t ceiling) const;
    std::filesystem::path tempDir() const;
    void dropMirror(const std::string& mirror);

    FileParts parts_;
    const RetryPolicy& policy_;
    std::string name_;
    std::shared_ptr<spdlog::logger> log_;
    std::optional<std::filesystem::path> installBase_;
    std::optional<std::filesystem::path> loc_;
    std::optional<std::string> hash_;
    Manifest compHash_; // never read: kept because every applying manifest entry must carry one
    std::string dl_;
    std::optional<Manifest> patches_;
    std::uint64_t size_ = 0;
    std::atomic<std::uint64_t> downloaded_{0};
    std::optional<std::string> currentHash_;
    std::unique_ptr<FreshDownload> fresh_;
    std::atomic<bool> upToDate_{false};
};

} // namespace wlk::patcher
