// wlk-patch killed with SIGKILL at many moments of a run: after every kill
// each installed file must hold its old or its new content, and a rerun must
// bring the installation up to date.
//
// The suite tries a handful of moments. WLK_KILL_POINTS=N tries N moments
// spread over the file-system events of a whole run, plus N/3 timed ones;
// WLK_KILL_TEMP_DIR=DIR puts the temporary folder on DIR's file system (a
// directory of DIR mounted at ".temp"; a link there would be replaced), e.g. a
// tmpfs. tests/faults/kill-patch.sh runs both.

#include "patcher/patcherfixture.h"
#include "spawntool.h"

#include "patcher/digestcache.h"
#include "patcher/resumerecord.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

using namespace wlk::test;
using wlk::patcher::Sha1;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Outcome {
    bool killed = false;
    int status = -1; // exit status when not killed
    int events = 0;
    double seconds = 0;
};

constexpr std::uint32_t kWatched
    = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;

class KillPatch : public PatcherFixture {
protected:
    struct File {
        std::string name;
        std::string older; // empty: not installed before the run
        std::string newer;
    };
    std::vector<File> files;
    std::optional<fs::path> tempElsewhere;
    std::vector<std::string> extraArgs;

    void SetUp() override
    {
        PatcherFixture::SetUp();
        if (const char* dir = std::getenv("WLK_KILL_TEMP_DIR"))
            tempElsewhere = fs::path(dir) / ("wlk-kill-" + std::to_string(::getpid()));
        const std::string big = randomContent(80, 1 << 20);
        std::string bigNew = big;
        for (std::size_t at = 1000; at < bigNew.size(); at += 100000)
            bigNew.replace(at, 30, "patched " + std::to_string(at));
        files
            = {{"data/big.pak", big, bigNew}, {"data/stale.pak", randomContent(81, 300000), randomContent(82, 600000)},
                {"bin/missing.bin", "", randomContent(83, 500000)}, {"current.txt", "same", "same"}};
        for (const auto& f : files)
            entry(f.name, publish(f.name, f.newer));
        addPatch("data/big.pak", big, bigNew);
        server.serve("/mirrors.txt", 200, nlohmann::json({mirror()}).dump());
        server.serve("/content/patchmanifest.txt", 200, manifest.dump());
    }

    bool mounted = false;

    void TearDown() override
    {
        if (mounted)
            ::umount2((base / ".temp").c_str(), MNT_DETACH);
        if (tempElsewhere)
            fs::remove_all(*tempElsewhere);
        PatcherFixture::TearDown();
    }

    // The installation before the run, with the temporary folder where the test wants it.
    void reset()
    {
        for (const auto& f : files) {
            fs::remove(at(f.name));
            fs::remove(at(f.name + ".wlk-new"));
            if (!f.older.empty())
                writeFile(at(f.name), f.older);
        }
        fs::create_directories(base / ".temp");
        if (tempElsewhere && !mounted) {
            fs::create_directories(*tempElsewhere);
            mounted = ::mount(tempElsewhere->c_str(), (base / ".temp").c_str(), nullptr, MS_BIND, nullptr) == 0;
            ASSERT_TRUE(mounted) << "cannot mount " << *tempElsewhere << " at .temp (needs root)";
        }
        fs::create_directories(at("data"));
        fs::create_directories(at("bin"));
    }

    std::vector<std::string> args() const
    {
        std::vector<std::string> a
            = {"--base", base.string(), "--ca-bundle", testCA().caFile, "--www", HttpsServer::refusingUrl(),
                "--content", server.url(), "--download", server.url(), "--platform", "linux", "--threads", "2"};
        a.insert(a.end(), extraArgs.begin(), extraArgs.end());
        return a;
    }

    // Runs wlk-patch; kills it at the `killAtEvent`-th file-system event in the
    // installation, or after `killAfter` seconds (0: neither).
    Outcome run(int killAtEvent, double killAfter = 0)
    {
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const char* dir : {"", "data", "bin", ".temp"})
            ::inotify_add_watch(watcher, (base / dir).c_str(), kWatched);

        const auto start = Clock::now();
        const pid_t pid = spawnWlkPatch(args(), "/dev/null");

