// The Windows Credential Manager store against the system's own store (Wine's
// when the tests run under Wine), from the calling thread and from others.
#include "platform/credentialstore.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "storefixture.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>
#include <thread>

namespace wlk::test {
namespace {

using Status = platform::CredentialStore::Status;

// The secret as another program would read it from the Credential Manager.
std::string readDirectly(const std::wstring& target)
{
    PCREDENTIALW credential = nullptr;
    // Every failure to read gives this text, not just a missing entry.
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return "<none>";
    // The blob is counted in bytes and has no terminator, so the size has to be passed. The copy
    // must be made before CredFree releases the memory.
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

class CredentialManager : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = platform::makeSystemCredentialStore();
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
        // null store.
        ASSERT_NE(store, nullptr);
        // The system's store outlives the process. Entries left by an interrupted run would break
        // the tests' first NotFound checks, so every user name used under this service is cleared.
        for (const char* user : {"main-thread-\xC3\xA9", "worker", "other", "alice", "big"})
            store->remove(service, user);
    }

    // A service of each test's own: CTest runs the cases side by side, in processes that share
    // the user's one Credential Manager (under Wine, an entry removed by one process while
    // another writes it fails there with ERROR_KEY_DELETED).
    const std::string service
        = std::string("wendlewick-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring wideService{service.begin(), service.end()};
    std::unique_ptr<platform::CredentialStore> store;
};

// The whole life of one entry, as one thread sees it.
void entryLifecycle(platform::CredentialStore& store, const std::string& service, const std::string& user)
{
    EXPECT_EQ(store.read(service, user).status, Status::NotFound);
    const auto first = store.write(service, user, "cookie-1");
    ASSERT_TRUE(first.ok()) << user << ": " << first.error;
    const auto second = store.write(service, user, std::string("cookie-\xC3\xBC-\0-2", 13));
    ASSERT_TRUE(second.ok()) << user << ": " << second.error;
    const auto read = store.read(service, user);
    EXPECT_EQ(read.status, Status::Ok) << read.error;
    EXPECT_EQ(read.secret, std::string("cookie-\xC3\xBC-\0-2", 13));
    EXPECT_EQ(store.read("other-service", user).status, Status::NotFound);
    EXPECT_TRUE(store.remove(service, user).ok());
    EXPECT_EQ(store.read(service, user).status, Status::NotFound);
    EXPECT_TRUE(store.remove(service, user).ok());
}

TEST_F(CredentialManager, ReadsWritesAndRemovesEntriesFromAnyThread)
{
    EXPECT_EQ(store->describe(), "Windows Credential Manager");
    entryLifecycle(*store, service, "main-thread-\xC3\xA9");
    // Each thread has its own user name; with a shared one, a thread could find the other's entry
    // where it expects NotFound. Both must be joined before the test returns, since the lambdas
    // use the fixture by reference.
    std::thread worker([&] { entryLifecycle(*store, service, "worker"); });
    std::thread other([&] { entryLifecycle(*store, service, "other"); });
    worker.join();
    other.join();
}

TEST_F(CredentialManager, EntriesAreGenericCredentialsNamedByServiceAndUser)
{
    ASSERT_TRUE(store->write(service, "main-thread-\xC3\xA9", "cookie-SECRET-1").ok());
    EXPECT_EQ(readDirectly(wideService + L"/main-thread-\u00e9"), "cookie-SECRET-1");
    EXPECT_TRUE(store->remove(service, "main-thread-\xC3\xA9").ok());
    EXPECT_EQ(readDirectly(wideService + L"/main-thread-\u00e9"), "<none>");
}

TEST_F(CredentialManager, ASecretLargerThanTheStoreTakesIsAnErrorNotACutOne)
{
    // One byte over the system's limit must be refused, while exactly the limit, written below,
    // must be stored whole.
    const auto written = store->write(service, "big", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x'));
    EXPECT_EQ(written.status, Status::Error);
    EXPECT_NE(written.error.find("larger"), std::string::npos) << written.error;
    // The refused write must not leave a shortened secret behind.
    EXPECT_EQ(store->read(service, "big").status, Status::NotFound);
    EXPECT_TRUE(store->write(service, "big", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x')).ok());
    EXPECT_EQ(store->read(service, "big").secret.size(), CRED_MAX_CREDENTIAL_BLOB_SIZE);
}

TEST_F(CredentialManager, TheStoreKeepsCookiesInTheCredentialManagerAndNamesInTheFile)
{
    // The login store uses the service "wendlewick", which SetUp does not clear, so an old entry
    // is removed here first.
    store->remove("wendlewick", "alice");
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    EXPECT_TRUE(savedlogins::save_login("alice", "cookie-SECRET-3"));
    EXPECT_EQ(readDirectly(L"wendlewick/alice"), "cookie-SECRET-3");
    // The file keeps the name with null in the cookie's place.
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null}])");

    // A new run finds the cookie in the Credential Manager.
    savedlogins::resetForTests();
    savedlogins::setCredentialStore(platform::makeSystemCredentialStore());
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), "cookie-SECRET-3");
    EXPECT_TRUE(savedlogins::remove_login("alice"));
    EXPECT_EQ(readDirectly(L"wendlewick/alice"), "<none>");
}

} // namespace
} // namespace wlk::test
