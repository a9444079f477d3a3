// Installations that someone else can reach into: links where the patcher
// keeps its temporary files, links on the way to the installed files, and
// another run holding the installation.

#include "patcherfixture.h"

#include "core/localizer.h"
#include "patcher/errors.h"
#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

using namespace wlk;
using namespace wlk::test;
namespace fs = std::filesystem;

namespace {

// Not the user running the tests, nor root.
constexpr uid_t kOtherUser = 65534;

// Files outside the installation that belong to someone else: every one of
// them must be there, unchanged, after any run.
class Bystanders {
public:
    explicit Bystanders(fs::path dir)
        : dir_(std::move(dir))
    {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        for (const char* name : {"photo.jpg", "notes.txt", "sub/thesis.odt"}) {
            writeFile(dir_ / name, std::string("irreplaceable ") + name);
            before_[name] = readFile(dir_ / name);
        }
    }
    ~Bystanders() { fs::remove_all(dir_); }

    const fs::path& dir() const { return dir_; }

    // Everything the directory holds now, by relative path; directories map to "/".
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> now;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            now[fs::relative(e.path(), dir_).string()] = e.is_directory() ? "/" : readFile(e.path());
        return now;
    }

    std::map<std::string, std::string> expected() const
    {
        auto all = before_;
        all["sub"] = "/";
        return all;
    }

private:
    fs::path dir_;
    std::map<std::string, std::string> before_;
};

bool isRealDirectory(const fs::path& p)
{
    return fs::is_directory(fs::symlink_status(p));
}

mode_t lmodeOf(const fs::path& p)
{
    struct stat st { };
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

void chownLink(const fs::path& link, uid_t owner)
{
    ASSERT_EQ(::lchown(link.c_str(), owner, gid_t(-1)), 0) << link;
}

} // namespace

// Whatever stands at ".temp" is removed itself and a directory made in its
// place; inside a real ".temp", links are removed, never followed.
TEST_F(PatcherFixture, TheTemporaryFolderIsARealDirectoryAndNothingIsFollowedOutOfIt)
{
    const std::string content = randomContent(80, 3000);
    entry("a.bin", publish("a.bin", content));
    struct Case {
        const char* what;
        std::function<void(const fs::path& temp, const fs::path& elsewhere)> make;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"a link to a directory", [](auto& temp, auto& elsewhere) { fs::create_directory_symlink(elsewhere, temp); },
            true},
        {"a link to a file", [](auto& temp, auto& elsewhere) { fs::create_symlink(elsewhere / "notes.txt", temp); },
            true},
        {"a dangling link", [](auto& temp, auto& elsewhere) { fs::create_symlink(elsewhere / "gone", temp); }, true},
        {"a file", [](auto& temp, auto&) { writeFile(temp, "not a folder"); }, true},
        {"links inside a real folder",
            [](auto& temp, auto& elsewhere) {
                fs::create_directories(temp / "nested");
                fs::create_directory_symlink(elsewhere, temp / "dir-link");
                fs::create_directory_symlink(elsewhere / "sub", temp / "nested" / "sub-link");
                fs::create_symlink(elsewhere / "notes.txt", temp / "file-link");
            },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bystanders bystanders(base.string() + "-bystanders");
        fs::remove(at("a.bin"));
        logs.clear();
        c.make(at(".temp"), bystanders.dir());

        auto patcher = makePatcher();
        EXPECT_TRUE(isRealDirectory(at(".temp")));
        EXPECT_EQ(tempFiles(), std::vector<std::string>{});
        EXPECT_EQ(logs.count("Patcher WARNING Removed " + at(".temp").string() + ", which was not a directory"),
            c.replaced ? 1 : 0);
        patcher->run();
        patcher->release();

        EXPECT_EQ(readFile(at("a.bin")), content);
        EXPECT_FALSE(fs::exists(fs::symlink_status(at(".temp"))));
        EXPECT_EQ(bystanders.contents(), bystanders.expected());
    }
}

