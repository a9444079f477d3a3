/*
 * Edits a list of "NAME=VALUE" strings meant for a child process and holds small start-up helpers
 * that need no system-specific code. Lookup, removal and replacement all compare names through
 * sameName(), so the platform's own rule decides what counts as the same variable.
 */
#include "platform/process.h"

#include <algorithm>

namespace wlk::platform {

namespace fs = std::filesystem;

namespace {

// The name of a "NAME=VALUE" entry. Windows keeps entries such as
// "=C:=C:\\games" whose name starts with the sign itself.
std::string_view nameOf(const std::string& entry)
{
    // Searching from index 1 gives "=C:=C:\games" the name "=C:"; an entry with no such sign is
    // all name.
    const std::size_t sign = entry.find('=', 1);
    return std::string_view(entry).substr(0, sign == std::string::npos ? entry.size() : sign);
}

} // namespace

std::vector<std::string>::const_iterator Environment::find(const std::string& name) const
{
    return std::find_if(
        entries_.begin(), entries_.end(), [&](const std::string& entry) { return sameName(nameOf(entry), name); });
}

void Environment::set(const std::string& name, const std::string& value)
{
    // Removing first drops inherited duplicates too, so one entry of that name remains.
    remove(name);
    entries_.push_back(name + "=" + value);
}

void Environment::remove(const std::string& name)
{
    std::erase_if(entries_, [&](const std::string& entry) { return sameName(nameOf(entry), name); });
}

std::optional<std::string> Environment::get(const std::string& name) const
{
    const auto it = find(name);
    if (it == entries_.end())
        return std::nullopt;
    return it->substr(nameOf(*it).size() + 1);
}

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
