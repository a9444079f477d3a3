#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wlk::savedlogins {

// The remembered accounts: names in the order they were saved, each with a
// cookie (read from an old file, or held for this run while no credential
// store is in use) or none, and the position of the last chosen name.
struct SavedLogins {
    static constexpr int STRUCT_VERSION = 3;

    int version = STRUCT_VERSION;
    int selected = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;

    bool contains(const std::string& name) const;
    // Only for a name that is present.
    const std::optional<std::string>& value(const std::string& name) const;
    // A new name goes to the end; a present one keeps its place.
    void insert(const std::string& name, std::optional<std::string> value);
    void remove(const std::string& name);
    // Unchanged when the name is absent.
    void select(const std::string& name);
};

// The process-wide store, safe to call from any thread. The record and the
// file are changed under one lock; the credential store is called outside it,
// so a call that waits for the keyring holds up no other thread's reading.
// get_saved_logins probes the credential store (its answer may take as long
// as an unlock prompt) and loads the file; load_saved_logins only loads the
// file, and never waits for the credential store.
SavedLogins get_saved_logins();
SavedLogins load_saved_logins();
std::optional<std::string> get_cookie_for_login(const std::string& name);
bool save_login(const std::string& name, const std::string& cookie);
bool remove_login(const std::string& name);
void select_login(const std::string& name);

// The file is ".users" (settings().UsernameStore): an xz stream of the JSON
// text [3, selected, {"name": null, ...}]. Cookies live in the credential
// store, service "wendlewick", user the account name; without one they are
// kept in memory for the run.

} // namespace wlk::savedlogins
