#include "savedlogins/savedlogins.h"

#include <algorithm>
#include <mutex>

// Placeholder store: remembers accounts for this run only. The file and the
// credential store replace it.
namespace wlk::savedlogins {
namespace {
std::mutex lock;
SavedLogins logins;
} // namespace

bool SavedLogins::contains(const std::string& name) const
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

const std::optional<std::string>& SavedLogins::value(const std::string& name) const
{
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
    if (it != pairs.end())
        selected = static_cast<int>(it - pairs.begin());
}

SavedLogins get_saved_logins()
{
    std::scoped_lock guard(lock);
    return logins;
}

std::optional<std::string> get_cookie_for_login(const std::string& name)
{
    std::scoped_lock guard(lock);
    return logins.contains(name) ? logins.value(name) : std::nullopt;
}

bool save_login(const std::string& name, const std::string& cookie)
{
    std::scoped_lock guard(lock);
    logins.insert(name, cookie);
    return true;
}

bool remove_login(const std::string& name)
{
    std::scoped_lock guard(lock);
    logins.remove(name);
    return true;
}

void select_login(const std::string& name)
{
    std::scoped_lock guard(lock);
    logins.select(name);
}

} // namespace wlk::savedlogins
