#include "platform/qtkeychainstore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <qt5keychain/keychain.h>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace wlk::platform {
namespace {

using Result = CredentialStore::Result;
using Status = CredentialStore::Status;

// The one thread on which every QtKeychain job of the process runs. It is
// never stopped: QtKeychain's job queue stays bound to it for good.
QObject* keychainThreadContext()
{
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Keychain"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

#if !defined(_WIN32) && !defined(__APPLE__)
// QtKeychain reports a missing Secret Service as an ordinary error; tell it
// apart before a job runs.
std::optional<std::string> missingBackend()
{
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return "no D-Bus session bus: " + bus.lastError().message().toStdString();
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(secrets))
        return std::nullopt;
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid() && activatable.value().contains(secrets))
        return std::nullopt;
    return std::string("no Secret Service on the D-Bus session bus");
}
#else
std::optional<std::string> missingBackend()
{
    return std::nullopt;
}
#endif

Result resultOf(QKeychain::Job* job)
{
    switch (job->error()) {
    case QKeychain::NoError: {
        Result result;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            result.secret = read->textData().toStdString();
        return result;
    }
    case QKeychain::EntryNotFound:
        if (qobject_cast<QKeychain::DeletePasswordJob*>(job))
            return {};
        return {Status::NotFound, {}, job->errorString().toStdString()};
    case QKeychain::NoBackendAvailable:
        return {Status::NoBackend, {}, job->errorString().toStdString()};
    default:
        return {Status::Error, {}, job->errorString().toStdString()};
    }
}

// Runs the job that `make` creates on the keychain thread and waits for it.
Result runJob(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout)
{
    if (!QCoreApplication::instance())
        return {Status::Error, {}, "no Qt application object"};
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    QObject* context = keychainThreadContext();
    QMetaObject::invokeMethod(context, [promise, make, context] {
        if (std::optional<std::string> why = missingBackend()) {
            promise->set_value({Status::NoBackend, {}, *why});
            return;
        }
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, context,
            [promise](QKeychain::Job* finished) { promise->set_value(resultOf(finished)); });
        job->start();
    });
    if (future.wait_for(timeout) != std::future_status::ready)
        return {Status::Error, {},
            "the credential store did not answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s"};
    return future.get();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

QtKeychainStore::QtKeychainStore(std::chrono::milliseconds timeout)
    : timeout_(timeout)
{
}

std::string QtKeychainStore::describe() const
{
#if defined(_WIN32)
    return "Windows Credential Manager";
#elif defined(__APPLE__)
    return "macOS Keychain";
#else
    return "Secret Service";
#endif
}

Result QtKeychainStore::read(const std::string& service, const std::string& user)
{
    return runJob(
        [service, user] {
            auto* job = new QKeychain::ReadPasswordJob(qs(service));
            job->setKey(qs(user));
            return job;
        },
        timeout_);
}

Result QtKeychainStore::write(const std::string& service, const std::string& user, const std::string& secret)
{
    return runJob(
        [service, user, secret] {
            auto* job = new QKeychain::WritePasswordJob(qs(service));
            job->setKey(qs(user));
            job->setTextData(qs(secret));
            return job;
        },
        timeout_);
}

Result QtKeychainStore::remove(const std::string& service, const std::string& user)
{
    return runJob(
        [service, user] {
            auto* job = new QKeychain::DeletePasswordJob(qs(service));
            job->setKey(qs(user));
            return job;
        },
        timeout_);
}

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return std::make_unique<QtKeychainStore>();
}

} // namespace wlk::platform
