// The process-wide saved-login store: the record, the credential-store flag
// and the file behind one lock. The credential store's own calls run outside
// it: one that waits for an unlock prompt must not hold up the window's
// reading of the names.
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"

#include "core/logging.h"
#include "core/settings.h"
#include "platform/credentialstore.h"
#include "savedlogins/usersfile.h"

#include <iostream>
#include <mutex>

namespace wlk::savedlogins {
namespace {

constexpr const char* SERVICE = "wendlewick";
// Read at start to learn whether the credential store works; never written.
constexpr const char* PROBE_USER = "wendlewick";

struct State {
    std::mutex lock;
    bool started = false;
    std::shared_ptr<platform::CredentialStore> credentials;
    bool credentialStoreInUse = false;
    std::optional<SavedLogins> logins;
};

State& state()
{
    static State s;
    return s;
}

void announce(const State& s)
{
    if (s.credentials)
        std::cout << "Credential store available: " << s.credentials->describe() << std::endl;
    else
        std::cout << "No credential store available: login cookies are kept in memory for this run" << std::endl;
}

// Sets up the credential store on first use.
void start(State& s)
{
    if (s.started)
        return;
    s.credentials = platform::makeSystemCredentialStore();
    s.credentialStoreInUse = s.credentials != nullptr;
    s.started = true;
    announce(s);
}

// The credential store while it is in use, else nothing; the caller uses it
// after letting go of the lock.
std::shared_ptr<platform::CredentialStore> storeInUse(State& s)
{
    start(s);
    return s.credentialStoreInUse ? s.credentials : nullptr;
}

// The file's names in file order, then the names only memory holds; memory's
// values and selection win.
SavedLogins merged(const SavedLogins& memory, const SavedLogins& file)
{
    SavedLogins result;
    result.selected = memory.selected;
    for (const auto& [name, value] : file.pairs)
        result.insert(name, memory.contains(name) ? memory.value(name) : value);
    for (const auto& [name, value] : memory.pairs)
        if (!result.contains(name))
            result.insert(name, value);
    return result;
}

// Reads the file and merges it into memory. A file that cannot be read
// throws UsersFileError when `forSave`, else contributes nothing.
void load(State& s, bool forSave)
{
    std::optional<SavedLogins> file;
    try {
        file = readUsersFile(settings().UsernameStore);
    } catch (const UsersFileError& e) {
        if (forSave)
            throw;
        logging::get("root")->warn("Saved logins not read: {}", e.what());
    }
    if (!s.logins)
        s.logins = file ? std::move(*file) : SavedLogins{};
    else if (file)
        s.logins = merged(*s.logins, *file);
}

void ensureLoaded(State& s)
{
    if (!s.logins)
        load(s, false);
}

// Reloads (taking in names another writer added), drops `removed`, writes.
bool save(State& s, const std::optional<std::string>& removed = std::nullopt)
{
    try {
        load(s, true);
        if (removed)
            s.logins->remove(*removed);
        writeUsersFile(settings().UsernameStore, *s.logins);
        return true;
    } catch (const std::exception& e) {
        logging::get("root")->error("Saved logins not written: {}", e.what());
        return false;
    }
}

} // namespace

SavedLogins get_saved_logins()
{
    State& s = state();
    std::shared_ptr<platform::CredentialStore> store;
    {
        std::scoped_lock guard(s.lock);
        store = storeInUse(s);
    }
    if (store) {
        const platform::CredentialStore::Result r = store->read(SERVICE, PROBE_USER);
        if (r.status == platform::CredentialStore::Status::NoBackend) {
            std::scoped_lock guard(s.lock);
            if (s.credentials == store && s.credentialStoreInUse) {
                s.credentialStoreInUse = false;
                std::cout << "Credential store has no backend (" << r.error
                          << "): login cookies are kept in memory for this run" << std::endl;
            }
        }
    }
    return load_saved_logins();
}

SavedLogins load_saved_logins()
{
    State& s = state();
    std::scoped_lock guard(s.lock);
    load(s, false);
    return *s.logins;
}

std::optional<std::string> get_cookie_for_login(const std::string& name)
{
    State& s = state();
    std::shared_ptr<platform::CredentialStore> store;
    {
        std::scoped_lock guard(s.lock);
        store = storeInUse(s);
    }
    if (!store) {
        const SavedLogins logins = get_saved_logins();
        return logins.contains(name) ? logins.value(name) : std::nullopt;
    }
    const platform::CredentialStore::Result r = store->read(SERVICE, name);
    using Status = platform::CredentialStore::Status;
    if (r.status == Status::Ok)
        return r.secret;
    if (r.status != Status::NotFound)
        std::cout << "Failed to lookup cookie for " << name << ": " << r.error << std::endl;
    return std::nullopt;
}

bool save_login(const std::string& name, const std::string& cookie)
{
    State& s = state();
    std::shared_ptr<platform::CredentialStore> store;
    {
        std::scoped_lock guard(s.lock);
        store = storeInUse(s);
    }
    if (store) {
        const platform::CredentialStore::Result r = store->write(SERVICE, name, cookie);
        if (!r.ok()) {
            logging::get("root")->error("Login cookie for {} not saved in the credential store: {}", name, r.error);
            return false;
        }
    }
    std::scoped_lock guard(s.lock);
    ensureLoaded(s);
    // Without a credential store the cookie serves this run from memory.
    s.logins->insert(name, store ? std::nullopt : std::optional<std::string>(cookie));
    return save(s);
}

bool remove_login(const std::string& name)
{
    State& s = state();
    std::shared_ptr<platform::CredentialStore> store;
    {
        std::scoped_lock guard(s.lock);
        store = storeInUse(s);
        ensureLoaded(s);
        if (s.logins->contains(name)) {
            s.logins->remove(name);
            save(s, name);
        }
    }
    if (store) {
        const platform::CredentialStore::Result r = store->remove(SERVICE, name);
        if (!r.ok()) {
            logging::get("root")->error("Login cookie for {} not removed from the credential store: {}", name, r.error);
            return false;
        }
    }
    return true;
}

void select_login(const std::string& name)
{
    State& s = state();
    std::scoped_lock guard(s.lock);
    ensureLoaded(s);
    s.logins->select(name);
    save(s);
}

void setCredentialStore(std::unique_ptr<platform::CredentialStore> store)
{
    State& s = state();
    std::scoped_lock guard(s.lock);
    s.credentials = std::move(store);
    s.credentialStoreInUse = s.credentials != nullptr;
    s.started = true;
    announce(s);
}

void resetForTests()
{
    State& s = state();
    std::scoped_lock guard(s.lock);
    s.credentials.reset();
    s.credentialStoreInUse = false;
    s.started = false;
    s.logins.reset();
}

} // namespace wlk::savedlogins
