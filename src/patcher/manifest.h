#pragma once

#include "platform/system.h"

#include <nlohmann/json.hpp>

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

} // namespace wlk::patcher
