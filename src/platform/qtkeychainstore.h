#pragma once

#include "platform/credentialstore.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace wlk::platform {

// The credential store through QtKeychain. Its jobs run on one thread of
// their own with a Qt event loop, whichever thread calls: the login worker has
// no event loop, and QtKeychain queues every job of the process through one
// object bound to the thread that used it first. A call waits at most
// `timeout` (an unlock prompt of the keyring counts against it) and then
// reports an error; a write given up like that which succeeds later is taken
// back, so that the store holds what the caller was told.
class QtKeychainStore : public CredentialStore {
public:
    explicit QtKeychainStore(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string describe() const override;
    Result read(const std::string& service, const std::string& user) override;
    Result write(const std::string& service, const std::string& user, const std::string& secret) override;
    Result remove(const std::string& service, const std::string& user) override;

private:
    // Counts the changes asked for per entry, so that a late answer can tell
    // whether a newer change has been asked for since.
    struct Changes {
        std::uint64_t begin(const std::string& service, const std::string& user);
        bool isLatest(const std::string& service, const std::string& user, std::uint64_t change);

        std::mutex mutex;
        std::map<std::pair<std::string, std::string>, std::uint64_t> latest;
    };

    std::chrono::milliseconds timeout_;
    std::shared_ptr<Changes> changes_; // shared with late answers, which may outlive the store
};

} // namespace wlk::platform
