/*
 * Turns the construction of a patcher into a value, Observed, that can be compared with the result
 * of another construction. A scenario's setup stages the server and the manifest once; the build
 * with a single probe in flight is then checked against the scenario's own expectations and serves
 * as the reference for the builds with more. Each build starts with a fresh directory, queue, log
 * and request record but keeps the server's answers, so the staging holds for all of them. The
 * last two tests bound what probing ahead may cost in connections and requests.
 */
#include "patcherfixture.h"

#include "patcher/managedfile.h"

#include <functional>
#include <regex>

using namespace wlk;
using namespace wlk::test;
namespace fs = std::filesystem;

// Building the patcher with its HEAD probes sent ahead must be indistinguishable
// from sending them one after the other: every scenario is built once with one
// probe in flight and again with several, and everything observable is compared.

namespace {

// Has to stay above 30, the highest file a scenario singles out, and at most 100, or the lengths
// announced by the three mirrors would overlap.
constexpr int kFiles = 40;

// Everything construction leaves behind that a player, an operator or the run can see.
struct Observed {
    std::vector<std::string> log;
    std::vector<Message> messages;
    std::vector<std::string> tree;
    // "built", or the type and text of the exception that ended construction.
    std::string outcome;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> mirrorsLeft;
    std::set<std::string> heads; // paths the server saw probed

    // heads is left out, because probes sent ahead may reach files that a failed construction with
    // one probe does not get to; the test compares it by looser rules.
    bool operator==(const Observed& o) const
    {
        return log == o.log && messages == o.messages && tree == o.tree && outcome == o.outcome && sizes == o.sizes
            && mirrorsLeft == o.mirrorsLeft;
    }
};

// GoogleTest prints both sides through this when a comparison fails. Mirrors appear as a count,
// and messages and heads are not printed.
std::ostream& operator<<(std::ostream& out, const Observed& o)
{
    out << "outcome: " << o.outcome << "\nmirrors left: " << o.mirrorsLeft.size() << "\nsizes:";
    for (auto s : o.sizes)
        out << ' ' << s;
    out << "\ntree:";
    for (const auto& t : o.tree)
        out << ' ' << t;
    out << "\nlog:\n";
    for (const auto& l : o.log)
        out << "  " << l << '\n';
    return out;
}

class ProbeOrder : public PatcherFixture {
public:
    // The scenarios below set the stage.
    using PatcherFixture::manifest;
    using PatcherFixture::server;
    using PatcherFixture::setMirrors;

    std::string a, b, c; // three mirrors on the test server

    void SetUp() override
    {
        PatcherFixture::SetUp();
        a = mirror("/a/");
        b = mirror("/b/");
        c = mirror("/c/");
        for (int i = 0; i < kFiles; ++i) {
            // The digest only has to be present, as nothing is downloaded here. The null "dl"
            // makes the probe ask for the member name itself, which is how the paths are served
            // below.
            manifest[fileName(i)] = {{"only", {"linux"}}, {"hash", patcher::Sha1::of("x")}, {"dl", nullptr},
                {"compHash", nullptr}, {"patches", nlohmann::ordered_json::object()}};
            // Each mirror announces its own lengths, so an answer taken from the wrong one shows.
            server.serve("/a/" + fileName(i), 200, std::string(100 + i, 'a'));
            // File 7, for example, is 107 bytes long on the first mirror, 207 on the second and
            // 307 on the third.
            server.serve("/b/" + fileName(i), 200, std::string(200 + i, 'b'));
            server.serve("/c/" + fileName(i), 200, std::string(300 + i, 'c'));
        }
        // The third mirror is served but not listed; a scenario that needs it sets its own list.
        setMirrors({a, b});
    }

    // Each file has a directory of its own, so the tree left behind shows how far construction
    // got.
    static std::string fileName(int i) { return "d" + std::to_string(i) + "/sub/f" + std::to_string(i) + ".bin"; }
    static std::string path(const std::string& prefix, int i) { return prefix + fileName(i); }

