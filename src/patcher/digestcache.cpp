#include "patcher/digestcache.h"

#include "patcher/documentshape.h"
#include "patcher/sha1.h"
#include "platform/tempfiles.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace wlk::patcher {
namespace {

// Far above what any game's files need (about 150 bytes a file), and what
// the manifest itself may take: a larger file is neither read nor written.
constexpr std::uintmax_t kMaxCacheBytes = std::uintmax_t(64) << 20;
constexpr const char* kMagic = "wlk-digests 1 ";

nlohmann::json toJson(const DigestCache::Entry& e)
{
    const auto& id = e.identity;
    return nlohmann::json::array({e.sha1, id.size, id.modified, id.changed, id.volume, id.file, e.taken});
}

std::optional<DigestCache::Entry> fromJson(const nlohmann::json& j)
{
    if (!j.is_array() || j.size() != 7 || !j[0].is_string() || j[0].get<std::string>().size() != 40)
        return std::nullopt;
    for (std::size_t i = 1; i < 7; ++i)
        if (!j[i].is_number_integer())
            return std::nullopt;
    for (const std::size_t i : {1, 4, 5})
        if (!j[i].is_number_unsigned())
            return std::nullopt;
    DigestCache::Entry e;
    e.sha1 = j[0].get<std::string>();
    e.identity = {j[1].get<std::uint64_t>(), j[2].get<std::int64_t>(), j[3].get<std::int64_t>(),
        j[4].get<std::uint64_t>(), j[5].get<std::uint64_t>()};
    e.taken = j[6].get<std::int64_t>();
    return e;
}

std::string readWhole(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxCacheBytes)
        return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

DigestCache::DigestCache(fs::path installation)
    : installation_(std::move(installation))
    , readText_(readWhole(installation_ / kDigestCacheName))
{
    if (auto entries = parse(readText_))
        read_ = std::move(*entries);
}

bool DigestCache::trusted(const Entry& entry, const platform::FileIdentity& now)
{
    const auto& id = entry.identity;
    return id == now && id.modified <= entry.taken - platform::kFileTimeGranularity
        && id.changed <= entry.taken - platform::kFileTimeGranularity;
}

std::string DigestCache::digestOf(const std::string& name, const fs::path& path, bool reread)
{
    // The clock first: a change after the identity is taken gets a time no earlier than this.
    const std::int64_t taken = platform::fileClockNow();
    const auto before = platform::fileIdentity(path);
    if (before && !reread) {
        const auto it = read_.find(name);
        if (it != read_.end() && trusted(it->second, *before)) {
            note(name, it->second);
            return it->second.sha1;
        }
    }
    std::string digest = sha1File(path);
    const auto after = platform::fileIdentity(path);
    if (before && after && *before == *after)
        note(name, Entry{digest, *before, taken});
    else
        note(name, std::nullopt); // changed while it was read: what it holds now is unknown
    return digest;
}

void DigestCache::installed(const std::string& name, const fs::path& path, const std::string& sha1)
{
    const std::int64_t taken = platform::fileClockNow();
    const auto identity = platform::fileIdentity(path);
    note(name, identity ? std::optional<Entry>(Entry{sha1, *identity, taken}) : std::nullopt);
}

void DigestCache::note(const std::string& name, std::optional<Entry> entry)
{
    std::lock_guard lock(mutex_);
    if (entry) {
        noted_[name] = std::move(*entry);
        forgotten_.erase(name);
    } else {
        noted_.erase(name);
        forgotten_[name] = true;
    }
}

void DigestCache::save(const std::vector<std::string>& members)
{
    std::map<std::string, Entry> entries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& name : members) {
            if (const auto it = noted_.find(name); it != noted_.end())
                entries.emplace(name, it->second);
            else if (const auto old = read_.find(name); old != read_.end() && !forgotten_.count(name))
                entries.emplace(name, old->second); // not looked at in this run: still what it was
        }
    }
    if (!read_.empty() && entries == read_)
        return; // nothing learnt: the file already says all of it
    const fs::path file = installation_ / kDigestCacheName;
    const std::string text = serialize(entries);
    if (text.size() > kMaxCacheBytes)
        return;
    if (text == readText_)
        return; // the run holds the installation: the file is still what was read
    std::error_code ec;
    // What a killed run left half written goes first.
    for (fs::directory_iterator it(installation_, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(kDigestCacheTempPrefix, 0) == 0)
            fs::remove(it->path(), ec);
    // Written beside, forced to disk and renamed over: a kill leaves the old cache or the new one.
    platform::TempFile temp = platform::TempFile::create(installation_, kDigestCacheTempPrefix);
    temp.write(text);
    temp.commit(file, installation_);
}

std::string DigestCache::serialize(const std::map<std::string, Entry>& entries)
{
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [name, entry] : entries)
        body[name] = toJson(entry);
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return kMagic + Sha1::of(text) + "\n" + text;
}

std::optional<std::map<std::string, DigestCache::Entry>> DigestCache::parse(const std::string& text)
{
    const std::string magic = kMagic;
    const std::size_t header = magic.size() + 40 + 1;
    if (text.size() < header || text.compare(0, magic.size(), magic) != 0 || text[header - 1] != '\n')
        return std::nullopt;
    const std::string body = text.substr(header);
    if (Sha1::of(body) != text.substr(magic.size(), 40))
        return std::nullopt;
    // An object of flat arrays: anything deeper is refused before it is built.
    if (readShape(body, 2, false).tooDeep)
        return std::nullopt;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!j.is_object())
        return std::nullopt;
    std::map<std::string, Entry> entries;
    for (const auto& [name, value] : j.items()) {
        auto entry = fromJson(value);
        if (!entry)
            return std::nullopt;
        entries.emplace(name, std::move(*entry));
    }
    return entries;
}

} // namespace wlk::patcher
