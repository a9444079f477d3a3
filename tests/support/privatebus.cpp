#include "privatebus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDir>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace wlk::test {

// Takes every call to any path and never replies.
class Silence : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;
    }
    std::atomic<int> calls{0};
};

namespace {

// A session bus that starts no service on demand: only what the test owns runs.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateBus::PrivateBus()
    : connectionName_(QStringLiteral("wlk-standin-%1").arg(std::random_device{}()))
{
    configFile_ = QDir::temp().filePath(connectionName_ + QStringLiteral(".conf")).toStdString();
    std::ofstream(configFile_) << kConfig;
    daemon_.start(QStringLiteral("dbus-daemon"),
        {"--config-file=" + QString::fromStdString(configFile_), "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) {
        failure_ = "dbus-daemon did not start: " + daemon_.errorString().toStdString();
        return;
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed().toStdString();
    QDBusConnection standIn = QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
    if (!standIn.isConnected()) {
        failure_ = "cannot connect to the private bus: " + standIn.lastError().message().toStdString();
        return;
    }
    silence_ = std::make_unique<Silence>();
    standIn.registerVirtualObject(
        QStringLiteral("/"), silence_.get(), QDBusConnection::VirtualObjectRegisterOption::SubPath);
}

PrivateBus::~PrivateBus()
{
    // GLib's D-Bus client (inside libsecret) raises SIGTERM in this process
    // when its session bus goes away. The bus ends with the test program, so
    // that signal is ignored from here on.
    std::signal(SIGTERM, SIG_IGN);
    QDBusConnection::disconnectFromBus(connectionName_);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    std::remove(configFile_.c_str());
}

bool PrivateBus::ownSilently(const QString& service)
{
    return QDBusConnection(connectionName_).registerService(service);
}

void PrivateBus::release(const QString& service)
{
    QDBusConnection(connectionName_).unregisterService(service);
}

int PrivateBus::callsTaken() const
{
    return silence_ ? silence_->calls.load() : 0;
}

bool PrivateBus::waitForCallsBeyond(int calls, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (callsTaken() <= calls) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The stand-in lives on this thread: its calls arrive as events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace wlk::test
