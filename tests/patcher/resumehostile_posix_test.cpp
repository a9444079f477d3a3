// What an interrupted download leaves in the temporary folder, replaced by
// something else between two runs: a FIFO, a link, a file with other links.
// The next run takes up only plain files of its own with one link; anything
// else is left unread and unwritten, and the file is downloaded from byte 0.

#include "resumefixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace wlk;
using namespace wlk::test;
namespace fs = std::filesystem;

namespace {

// Not the user running the tests, nor root.
constexpr uid_t kOtherUser = 65534;

// Watches FIFOs that a run must never wait on. A run that is still going
// long after it should have ended is taken to be stuck in an open() of one:
// the FIFOs are then opened from both ends over and over, which frees a
// reader or a writer waiting there, so that the test ends and says so.
class FifoWatch {
public:
    explicit FifoWatch(std::vector<fs::path> fifos)
        : fifos_(std::move(fifos))
        , thread_([this] { watch(); })
    {
    }
    ~FifoWatch()
    {
        ended();
        thread_.join();
    }
    // The run has ended.
    void ended() { stop_ = true; }
    bool waited() const { return waited_; }

private:
    void watch()
    {
        const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fifos_.empty() || std::chrono::steady_clock::now() < grace)
                continue;
            waited_ = true;
            for (const auto& fifo : fifos_)
                for (const int mode : {O_WRONLY, O_RDONLY})
                    if (const int fd = ::open(fifo.c_str(), mode | O_NONBLOCK); fd >= 0)
                        ::close(fd);
        }
    }

    std::vector<fs::path> fifos_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waited_{false};
    std::thread thread_;
};

