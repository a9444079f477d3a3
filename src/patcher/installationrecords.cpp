/*
 * Joins three sources of knowledge about installed files: the digest cache, digests computed ahead
 * on a pool, and resume records. The cache loads on its own thread from construction on, and
 * whichever call needs it first waits for it. A digest request takes the early result if one fits
 * and otherwise falls back to the cache, which the pool's tasks use too.
 */
#include "patcher/installationrecords.h"

#include "patcher/digestcache.h"
#include "patcher/manifest.h"
#include "patcher/threadpool.h"
#include "platform/links.h"
#include "platform/tempfiles.h"

#include <future>

namespace wlk::patcher {

// Digests worked out ahead, by member: the path read and the digest, or
// nothing when no file was there.
struct InstallationRecords::EarlyDigests {
    explicit EarlyDigests(unsigned threads)
        : pool(threads, "Digest-")
    {
    }
    ~EarlyDigests()
    {
        // Tasks already running are not interrupted; join() waits for them, since they use the
        // InstallationRecords that owns this pool.
        pool.cancelPending(); // nobody waits for them any more
        pool.join();
    }
    struct Digest {
        std::filesystem::path path;
        std::future<std::optional<std::string>> value;
    };
    ThreadPool pool;
    std::map<std::string, Digest> digests; // filled before the files are built; then guarded by mutex_
};

// The thread gets its own copy of the path and so never touches this object while it is still
// being constructed. If loading throws, the exception comes out of every later digests() call.
InstallationRecords::InstallationRecords(std::filesystem::path installation, bool verify)
    : installation_(std::move(installation))
    , verify_(verify)
    , digests_(std::async(std::launch::async, [installation = installation_] {
        return std::make_unique<DigestCache>(installation);
    }).share())
{
}

// Defined here because the unique_ptr members need the complete DigestCache and EarlyDigests
// types.
InstallationRecords::~InstallationRecords() = default;

std::optional<std::filesystem::path> InstallationRecords::tempdir() const
{
    return platform::patcherTempDir(installation_);
}

void InstallationRecords::startDigests(const std::vector<std::string>& members, unsigned threads)
{
    early_ = std::make_unique<EarlyDigests>(threads);
    std::vector<std::function<void()>> tasks;
    tasks.reserve(members.size());
    for (const auto& member : members) {
        const auto levels = installationLevels(member);
        if (!levels)
            continue;
        std::filesystem::path path = installation_;
        for (const auto& level : *levels)
            path /= platform::pathFromUtf8(level);
        // Held by shared_ptr because a packaged_task can only be moved, while std::function needs
        // something copyable. An exception from reading the file is kept in the future and thrown
        // to whoever asks for the digest.
        auto task = std::make_shared<std::packaged_task<std::optional<std::string>()>>(
            [this, member, path]() -> std::optional<std::string> {
                // Nothing is read through a link that may not be followed: the file's update refuses it.
                if (platform::untrustedLink(installation_, path) || !std::filesystem::exists(path))
                    return std::nullopt;
                return digests().digestOf(member, path, verify_);
            });
        // The map is complete before submitAll() starts any task, so filling it needs no lock.
        early_->digests.emplace(member, EarlyDigests::Digest{path, task->get_future()});
        tasks.push_back([task] { (*task)(); });
    }
    // One wake-up for them all: a wake-up for each costs this thread about as much as the task.
    early_->pool.submitAll(std::move(tasks));
}

std::string InstallationRecords::digestOf(const std::string& member, const std::filesystem::path& path, bool reread)
{
    std::optional<std::future<std::optional<std::string>>> early;
    if (!reread && early_) {
        std::lock_guard lock(mutex_);
        const auto it = early_->digests.find(member);
        // The path must match too, as the digest belongs to the file that was read. Moving the
        // future out leaves it invalid, so an early digest is used once and later requests go to
        // the cache.
        if (it != early_->digests.end() && it->second.path == path && it->second.value.valid())
            early = std::move(it->second.value);
    }
    // Waited for outside the lock, so that a slow file does not hold up requests for other
    // members. An empty result means the task read nothing, and the request goes on below.
    if (early)
        if (auto digest = early->get())
            return *digest;
    return digests().digestOf(member, path, reread || verify_);
}

void InstallationRecords::installed(
    const std::string& member, const std::filesystem::path& path, const std::string& sha1)
{
    digests().installed(member, path, sha1);
}

void InstallationRecords::save(const std::vector<std::string>& members)
{
    digests().save(members);
}

void InstallationRecords::setResumeRecords(std::map<std::string, ResumeRecord> records)
{
    std::lock_guard lock(mutex_);
    resumeRecords_ = std::move(records);
}

std::optional<ResumeRecord> InstallationRecords::takeResumeRecord(const std::string& member)
{
    std::lock_guard lock(mutex_);
    const auto it = resumeRecords_.find(member);
    if (it == resumeRecords_.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the map's own record.
    ResumeRecord record = std::move(it->second);
    resumeRecords_.erase(it);
    return record;
}

} // namespace wlk::patcher
