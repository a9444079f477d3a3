#pragma once

#include <memory>
#include <string>

// The operating system's store of secrets (Secret Service, Windows Credential
// Manager, macOS Keychain), reduced to the three operations the launcher needs.
namespace wlk::platform {

class CredentialStore {
public:
    enum class Status {
        Ok,
        NotFound, // read only: the store answered, and holds no such entry
        NoBackend, // no store is running or reachable on this machine
        Error, // anything else; `error` says what
    };

    struct Result {
        Status status = Status::Ok;
        std::string secret; // read only, when Ok
        std::string error; // when NoBackend or Error

        bool ok() const { return status == Status::Ok; }
    };

    virtual ~CredentialStore() = default;

    // Names the store for the start-up line, e.g. "Secret Service
    // (org.freedesktop.secrets)"; on Linux the backend found on the session bus.
    virtual std::string describe() const = 0;

    virtual Result read(const std::string& service, const std::string& user) = 0;
    virtual Result write(const std::string& service, const std::string& user, const std::string& secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Result remove(const std::string& service, const std::string& user) = 0;
};

// The system's credential store, or nothing when the program was built
// without a client for one. Safe to call from any thread once a
// QCoreApplication exists; the store's calls may come from any thread.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

} // namespace wlk::platform