        Outcome o;
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break;
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (!o.killed && killAfter > 0 && elapsed >= killAfter) {
                ::kill(pid, SIGKILL);
                o.killed = true;
            }
            pollfd p{watcher, POLLIN, 0};
            ::poll(&p, 1, 2);
            alignas(inotify_event) char buffer[65536];
            for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
                for (char* e = buffer; e < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(e);
                    e += sizeof(inotify_event) + event->len;
                    if (event->mask & kWatched)
                        ++o.events;
                }
                if (!o.killed && killAtEvent > 0 && o.events >= killAtEvent) {
                    ::kill(pid, SIGKILL);
                    o.killed = true;
                }
            }
        }
        ::close(watcher);
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        o.killed = WIFSIGNALED(status);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return o;
    }

    // Every file old or new, and nothing else beside them but a copy in progress.
    void expectOldOrNew(const std::string& when)
    {
        for (const auto& f : files) {
            if (!fs::exists(at(f.name))) {
                EXPECT_TRUE(f.older.empty()) << when << ": " << f.name << " vanished";
                continue;
            }
            const std::string digest = Sha1::of(readFile(at(f.name)));
            EXPECT_TRUE(digest == Sha1::of(f.newer) || (!f.older.empty() && digest == Sha1::of(f.older)))
                << when << ": " << f.name << " is neither old nor new";
        }
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            const std::string rel = fs::relative(e.path(), base).string();
            if (rel.rfind(".temp", 0) == 0 || rel == wlk::patcher::kLockFileName || !e.is_regular_file())
                continue;
            // The digests kept for the next run, whole or (killed while written) half written beside.
            if (rel == wlk::patcher::kDigestCacheName || rel.rfind(wlk::patcher::kDigestCacheTempPrefix, 0) == 0)
                continue;
            const bool known = std::any_of(files.begin(), files.end(), [&](const File& f) { return f.name == rel; });
            const bool copyInProgress = tempElsewhere && rel.size() > 8 && rel.substr(rel.size() - 8) == ".wlk-new";
            EXPECT_TRUE(known || copyInProgress) << when << ": stray file " << rel;
        }
    }

    void expectComplete(const std::string& when)
    {
        for (const auto& f : files)
            EXPECT_EQ(Sha1::of(readFile(at(f.name))), Sha1::of(f.newer)) << when << ": " << f.name;
        if (mounted) // the mount point itself stays
            EXPECT_TRUE(fs::is_empty(base / ".temp")) << when;
        else
            EXPECT_FALSE(fs::exists(base / ".temp")) << when;
    }

    void killAtManyMoments(int eventPoints, int timedPoints)
    {
        reset();
        const Outcome whole = run(0);
        ASSERT_EQ(whole.status, 0);
        expectComplete("uninterrupted run");

        std::vector<std::pair<int, double>> points;
        for (int i = 0; i < eventPoints; ++i)
            points.emplace_back(1 + i * (whole.events - 1) / std::max(1, eventPoints - 1), 0);
        for (int i = 1; i <= timedPoints; ++i)
            points.emplace_back(0, whole.seconds * i / (timedPoints + 1));
        int killed = 0;
        for (const auto& [event, after] : points) {
            const std::string when
                = event ? "killed at event " + std::to_string(event) : "killed after " + std::to_string(after) + " s";
            reset();
            const Outcome o = run(event, after);
            killed += o.killed;
            expectOldOrNew(when);
            const Outcome rerun = run(0);
            EXPECT_EQ(rerun.status, 0) << when << ": the rerun failed";
            expectComplete(when + ", then rerun");
        }
        std::printf("kill points: %zu (%d by event of %d, %d timed over %.2f s); killed before the end: %d; "
                    "temporary folder on %s\n",
            points.size(), eventPoints, whole.events, timedPoints, whole.seconds, killed,
            tempElsewhere ? tempElsewhere->c_str() : "the installation's file system");
    }
};

int fromEnvironment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

} // namespace

TEST_F(KillPatch, EveryFileIsOldOrNewAfterAKillAndARerunCompletes)
{
    const int points = fromEnvironment("WLK_KILL_POINTS", 6);
    killAtManyMoments(points, std::max(1, points / 3));
}

// A temporary folder on another file system (a tmpfs mounted there): the
// last step is then a copy beside the file and a rename.
TEST_F(KillPatch, TemporaryFolderOnAnotherFileSystem)
{
    if (tempElsewhere || std::getenv("WLK_KILL_POINTS"))
        GTEST_SKIP() << "covered by the run above";
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting another file system at .temp needs root";
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no other file system at /dev/shm";
    tempElsewhere = fs::path("/dev/shm") / ("wlk-kill-" + std::to_string(::getpid()));
    killAtManyMoments(3, 1);
}

// A large download killed part-way: the file stays as it was, and the rerun
// goes on from the record the killed run left instead of starting over.
TEST_F(KillPatch, AKilledLargeDownloadGoesOnInTheRerun)
{
    if (tempElsewhere)
        GTEST_SKIP() << "covered on the installation's file system";
    manifest = nlohmann::ordered_json::object();
    // More than 4 MiB compressed, and more blocks than are decoded at once.
    files = {{"data/huge.pak", "", randomBytes(84, std::size_t(16) << 20)}};
    entry(files[0].name, publish(files[0].name, files[0].newer));
    server.serve("/content/patchmanifest.txt", 200, manifest.dump());
    extraArgs = {"--record-every", "262144"};
    const std::string path = "/m1/" + files[0].name + ".bz2";

    reset();
    const Outcome whole = run(0);
    ASSERT_EQ(whole.status, 0);
    expectComplete("uninterrupted run");
    const int points = std::max(4, fromEnvironment("WLK_KILL_POINTS", 6));
    int resumed = 0;
    for (int i = 1; i <= points; ++i) {
        const int event = i * whole.events / (points + 1);
        const std::string when = "killed at event " + std::to_string(event);
        fs::remove_all(base / ".temp");
        reset();
        run(event);
        expectOldOrNew(when);
        const auto record = wlk::patcher::ResumeRecord::load(base / ".temp", files[0].name);
        server.clearRequests();
        const Outcome rerun = run(0);
        EXPECT_EQ(rerun.status, 0) << when << ": the rerun failed";
        expectComplete(when + ", then rerun");
        std::string range;
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.path == path)
                range = r.header("Range");
        if (record) {
            // The body kept in the spare file is not asked for again.
            ASSERT_TRUE(record->body) << when;
            EXPECT_EQ(range, "bytes=" + std::to_string(record->body->from + record->body->bytes) + "-") << when;
            EXPECT_GE(record->body->from + record->body->bytes, record->boundary.bit / 8) << when;
            resumed += !range.empty();
        } else {
            EXPECT_EQ(range, "") << when;
        }
    }
    std::printf("kill points during a large download: %d (of %d events); reruns that went on: %d\n", points,
        whole.events, resumed);
    EXPECT_GT(resumed, 0);
}