    // An answer without a Content-Length.
    void noLength(const std::string& path)
    {
        // A chunked answer carries no length, and the provider ends it at once without sending
        // data.
        server.handle("HEAD", path, [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        });
    }

protected:
    Observed build(unsigned inFlight)
    {
        // Directories made by the previous build would otherwise appear in this one's tree.
        fs::remove_all(base);
        fs::create_directories(base);
        // Written after the wipe and on each build, which is why a scenario only names the path
        // instead of writing the file in its setup.
        if (blockDirectory)
            writeFile(at(*blockDirectory), "in the way");
        drain();
        logs.clear();
        server.clearRequests();

        Observed o;
        auto opts = options();
        opts.probesInFlight = inFlight;
        // No scenario stalls: a server slow to hang up under load must still show as a hang-up, not as a
        // read time-out, or the two runs compared below differ in their logs' failure details.
        opts.readTimeout = std::chrono::seconds(10);
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        try {
            // Sizes and mirrors are copied out while the patcher lives; it is destroyed when the
            // try block ends, before the log and the tree are read. If building throws, both lists
            // stay empty.
            patcher::Patcher patcher(queue, wlk::patcher::endpointsOf(settings()), opts);
            patcher.prepare();
            o.outcome = "built";
            for (const auto& f : patcher.files())
                o.sizes.push_back(f->size());
            o.mirrorsLeft = patcher.mirrorSnapshot();
        } catch (const std::exception& e) {
            // typeid gives the dynamic type in the compiler's own spelling, so the scenarios
            // search for a part of the text instead of comparing it whole.
            o.outcome = std::string(typeid(e).name()) + ": " + e.what();
        }
        // curl's connect failures say how long they took.
        static const std::regex elapsed(" after [0-9]+ ms");
        for (const auto& line : logs.messages())
            o.log.push_back(std::regex_replace(line, elapsed, " after N ms"));
        o.messages = drain();
        for (const auto& entry : fs::recursive_directory_iterator(base))
            o.tree.push_back(fs::relative(entry.path(), base).generic_string());
        // The iterator's order is unspecified, and two equal trees have to compare equal.
        std::sort(o.tree.begin(), o.tree.end());
        // The mirror list and the manifest are fetched as well, so only HEAD requests count. A set
        // suits them because probes in flight may arrive in a different order on each run.
        for (const auto& r : server.requests())
            if (r.method == "HEAD")
                o.heads.insert(r.path);
        return o;
    }

public:
    std::optional<std::string> blockDirectory;
};

struct Scenario {
    const char* name;
    std::function<void(ProbeOrder&)> setup;
    std::function<void(ProbeOrder&, const Observed&)> expect;
};

// GoogleTest finds this by argument-dependent lookup and shows the name where it would otherwise
// print the bytes of the object.
void PrintTo(const Scenario& s, std::ostream* out)
{
    *out << s.name;
}

// Counts the lines that contain the text anywhere, so callers can leave out the logger's name at
// the front.
int records(const Observed& o, const std::string& text)
{
    return int(std::count_if(
        o.log.begin(), o.log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

std::string failed(const std::string& mirror)
{
    return "ERROR Mirror " + mirror + " failed integrity checks, removing...";
}

const Scenario scenarios[] = {
    {"every file answers on the first mirror", [](ProbeOrder&) {},
        [](ProbeOrder&, const Observed& o) {
            // A failed ASSERT leaves only this lambda. That is enough to protect the index reads
            // below, and the test goes on to the other builds.
            ASSERT_EQ(o.outcome, "built");
            ASSERT_EQ(o.sizes.size(), std::size_t(kFiles));
            EXPECT_EQ(o.sizes[0], 100u);
            EXPECT_EQ(o.sizes[kFiles - 1], std::uint64_t(100 + kFiles - 1));
            EXPECT_EQ(records(o, "INFO Requesting HEAD..."), kFiles);
        }},
    {"first mirror refuses connections",
        [](ProbeOrder& t) {
            t.setMirrors({HttpsServer::refusingUrl() + "/m/", t.a});
        },
        [](ProbeOrder& t, const Observed& o) {
            ASSERT_EQ(o.outcome, "built");
            // Logged once for the mirror, not once for each probe that may already be on its way
            // to it.
            EXPECT_EQ(records(o, failed(HttpsServer::refusingUrl() + "/m/")), 1);
            EXPECT_EQ(o.sizes[0], 100u);
            EXPECT_EQ(o.mirrorsLeft, std::vector<std::string>{t.a});
        }},
    {"mirrors fail in the middle of the files, one after the other",
        [](ProbeOrder& t) {
            t.setMirrors({t.a, t.b, t.c});
            // File 10 fails on the first mirror and is asked for again on the second, giving 210;
            // file 25 fails there and moves on to the third, giving 325.
            t.server.hangUp(t.path("/a/", 10), "HEAD");
            t.server.hangUp(t.path("/b/", 25), "HEAD");
        },
        [](ProbeOrder& t, const Observed& o) {
            ASSERT_EQ(o.outcome, "built");
            // Later answers of a removed mirror are never used, though it would give them.
            EXPECT_EQ(o.sizes[9], 109u);
            EXPECT_EQ(o.sizes[10], 210u);
            EXPECT_EQ(o.sizes[24], 224u);
            EXPECT_EQ(o.sizes[25], 325u);
            EXPECT_EQ(o.sizes[kFiles - 1], std::uint64_t(300 + kFiles - 1));
            EXPECT_EQ(records(o, failed(t.a)), 1);
            EXPECT_EQ(records(o, failed(t.b)), 1);
            EXPECT_EQ(o.mirrorsLeft, std::vector<std::string>{t.c});
        }},
    {"a file's answer has no usable length", [](ProbeOrder& t) { t.noLength(t.path("/a/", 20)); },
        [](ProbeOrder&, const Observed& o) {
            EXPECT_NE(o.outcome.find("No usable Content-Length"), std::string::npos) << o.outcome;
            // Files 0 to 20 make 21 probes; nothing is logged for the files after the failing one,
            // even if their probes are already out.
            EXPECT_EQ(records(o, "INFO Requesting HEAD..."), 21);
            // A file's directory is made before its answer is judged, so d20 exists. That d21 does
            // not means probing ahead must not create directories ahead of its turn.
            EXPECT_TRUE(std::count(o.tree.begin(), o.tree.end(), "d20/sub"));
            EXPECT_FALSE(std::count(o.tree.begin(), o.tree.end(), "d21"));
        }},
    {"the last mirror fails in the middle of the files",
        [](ProbeOrder& t) {
            t.setMirrors({t.a});
            // Removing the only mirror leaves no other to ask, so construction ends at file 20.
            t.server.hangUp(t.path("/a/", 20), "HEAD");
        },
        [](ProbeOrder& t, const Observed& o) {
            EXPECT_NE(o.outcome.find("NoMirrorsException"), std::string::npos) << o.outcome;
            EXPECT_EQ(records(o, failed(t.a)), 1);
            EXPECT_FALSE(std::count(o.tree.begin(), o.tree.end(), "d21"));
        }},
    {"a file is in the way of a directory", [](ProbeOrder& t) { t.blockDirectory = "d15"; },
        [](ProbeOrder&, const Observed& o) {
            EXPECT_NE(o.outcome.find("filesystem_error"), std::string::npos) << o.outcome;
            // Files 0 to 14 were probed. The directory of file 15 cannot be made, and that fails
            // before its probe is logged.
            EXPECT_EQ(records(o, "INFO Requesting HEAD..."), 15);
        }},
    {"an entry in the middle lacks its hash", [](ProbeOrder& t) { t.manifest[ProbeOrder::fileName(30)].erase("hash"); },
        [](ProbeOrder&, const Observed& o) {
            EXPECT_NE(o.outcome.find("out_of_range"), std::string::npos) << o.outcome;
            // Files 0 to 29 were probed; the missing hash of file 30 ends construction before its
            // own probe is logged.
            EXPECT_EQ(records(o, "INFO Requesting HEAD..."), 30);
        }},
    {"entries outside the installation and for other platforms are passed over",
        [](ProbeOrder& t) {
            t.manifest.erase(ProbeOrder::fileName(5));
            // A copy of a valid entry, so that its path alone can be the reason for passing it
            // over.
            t.manifest["../outside.bin"] = t.manifest[ProbeOrder::fileName(6)];
            t.manifest["mac.bin"] = {{"only", {"darwin"}}};
        },
        [](ProbeOrder&, const Observed& o) {
            ASSERT_EQ(o.outcome, "built");
            EXPECT_EQ(o.sizes.size(), std::size_t(kFiles - 1));
            EXPECT_EQ(records(o, "Patcher WARNING Ignoring manifest entry ../outside.bin"), 1);
        }},
    {"an empty mirror list", [](ProbeOrder& t) { t.setMirrors({}); },
        [](ProbeOrder&, const Observed& o) {
            EXPECT_NE(o.outcome.find("NoMirrorsException"), std::string::npos) << o.outcome;
            // The first file's directory is made before a mirror is needed, so it remains beside
            // the lock file.
            EXPECT_EQ(o.tree, std::vector<std::string>({".wlk.lock", "d0", "d0/sub"}));
        }},
};

} // namespace

class EveryScenario : public ProbeOrder, public ::testing::WithParamInterface<Scenario> { };

TEST_P(EveryScenario, ProbesInFlightChangeNothingObservable)
{
    // Runs once for all builds; a setup that changes the manifest, such as by erasing an entry, is
    // not repeated.
    GetParam().setup(*this);
    const Observed oneAtATime = build(1);
    GetParam().expect(*this, oneAtATime);
    for (unsigned inFlight : {3u, patcher::kProbesInFlight}) {
        SCOPED_TRACE("probes in flight: " + std::to_string(inFlight));
        const Observed ahead = build(inFlight);
        EXPECT_EQ(ahead, oneAtATime);
        // Extra probes only where construction meets a failure.
        if (records(oneAtATime, "ERROR") == 0 && oneAtATime.outcome == "built") {
            // When nothing fails, the same files are probed whatever the number in flight.
            EXPECT_EQ(ahead.heads, oneAtATime.heads);
        }
        // After a failure the builds ahead may have probed more, but they must not have left out a
        // path that the reference probed.
        for (const auto& probed : oneAtATime.heads)
            EXPECT_TRUE(ahead.heads.count(probed)) << probed;
    }
}

// Test names may hold only letters, digits and underscores, so the row's index is used instead of
// its sentence; inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Probes, EveryScenario, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<Scenario>& row) { return "Case" + std::to_string(row.index); });

TEST_F(ProbeOrder, ProbesAheadReuseAFewConnections)
{
    // A single mirror keeps the count of connections free of those to a second one.
    setMirrors({a});
    const Observed o = build(patcher::kProbesInFlight);
    ASSERT_EQ(o.outcome, "built");
    EXPECT_EQ(o.heads.size(), std::size_t(kFiles));
    // The two fetches share one connection; each probe in flight has one of its own.
    EXPECT_LE(server.connectionCount(), std::size_t(patcher::kProbesInFlight) + 1);
}

// A mirror that fails every probe is asked by the probes already out when it
// first fails, not by every probe prepared for it: one that never answers
// costs one round of time-outs.
TEST_F(ProbeOrder, AFailingMirrorIsNotAskedByTheProbesStillPreparedForIt)
{
    for (int i = 0; i < kFiles; ++i)
        server.hangUp(path("/a/", i), "HEAD");
    const Observed o = build(patcher::kProbesInFlight);
    ASSERT_EQ(o.outcome, "built");
    // The last file's length comes from the second mirror, 200 + 39 = 239, so its answers replaced
    // the failed ones down to the end.
    EXPECT_EQ(o.sizes[kFiles - 1], std::uint64_t(200 + kFiles - 1));
    EXPECT_EQ(o.mirrorsLeft, std::vector<std::string>{b});
    const auto askedA
        = std::count_if(o.heads.begin(), o.heads.end(), [](const std::string& p) { return p.rfind("/a/", 0) == 0; });
    // heads holds distinct paths, so this bounds how many different files the failing mirror was
    // asked for.
    EXPECT_LE(askedA, long(patcher::kProbesInFlight));
}
