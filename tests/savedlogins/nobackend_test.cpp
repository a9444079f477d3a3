// The QtKeychain credential store where no D-Bus session can be reached: the
// store reports that it has no backend, and cookies live in memory.
#include "platform/qtkeychainstore.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "qtenvironment.h"
#include "storefixture.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace wlk::test {
namespace {

// Both variables are changed before the application object exists, so no D-Bus connection can have
// been made with the old ones. Without a display, a bus cannot be launched through X11 either.
class NoBusEnvironment : public QtEnvironment<QCoreApplication> {
protected:
    void beforeApplication() override
    {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wlk-no-bus", 1);
        ::unsetenv("DISPLAY");
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new NoBusEnvironment);

using NoBackend = StoreTest;

// The exact status matters to the callers: NoBackend from the probe switches the credential store
// off for the run, while a plain Error leaves it in use.
TEST_F(NoBackend, EveryOperationReportsNoBackend)
{
    platform::QtKeychainStore store;
    EXPECT_EQ(store.read("wendlewick", "wendlewick").status, platform::CredentialStore::Status::NoBackend);
    EXPECT_EQ(store.write("wendlewick", "a", "c").status, platform::CredentialStore::Status::NoBackend);
    EXPECT_EQ(store.remove("wendlewick", "a").status, platform::CredentialStore::Status::NoBackend);
}

TEST_F(NoBackend, TheStoreRemembersNamesAndKeepsCookiesForTheRun)
{
    ::testing::internal::CaptureStdout();
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    // The first read makes the probe that finds no backend; the cookie calls below then work from
    // memory.
    savedlogins::get_saved_logins();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(
        printed, ::testing::HasSubstr("Credential store available: Secret Service or KWallet, none running yet\n"));
    EXPECT_THAT(printed, ::testing::HasSubstr("no backend"));

    // The save succeeds although no keyring took the cookie: the cookie goes to memory and the
    // file gets the name with null.
    EXPECT_TRUE(savedlogins::save_login("alice", "cookie-SECRET-4"));
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), "cookie-SECRET-4");
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null}])");
    EXPECT_TRUE(savedlogins::remove_login("alice"));
    // Removing the name drops its cookie from memory as well.
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), std::nullopt);
}

} // namespace
} // namespace wlk::test
