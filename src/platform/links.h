#pragma once

#include <filesystem>
#include <optional>

namespace wlk::platform {

// The first link on the way from `base` to `file` (a path below `base`; the
// levels below `base` are looked at, `file` itself included) that may not be
// followed: one owned by neither the running user nor the administrator, the
// rule Linux applies to links in shared directories (on Windows: a reparse
// point owned by neither the user, the Administrators nor the system). Nothing when every link
// on the way may be followed or there is none. Levels that do not exist yet
// end the search: whatever is made there is made by the patcher.
std::optional<std::filesystem::path> untrustedLink(
    const std::filesystem::path& base, const std::filesystem::path& file);

} // namespace wlk::platform
