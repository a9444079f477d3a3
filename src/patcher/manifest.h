#pragma once

#include "platform/system.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wlk::patcher {

// The patch manifest as parsed, members in document order. Members are read
// only when used, so a defect shows where it matters.
using Manifest = nlohmann::ordered_json;

// The levels below the installation directory at which a manifest member's
// name puts its file, split at the separators the file system itself uses
// (`style`), with "." and ".." already resolved, so that the path opened is
// exactly the one checked. Nothing when the name is empty, holds a control
// character (a NUL would cut the path short), is absolute, has a drive or
// share prefix, climbs above the installation directory, or names the
// installation directory itself. Under Windows rules a ":" (drive or stream)
// and a level ending in "." or " " (which Windows drops) are refused as well.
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
// applies to `platform` to `take`, with its fields read; one whose path would
// leave the installation directory goes to `outside` instead. Throws when the
// manifest is not an object or a needed member is missing, once every member
// before it has been handed on.
void forEachApplyingEntry(const Manifest& manifest, const std::string& platform,
    const std::function<void(ManifestEntry)>& take, const std::function<void(const std::string& name)>& outside);

} // namespace wlk::patcher
