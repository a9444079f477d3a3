// The record of an interrupted download, and the data file it names, as a
// later run finds them in its temporary folder: the record's text from the
// input, and in the data file's place what the input chooses (a plain file,
// a hard link or a link to a file elsewhere, a FIFO, a folder, nothing).
//
// Input: one byte of choices (the data file's kind in the low bits; 0x80: the
// record is a link to a file elsewhere; 0x40: the record is a FIFO; 0x20: the
// temporary folder is a link to a folder elsewhere), two bytes
// (little-endian) of data length, the data, then the record's text.
//
// Checked against rules written here, apart from the reader: a record is
// accepted exactly when it is a plain file holding one flat JSON object whose
// fields have the types and ranges the writer gives them; what is accepted
// reads back equal once written again; the data is taken up exactly when it
// is a plain file of its own at least as long as recorded, and then holds
// exactly the recorded bytes, whose digest it reports; a refusal at either
// step creates, truncates and changes nothing.
#include "patcher/contentfile.h"
#include "patcher/resumerecord.h"
#include "patcher/sha1.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;
using wlk::patcher::ResumeRecord;

namespace {

const std::string kMember = "a.bin";
const std::string kDataName = "wlk-aaaaaaaaaaaa";
constexpr std::size_t kRecordLimit = 64 * 1024;

enum class Data { Plain, HardLinkElsewhere, LinkElsewhere, Fifo, Folder, Missing, Kinds };

fs::path root;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
}

// Every entry below `dir`, by relative path: its type, links, size and content.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st { };
        check(::lstat(e.path().c_str(), &st) == 0);
        std::string what = std::to_string(st.st_mode) + "/" + std::to_string(st.st_nlink) + "/"
            + std::to_string(st.st_size) + "/" + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode))
            what += "/" + readAll(e.path());
        all[fs::relative(e.path(), dir).string()] = what;
    }
    return all;
}

bool plainDataName(const std::string& name)
{
    if (name.size() != 16 || name.compare(0, 4, "wlk-") != 0)
        return false;
    for (std::size_t i = 4; i < name.size(); ++i)
        if (!std::islower(static_cast<unsigned char>(name[i])) && !std::isdigit(static_cast<unsigned char>(name[i]))
            && name[i] != '_')
            return false;
    return true;
}

// The spare file's fields: none (an older writer's record), or all four,
// naming a file other than the data that holds the body from at most the
// boundary's byte on and not past its end.
bool acceptableSpare(const nlohmann::json& j, std::uint64_t bit, std::uint64_t length)
{
    const bool any
        = j.contains("spare") || j.contains("spareFrom") || j.contains("spareBytes") || j.contains("spareSha1");
    if (!any)
        return true;
    if (!j.contains("spare") || !j["spare"].is_string() || !j.contains("spareSha1") || !j["spareSha1"].is_string()
        || !j.contains("spareFrom") || !j["spareFrom"].is_number_unsigned() || !j.contains("spareBytes")
        || !j["spareBytes"].is_number_unsigned())
        return false;
    const std::string sha1 = j["spareSha1"];
    for (const char c : sha1)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
            return false;
    const auto from = j["spareFrom"].get<std::uint64_t>();
    const auto bytes = j["spareBytes"].get<std::uint64_t>();
    if (sha1.size() != 40 || !plainDataName(j["spare"]) || j["spare"] == j["data"] || bytes > UINT64_MAX - from)
        return false;
    return from <= bit / 8 && bit / 8 <= from + bytes && (length == 0 || from + bytes <= length);
}

// The rule for what a record may be, from the writer's side: the fields it
// writes with the types it gives them, each number whole and unsigned.
bool acceptable(const std::string& text)
{
    if (text.size() > kRecordLimit)
        return false;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    for (const auto& [key, value] : j.items())
        if (value.is_structured())
            return false;
    for (const char* key : {"name", "hash", "url", "etag", "lastModified", "level", "prefixSha1", "data"})
        if (!j.contains(key) || !j[key].is_string())
            return false;
    for (const char* key : {"length", "bit", "crc", "decoded"})
        if (!j.contains(key) || !j[key].is_number_unsigned())
            return false;
    const std::string level = j["level"];
    const auto length = j["length"].get<std::uint64_t>();
    const auto bit = j["bit"].get<std::uint64_t>();
    if (!acceptableSpare(j, bit, length))
        return false;
    return j["name"] == kMember && level.size() == 1 && level[0] >= '1' && level[0] <= '9'
        && j["crc"].get<std::uint64_t>() <= 0xffffffffu && bit >= 32 && (length == 0 || bit / 8 < length)
        && plainDataName(j["data"]);
}

