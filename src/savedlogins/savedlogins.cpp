/*
 * Looks up, changes and selects remembered accounts by a linear search over a vector of pairs,
 * which keeps the order of saving. Insert overwrites a name it finds, so names added through it
 * stay unique.
 */
#include "savedlogins/savedlogins.h"

#include <algorithm>

namespace wlk::savedlogins {

bool SavedLogins::contains(const std::string& name) const
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

const std::optional<std::string>& SavedLogins::value(const std::string& name) const
{
    // The result of the search is dereferenced unchecked, so callers ask contains first.
    return std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; })->second;
}

void SavedLogins::insert(const std::string& name, std::optional<std::string> v)
{
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
    if (it == pairs.end())
        pairs.emplace_back(name, std::move(v));
    else
        it->second = std::move(v);
}

void SavedLogins::remove(const std::string& name)
{
    std::erase_if(pairs, [&](const auto& p) { return p.first == name; });
}

void SavedLogins::select(const std::string& name)
{
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
    // A position is stored, not the name: choosing "c" among a, b, c gives 2.
    if (it != pairs.end())
        selected = static_cast<int>(it - pairs.begin());
}

} // namespace wlk::savedlogins
