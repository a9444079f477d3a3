#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wlk::patcher {

// The mirror list as a source gave it: the mirrors' URLs in order of
// preference, or, for JSON that is not an array of strings, why it cannot
// serve. Such a list is accepted when fetched and fails on its first use.
struct MirrorList {
    std::vector<std::string> mirrors;
    std::optional<std::string> defect;
};

MirrorList mirrorListOf(const nlohmann::json& list);

} // namespace wlk::patcher
