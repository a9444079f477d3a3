// The store's public functions on a real file, with the in-memory credential
// store or with none.
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "logcapture.h"
#include "storefixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace wlk::savedlogins {
namespace {

namespace fs = std::filesystem;
using Status = platform::CredentialStore::Status;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each test works on a real file. restart() also leaves the fixture without a credential store, so
// what a test reads afterwards can only come from that file.
class SavedLoginsStore : public test::StoreTest {
protected:
    // Forgets memory as a new run of the program would, keeping the file.
    void restart()
    {
        resetForTests();
        installNoStore();
    }
};

// Follows a name and its cookie from an empty start through the first save to the next run.
TEST_F(SavedLoginsStore, WithoutAFileStartsEmptyAndTheFirstSaveWritesTheName)
{
    installNoStore();
    const SavedLogins empty = get_saved_logins();
    EXPECT_EQ(empty.version, 3);
    EXPECT_EQ(empty.selected, -1);
    EXPECT_TRUE(empty.pairs.empty());
    // Reading alone does not create the file.
    EXPECT_FALSE(fs::exists(usersFile()));

    EXPECT_TRUE(save_login("alice", "cookie-SECRET-1"));
    EXPECT_EQ(test::runTool("xz -d -c", usersBytes()), R"([3, -1, {"alice": null}])");
    // The file is byte for byte what the xz tool would write, not merely something it can unpack.
    EXPECT_EQ(usersBytes(), test::runTool("xz --threads=1 -0e -c", R"([3, -1, {"alice": null}])"));
    // Both forms are searched: the packed bytes could hide a cookie that the unpacked text would
    // show, and the reverse.
    EXPECT_THAT(usersBytes() + readUsers(), Not(HasSubstr("SECRET")));
    // Without a credential store the cookie serves the rest of the run ...
    EXPECT_EQ(get_cookie_for_login("alice"), "cookie-SECRET-1");
    // ... and is gone after a restart.
    restart();
    EXPECT_EQ(get_cookie_for_login("alice"), std::nullopt);
    EXPECT_EQ(get_saved_logins().pairs, (Pairs{{"alice", std::nullopt}}));
}

// Saving alice a second time replaces her cookie without moving her to the end, so bob stays at
// index 1 and that is the selection written.
TEST_F(SavedLoginsStore, NamesOrderAndSelectionSurviveARestart)
{
    installNoStore();
    save_login("alice", "a");
    save_login("bob", "b");
    save_login("alice", "a2"); // keeps its place
    select_login("bob");
    EXPECT_EQ(readUsers(), R"([3, 1, {"alice": null, "bob": null}])");
    restart();
    const SavedLogins again = get_saved_logins();
    EXPECT_EQ(again.selected, 1);
    EXPECT_EQ(again.pairs, (Pairs{{"alice", std::nullopt}, {"bob", std::nullopt}}));
}

TEST_F(SavedLoginsStore, OldFormsAreReadAndTheNextSaveWritesTheCurrentOne)
{
    installNoStore();
    writeUsers(R"(["alice", "bob"])");
    SavedLogins logins = get_saved_logins();
    EXPECT_EQ(logins.selected, -1);
    EXPECT_EQ(logins.pairs, (Pairs{{"alice", std::nullopt}, {"bob", std::nullopt}}));
    // An unknown name leaves the selection at -1, yet the call still writes, which is what
    // converts the old list to the current form.
    select_login("nobody"); // selection unchanged, file rewritten anyway
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null, "bob": null}])");

    restart();
    writeUsers(R"([2, 0, {"alice": "nop", "bob": "qrs"}])");
    ::testing::internal::CaptureStdout();
    logins = get_saved_logins();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Upgrading credentials store from 2 to 3\n"));
    EXPECT_EQ(logins.selected, 0);
    // The two values of the version 2 file are dropped; names and selection survive.
    EXPECT_EQ(logins.pairs, (Pairs{{"alice", std::nullopt}, {"bob", std::nullopt}}));
}

