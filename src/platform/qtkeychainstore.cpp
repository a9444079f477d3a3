#include "platform/qtkeychainstore.h"
#include "platform/lateanswer.h"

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
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// The services QtKeychain talks to on Linux, each with the name the start-up
// line shows.
struct DBusBackend {
    const char* service;
    const char* name;
};
constexpr DBusBackend kSecretService{"org.freedesktop.secrets", "Secret Service (org.freedesktop.secrets)"};
constexpr DBusBackend kKWallet5{"org.kde.kwalletd5", "KWallet (org.kde.kwalletd5)"};
constexpr DBusBackend kKWallet6{"org.kde.kwalletd6", "KWallet (org.kde.kwalletd6)"};

// QtKeychain prefers KWallet on a KDE desktop and the Secret Service elsewhere.
std::vector<DBusBackend> backendsInOrder()
{
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive))
        return {kKWallet6, kKWallet5, kSecretService};
    return {kSecretService, kKWallet5, kKWallet6};
}

// The first backend that runs on the session bus or can be started by it;
// nothing, with the reason in `why`, when there is none. QtKeychain reports a
// missing backend as an ordinary error: this tells it apart before a job runs.
std::optional<std::string> availableBackend(std::string& why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = "no D-Bus session bus: " + bus.lastError().message().toStdString();
        return std::nullopt;
    }
    QDBusConnectionInterface* daemon = bus.interface();
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    for (const DBusBackend& backend : backendsInOrder()) {
        const QString service = QString::fromLatin1(backend.service);
        if (daemon->isServiceRegistered(service) || (activatable.isValid() && activatable.value().contains(service)))
            return std::string(backend.name);
    }
    why = "neither the Secret Service nor KWallet on the D-Bus session bus";
    return std::nullopt;
}

std::optional<std::string> missingBackend()
{
    std::string why;
    if (availableBackend(why))
        return std::nullopt;
    return why;
}

std::string describeBackend()
{
    std::string why;
    return availableBackend(why).value_or("Secret Service or KWallet, none running yet");
}
#elif defined(_WIN32)
std::optional<std::string> missingBackend()
{
    return std::nullopt;
}

std::string describeBackend()
{
    return "Windows Credential Manager";
}
#else
std::optional<std::string> missingBackend()
{
    return std::nullopt;
}

std::string describeBackend()
{
    return "macOS Keychain";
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

// One job's answer, handed from the keychain thread to the caller, who may
// have stopped waiting for it.
// Runs the job that `make` creates on the keychain thread and waits for it at
// most `timeout`. A job that ends after that has been given up for failed:
// `late` then gets its result on the keychain thread.
Result runJob(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout,
    std::function<void(const Result&)> late = nullptr)
{
    if (!QCoreApplication::instance())
        return {Status::Error, {}, "no Qt application object"};
    auto answer = std::make_shared<LateAnswer<Result>>();
    const auto deliver = [answer, late](Result result) {
        if (!answer->deliver(result) && late)
            late(result);
    };
    QObject* context = keychainThreadContext();
    QMetaObject::invokeMethod(context, [deliver, make, context] {
        if (std::optional<std::string> why = missingBackend()) {
            deliver({Status::NoBackend, {}, *why});
            return;
        }
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, context,
            [deliver](QKeychain::Job* finished) { deliver(resultOf(finished)); });
        job->start();
    });
    std::optional<Result> result = answer->waitFor(timeout);
    if (!result)
        return {Status::Error, {},
            "the credential store did not answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s"};
    return *result;
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

std::uint64_t QtKeychainStore::Changes::begin(const std::string& service, const std::string& user)
{
    std::scoped_lock guard(mutex);
    return ++latest[{service, user}];
}

bool QtKeychainStore::Changes::isLatest(const std::string& service, const std::string& user, std::uint64_t change)
{
    std::scoped_lock guard(mutex);
    return latest[{service, user}] == change;
}

QtKeychainStore::QtKeychainStore(std::chrono::milliseconds timeout)
    : timeout_(timeout)
    , changes_(std::make_shared<Changes>())
{
}

std::string QtKeychainStore::describe() const
{
    return describeBackend();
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
    const std::uint64_t change = changes_->begin(service, user);
    // A write given up for failed that succeeds later is taken back, unless
    // a newer change of the entry has been asked for since: the caller acted
    // on the failure (the name did not reach ".users").
    auto changes = changes_;
    const auto undo = [changes, service, user, change](const Result& result) {
        if (!result.ok() || !changes->isLatest(service, user, change))
            return;
        auto* job = new QKeychain::DeletePasswordJob(qs(service));
        job->setKey(qs(user));
        job->setAutoDelete(true);
        job->start();
    };
    return runJob(
        [service, user, secret] {
            auto* job = new QKeychain::WritePasswordJob(qs(service));
            job->setKey(qs(user));
            job->setTextData(qs(secret));
            return job;
        },
        timeout_, undo);
}

Result QtKeychainStore::remove(const std::string& service, const std::string& user)
{
    changes_->begin(service, user);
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
