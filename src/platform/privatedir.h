#pragma once

#include <filesystem>
#include <string>

namespace wlk::platform {

// A new directory `prefix` followed by random characters in the user's own
// temporary folder (TMP/TEMP on Windows, TMPDIR or /tmp elsewhere), made
// fresh, never one that existed, and readable only by the user (mode 0700;
// on Windows the per-user folder's permissions). Throws
// std::filesystem::filesystem_error when none can be made.
std::filesystem::path createPrivateTempDir(const std::string& prefix);

} // namespace wlk::platform