// The file's "nop" is ROT13 for "abc". The loaded record shows that cookie in both halves of the
// test, but what a lookup answers depends on whether a credential store is in use.
TEST_F(SavedLoginsStore, ACookieFromAnOldFileServesOnlyWithoutACredentialStoreAndIsNeverWrittenBack)
{
    writeUsers(R"([3, 0, {"alice": "nop"}])");
    installFakeStore();
    EXPECT_EQ(get_saved_logins().pairs, (Pairs{{"alice", "abc"}}));
    // The fake store has no entry for alice, and the lookup does not fall back on the value from
    // the file.
    EXPECT_EQ(get_cookie_for_login("alice"), std::nullopt); // the credential store alone is asked

    restart();
    // The lookup loads the file by itself; no call to get_saved_logins comes first after the
    // restart.
    EXPECT_EQ(get_cookie_for_login("alice"), "abc");
    // Any write replaces the old value with null, so from here on the cookie exists in memory
    // alone.
    select_login("alice");
    EXPECT_EQ(readUsers(), R"([3, 0, {"alice": null}])");
    EXPECT_EQ(get_cookie_for_login("alice"), "abc"); // memory keeps it for the run
}

// The old list form makes a rewrite visible in the bytes, since it would come out in the current
// form. The time stamp also catches a rewrite with equal content.
TEST_F(SavedLoginsStore, MerelyReadingNeverRewritesTheFile)
{
    writeUsers(R"(["bob", "alice"])");
    const std::string before = usersBytes();
    const auto stamp = fs::last_write_time(usersFile());
    installNoStore();
    get_saved_logins();
    get_cookie_for_login("alice");
    get_cookie_for_login("nobody");
    EXPECT_EQ(usersBytes(), before);
    EXPECT_EQ(fs::last_write_time(usersFile()), stamp);
}

TEST_F(SavedLoginsStore, RemovingAndSelecting)
{
    installNoStore();
    writeUsers(R"([3, 1, {"alice": null, "bob": null}])");
    get_saved_logins();
    // Removal does not adjust the selection: it stays 1 although bob, now the only name, is at
    // index 0.
    EXPECT_TRUE(remove_login("alice"));
    EXPECT_EQ(readUsers(), R"([3, 1, {"bob": null}])"); // the selection now lies past the end
    // Removing a name that is not there counts as success.
    EXPECT_TRUE(remove_login("nobody"));
    select_login("bob");
    EXPECT_EQ(readUsers(), R"([3, 0, {"bob": null}])");
}

// A save first merges with the file as it is now. The file's names come first in its order, then
// those only memory knows: carol, alice, bob. For what both sides have, memory decides: the
// selection stays -1 despite the file's 0, and alice keeps "mine" rather than the "pok" that "cbx"
// stands for.
TEST_F(SavedLoginsStore, ASaveKeepsTheNamesAnotherWriterAddedAndMemoryWins)
{
    installNoStore();
    save_login("alice", "mine");
    // Another launcher rewrites the file meanwhile.
    writeUsers(R"([3, 0, {"carol": null, "alice": "cbx"}])");
    save_login("bob", "b");
    EXPECT_EQ(readUsers(), R"([3, -1, {"carol": null, "alice": null, "bob": null}])");
    EXPECT_EQ(get_cookie_for_login("alice"), "mine");

    // A name memory has dropped comes back with the file, and is taken out again.
    writeUsers(R"([3, -1, {"carol": null, "alice": null, "bob": null}])");
    remove_login("carol");
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null, "bob": null}])");
}

