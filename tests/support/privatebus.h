#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace wlk::test {

class Silence;

// A D-Bus session bus of the test's own (dbus-daemon, stopped by its process
// id) that starts no service on demand, on which the test can own service names with a stand-in that takes
// every call and never answers: what a keyring that waits for a prompt
// nobody sees looks like from outside.
//
//   PrivateBus bus;
//   ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
//   bus.ownSilently("org.kde.kwalletd5");
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus could not be started; `failure` says why.
    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

    // Owns `service` until release, answering no call made to it.
    bool ownSilently(const QString& service);
    void release(const QString& service);

    // Calls the stand-in has taken so far.
    int callsTaken() const;
    // Handles events until more than `calls` calls have been taken; false
    // when `limit` passes first.
    bool waitForCallsBeyond(int calls, std::chrono::milliseconds limit) const;

private:
    std::string configFile_;
    QProcess daemon_;
    std::string address_;
    std::string failure_;
    QString connectionName_;
    std::unique_ptr<Silence> silence_;
};

} // namespace wlk::test
