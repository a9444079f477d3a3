#pragma once

#include "platform/credentialstore.h"

#include <chrono>

namespace wlk::platform {

// The credential store through QtKeychain. Its jobs run on one thread of
// their own with a Qt event loop, whichever thread calls: the login worker has
// no event loop, and QtKeychain queues every job of the process through one
// object bound to the thread that used it first. A call waits at most
// `timeout` (an unlock prompt of the keyring counts against it) and then
// reports an error.
class QtKeychainStore : public CredentialStore {
public:
    explicit QtKeychainStore(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string describe() const override;
    Result read(const std::string& service, const std::string& user) override;
    Result write(const std::string& service, const std::string& user, const std::string& secret) override;
    Result remove(const std::string& service, const std::string& user) override;

private:
    std::chrono::milliseconds timeout_;
};

} // namespace wlk::platform
