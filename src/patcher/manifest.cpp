#include "patcher/manifest.h"

#include "patcher/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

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

// A name as a file system that ignores case sees it: ASCII letters in lower
// case, and the three other letters whose case partner is an ASCII letter
// (dotless i, long s, Kelvin sign) folded to it, so that none of them can
// spell a reserved name past the comparison.
std::string foldCase(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::string_view rest = name.substr(i);
        if (rest.substr(0, 2) == "\xc4\xb1") {
            out += 'i';
            i += 1;
        } else if (rest.substr(0, 2) == "\xc5\xbf") {
            out += 's';
            i += 1;
        } else if (rest.substr(0, 3) == "\xe2\x84\xaa") {
            out += 'k';
            i += 2;
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        }
    }
    return out;
}

// The launcher's own state beside the game files: saved logins, the
// patcher's temporary folder, the logs and the lock of a running update.
bool isLauncherState(std::string_view level)
{
    const std::string folded = foldCase(level);
    return folded == ".users" || folded == ".temp" || folded == "logs_launcher" || folded == ".wlk.lock"
        || folded == ".wlk.digests" || folded.rfind(".wlk.digests.new-", 0) == 0;
}

// Windows opens a device, not a file, for these names in any folder, with
// any extension and with spaces before it ("nul .txt").
bool isWindowsDevice(std::string_view level)
{
    std::string stem = foldCase(level.substr(0, level.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
        return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0))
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
        return refusedFor(kLeavesInstallation);
    if (windows && name.find(':') != std::string_view::npos)
        return refusedFor(kLeavesInstallation); // "C:x", "C:/x", or a stream of another file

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
            return refusedFor(kLeavesInstallation);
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

bool entryApplies(const Manifest& entry, const std::string& platform)
{
    for (const auto& tag : entry.at("only"))
        if (tag.is_string() && tag.get_ref<const std::string&>() == platform)
            return true;
    return false;
}

void forEachApplyingEntry(const Manifest& manifest, const std::string& platform,
    const std::function<void(ManifestEntry)>& take,
    const std::function<void(const std::string& name, const std::string& reason)>& refused, platform::PathStyle style)
{
    if (!manifest.is_object())
        throw PatcherError("The patch manifest is not a JSON object");
    // Under Windows rules "Data/a" and "data\\A" are one file: the folded path of each member taken.
    std::map<std::string, std::string> taken;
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
        if (style == platform::PathStyle::Windows) {
            std::string path;
            for (const auto& level : placed.levels)
                path += foldCase(level) + '/';
            const auto [earlier, isNew] = taken.emplace(path, name);
            if (!isNew) {
                refused(name, "it names the same file as the entry " + printableName(earlier->second));
                continue;
            }
        }
        take({name, optionalText(entry.at("hash")), optionalText(entry.at("dl")), entry.at("compHash"),
            entry.at("patches")});
    }
}

} // namespace wlk::patcher
