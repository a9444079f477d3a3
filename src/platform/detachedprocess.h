#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Programs started to outlive the launcher, such as an installer that
// replaces the launcher's own files.
namespace wlk::platform {

// Starts `program` with `arguments` and lets it go: nothing waits for it, it
// inherits no handle or descriptor but its standard streams (standard input
// is the null device), and it keeps running when this process ends. On
// Windows it gets no console window, and the command line is the program's
// path in quotes followed by the arguments exactly as given, joined by
// spaces and not quoted (an installer that wants its last argument bare,
// spaces and all, gets it so). Elsewhere each argument is one argv entry, the
// program runs in a session of its own and gets its owner-execute bit when it
// lacks it. Throws std::system_error when it cannot be started.
void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The command line startDetached gives `program` on Windows, in UTF-8.
std::string detachedCommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace wlk::platform
