#pragma once

#include "patcher/resumerecord.h"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wlk::patcher {

class DigestCache;

// What a run knows of the installed files beyond the manifest: their
// digests (worked out ahead on a pool of their own, or kept from an earlier
// run) and the records of interrupted downloads a file may go on from.
// Safe to use from every thread of a run.
class InstallationRecords {
public:
    // `verify` reads every installed file again, whatever the kept digests say.
    InstallationRecords(std::filesystem::path installation, bool verify);
    ~InstallationRecords(); // drops the digests nobody waits for
    InstallationRecords(const InstallationRecords&) = delete;
    InstallationRecords& operator=(const InstallationRecords&) = delete;

    // The installation's temporary folder; absent when it has none.
    std::optional<std::filesystem::path> tempdir() const;

    // Works out the digests of the installed files of these members on
    // `threads` threads of their own, while the files are built and probed.
    void startDigests(const std::vector<std::string>& members, unsigned threads);
    // The SHA-1 of the installed file of `member` at `path`: worked out
    // ahead, kept from an earlier run when it may be trusted (unless
    // `reread`), else read now.
    std::string digestOf(const std::string& member, const std::filesystem::path& path, bool reread);
    // The file of `member` at `path` has just been given content of this SHA-1.
    void installed(const std::string& member, const std::filesystem::path& path, const std::string& sha1);
    // Keeps the digests of these members for the next run.
    void save(const std::vector<std::string>& members);

    void setResumeRecords(std::map<std::string, ResumeRecord> records);
    // The record of the interrupted download of `member`, given once; absent when there is none.
    std::optional<ResumeRecord> takeResumeRecord(const std::string& member);

private:
    struct EarlyDigests;

    DigestCache& digests() const { return *digests_.get(); }

    std::filesystem::path installation_;
    bool verify_;
    // Read on a thread of its own while the mirrors and the manifest are
    // fetched; what needs it first waits for it.
    std::shared_future<std::unique_ptr<DigestCache>> digests_;
    std::mutex mutex_;
    std::map<std::string, ResumeRecord> resumeRecords_; // by member; guarded by mutex_
    std::unique_ptr<EarlyDigests> early_; // last: its tasks use the members above
};

} // namespace wlk::patcher
