#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace wlk::patcher {

// The patch manifest as parsed, members in document order. Members are read
// only when used, so a defect shows where it matters.
using Manifest = nlohmann::ordered_json;

// Whether a manifest member's name stays inside the installation directory:
// not empty, not absolute, no drive or share prefix, no ".." that climbs
// above the installation directory, and naming something below it.
bool staysInsideInstallation(std::string_view name);

// Whether the entry's "only" names `platform`. Throws when "only" is missing.
bool entryApplies(const Manifest& entry, const std::string& platform);

} // namespace wlk::patcher
