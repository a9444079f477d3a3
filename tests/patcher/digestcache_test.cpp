#include "patcherfixture.h"

#include "patcher/digestcache.h"
#include "platform/fileidentity.h"
#include "support/shellcommand.h"

#include <chrono>
#include <thread>

using namespace wlk;
using namespace wlk::test;
using patcher::DigestCache;
using patcher::Sha1;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// "a.bin" is published with `newer`; the cache kept beside the installation
// says what the installed file holds. Whether the run reads the file shows in
// what it does with it: an installed file that differs from what the cache
// says is left alone when the cache is believed, and repaired when it is not.
class DigestCacheRun : public PatcherFixture {
protected:
    const std::string newer = randomContent(40, 30000);
    std::string older = newer;

    void SetUp() override
    {
        PatcherFixture::SetUp();
        older.replace(500, 7, "changed"); // same size
        entry("a.bin", publish("a.bin", newer));
    }

    fs::path cacheFile() const { return base / patcher::kDigestCacheName; }

    // Keeps for a.bin the digest `sha1` with the identity the file has now,
    // taken `after` nanoseconds after its last change.
    void keepEntry(const std::string& sha1, std::int64_t after)
    {
        const auto identity = platform::fileIdentity(at("a.bin"));
        ASSERT_TRUE(identity);
        const std::int64_t changed = std::max(identity->modified, identity->changed);
        writeFile(cacheFile(), DigestCache::serialize({{"a.bin", {sha1, *identity, changed + after}}}));
    }

    // Runs the patcher; gives whether a.bin was repaired.
    bool runRepairs(bool verify = false)
    {
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        auto o = options();
        o.verify = verify;
        patcher::Patcher patcher(queue, patcher::endpointsOf(settings()), o);
        patcher.run();
        const std::string now = readFile(at("a.bin"));
        EXPECT_TRUE(now == newer || now == older);
        return now == newer;
    }

    // Keeps for a.bin the digest `sha1` as a run would that read the file
    // once its last change lay further back than the granularity.
    void keepTrueEntry(const std::string& sha1)
    {
        const auto identity = platform::fileIdentity(at("a.bin"));
        ASSERT_TRUE(identity);
        const std::int64_t changed = std::max(identity->modified, identity->changed);
        while (platform::fileClockNow() <= changed + platform::kFileTimeGranularity)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeFile(cacheFile(), DigestCache::serialize({{"a.bin", {sha1, *identity, platform::fileClockNow()}}}));
    }

    // What the cache kept after the run, for a.bin.
    std::optional<DigestCache::Entry> keptEntry() const
    {
        const auto entries = DigestCache::parse(readFile(cacheFile()));
        if (!entries || !entries->count("a.bin"))
            return std::nullopt;
        return entries->at("a.bin");
    }
};

// A digest kept well after the file's last change, of a file whose identity
// is unchanged, is believed: the file is not read. The same entry is not
// believed when the run is told to verify, as after a crash of the game.
TEST_F(DigestCacheRun, AnEntryMadeLongAfterTheChangeSparesTheRead)
{
    writeFile(at("a.bin"), older);
    keepEntry(Sha1::of(newer), 10 * kSecond);
    EXPECT_FALSE(runRepairs());
    EXPECT_EQ(logs.count("ManagedFile.a.bin INFO File is up to date."), 1);
    EXPECT_EQ(server.requestCount("/m1/a.bin.bz2"), 1u); // the HEAD alone

    EXPECT_TRUE(runRepairs(/*verify=*/true));
    const auto kept = keptEntry();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sha1, Sha1::of(newer));
    EXPECT_EQ(kept->identity, platform::fileIdentity(at("a.bin")));
}

