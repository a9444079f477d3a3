/*
 * Configures the update library and carries its callbacks to the window: a shutdown request
 * becomes a LAUNCHER_EXIT message in the queue. The constructor completes the configuration before
 * it starts the library, and the destructor stops the library before the instance goes. The queue
 * and the UpdateLibrary are held by reference, so both must outlive the Updater.
 */
#include "updater/updater.h"

#include "core/settings.h"

#include <QFile>

namespace wlk::updater {

std::atomic<Updater*> Updater::live_{nullptr};

namespace {

constexpr const char16_t* kCompany = u"Wendlewick";
constexpr const char16_t* kApplication = u"Wendlewick Launcher";

// The key as text: line ends become single line feeds.
std::string readKey(const std::string& keyFile)
{
    QFile file(QString::fromStdString(keyFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw UpdaterError("cannot read the update key " + keyFile + ": " + file.errorString().toStdString());
    return file.readAll().toStdString();
}

} // namespace

Updater::Updater(LauncherToGuiQueue& launcherToGui, const UpdateLibrary& library, const std::string& keyFile)
    : launcherToGui_(launcherToGui)
    , api_(library.api())
{
    const Settings& s = settings();
    api_.win_sparkle_set_appcast_url(s.DefaultAppcast.c_str());
    const std::u16string version = QString::fromStdString(s.Version).toStdU16String();
    api_.win_sparkle_set_app_details(kCompany, kApplication, version.c_str());
    // Read before live_ is set: a throw from here skips the destructor, and with it the code that
    // clears live_.
    const std::string key = readKey(keyFile);
    api_.win_sparkle_set_dsa_pub_pem(key.c_str());
    // Must precede the registrations: without a live instance the canShutdown callback answers 0
    // instead of 1.
    live_ = this;
    api_.win_sparkle_set_can_shutdown_callback(wrapCallback<int, &Updater::canShutdown>("canShutdown"));
    api_.win_sparkle_set_shutdown_request_callback(wrapCallback<void, &Updater::requestShutdown>("requestShutdown"));
    api_.win_sparkle_init();
}

Updater::~Updater()
{
    api_.win_sparkle_cleanup();
    // Clears live_ only while it still points to this instance; on a mismatch the exchange
    // overwrites `self`, hence the local copy.
    Updater* self = this;
    live_.compare_exchange_strong(self, nullptr);
}

void Updater::checkForUpdates()
{
    api_.win_sparkle_check_update_without_ui();
}

void Updater::requestShutdown()
{
    launcherToGui_.put(Message::of(messagetypes::LAUNCHER_EXIT)); // one element, not the bare code
}

} // namespace wlk::updater