void makeFifo(const fs::path& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

struct stat statOf(const fs::path& p)
{
    struct stat st { };
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

} // namespace

// A record is read only when it is a plain file of at most its size limit,
// reached without following a link: at the record's place or at ".temp".
TEST_F(ResumeFixture, ARecordIsReadOnlyFromAPlainFileNeverThroughALink)
{
    const std::string content = bigContent(9);
    const std::string body = bzip1(content);
    const fs::path elsewhere = base.string() + "-elsewhere";
    const std::string recordName = patcher::ResumeRecord::fileName("a.bin");
    struct Case {
        const char* what;
        // Puts something in the record's place; gives the FIFOs made.
        std::function<std::vector<fs::path>(const patcher::ResumeRecord&)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO",
            [&](const patcher::ResumeRecord&) {
                fs::remove(temp() / recordName);
                makeFifo(temp() / recordName);
                return std::vector<fs::path>{temp() / recordName};
            }},
        {"a link to a FIFO",
            [&](const patcher::ResumeRecord&) {
                makeFifo(elsewhere / "fifo");
                fs::remove(temp() / recordName);
                fs::create_symlink(elsewhere / "fifo", temp() / recordName);
                return std::vector<fs::path>{elsewhere / "fifo"};
            }},
        {".temp a link to a folder with a FIFO",
            [&](const patcher::ResumeRecord&) {
                makeFifo(elsewhere / recordName);
                fs::remove_all(temp());
                fs::create_directory_symlink(elsewhere, temp());
                return std::vector<fs::path>{elsewhere / recordName};
            }},
        {"a link to a true record",
            [&](const patcher::ResumeRecord&) {
                fs::rename(temp() / recordName, elsewhere / recordName);
                fs::create_symlink(elsewhere / recordName, temp() / recordName);
                return std::vector<fs::path>{};
            }},
        {".temp a link to a folder with a true record and its data",
            [&](const patcher::ResumeRecord&) {
                fs::remove_all(elsewhere);
                fs::rename(temp(), elsewhere);
                fs::create_directory_symlink(elsewhere, temp());
                return std::vector<fs::path>{};
            }},
        {"a record longer than 64 KiB",
            [&](const patcher::ResumeRecord&) {
                writeFile(temp() / recordName, readFile(temp() / recordName) + std::string(65536, ' '));
                return std::vector<fs::path>{};
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        const auto record = interrupt("a.bin", content, body);
        ASSERT_FALSE(record.dataFile.empty());
        const auto fifos = c.make(record);

        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(content));
        server.serve("/m1/a.bin.bz2", 200, body, v1);
        setMirrors({mirror("/m1/")});
        server.clearRequests();
        {
            FifoWatch watch(fifos);
            auto patcher = makePatcher();
            patcher->run();
            patcher->release();
            watch.ended();
            EXPECT_FALSE(watch.waited()) << "the run waited on a FIFO";
        }
        EXPECT_TRUE(readFile(at("a.bin")) == content);
        const auto asked = gets(server, "/m1/a.bin.bz2");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(rangeStart(asked[0]), -1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
    }
    fs::remove_all(elsewhere);
}

// The data file a record names is taken up only when it is a plain file of
// the player's with no other link: checked on the open file before a byte
// of it is cut off or written. Files outside the installation stay as they were.
TEST_F(ResumeFixture, KeptDataIsTakenUpOnlyWhenItIsThePlayersOwnFileWithOneLink)
{
    const std::string content = bigContent(10);
    const std::string body = bzip1(content);
    const fs::path outside = base.string() + "-outside";
    struct Case {
        const char* what;
        // Puts something at the data file's place; gives the FIFOs made.
        std::function<std::vector<fs::path>(const fs::path& data)> make;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"a hard link to someone's longer file",
            [&](const fs::path& data) {
                writeFile(outside / "thesis.odt", randomContent(90, fs::file_size(data) + 100000));
                fs::remove(data);
                fs::create_hard_link(outside / "thesis.odt", data);
                return std::vector<fs::path>{};
            },
            false},
        {"a hard link to someone's file that begins with the kept bytes",
            [&](const fs::path& data) {
                writeFile(outside / "thesis.odt", readFile(data) + randomContent(91, 20000));
                fs::remove(data);
                fs::create_hard_link(outside / "thesis.odt", data);
                return std::vector<fs::path>{};
            },
            false},
        {"a second link kept beside it",
            [&](const fs::path& data) {
                fs::create_hard_link(data, outside / "thesis.odt");
                return std::vector<fs::path>{};
            },
            false},
        {"a FIFO",
            [&](const fs::path& data) {
                fs::remove(data);
                makeFifo(data);
                return std::vector<fs::path>{data};
            },
            false},
        {"a link to a file that begins with the kept bytes",
            [&](const fs::path& data) {
                fs::rename(data, outside / "thesis.odt");
                fs::create_symlink(outside / "thesis.odt", data);
                return std::vector<fs::path>{};
            },
            false},
        {"another user's file",
            [&](const fs::path& data) {
                EXPECT_EQ(::chown(data.c_str(), kOtherUser, gid_t(-1)), 0);
                return std::vector<fs::path>{};
            },
            true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        fs::remove_all(base);
        fs::create_directories(base);
        fs::remove_all(outside);
        fs::create_directories(outside);
        const auto record = interrupt("a.bin", content, body);
        ASSERT_FALSE(record.dataFile.empty());
        const auto fifos = c.make(temp() / record.dataFile);
        const bool hasOutside = fs::exists(outside / "thesis.odt");
        const std::string before = hasOutside ? readFile(outside / "thesis.odt") : "";

        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(content));
        server.serve("/m1/a.bin.bz2", 200, body, v1);
        setMirrors({mirror("/m1/")});
        server.clearRequests();
        logs.clear();
        {
            FifoWatch watch(fifos);
            auto patcher = makePatcher();
            patcher->run();
            patcher->release();
            watch.ended();
            EXPECT_FALSE(watch.waited()) << "the run waited on a FIFO";
        }
        EXPECT_TRUE(readFile(at("a.bin")) == content);
        EXPECT_EQ(statOf(at("a.bin")).st_nlink, 1u);
        const auto asked = gets(server, "/m1/a.bin.bz2");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(rangeStart(asked[0]), -1);
        EXPECT_EQ(logs.count("Not going on with the interrupted download of"), 1);
        if (hasOutside) {
            EXPECT_TRUE(readFile(outside / "thesis.odt") == before) << "a file outside the installation changed";
            EXPECT_NE(statOf(at("a.bin")).st_ino, statOf(outside / "thesis.odt").st_ino);
        }
    }
    fs::remove_all(outside);
}
