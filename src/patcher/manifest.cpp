#include "patcher/manifest.h"

#include "patcher/documentshape.h"
#include "patcher/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace wlk::patcher {
namespace {

bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::optional<std::string> optionalText(const Manifest& value)
{
    if (value.is_null())
        return std::nullopt;
    return value.get<std::string>();
}

constexpr const char* kLeavesInstallation = "its path leaves the installation directory";

struct FoldPair {
    char32_t from, to;
};
constexpr FoldPair kFolds[] = {
#include "patcher/casefold_table.inc"
};

char32_t foldChar(char32_t c)
{
    const auto it = std::lower_bound(
        std::begin(kFolds), std::end(kFolds), c, [](const FoldPair& p, char32_t value) { return p.from < value; });
    return it != std::end(kFolds) && it->from == c ? it->to : c;
}

// The length of the UTF-8 sequence at the start of `s` and its code point,
// or 0 when it is not a well-formed one.
std::size_t decodeUtf8(std::string_view s, char32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t n = lead < 0x80       ? 1
        : lead >= 0xc2 && lead < 0xe0 ? 2
        : lead >= 0xe0 && lead < 0xf0 ? 3
        : lead >= 0xf0 && lead < 0xf5 ? 4
                                      : 0;
    if (n == 0 || n > s.size())
        return 0;
    c = n == 1 ? lead : lead & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3f);
    }
    const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
    if (overlong || c > 0x10ffff || (c >= 0xd800 && c < 0xe000))
        return 0;
    return n;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

} // namespace

std::string foldCase(std::string_view name)
{
    std::string out;
    while (!name.empty()) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(name, c);
        if (n == 0) { // not UTF-8: the byte stays as it is
            out += name.front();
            name.remove_prefix(1);
            continue;
        }
        appendUtf8(out, foldChar(c));
        name.remove_prefix(n);
    }
    return out;
}

