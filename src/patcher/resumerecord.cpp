#include "patcher/resumerecord.h"

#include "patcher/sha1.h"
#include "platform/keptfiles.h"
#include "platform/tempfiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <limits>

namespace fs = std::filesystem;

namespace wlk::patcher {
namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// A value the record cannot hold: the whole record is refused.
struct Refused { };

// A data file is one the patcher made in its folder: "wlk-" and the twelve
// characters of a fresh temporary name, nothing else (not a file moved aside).
bool plainDataName(const std::string& name)
{
    constexpr std::size_t kRandomPart = 12;
    if (name.size() != 4 + kRandomPart || name.rfind("wlk-", 0) != 0)
        return false;
    for (std::size_t i = 4; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// A whole number written without sign, fraction or exponent that fits `T`;
// a float such as 1e30 is never converted.
template <class T> T unsignedAt(const nlohmann::json& j, const char* key)
{
    const auto& value = j.at(key);
    if (!value.is_number_unsigned())
        throw Refused();
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max())
        throw Refused();
    return T(n);
}

std::string textAt(const nlohmann::json& j, const char* key)
{
    const auto& value = j.at(key);
    if (!value.is_string())
        throw Refused();
    return value.get<std::string>();
}

bool plainSha1(const std::string& text)
{
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The spare file's fields: all of them, or none as an older run wrote.
std::optional<KeptBody> parseKeptBody(const nlohmann::json& j)
{
    constexpr const char* kKeys[] = {"spare", "spareFrom", "spareBytes", "spareSha1"};
    const auto present
        = std::count_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return j.contains(k); });
    if (present == 0)
        return std::nullopt;
    if (present != std::ssize(kKeys))
        throw Refused();
    KeptBody body{textAt(j, "spare"), unsignedAt<std::uint64_t>(j, "spareFrom"),
        unsignedAt<std::uint64_t>(j, "spareBytes"), textAt(j, "spareSha1")};
    if (!plainDataName(body.file) || !plainSha1(body.sha1) || body.bytes > UINT64_MAX - body.from)
        throw Refused();
    return body;
}

std::optional<ResumeRecord> parseRecord(const std::string& text, const std::string& member)
{
    // A record is one flat object: an object or array inside it is refused
    // as it is read, before nesting can cost memory.
    using Event = nlohmann::json::parse_event_t;
    const auto j = nlohmann::json::parse(text, [](int depth, Event event, nlohmann::json&) {
        if (depth > 0 && (event == Event::object_start || event == Event::array_start))
            throw Refused();
        return true;
    });
    if (!j.is_object())
        return std::nullopt;
    ResumeRecord r;
    r.name = textAt(j, "name");
    r.hash = textAt(j, "hash");
    r.url = textAt(j, "url");
    r.validators.etag = textAt(j, "etag");
    r.validators.lastModified = textAt(j, "lastModified");
    r.validators.length = unsignedAt<std::uint64_t>(j, "length");
    const std::string level = textAt(j, "level");
    if (level.size() != 1 || level[0] < '1' || level[0] > '9')
        return std::nullopt;
    r.boundary.level = level[0];
    r.boundary.bit = unsignedAt<std::uint64_t>(j, "bit");
    r.boundary.crc = unsignedAt<std::uint32_t>(j, "crc");
    r.boundary.decoded = unsignedAt<std::uint64_t>(j, "decoded");
    r.prefixSha1 = textAt(j, "prefixSha1");
    r.dataFile = textAt(j, "data");
    r.body = parseKeptBody(j);
    if (r.name != member || !plainDataName(r.dataFile) || r.boundary.bit < 32
        || (r.validators.length > 0 && r.boundary.bit / 8 >= r.validators.length))
        return std::nullopt;
    if (const auto& body = r.body) {
        // The spare file holds the body from at most the boundary on, and never past its end.
        const std::uint64_t at = r.boundary.bit / 8;
        if (body->file == r.dataFile || body->from > at || body->from + body->bytes < at
            || (r.validators.length > 0 && body->from + body->bytes > r.validators.length))
            return std::nullopt;
    }
    return r;
}

} // namespace

std::string ResumeRecord::fileName(const std::string& member)
{
    return "resume-" + Sha1::of(member) + ".json";
}

std::optional<ResumeRecord> ResumeRecord::load(const fs::path& dir, const std::string& member)
{
    // Only a plain file, never through a link, never a FIFO that would hold the run.
    const auto text = platform::readKeptFile(dir, fileName(member), kMaxRecordBytes);
    if (!text)
        return std::nullopt;
    try {
        return parseRecord(*text, member);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const Refused&) {
        return std::nullopt;
    }
}

bool ResumeRecord::operator==(const ResumeRecord& other) const
{
    return name == other.name && hash == other.hash && url == other.url && validators == other.validators
        && boundary.level == other.boundary.level && boundary.bit == other.boundary.bit
        && boundary.crc == other.boundary.crc && boundary.decoded == other.boundary.decoded
        && prefixSha1 == other.prefixSha1 && dataFile == other.dataFile && body == other.body;
}

std::vector<std::string> ResumeRecord::files() const
{
    std::vector<std::string> names{fileName(name), dataFile};
    if (body)
        names.push_back(body->file);
    return names;
}

void ResumeRecord::removeAll(const fs::path& dir) const noexcept
{
    std::error_code ec;
    fs::remove(dir / fileName(name), ec);
    if (plainDataName(dataFile))
        fs::remove(dir / dataFile, ec);
    if (body && plainDataName(body->file))
        fs::remove(dir / body->file, ec);
}

void ResumeRecord::save(const fs::path& dir) const
{
    nlohmann::json j = {{"name", name}, {"hash", hash}, {"url", url}, {"etag", validators.etag},
        {"lastModified", validators.lastModified}, {"length", validators.length},
        {"level", std::string(1, boundary.level)}, {"bit", boundary.bit}, {"crc", boundary.crc},
        {"decoded", boundary.decoded}, {"prefixSha1", prefixSha1}, {"data", dataFile}};
    if (body) {
        j["spare"] = body->file;
        j["spareFrom"] = body->from;
        j["spareBytes"] = body->bytes;
        j["spareSha1"] = body->sha1;
    }
    platform::replaceFileAtomically(dir / fileName(name), j.dump());
}

} // namespace wlk::patcher
