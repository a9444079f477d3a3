/*
 * Brings up a private session bus and a gnome-keyring-daemon on it, and tears both down again. The
 * order is fixed: the bus prints its address, the keyring is started with that address and given
 * its password, and the bus is then polled until the Secret Service name appears. Only after that
 * is address_ filled in; an earlier return leaves it empty and puts the reason in failure_, which
 * is how the tests tell. The destructor goes the opposite way, keyring before bus.
 */
#include "secretservicesession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <csignal>

namespace fs = std::filesystem;

namespace wlk::test {
namespace {

// Uses a named connection of its own, so the process's session bus stays untouched. The inner
// block destroys the connection object before disconnectFromBus, because Qt keeps the link open
// while an object still refers to it.
bool secretServiceRegistered(const QString& address)
{
    const QString name = QStringLiteral("wlk-test-probe");
    bool registered = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        // interface() is null on a connection that failed, so isConnected() has to be asked first.
        registered
            = bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }
    QDBusConnection::disconnectFromBus(name);
    return registered;
}

} // namespace

SecretServiceSession::SecretServiceSession()
{
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    // A runtime directory has to be accessible to its owner alone.
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    start();
}

void SecretServiceSession::start()
{
    // --nofork keeps the daemon as the direct child that stop() can end, and the address arrives
    // as the first line of its output.
    bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!bus_.waitForStarted(10000) || !bus_.waitForReadyRead(10000)) {
        failure_ = "dbus-daemon did not start: " + bus_.errorString().toStdString();
        return;
    }
    const QString address = QString::fromUtf8(bus_.readLine()).trimmed();

    // These changes reach the keyring daemon only; the test's own environment stays as it is.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString((dir_ / "home").string());
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir_ / "run").string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.remove("DISPLAY");
    keyring_.setProcessEnvironment(env);
    keyring_.start(QStringLiteral("gnome-keyring-daemon"), {"--unlock", "--foreground", "--components=secrets"});
    if (!keyring_.waitForStarted(10000)) {
        failure_ = "gnome-keyring-daemon did not start: " + keyring_.errorString().toStdString();
        return;
    }
    // No event loop runs here: push the password out before closing its input.
    keyring_.write("wlk-test-password");
    keyring_.waitForBytesWritten(5000);
    // End of input tells --unlock that the password is complete.
    keyring_.closeWriteChannel();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!secretServiceRegistered(address)) {
        // Gives up early if the daemon has exited, instead of polling for the full 15 seconds.
        if (std::chrono::steady_clock::now() > deadline || keyring_.state() == QProcess::NotRunning) {
            failure_ = "gnome-keyring-daemon did not offer the Secret Service: "
                + keyring_.readAllStandardError().toStdString();
            return;
        }
        QThread::msleep(50);
    }
    address_ = address.toStdString();
}

// Asks politely, then kills after five seconds. A process that was never started returns at once,
// so this also works after a failed start().
void SecretServiceSession::stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

SecretServiceSession::~SecretServiceSession()
{
    // GLib's D-Bus client (inside libsecret) raises SIGTERM in this process
    // when its session bus goes away. The session ends with the test program,
    // so that signal is ignored from here on.
    std::signal(SIGTERM, SIG_IGN);
    stop(keyring_);
    stop(bus_);
}

} // namespace wlk::test
