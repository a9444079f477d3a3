/*
 * Adds `folder` level by level: base `/a` with folder `/a/b/c` stores `/a`, `/a/b` and `/a/b/c`.
 */
#include "patcher/knownfolders.h"

namespace wlk::patcher {

void KnownFolders::add(const std::filesystem::path& base, const std::filesystem::path& folder)
{
    std::filesystem::path level = base;
    folders_.insert(level);
    for (const auto& part : folder.lexically_relative(base)) {
        level /= part;
        folders_.insert(level);
    }
}

} // namespace wlk::patcher