TEST_F(SavedLoginsStore, UnreadableFilesContributeNothing)
{
    const std::string xz = compress_xz(R"([3, 0, {"alice": null}])");
    struct Case {
        const char* name;
        std::string bytes;
        Pairs expected;
    };
    // Twelve bytes are exactly the xz footer. The JSON before it is complete, yet a stream without
    // its end contributes no names at all.
    const Case cases[] = {
        {"trailing bytes after the stream are ignored", xz + "not a stream", {{"alice", std::nullopt}}},
        {"cut short inside its only stream", xz.substr(0, xz.size() - 12), {}},
        {"empty", "", {}},
        {"not compressed", R"([3, 0, {"alice": null}])", {}},
        {"not JSON", compress_xz("[3, 0, {"), {}},
        {"another shape", compress_xz(R"({"alice": null})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Memory must be forgotten before each case, or the names of the previous one would still
        // be there.
        restart();
        {
            // Writes the bytes as they are, packed or not. The temporary stream closes at the end
            // of the statement, so the file is complete before it is read.
            std::ofstream(usersFile(), std::ios::binary) << c.bytes;
        }
        EXPECT_EQ(get_saved_logins().pairs, c.expected);
    }
}

// A file too large, or one that unpacks to too much (a few hundred KiB of xz
// can hold gigabytes of zeros), is not read: an ERROR, the store starts
// empty, and the next save replaces it.
TEST_F(SavedLoginsStore, OversizedFilesContributeNothingAndTheNextSaveReplacesThem)
{
    const std::string names = R"([3, 0, {"alice": null}])";
    std::string bomb; // 229 KiB of streams that unpack to 1.4 GiB of zeros
    // One such stream already passes the 4 MiB limit on its own. The file as a whole stays far
    // below 1 MiB, so the check of the file size cannot be what stops it.
    const std::string fiveMiBOfZeros = compress_xz(std::string(5 << 20, '\0'));
    while (bomb.size() < 229 * 1024)
        bomb += fiveMiBOfZeros;
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Each input breaks one limit and would otherwise be readable. The spaces bring the text to
    // 4194305 bytes, one too many, and are harmless in JSON; the x bytes after the stream would be
    // ignored as trailing bytes in a smaller file.
    const Case cases[] = {
        {"unpacks to gigabytes", bomb, "unpacks to more than 4194304 bytes"},
        {"text just past 4 MiB", compress_xz(names + std::string((4 << 20) - names.size() + 1, ' ')),
            "unpacks to more than 4194304 bytes"},
        {"file past 1 MiB", compress_xz(names) + std::string(1 << 20, 'x'), "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        test::LogCapture logs;
        {
            std::ofstream(usersFile(), std::ios::binary) << c.bytes;
        }
        EXPECT_TRUE(get_saved_logins().pairs.empty());
        // The message is expected exactly once, and is counted before the save below reads the
        // file again.
        EXPECT_EQ(logs.count("root ERROR Saved logins not read: " + usersFile().string() + " " + c.error), 1);
        EXPECT_TRUE(save_login("bob", "c"));
        // The merge before a save skips the oversized file as well: alice from the last two inputs
        // does not come back.
        EXPECT_EQ(readUsers(), R"([3, -1, {"bob": null}])");
    }
    // At the limit the text is read.
    restart();
    // Padded to 4194304 bytes exactly, so the limit itself is still allowed.
    writeUsers(names + std::string((4 << 20) - names.size(), ' '));
    EXPECT_EQ(get_saved_logins().pairs, (Pairs{{"alice", std::nullopt}}));
}

TEST_F(SavedLoginsStore, ADirectoryInPlaceOfTheFileIsReadAsNothingAndMakesSavesFail)
{
    fs::create_directory(usersFile());
    installNoStore();
    EXPECT_TRUE(get_saved_logins().pairs.empty());
    // A failed file write reports false but keeps the new login in memory, unlike a failed
    // credential store write, which changes nothing.
    EXPECT_FALSE(save_login("alice", "c"));
    EXPECT_EQ(get_cookie_for_login("alice"), "c"); // memory keeps the change
    EXPECT_TRUE(fs::is_directory(usersFile()));
}

TEST_F(SavedLoginsStore, WithACredentialStoreCookiesGoThereAndNamesToTheFile)
{
    test::FakeCredentialStore& store = installFakeStore();
    get_saved_logins();
    // The first read probes the credential store with one lookup under a fixed name, whether or
    // not there are logins.
    EXPECT_THAT(store.calls, ElementsAre("read wendlewick/wendlewick"));
    EXPECT_TRUE(save_login("alice", "cookie-SECRET-2"));
    EXPECT_EQ((store.entries[{"wendlewick", "alice"}]), "cookie-SECRET-2");
    EXPECT_EQ(readUsers(), R"([3, -1, {"alice": null}])");
    // The record keeps no copy of the cookie when the credential store has it.
    EXPECT_EQ(get_saved_logins().pairs, (Pairs{{"alice", std::nullopt}}));
    EXPECT_EQ(get_cookie_for_login("alice"), "cookie-SECRET-2");
    EXPECT_EQ(get_cookie_for_login("bob"), std::nullopt);

    resetForTests();
    test::FakeCredentialStore& again = installFakeStore();
    // The new fake starts empty; the entry is put in by hand to act as a keyring that outlives the
    // run.
    again.entries[{"wendlewick", "alice"}] = "cookie-SECRET-2";
    EXPECT_EQ(get_cookie_for_login("alice"), "cookie-SECRET-2");
    EXPECT_TRUE(remove_login("alice"));
    EXPECT_TRUE(again.entries.empty());
    EXPECT_EQ(readUsers(), R"([3, -1, {}])");
}

TEST_F(SavedLoginsStore, NoBackendFoundByTheProbeTurnsTheCredentialStoreOffForTheRun)
{
    test::FakeCredentialStore& store = installFakeStore();
    store.failAll(Status::NoBackend, "no keyring");
    ::testing::internal::CaptureStdout();
    get_saved_logins();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("no keyring"));
    // With the failures cleared, a later call would succeed and be listed. The list at the end
    // therefore shows that the store was not asked again, even by the second get_saved_logins.
    store.readFailure.reset();
    store.writeFailure.reset();
    store.removeFailure.reset();
    EXPECT_TRUE(save_login("alice", "in-memory"));
    EXPECT_EQ(get_cookie_for_login("alice"), "in-memory");
    EXPECT_TRUE(remove_login("alice"));
    get_saved_logins();
    EXPECT_THAT(store.calls, ElementsAre("read wendlewick/wendlewick"));
}

TEST_F(SavedLoginsStore, OtherCredentialStoreErrorsKeepItInUse)
{
    test::FakeCredentialStore& store = installFakeStore();
    // The probe fails with Error rather than NoBackend, so the lookup for alice below still goes
    // to the credential store.
    store.readFailure = test::FakeCredentialStore::Failure{Status::Error, "locked"};
    ::testing::internal::CaptureStdout();
    get_saved_logins();
    EXPECT_EQ(get_cookie_for_login("alice"), std::nullopt);
    // The whole output is compared: the failed probe adds no line of its own, only the failed
    // lookup does.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to lookup cookie for alice: locked\n");

    // A failed write changes nothing, the file included.
    store.writeFailure = test::FakeCredentialStore::Failure{Status::Error, "denied"};
    // The credential store is written before the file and before memory, so a refusal there leaves
    // no name without a cookie.
    EXPECT_FALSE(save_login("alice", "c"));
    EXPECT_FALSE(fs::exists(usersFile()));
    EXPECT_TRUE(get_saved_logins().pairs.empty());

    // A failed delete is reported after the file has lost the name.
    store.writeFailure.reset();
    EXPECT_TRUE(save_login("alice", "c"));
    store.removeFailure = test::FakeCredentialStore::Failure{Status::NoBackend, "gone"};
    // False here does not mean that nothing happened: the name is already out of the file.
    EXPECT_FALSE(remove_login("alice"));
    EXPECT_EQ(readUsers(), R"([3, -1, {}])");
}

// A save reads, merges and writes the file. If two of them overlapped, the later write could lose
// the name the other had just added, so saves from different threads must exclude each other.
TEST_F(SavedLoginsStore, TwoThreadsSavingAtOnceLoseNoName)
{
    installFakeStore();
    get_saved_logins();
    auto saveMany = [](const std::string& prefix) {
        for (int i = 0; i < 25; ++i)
            save_login(prefix + std::to_string(i), "c");
    };
    std::thread gui(saveMany, "g");
    std::thread worker(saveMany, "w");
    gui.join();
    worker.join();
    // Counting after a restart takes the names from the file, not from the memory both threads
    // shared. The prefixes keep all names distinct: 25 and 25 make 50.
    restart();
    EXPECT_EQ(get_saved_logins().pairs.size(), 50u);
}

} // namespace
} // namespace wlk::savedlogins