// A link inside the installation is followed only when the user running the
// patcher or root owns it; another user's link fails the file with an error
// naming it, and nothing is made or written where it points.
TEST_F(PatcherFixture, ALinkOwnedByAnotherUserIsNeverWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    struct Case {
        const char* what;
        std::string entry;
        std::string link; // below the installation
        std::string target; // below the bystanders' directory
        std::string before = {}; // a member built first, whose folder is made and checked then
    };
    const std::vector<Case> cases = {
        {"a directory on the way", "data/x.bin", "data", ""},
        {"a directory on the way to a directory still to make", "deep/more/y.bin", "deep", "sub"},
        {"the file itself", "z.bin", "z.bin", "notes.txt"},
        {"the file itself, in a folder made for the member before", "data/z.bin", "data/z.bin", "notes.txt",
            "data/a.bin"},
        {"a directory below a folder made for the member before", "data/sub/x.bin", "data/sub", "", "data/a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bystanders bystanders(base.string() + "-bystanders");
        manifest = nlohmann::ordered_json::object();
        if (!c.before.empty())
            entry(c.before, publish(c.before, randomContent(80, 2000)));
        entry(c.entry, publish(c.entry, randomContent(81, 2000)));
        fs::create_directories(at(c.link).parent_path());
        fs::create_symlink(bystanders.dir() / c.target, at(c.link));
        chownLink(at(c.link), kOtherUser);

        auto patcher = makePatcher();
        try {
            patcher->run();
            ADD_FAILURE() << "the run wrote through another user's link";
        } catch (const patcher::PatcherError& e) {
            EXPECT_EQ(std::string(e.what()),
                "Refusing to write " + at(c.entry).string() + ": " + at(c.link).string()
                    + " is a link owned by another user");
        }
        patcher->release();
        EXPECT_EQ(bystanders.contents(), bystanders.expected());
        EXPECT_TRUE(fs::is_symlink(at(c.link)));
        fs::remove(at(c.link));
        if (!c.before.empty())
            fs::remove(at(c.before));
    }
}

// The player's own link, e.g. to a game folder moved to a bigger disk, is
// followed. A link in the file's own place is replaced by the new file, which
// takes neither the mode of what the link pointed to nor a set-ID bit.
TEST_F(PatcherFixture, OwnLinksAreFollowedAndNewFilesNeverTakeSetIdBits)
{
    Bystanders moved(base.string() + "-moved");
    fs::create_directory_symlink(moved.dir(), at("data"));
    const std::string inMoved = randomContent(82, 2000);
    entry("data/x.bin", publish("data/x.bin", inMoved));

    Bystanders elsewhere(base.string() + "-elsewhere");
    ::chmod((elsewhere.dir() / "notes.txt").c_str(), 04755);
    fs::create_symlink(elsewhere.dir() / "notes.txt", at("tool.bin"));
    const std::string tool = randomContent(83, 2000);
    entry("tool.bin", publish("tool.bin", tool));

    writeFile(at("setid.bin"), "old");
    ::chmod(at("setid.bin").c_str(), 06755);
    const std::string setid = randomContent(84, 2000);
    entry("setid.bin", publish("setid.bin", setid));

    auto patcher = makePatcher();
    patcher->run();
    patcher->release();

    EXPECT_EQ(readFile(moved.dir() / "x.bin"), inMoved);
    EXPECT_TRUE(fs::is_symlink(at("data")));
    EXPECT_EQ(lmodeOf(at("tool.bin")) & S_IFMT, mode_t(S_IFREG));
    EXPECT_EQ(lmodeOf(at("tool.bin")) & 07000, 0u);
    EXPECT_EQ(readFile(at("tool.bin")), tool);
    EXPECT_EQ(elsewhere.contents(), elsewhere.expected());
    EXPECT_EQ(lmodeOf(elsewhere.dir() / "notes.txt") & 07777, 04755u);
    EXPECT_EQ(lmodeOf(at("setid.bin")) & 07777, 0755u);
    EXPECT_EQ(readFile(at("setid.bin")), setid);
}

// While another run holds the installation, the patcher tells the window it
// waits, touches nothing, and goes on once the other run lets go.
TEST_F(PatcherFixture, APatcherWaitsWhileAnotherRunHoldsTheInstallation)
{
    const std::string content = randomContent(85, 2000);
    entry("a.bin", publish("a.bin", content));
    server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
    platform::FileLock other(at(patcher::kLockFileName));
    ASSERT_TRUE(other.tryLock());

    std::atomic<bool> built{false};
    std::unique_ptr<patcher::Patcher> patcher;
    std::thread worker([&] {
        auto o = options();
        o.lockRetry = std::chrono::milliseconds(20);
        patcher = std::make_unique<patcher::Patcher>(queue, patcher::endpointsOf(settings()), o);
        built = true;
    });
    std::optional<Message> first;
    for (int i = 0; i < 500 && !first; ++i) {
        first = queue.get_nowait();
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(built);
    EXPECT_FALSE(fs::exists(at(".temp")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code(), messagetypes::LAUNCHER_STATUS);
    EXPECT_EQ(first->text(0).value_or(""), std::string(localizer::GUI_WaitingForInstallation));
    EXPECT_EQ(std::string(localizer::GUI_WaitingForInstallation),
        "Another Wendlewick Launcher is updating this installation. Waiting...");

    other.unlock();
    worker.join();
    ASSERT_TRUE(patcher);
    EXPECT_FALSE(other.tryLock()); // the patcher holds it now
    patcher->run();
    patcher->release();
    EXPECT_EQ(readFile(at("a.bin")), content);
    EXPECT_TRUE(other.tryLock());
}

// Another user who owns a folder inside the installation swaps a subfolder
// for a link to a folder outside, and back, again and again while the
// patcher writes files there: a file lands in the real subfolder or is
// refused, never outside, however the swaps fall between the check of the
// path and the rename.
TEST_F(PatcherFixture, AFolderSwappedForALinkWhileFilesAreWrittenIsNeverWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder and a link to another user needs root";
    Bystanders outside(base.string() + "-outside");
    const fs::path shared = at("shared"), sub = shared / "sub", real = shared / "sub.real";
    fs::create_directories(sub);
    ASSERT_EQ(::chown(shared.c_str(), kOtherUser, gid_t(-1)), 0);
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "shared/sub/f" + std::to_string(i) + ".bin";
        entry(name, publish(name, randomContent(90 + i, 3000)));
    }

    int refusedRuns = 0, installed = 0;
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < kFiles; ++i)
            fs::remove(sub / ("f" + std::to_string(i) + ".bin"));
        auto patcher = makePatcher();
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // As the other user (the file-system user is the thread's own):
            // the links made are theirs from the start.
            const int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
            ::setfsgid(kOtherUser);
            ::setfsuid(kOtherUser);
            while (!stop) {
                if (::renameat(folder, "sub", folder, "sub.real") != 0)
                    continue;
                ::symlinkat(outside.dir().c_str(), folder, "sub");
                std::this_thread::yield();
                ::unlinkat(folder, "sub", 0);
                ::renameat(folder, "sub.real", folder, "sub");
            }
            ::close(folder);
        });
        try {
            patcher->run(4);
        } catch (const std::exception& e) {
            // Refused, or the folder was missing for a moment between two swaps.
            refusedRuns += std::string(e.what()).find("is a link owned by another user") != std::string::npos;
        }
        stop = true;
        swapper.join();
        patcher->release();
        if (!isRealDirectory(sub)) { // the walk made it anew while it was away
            fs::remove(sub);
            fs::rename(real, sub);
        }
        for (const auto& e : fs::directory_iterator(sub))
            installed += e.path().extension() == ".bin";
        ASSERT_EQ(outside.contents(), outside.expected()) << "round " << round;
    }
    // Both outcomes occurred: the swaps met the walk, and files were written between them.
    EXPECT_GT(refusedRuns, 0);
    EXPECT_GT(installed, 0);
}
