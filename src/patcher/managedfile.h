#pragma once

#include "patcher/manifest.h"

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
class Patcher;

// One installed file under the patcher's care: one applying manifest entry.
// Built on the worker thread (directories, HEAD probe); updated by one pool
// thread per run. Holds no file handle between operations.
class ManagedFile {
public:
    // Creates the file's directories below `installBase` and probes the size
    // of its download; throws NoMirrorsException when no mirror answers.
    ManagedFile(Patcher& patcher, std::string name, std::optional<std::filesystem::path> installBase = std::nullopt,
        std::optional<std::string> hash = std::nullopt, Manifest compHash = nullptr,
        std::optional<std::string> dl = std::nullopt, std::optional<Manifest> patches = std::nullopt);
    ~ManagedFile();
    ManagedFile(const ManagedFile&) = delete;
    ManagedFile& operator=(const ManagedFile&) = delete;

    // Brings the installed file to `hash`: leaves a current file alone,
    // patches it when a patch starts from its content, else downloads it fresh.
    void update(int retry = 5);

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

    void ensureDirectoriesExist();
    // Throws when a link on the way to the file is owned by another user:
    // nothing is then read or written through it.
    void refuseUntrustedLinks() const;
    void preloadHeaders();
    void updateOnce();
    void obtainFresh();
    void obtainFreshFrom(const std::string& mirror);
    // Installs the fresh download whose body is complete.
    void install();
    // A fresh download from scratch, or from where an earlier run left it.
    std::unique_ptr<FreshDownload> startFresh();
    std::unique_ptr<FreshDownload> resumeFresh();
    // Writes down where a later run could go on from, every so many bytes.
    void recordProgress(bool now);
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

    Patcher& patcher_;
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
