#pragma once

#include "support/scratchdir.h"

#include <QProcess>

#include <filesystem>
#include <string>

namespace wlk::test {

// A private D-Bus session with gnome-keyring-daemon serving the Secret
// Service, its login keyring unlocked with a password given on its standard
// input. Both daemons keep their files in a temporary directory and are
// stopped by their process ids. Made once per test program: the process keeps
// its first session bus, and loses it only at the end.
class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Empty when the session could not be set up; `failure` says why.
    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

private:
    void start();
    static void stop(QProcess& process);

    ScratchDir dir_{"keyring"};
    QProcess bus_;
    QProcess keyring_;
    std::string address_;
    std::string failure_;
};

} // namespace wlk::test
