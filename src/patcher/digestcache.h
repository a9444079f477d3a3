#pragma once

#include "platform/fileidentity.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wlk::patcher {

// The file in the installation directory that keeps, from one run to the
// next, the SHA-1 of each installed file with the file's identity when it was
// read; and the prefix of the temporary names it is written under.
inline constexpr const char* kDigestCacheName = ".wlk.digests";
inline constexpr const char* kDigestCacheTempPrefix = ".wlk.digests.new-";

// Digests of the installed files carried across runs, so that a file that
// has not changed since it was last read is not read again.
//
// A digest is trusted only as git trusts its index: the file's size, times
// and file id are exactly those seen before it was read, and it was read
// more than the time granularity after its last change, so that a change
// made in the same tick as the reading cannot hide behind an unchanged time
// ("racy"). Anything else, and any damage to the cache file, means reading
// the file. A digest only says what a file holds; what it should hold is the
// manifest's, and patches are checked against their digests as always.
class DigestCache {
public:
    struct Entry {
        std::string sha1;
        platform::FileIdentity identity;
        std::int64_t taken = 0; // fileClockNow() before the identity was taken
        bool operator==(const Entry&) const = default;
    };

    // The cache of `installation`; empty when its file is missing, damaged or too large.
    explicit DigestCache(std::filesystem::path installation);

    // The SHA-1 of the file at `path` (manifest member `name`): from the
    // cache when it may be trusted and `reread` is false, else read.
    // Throws std::filesystem::filesystem_error when it cannot be read.
    std::string digestOf(const std::string& name, const std::filesystem::path& path, bool reread);
    // The file has just been given content of this SHA-1.
    void installed(const std::string& name, const std::filesystem::path& path, const std::string& sha1);

    // Writes what this run learnt of `members` (the manifest's files), when
    // it differs from what was read; throws when the file cannot be written.
    void save(const std::vector<std::string>& members);

    // Whether `entry` may stand for the file whose identity is now `now`.
    static bool trusted(const Entry& entry, const platform::FileIdentity& now);
    // The file's text, and the entries read back from it (nothing when it is damaged).
    static std::string serialize(const std::map<std::string, Entry>& entries);
    static std::optional<std::map<std::string, Entry>> parse(const std::string& text);

private:
    void note(const std::string& name, std::optional<Entry> entry);

    std::filesystem::path installation_;
    std::string readText_; // the file as read at construction
    std::map<std::string, Entry> read_; // as the file held them; not changed after construction
    std::mutex mutex_;
    std::map<std::string, Entry> noted_; // what this run knows; guarded by mutex_
    std::map<std::string, bool> forgotten_; // members seen changing while read; guarded by mutex_
};

} // namespace wlk::patcher
