/*
 * Stores where one broken-off download stood as a small JSON file and reads it back for a later
 * run. Saving and loading share a file name derived from the member and the same set of keys, so
 * both must change together. Loading gives no result, rather than an error, when the record is
 * missing, too long, malformed or out of range.
 */
#include "patcher/resumerecord.h"

#include "patcher/sha1.h"
#include "platform/tempfiles.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace wlk::patcher {
namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// A data file is one the patcher made in its folder: "wlk-" and a random rest.
bool plainDataName(const std::string& name)
{
    if (name.rfind("wlk-", 0) != 0 || name.size() > 64)
        return false;
    // Dots and path separators fail here, so a name read from a record cannot lead out of the
    // folder it is joined to.
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return false;
    return true;
}

} // namespace

std::string ResumeRecord::fileName(const std::string& member)
{
    return "resume-" + Sha1::of(member) + ".json";
}

std::optional<ResumeRecord> ResumeRecord::load(const fs::path& dir, const std::string& member)
{
    std::ifstream in(dir / fileName(member), std::ios::binary);
    if (!in)
        return std::nullopt;
    // Room for one byte more than allowed tells a file that is too long from one of exactly 65536
    // bytes.
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    if (text.size() > kMaxRecordBytes)
        return std::nullopt;
    try {
        const auto j = nlohmann::json::parse(text);
        ResumeRecord r;
        r.name = j.at("name").get<std::string>();
        r.hash = j.at("hash").get<std::string>();
        r.url = j.at("url").get<std::string>();
        r.validators.etag = j.at("etag").get<std::string>();
        r.validators.lastModified = j.at("lastModified").get<std::string>();
        r.validators.length = j.at("length").get<std::uint64_t>();
        const std::string level = j.at("level").get<std::string>();
        if (level.size() != 1 || level[0] < '1' || level[0] > '9')
            return std::nullopt;
        r.boundary.level = level[0];
        r.boundary.bit = j.at("bit").get<std::uint64_t>();
        r.boundary.crc = j.at("crc").get<std::uint32_t>();
        r.boundary.decoded = j.at("decoded").get<std::uint64_t>();
        r.prefixSha1 = j.at("prefixSha1").get<std::string>();
        r.dataFile = j.at("data").get<std::string>();
        // A bzip2 stream opens with a 4-byte header, so no block starts before bit 32. With a
        // length of 1000, bit 7999 lies in byte 999 and passes, while bit 8000 would need byte
        // 1000, past the end. A length of 0 means unknown and skips that test.
        if (r.name != member || !plainDataName(r.dataFile) || r.boundary.bit < 32
            || (r.validators.length > 0 && r.boundary.bit / 8 >= r.validators.length))
            return std::nullopt;
        return r;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void ResumeRecord::remove(const fs::path& dir, const std::string& member, const std::string& dataFile) noexcept
{
    std::error_code ec;
    // The record goes first: a stop between the two steps leaves an unnamed data file, not a
    // record without its data.
    fs::remove(dir / fileName(member), ec);
    if (plainDataName(dataFile))
        fs::remove(dir / dataFile, ec);
}

void ResumeRecord::save(const fs::path& dir) const
{
    const nlohmann::json j = {{"name", name}, {"hash", hash}, {"url", url}, {"etag", validators.etag},
        {"lastModified", validators.lastModified}, {"length", validators.length},
        {"level", std::string(1, boundary.level)}, {"bit", boundary.bit}, {"crc", boundary.crc},
        {"decoded", boundary.decoded}, {"prefixSha1", prefixSha1}, {"data", dataFile}};
    platform::replaceFileAtomically(dir / fileName(name), j.dump());
}

} // namespace wlk::patcher