void placeData(Data kind, const fs::path& temp, const fs::path& elsewhere, const std::string& data)
{
    const fs::path at = temp / kDataName;
    switch (kind) {
    case Data::Plain:
        writeAll(at, data);
        break;
    case Data::HardLinkElsewhere:
        writeAll(elsewhere / "someone.txt", data);
        fs::create_hard_link(elsewhere / "someone.txt", at);
        break;
    case Data::LinkElsewhere:
        writeAll(elsewhere / "someone.txt", data);
        fs::create_symlink(elsewhere / "someone.txt", at);
        break;
    case Data::Fifo:
        check(::mkfifo(at.c_str(), 0600) == 0);
        break;
    case Data::Folder:
        fs::create_directory(at);
        break;
    case Data::Missing:
    case Data::Kinds:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "wlk-fuzz-resume-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 3)
        return 0;
    const auto kind = Data(bytes[0] % unsigned(Data::Kinds));
    const bool recordIsLink = bytes[0] & 0x80;
    const bool recordIsFifo = bytes[0] & 0x40;
    const bool tempIsLink = bytes[0] & 0x20;
    const std::size_t dataLength = std::min<std::size_t>(bytes[1] | (bytes[2] << 8), size - 3);
    const std::string data(reinterpret_cast<const char*>(bytes) + 3, dataLength);
    const std::string text(reinterpret_cast<const char*>(bytes) + 3 + dataLength, size - 3 - dataLength);

    const fs::path temp = root / "temp";
    const fs::path elsewhere = root / "elsewhere";
    const fs::path folder = tempIsLink ? root / "folder" : temp; // where the files are made
    for (const auto& dir : {temp, elsewhere, root / "folder"})
        fs::remove_all(dir);
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    if (tempIsLink)
        fs::create_directory_symlink(folder, temp);
    const fs::path recordFile = folder / ResumeRecord::fileName(kMember);
    if (recordIsFifo) {
        check(::mkfifo(recordFile.c_str(), 0600) == 0);
    } else if (recordIsLink) {
        writeAll(elsewhere / "record.json", text);
        fs::create_symlink(elsewhere / "record.json", recordFile);
    } else {
        writeAll(recordFile, text);
    }
    placeData(kind, folder, elsewhere, data);
    const auto before = snapshot(root);

    const auto record = ResumeRecord::load(temp, kMember);
    check(bool(record) == (!recordIsLink && !recordIsFifo && !tempIsLink && acceptable(text)));
    check(snapshot(root) == before);
    if (!record)
        return 0;

    // What was accepted reads back the same once the writer has written it.
    record->save(temp);
    const auto again = ResumeRecord::load(temp, kMember);
    check(again && *again == *record);
    const auto saved = snapshot(root);

    const std::uint64_t length = record->boundary.decoded;
    const bool takesUp = kind == Data::Plain && record->dataFile == kDataName && data.size() >= length;
    try {
        wlk::patcher::ContentFile content(temp, 0, record->dataFile, length);
        check(takesUp);
        const std::string kept = data.substr(0, std::size_t(length));
        check(content.size() == length && content.digestSoFar() == wlk::patcher::Sha1::of(kept));
        check(readAll(temp / kDataName) == kept);
        // Going on from that boundary gives a record that reads back equal.
        ResumeRecord next = *record;
        next.prefixSha1 = content.digestSoFar();
        next.dataFile = content.name();
        next.save(temp);
        const auto reread = ResumeRecord::load(temp, kMember);
        check(reread && *reread == next);
        content.keep();
    } catch (const fs::filesystem_error&) {
        check(!takesUp);
        check(snapshot(root) == saved); // nothing cut, made or changed
    }
    return 0;
}