// A file changed behind the cache's back is read and repaired, whatever was
// done to hide the change; and so is every file when the cache is damaged.
TEST_F(DigestCacheRun, AnythingButAnUnchangedFileAndAWholeCacheMeansReadingIt)
{
    const auto setBack = [this](const char* when) {
        const auto touched = runCommand("touch -d '" + std::string(when) + "' " + shellPath(at("a.bin")));
        ASSERT_EQ(touched.status, 0) << touched.output;
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"the entry was made within the time granularity of the file's change (racy)",
            [&] {
                writeFile(at("a.bin"), older);
                keepEntry(Sha1::of(newer), kSecond / 1000);
            }},
        {"new content of the same size, its times set back with touch -d",
            [&] {
                writeFile(at("a.bin"), newer);
                setBack("2020-01-02 03:04:05");
                keepTrueEntry(Sha1::of(newer));
                writeFile(at("a.bin"), older);
                setBack("2020-01-02 03:04:05");
            }},
        {"another file put in its place",
            [&] {
                writeFile(at("a.bin"), newer);
                keepEntry(Sha1::of(newer), 10 * kSecond);
                writeFile(at("b.bin"), older);
                fs::rename(at("b.bin"), at("a.bin"));
            }},
        {"the entry is one of another member's",
            [&] {
                writeFile(at("a.bin"), older);
                const auto identity = platform::fileIdentity(at("a.bin"));
                writeFile(cacheFile(),
                    DigestCache::serialize(
                        {{"b.bin", {Sha1::of(newer), *identity, identity->changed + 10 * kSecond}}}));
            }},
        {"a byte of the cache's entries changed",
            [&] {
                writeFile(at("a.bin"), older);
                keepEntry(Sha1::of(older), 10 * kSecond);
                std::string text = readFile(cacheFile());
                const auto digest = text.rfind(Sha1::of(older));
                text.replace(digest, 40, Sha1::of(newer)); // a digest that would be believed
                writeFile(cacheFile(), text);
            }},
        {"the cache cut short",
            [&] {
                writeFile(at("a.bin"), older);
                keepEntry(Sha1::of(newer), 10 * kSecond);
                const std::string text = readFile(cacheFile());
                writeFile(cacheFile(), text.substr(0, text.size() - 3));
            }},
        {"the cache is not one",
            [&] {
                writeFile(at("a.bin"), older);
                writeFile(cacheFile(), "{\"a.bin\": \"" + Sha1::of(newer) + "\"}");
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(cacheFile());
        c.prepare();
        EXPECT_TRUE(runRepairs());
        // The run keeps what it found: a racy entry of the new content, read again next time.
        const auto kept = keptEntry();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->sha1, Sha1::of(newer));
        EXPECT_FALSE(DigestCache::trusted(*kept, *platform::fileIdentity(at("a.bin"))));
    }
}

// An unchanged installation is read once: the entries of a run are believed
// by the next one once the file's last change lies further back than the
// granularity; entries of files gone from the manifest are dropped.
TEST_F(DigestCacheRun, ARunKeepsWhatTheNextOneBelieves)
{
    writeFile(at("a.bin"), newer);
    writeFile(at("gone.bin"), older);
    const auto identity = platform::fileIdentity(at("gone.bin"));
    writeFile(cacheFile(),
        DigestCache::serialize({{"gone.bin", {Sha1::of(older), *identity, identity->changed + 10 * kSecond}}}));
    const std::int64_t before = platform::fileClockNow();
    EXPECT_TRUE(runRepairs());
    const auto kept = keptEntry();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sha1, Sha1::of(newer));
    EXPECT_GE(kept->taken, before);
    EXPECT_EQ(DigestCache::parse(readFile(cacheFile()))->count("gone.bin"), 0u);
    // Believed once the file's change is older than the granularity at the moment it was read.
    DigestCache::Entry later = *kept;
    later.taken = std::max(kept->identity.modified, kept->identity.changed) + platform::kFileTimeGranularity;
    EXPECT_TRUE(DigestCache::trusted(later, kept->identity));
    later.taken -= 1;
    EXPECT_FALSE(DigestCache::trusted(later, kept->identity));
}

} // namespace
