// The QtKeychain credential store on a session bus of the test's own: one that
// offers KWallet and no Secret Service, and one whose Secret Service never
// answers. The services are stand-ins that own the names: a real kwalletd
// asks for a new wallet's password in a dialog of its own.
#include "platform/qtkeychainstore.h"
#include "privatebus.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "qtenvironment.h"
#include "storefixture.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <memory>

namespace wlk::test {
namespace {

// Borrowed from the environment below, which owns the bus: set once the application object exists
// and null again before the bus goes, so use it only while tests run.
PrivateBus* bus = nullptr;

class WalletBusEnvironment : public QtEnvironment<QCoreApplication> {
protected:
    void afterApplication() override
    {
        // The address has to be in the environment before the first D-Bus call, since a process
        // keeps the session bus it first connects to. With the desktop variable removed, the
        // desktop the tests happen to run on has no say in the choice of backend.
        bus_ = std::make_unique<PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        bus = bus_.get();
    }
    void beforeQuit() override
    {
        bus = nullptr;
        bus_.reset();
    }

private:
    std::unique_ptr<PrivateBus> bus_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WalletBusEnvironment);

struct WalletCase {
    const char* service; // owned on the bus; empty: none
    // The newline at its end pins the end of the printed line, so a longer description does not
    // match.
    const char* startupLine;
    bool noBackend;
};

class WalletBus : public StoreTest, public ::testing::WithParamInterface<WalletCase> {
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_FALSE(bus->address().empty()) << bus->failure();
        StoreTest::SetUp();
        if (*GetParam().service) {
            ASSERT_TRUE(bus->ownSilently(GetParam().service));
        }
    }
    void TearDown() override
    {
        if (*GetParam().service)
            bus->release(GetParam().service);
        StoreTest::TearDown();
    }
};

TEST_P(WalletBus, EveryBackendOfQtKeychainCountsAndTheStartUpLineNamesIt)
{
    ::testing::internal::CaptureStdout();
    // Output is already being captured, so a line printed by either call is seen.
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    savedlogins::get_saved_logins();
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(printed, ::testing::HasSubstr(std::string("Credential store available: ") + GetParam().startupLine));
    if (GetParam().noBackend)
        EXPECT_THAT(printed, ::testing::HasSubstr("Credential store has no backend"));
    else
        EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("no backend")));
}

INSTANTIATE_TEST_SUITE_P(Services, WalletBus,
    ::testing::Values(WalletCase{"org.kde.kwalletd5", "KWallet (org.kde.kwalletd5)\n", false},
        WalletCase{"org.kde.kwalletd6", "KWallet (org.kde.kwalletd6)\n", false},
        WalletCase{"", "Secret Service or KWallet, none running yet\n", true}),
    [](const auto& row) {
        // Test names must be unique, not empty and free of dots: "org.kde.kwalletd5" has its last
        // dot at 7 and gives "kwalletd5", and the row without a service becomes "None".
        const std::string service = row.param.service;
        return service.empty() ? std::string("None") : service.substr(service.rfind('.') + 1);
    });

class SilentKeyring : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus->address().empty()) << bus->failure();
        StoreTest::SetUp();
        ASSERT_TRUE(bus->ownSilently("org.freedesktop.secrets"));
    }
    void TearDown() override
    {
        bus->release("org.freedesktop.secrets");
        StoreTest::TearDown();
    }
};

TEST_F(SilentKeyring, TheNamesCanBeReadWhileTheKeyringKeepsTheProbeWaiting)
{
    writeUsers(R"([3, 0, {"alice": null}])");
    savedlogins::setCredentialStore(std::make_unique<platform::QtKeychainStore>(std::chrono::seconds(3)));
    // Counted before the probe starts, so that its call is sure to be beyond this number.
    const int callsBefore = bus->callsTaken();
    // If the assertion below fails, the future's destructor still waits for the thread, so the
    // probe has ended before TearDown releases the name.
    auto probe = std::async(std::launch::async, [] { return savedlogins::get_saved_logins(); });
    ASSERT_TRUE(bus->waitForCallsBeyond(callsBefore, std::chrono::seconds(20)))
        << "the probe never reached the keyring";

    const savedlogins::SavedLogins names = savedlogins::load_saved_logins();

    EXPECT_TRUE(names.contains("alice"));
    // A wait of zero seconds only polls: "timeout" means the probe is still running, so the names
    // were read within its three seconds.
    EXPECT_EQ(probe.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "reading the names waited for the keyring";
    EXPECT_TRUE(probe.get().contains("alice")) << "the probe gives up after the store's time-out";
}

} // namespace
} // namespace wlk::test
