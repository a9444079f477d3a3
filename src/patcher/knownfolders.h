#pragma once

#include <filesystem>
#include <set>

namespace wlk::patcher {

// The folders of the installation that building this run's files has
// already made, or found in place with no link on the way that may not be
// followed: the files built after them in the same folder skip that work.
// What the updates do is not affected: each opens its folder anew, checking
// every level as it goes.
class KnownFolders {
public:
    bool contains(const std::filesystem::path& folder) const { return folders_.count(folder) > 0; }
    // `folder` and every level above it, up to `base`.
    void add(const std::filesystem::path& base, const std::filesystem::path& folder);

private:
    std::set<std::filesystem::path> folders_;
};

} // namespace wlk::patcher
