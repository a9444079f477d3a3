#include "platform/process.h"

namespace wlk::platform {

namespace fs = std::filesystem;

std::string gameProgramName(const std::string& platformTag)
{
    return platformTag == "win64" ? "./WLKEngine64" : "./WLKEngine";
}

void ensureOwnerExecutable(const fs::path& file)
{
    const fs::perms mode = fs::status(file).permissions();
    if ((mode & fs::perms::owner_exec) == fs::perms::none)
        fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

} // namespace wlk::platform