namespace {

// The launcher's own state beside the game files: saved logins, the
// patcher's temporary folder, the logs and the lock of a running update.
bool isLauncherState(std::string_view level)
{
    const std::string folded = foldCase(level);
    return folded == ".USERS" || folded == ".TEMP" || folded == "LOGS_LAUNCHER" || folded == ".WLK.LOCK"
        || folded == ".WLK.DIGESTS" || folded.rfind(".WLK.DIGESTS.NEW-", 0) == 0;
}

// Windows opens a device, not a file, for these names in any folder, with
// any extension and with spaces before it ("nul .txt").
bool isWindowsDevice(std::string_view level)
{
    std::string stem = foldCase(level.substr(0, level.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view number = std::string_view(stem).substr(3);
    // A digit, or a superscript one, two or three (Latin-1 in UTF-8).
    return (number.size() == 1 && std::isdigit(static_cast<unsigned char>(number[0]))) || number == "\xc2\xb9"
        || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// "LOGS_L~1" may be the short name Windows gave "logs_launcher".
bool mayBeShortAlias(std::string_view level)
{
    for (std::size_t at = level.find('~'); at != std::string_view::npos; at = level.find('~', at + 1))
        if (at + 1 < level.size() && std::isdigit(static_cast<unsigned char>(level[at + 1])))
            return true;
    return false;
}

PlacedName refusedFor(std::string reason)
{
    return {{}, std::move(reason)};
}

} // namespace

PlacedName placeName(std::string_view name, platform::PathStyle style)
{
    const bool windows = style == platform::PathStyle::Windows;
    const std::string_view separators = windows ? "/\\" : "/";
    if (name.empty() || separators.find(name.front()) != std::string_view::npos)
        return refusedFor(kLeavesInstallation); // absolute, root-relative or a share
    if (std::any_of(name.begin(), name.end(), isControl))
        return refusedFor("its path holds a control character");
    if (windows && name.find(':') != std::string_view::npos)
        return refusedFor("its path holds a \":\", which names a drive or a stream on Windows"); // "C:x", "x:s"

    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (levels.empty())
                return refusedFor(kLeavesInstallation);
            levels.pop_back();
            continue;
        }
        // Windows strips trailing dots and spaces, so "..." or ".. " would not
        // name what they seem to.
        if (windows && (part.back() == '.' || part.back() == ' '))
            return refusedFor("its level \"" + std::string(part) + "\" ends in a dot or a space, which Windows drops");
        levels.emplace_back(part);
    }
    if (levels.empty())
        return refusedFor(kLeavesInstallation);

    // A mirror must never overwrite the launcher's own state.
    if (isLauncherState(levels.front()))
        return refusedFor("its path names the launcher's own " + levels.front());
    if (windows) {
        for (const auto& level : levels)
            if (isWindowsDevice(level))
                return refusedFor("its path names the Windows device " + level);
        if (mayBeShortAlias(levels.front()))
            return refusedFor("its first level may be the short name of another folder");
    }
    return {std::move(levels), {}};
}

std::optional<std::vector<std::string>> installationLevels(std::string_view name, platform::PathStyle style)
{
    PlacedName placed = placeName(name, style);
    if (!placed.refusal.empty())
        return std::nullopt;
    return std::move(placed.levels);
}

std::string printableName(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if (isControl(c))
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// An ordered object looks up every key it takes among all those before it,
// which for thousands of members costs more than the rest of the parse. So
// the document is read into a sorted object, the order of its members taken
// from its shape, and the members then placed in that order. A member named
// twice keeps its first place and its last value, as in an ordered object.
Manifest parseManifest(const std::string& body, int maxDepth)
{
    const DocumentShape shape = readShape(body, maxDepth);
    if (shape.tooDeep)
        throw PatcherError(fmt::format("The patch manifest nests deeper than {} levels", maxDepth));
    auto read = nlohmann::json::parse(body);
    if (!read.is_object())
        return Manifest(read);
    std::vector<std::pair<const std::string, Manifest>> members;
    members.reserve(read.size());
    std::set<std::string_view> placed;
    for (const auto& name : shape.members)
        if (placed.insert(name).second)
            members.emplace_back(name, Manifest(read[name]));
    return Manifest(
        Manifest::object_t(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
}

bool entryApplies(const Manifest& entry, const std::string& platform)
{
    for (const auto& tag : entry.at("only"))
        if (tag.is_string() && tag.get_ref<const std::string&>() == platform)
            return true;
    return false;
}

std::optional<std::string> NameChain::add(const std::string& name, const std::vector<std::string>& levels)
{
    // Under Windows rules "Data/a" and "data\\A" are one file: paths are compared folded.
    std::string path;
    std::vector<std::size_t> folderEnds; // where each folder on the way ends in `path`
    for (const auto& level : levels) {
        if (!path.empty()) {
            folderEnds.push_back(path.size());
            path += '/';
        }
        path += style_ == platform::PathStyle::Windows ? foldCase(level) : level;
    }
    if (const auto it = files_.find(path); it != files_.end())
        return "it names the same file as the entry " + printableName(it->second);
    if (const auto it = folders_.find(path); it != folders_.end())
        return "it names a folder of the entry " + printableName(it->second);
    for (std::size_t i = 0; i < folderEnds.size(); ++i)
        if (const auto it = files_.find(std::string_view(path).substr(0, folderEnds[i])); it != files_.end()) {
            std::string shown = levels[0]; // the folder as the name writes it
            for (std::size_t level = 1; level <= i; ++level)
                shown += '/' + levels[level];
            return "its folder " + printableName(shown) + " is the file of the entry " + printableName(it->second);
        }
    for (const std::size_t end : folderEnds)
        if (const std::string_view folder = std::string_view(path).substr(0, end); !folders_.count(folder))
            folders_.emplace(folder, name);
    files_.emplace(std::move(path), name);
    return std::nullopt;
}

void forEachApplyingEntry(const Manifest& manifest, const std::string& platform,
    const std::function<void(ManifestEntry)>& take,
    const std::function<void(const std::string& name, const std::string& reason)>& refused, platform::PathStyle style)
{
    if (!manifest.is_object())
        throw PatcherError("The patch manifest is not a JSON object");
    NameChain chain(style);
    for (const auto& [name, entry] : manifest.items()) {
        if (!entryApplies(entry, platform))
            continue;
        // A manifest must never make us write outside the installation, nor
        // over the launcher's own files.
        const PlacedName placed = placeName(name, style);
        if (!placed.refusal.empty()) {
            refused(name, placed.refusal);
            continue;
        }
        if (const auto clash = chain.add(name, placed.levels)) {
            refused(name, *clash);
            continue;
        }
        take({name, optionalText(entry.at("hash")), optionalText(entry.at("dl")), entry.at("compHash"),
            entry.at("patches")});
    }
}

} // namespace wlk::patcher
