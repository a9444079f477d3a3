// The QtKeychain credential store against gnome-keyring in a private D-Bus
// session, from threads with and without an event loop.
#include "platform/qtkeychainstore.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "secretservicesession.h"
#include "qtenvironment.h"
#include "storefixture.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace wlk::test {
namespace {

using Status = platform::CredentialStore::Status;

SecretServiceSession* session = nullptr;

// The application object and the keyring live for the whole test program; the
// session bus address is set before anything in it talks to D-Bus.
class KeyringEnvironment : public QtEnvironment<QCoreApplication> {
protected:
    void afterApplication() override
    {
        session_ = std::make_unique<SecretServiceSession>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
        session = session_.get();
    }
    void beforeQuit() override
    {
        session = nullptr;
        session_.reset();
    }

private:
    std::unique_ptr<SecretServiceSession> session_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class Keyring : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(session->address().empty()) << session->failure();
        StoreTest::SetUp();
    }
};

// The whole life of one entry, as one thread sees it.
void entryLifecycle(platform::CredentialStore& store, const std::string& user)
{
    EXPECT_EQ(store.read("wendlewick", user).status, Status::NotFound);
    ASSERT_TRUE(store.write("wendlewick", user, "cookie-1").ok());
    ASSERT_TRUE(store.write("wendlewick", user, "cookie-\xC3\xBC-2").ok());
    const auto read = store.read("wendlewick", user);
    EXPECT_EQ(read.status, Status::Ok) << read.error;
    EXPECT_EQ(read.secret, "cookie-\xC3\xBC-2");
    EXPECT_EQ(store.read("other-service", user).status, Status::NotFound);
    EXPECT_TRUE(store.remove("wendlewick", user).ok());
    EXPECT_EQ(store.read("wendlewick", user).status, Status::NotFound);
    EXPECT_TRUE(store.remove("wendlewick", user).ok());
}

TEST_F(Keyring, ReadsWritesAndRemovesEntriesFromAnyThread)
{
    platform::QtKeychainStore store;
    EXPECT_EQ(store.describe(), "Secret Service (org.freedesktop.secrets)");
    entryLifecycle(store, "main-thread-\xC3\xA9");
    // Two threads without an event loop at once, as the window and the worker.
    std::thread worker([&] { entryLifecycle(store, "worker"); });
    std::thread other([&] { entryLifecycle(store, "other"); });
    worker.join();
    other.join();
}

TEST_F(Keyring, TheStoreKeepsCookiesInTheKeyringAndNamesInTheFile)
{
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    // The worker thread makes the calls of a login.
    std::async(std::launch::async, [] {
        EXPECT_TRUE(savedlogins::get_saved_logins().pairs.empty());
        EXPECT_TRUE(savedlogins::save_login("alice", "cookie-SECRET-3"));
        EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), "cookie-SECRET-3");
    }).get();
    EXPECT_EQ(runTool("secret-tool lookup server wendlewick user alice", ""), "cookie-SECRET-3");
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null}])");

    // A new run finds the cookie in the keyring.
    savedlogins::resetForTests();
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    EXPECT_EQ(savedlogins::get_saved_logins().pairs.size(), 1u);
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), "cookie-SECRET-3");
    EXPECT_EQ(savedlogins::get_cookie_for_login("bob"), std::nullopt);
    EXPECT_TRUE(savedlogins::remove_login("alice"));
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), std::nullopt);
    EXPECT_EQ(readUsers(), R"([3, -1, {}])");
}

TEST_F(Keyring, AWriteGivenUpForFailedIsTakenBackWhenItSucceedsLater)
{
    // A store that never waits: every answer comes after the caller gave up.
    savedlogins::setCredentialStore(std::make_unique<platform::QtKeychainStore>(std::chrono::milliseconds(0)));
    EXPECT_FALSE(savedlogins::save_login("late", "cookie-LATE"));
    EXPECT_FALSE(std::filesystem::exists(usersFile())) << "the name was not saved";

    // Answers come in the order asked: the first read sees the late write.
    platform::QtKeychainStore patient;
    Status status = patient.read("wendlewick", "late").status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (status != Status::NotFound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = patient.read("wendlewick", "late").status;
    }
    EXPECT_EQ(status, Status::NotFound) << "the cookie stays in the keyring without its name in .users";
}

} // namespace
} // namespace wlk::test
