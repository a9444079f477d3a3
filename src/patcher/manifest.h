#pragma once

#include "platform/system.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wlk::patcher {

// The patch manifest as parsed, members in document order (the keys within a
// member in sorted order). Members are read only when used, so a defect shows
// where it matters.
using Manifest = nlohmann::ordered_json;

// The manifest in `body`. Throws PatcherError when it nests deeper than
// `maxDepth` levels, and nlohmann::json's parse error when it is no JSON.
Manifest parseManifest(const std::string& body, int maxDepth);

// Where a manifest member's name puts its file: the levels below the
// installation directory, split at the separators the file system itself
// uses (`style`), with "." and ".." already resolved, so that the path opened
// is exactly the one checked; or, when the name may not be acted upon, why
// not (for the log).
//
// Refused: a name that is empty, holds a control character (a NUL would cut
// the path short), is absolute, has a drive or share prefix, climbs above
// the installation directory, or names the installation directory itself; a
// first level that is one of the launcher's own files and folders (`.users`,
// `.temp`, `logs_launcher`, `.wlk.lock`, `.wlk.digests` and the temporary
// files it is written under), in any case, as a file system that
// ignores case would take it. Under Windows rules also a ":" (drive or
// stream), a level ending in "." or " " (which Windows drops), a level that
// is a device name (CON, NUL, COM1, LPT1.txt, ...), and a first level that
// may be the short 8.3 alias of another name ("LOGS_L~1").
struct PlacedName {
    std::vector<std::string> levels; // empty when refused
    std::string refusal; // empty when placed
};
PlacedName placeName(std::string_view name, platform::PathStyle style = platform::nativePathStyle());

// `name` as a file system that ignores case sees it: each character (UTF-8)
// replaced by the upper case of its case folding, so that "\u00e4" and "\u00c4",
// or the Kelvin sign and "k", come out alike; bytes that are not UTF-8 stay.
std::string foldCase(std::string_view name);

// The files of the members taken so far, to find a member that the file
// system cannot hold beside them: one that names the same file (under
// Windows rules, also one that differs only in case), a file where another
// member needs a folder, or a folder where another member has its file.
class NameChain {
public:
    explicit NameChain(platform::PathStyle style)
        : style_(style)
    {
    }
    // Takes the member `name` placed at `levels`, or gives why it cannot be held.
    std::optional<std::string> add(const std::string& name, const std::vector<std::string>& levels);

private:
    platform::PathStyle style_;
    std::map<std::string, std::string, std::less<>> files_; // path as compared -> member
    std::map<std::string, std::string, std::less<>> folders_; // path as compared -> the first member below it
};

// The levels of placeName, or nothing when the name is refused.
std::optional<std::vector<std::string>> installationLevels(
    std::string_view name, platform::PathStyle style = platform::nativePathStyle());

inline bool staysInsideInstallation(std::string_view name, platform::PathStyle style = platform::nativePathStyle())
{
    return installationLevels(name, style).has_value();
}

// `name` fit for one log line: control characters written as \xNN.
std::string printableName(std::string_view name);

// Whether the entry's "only" names `platform`. Throws when "only" is missing.
bool entryApplies(const Manifest& entry, const std::string& platform);

// An applying member of the manifest with what its managed file is built from.
struct ManifestEntry {
    std::string name;
    std::optional<std::string> hash;
    std::optional<std::string> dl;
    Manifest compHash;
    Manifest patches;
};

// Walks the manifest's members in document order and hands each member that
// applies to `platform` to `take`, with its fields read. One that placeName
// refuses goes to `refused` instead, with the reason; so does one that the
// file system cannot hold beside the members taken before it (NameChain).
// Throws when the
// manifest is not an object or a needed member is missing, once every member
// before it has been handed on.
void forEachApplyingEntry(const Manifest& manifest, const std::string& platform,
    const std::function<void(ManifestEntry)>& take,
    const std::function<void(const std::string& name, const std::string& reason)>& refused,
    platform::PathStyle style = platform::nativePathStyle());

} // namespace wlk::patcher
