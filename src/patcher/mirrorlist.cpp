/*
 * Sorts parsed JSON into usable mirrors or a stored defect, so bad content is reported as data
 * instead of thrown.
 */
#include "patcher/mirrorlist.h"

#include <algorithm>

namespace wlk::patcher {

MirrorList mirrorListOf(const nlohmann::json& list)
{
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const auto& m) { return m.is_string(); }))
        return {list.get<std::vector<std::string>>(), std::nullopt};
    return {{}, "The mirror list is not a JSON array of strings: " + list.dump()};
}

} // namespace wlk::patcher
