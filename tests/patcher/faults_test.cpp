/*
 * Runs the patcher against local HTTPS servers that refuse, stall, cut off or falsify their
 * answers, and checks what it throws, what it logs and what is left on disk. The tests follow a
 * run in order: mirror list and manifest, then the HEAD probe made while the patcher is set up,
 * then downloads and patches. Each test arranges server paths and manifest entries first, because
 * makePatcher() already fetches and probes. A source or mirror that fails in transport is passed
 * over for the next one, while one that answers with something unusable ends the work with an
 * exception. A patch that fails its checks leads to a fresh download instead.
 */
#include "patcherfixture.h"

#include "patcher/errors.h"
#include "patcher/managedfile.h"
#include "platform/httpclient.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace wlk;
using namespace wlk::test;
using patcher::Sha1;
namespace fs = std::filesystem;
using patcher::HashMismatchException;
using patcher::NoMirrorsException;
using patcher::PatcherError;

namespace {

// The mirror must be given exactly as it stands in the mirror list, with its trailing slash, since
// the tests look this text up in the log.
std::string failedMirror(const std::string& mirror)
{
    return "ERROR Mirror " + mirror + " failed integrity checks, removing...";
}

} // namespace

// ---- mirror list and manifest fetches ----

TEST_F(PatcherFixture, DeadFirstMirrorSourceFallsBackToTheSecond)
{
    // The three hosts are asked for different paths: the first for /api/mirrors, the second for
    // /mirrors.txt, the third for /patches/. Here the first refuses connections and the other two
    // are the same server.
    establish(HttpsServer::refusingUrl(), server.url(), server.url());
    // This body is not JSON, so a first list wrongly fetched from this server would end in a parse
    // error and not pass unnoticed.
    server.serve("/api/mirrors", 404, "unused");
    server.serve("/mirrors.txt", 200, nlohmann::json({mirror()}).dump());
    server.serve("/patches/", 200, nlohmann::json({mirror("/third/")}).dump());
    auto patcher = makePatcher();
    EXPECT_EQ(patcher->mirrorSnapshot(), std::vector<std::string>{mirror()});
    EXPECT_EQ(logs.count("Patcher ERROR Error fetching from " + HttpsServer::refusingUrl() + "/api/mirrors"), 1);
    // The shorter text takes in failures of any source, so together with the line above it shows
    // that the refusing one was the sole failure.
    EXPECT_EQ(logs.count("Error fetching from"), 1);
}

// The three sources are asked at once and their answers taken in their
// order: the list is the one asking them in turn gives, while a source that
// stalls holds up the fetch only until its own time-out.
TEST_F(PatcherFixture, MirrorSourcesAreAskedAtOnceAndTakenInTheirOrder)
{
    // The first source answers only once the other two have been asked:
    // asked in turn, it would time out and the second list would win.
    struct Asked {
        // Guards `others`. The counter is raised under this lock so that the waiting handler
        // cannot miss the change between testing it and going to sleep.
        std::mutex m;
        std::condition_variable cv;
        // How many requests for the second and third lists have arrived; the first source waits
        // for 2.
        int others = 0;
    };
    auto asked = std::make_shared<Asked>(); // the handlers may outlive this test's body
    // Makes a handler that records its request and then serves a one-mirror list. The list is
    // turned into text here and captured by value, so the handler holds no reference to the test's
    // locals.
    const auto countAndServe = [&](const std::string& prefix) {
        return
            [asked, list = nlohmann::json({mirror(prefix)}).dump()](const httplib::Request&, httplib::Response& res) {
                {
                    std::lock_guard lock(asked->m);
                    ++asked->others;
                }
                // Notified after the inner block has released the lock, so the woken handler can
                // take it at once.
                asked->cv.notify_all();
                res.set_content(list, "application/json");
            };
    };
    server.handle("GET", "/mirrors.txt", countAndServe("/second/"));
    server.handle("GET", "/patches/", countAndServe("/third/"));
    server.handle("GET", "/api/mirrors",
        [asked, list = nlohmann::json({mirror("/first/")}).dump()](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(asked->m);
            // The condition is tested before sleeping, so it does not matter if both other
            // requests came first. If the 10 seconds run out, no list is set and the expectation
            // on "/first/" below fails.
            if (asked->cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked->others == 2; }))
                res.set_content(list, "application/json");
        });
    // The first source is the last to answer here and still wins: position decides, not speed.
    EXPECT_EQ(makePatcher()->mirrorSnapshot(), std::vector<std::string>{mirror("/first/")});
    EXPECT_EQ(logs.count("Error fetching from"), 0);
}

// Goes through combinations of stalled, silent and refusing hosts. A source that fails is logged
// and the next one in order supplies the list.
TEST_F(PatcherFixture, StalledMirrorSourcesArePassedOverInOrder)
{
    // A second server lets /mirrors.txt stall on one host while the other answers the same path,
    // so each case picks its faults by its choice of hosts.
    HttpsServer other;
    other.stall("/mirrors.txt");
    other.serve("/patches/", 200, nlohmann::json({mirror("/third/")}).dump());
    other.serve("/content/patchmanifest.txt", 200, manifest.dump()); // the content host's other document
    server.stall("/api/mirrors");
    server.serve("/mirrors.txt", 200, nlohmann::json({mirror("/second/")}).dump());
    server.serve("/patches/", 200, nlohmann::json({mirror("/third/")}).dump());
    const struct {
        std::string www, content, download;
        // In the third case, for example, the first host refuses and the second stalls on
        // /mirrors.txt, so two URLs are expected here and "/third/" is the list used.
        std::vector<std::string> failed; // in the order logged
        std::string used;
    } cases[] = {
        {server.url(), server.url(), server.url(), {server.url() + "/api/mirrors"}, "/second/"},
        {HttpsServer::silentUrl(), other.url(), other.url(),
            {HttpsServer::silentUrl() + "/api/mirrors", other.url() + "/mirrors.txt"}, "/third/"},
        {HttpsServer::refusingUrl(), other.url(), server.url(),
            {HttpsServer::refusingUrl() + "/api/mirrors", other.url() + "/mirrors.txt"}, "/third/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.www + " " + c.content + " " + c.download);
        // The failures are collected from the whole log below, so those of the previous case must
        // be gone.
        logs.clear();
        establish(c.www, c.content, c.download);
        EXPECT_EQ(makePatcher()->mirrorSnapshot(), std::vector<std::string>{mirror(c.used)});
        std::vector<std::string> failed;
        // Cuts the URL out of each failure record: "Error fetching from " is 20 characters long,
        // and the URL ends at the line break. Without a line break the length is huge and substr
        // stops at the end of the text.
        for (const std::string& line : logs.records())
            if (const auto at = line.find("Error fetching from "); at != std::string::npos)
                failed.push_back(line.substr(at + 20, line.find('\n') - at - 20));
        EXPECT_EQ(failed, c.failed);
    }
}

// With no source left, the transport error itself reaches the caller, after one record for each of
// the three sources and one warning for the whole.
TEST_F(PatcherFixture, AllMirrorSourcesDeadFailsWithTheLastError)
{
    establish(HttpsServer::refusingUrl(), HttpsServer::refusingUrl(), HttpsServer::refusingUrl());
    EXPECT_THROW(makePatcher(), platform::TransportError);
    EXPECT_EQ(logs.count("Error fetching from"), 3);
    EXPECT_EQ(logs.count("Patcher WARNING Unable to successfully fetch mirrors from any source"), 1);
}

// Any answer counts as the source's answer, even a 404: its body goes to the JSON reader, whose
// error ends construction. The good list at the second source does not rescue it.
TEST_F(PatcherFixture, MirrorSourceAnsweringHtmlFailsAtOnce)
{
    server.serve("/api/mirrors", 404, "<html><body>Not here</body></html>", {}, "text/html");
    server.serve("/mirrors.txt", 200, nlohmann::json({mirror()}).dump());
    EXPECT_THROW(makePatcher(), nlohmann::json::parse_error);
    EXPECT_EQ(logs.count("Error fetching from"), 0);
}

// The redirect's own answer is read as the list and is not JSON. The target holds a valid list, so
// following the redirect would make construction succeed.
TEST_F(PatcherFixture, MirrorSourceRedirectIsNotFollowed)
{
    server.redirect("/api/mirrors", server.url() + "/elsewhere");
    server.serve("/elsewhere", 200, nlohmann::json({mirror()}).dump());
    EXPECT_THROW(makePatcher(), nlohmann::json::parse_error);
    EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
}

TEST_F(PatcherFixture, EmptyOrMalformedMirrorListFailsOnFirstUse)
{
    // Gives the patcher a file to probe, so that a mirror is needed during construction and the
    // empty list shows there.
    entry("a.bin", publish("a.bin", "a"));
    setMirrors({});
    EXPECT_THROW(makePatcher(), NoMirrorsException);
    // Valid JSON of the wrong shape: an object where an array of mirrors is expected.
    server.serve("/api/mirrors", 200, R"({"not": "a list"})");
    EXPECT_THROW(makePatcher(), PatcherError);
}

TEST_F(PatcherFixture, DefectiveManifestsFailConstruction)
{
    // A number too large for a double is valid JSON text the reader still refuses.
    const std::string bodies[] = {"<html>nope</html>", "[1, 2]", R"({"a.bin": {"hash": "x"}})",
        R"({"a.bin": {"only": ["linux"], "dl": null, "compHash": null, "patches": {}}})", R"({"a.bin": 6E666})"};
    // The bodies fail at different depths: not JSON at all, an array instead of an object, entries
    // lacking keys, and a number beyond a double's range of about 1.8E308. The exception types may
    // differ, so any will do.
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server.serve("/content/patchmanifest.txt", 200, body);
        EXPECT_ANY_THROW(patcher::Patcher(queue, patcher::endpointsOf(settings()), options()).prepare());
    }
    // The mirror list still comes from the first host; the manifest's host alone is dead, and no
    // other host stands in for it.
    establish(server.url(), HttpsServer::refusingUrl(), server.url());
    EXPECT_THROW(
        patcher::Patcher(queue, patcher::endpointsOf(settings()), options()).prepare(), platform::TransportError);
    // The log was not cleared after the loop, so a count of 1 also shows that the defective bodies
    // above left no such record.
    EXPECT_EQ(logs.count("Patcher ERROR Error loading patch manifest"), 1);
}

// A body of 1 GiB where a document is expected is read no further than
// 64 MiB: the fetch fails with a record naming the document and its URL.
TEST_F(PatcherFixture, DocumentsLongerThan64MiBFailTheFetch)
{
    const struct {
        // The path to spoil and the name by which the error message calls the document.
        const char *path, *what;
    } documents[] = {{"/api/mirrors", "mirror list"}, {"/content/patchmanifest.txt", "patch manifest"}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.what);
        logs.clear();
        server.clearRequests();
        // "{" and then spaces: a document that is never complete, made as it is sent.
        server.handle("GET", d.path, [](const httplib::Request&, httplib::Response& res) {
            // Announces 1 GiB but builds at most 256 KiB at a time, so the test does not hold the
            // body in memory. Returning the result of write() ends the sending once the reader has
            // closed the connection.
            res.set_content_provider(std::size_t(1) << 30, "text/plain",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::string piece(std::min<std::size_t>(length, 256 * 1024), ' ');
                    if (offset == 0)
                        piece[0] = '{';
                    return sink.write(piece.data(), piece.size());
                });
        });
        // 67108864 is 64 * 1024 * 1024. The text is used twice: as the exception's message and as
        // the log record.
        const std::string expected = "The " + std::string(d.what) + " at " + server.url() + d.path
            + " is longer than 67108864 bytes; not read";
        try {
            patcher::Patcher(queue, patcher::endpointsOf(settings()), options()).prepare();
            FAIL() << "the fetch succeeded";
        } catch (const PatcherError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(logs.count("Patcher ERROR " + expected), 1);
        EXPECT_EQ(logs.count("Error fetching from"), 0); // a source that answered is not passed over
        // Puts a good mirror list back. Without it the round for the manifest would already fail
        // at the mirror list.
        setMirrors({mirror()});
    }
}

// Each level of nesting costs memory out of proportion to its byte of text:
// 64 MiB of "[" would take gigabytes.
TEST_F(PatcherFixture, DeeplyNestedDocumentsAreRefusedWhileRead)
{
    // 200,000 bytes, far below the 64 MiB limit, and with every bracket closed: valid JSON whose
    // nesting is the one thing to refuse.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char *path, *what;
    } documents[] = {{"/api/mirrors", "mirror list"}, {"/content/patchmanifest.txt", "patch manifest"}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.what);
        server.serve(d.path, 200, deep);
        try {
            patcher::Patcher(queue, patcher::endpointsOf(settings()), options()).prepare();
            FAIL() << "the fetch succeeded";
        } catch (const PatcherError& e) {
            EXPECT_EQ(e.what(), "The " + std::string(d.what) + " nests deeper than 32 levels");
        }
        setMirrors({mirror()});
    }
}

TEST_F(PatcherFixture, HeadAnswerWithoutAUsableLengthFailsConstruction)
{
    // Two files are probed, and the mirror listed first is the one whose answer for a.bin is
    // spoiled.
    entry("a.bin", publish("a.bin", "a"));
    entry("b.bin", publish("b.bin", "b"));
    setMirrors({mirror("/m2/"), mirror()});
    // A chunked answer carries no Content-Length, which is where the patcher gets the download's
    // size from.
    server.handle("HEAD", "/m2/a.bin.bz2", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            sink.done();
            return true;
        });
    });
    try {
        makePatcher();
        FAIL() << "construction succeeded";
    } catch (const PatcherError& e) {
        EXPECT_NE(std::string(e.what()).find("No usable Content-Length"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.requestCount("/m1/a.bin.bz2"), 0u); // no other mirror is tried
    // The failure reaches the caller as an exception alone, without an error record.
    EXPECT_EQ(logs.count("ERROR"), 0);
}

// ---- mirrors that fail in transport: dropped, next mirror used ----

class DeadMirror : public PatcherFixture, public ::testing::WithParamInterface<const char*> { };

// The faulty mirror is listed before a good one. Whatever the fault, the run must succeed with
// both files whole and end with the good mirror alone in the list.
TEST_P(DeadMirror, IsRemovedAndTheNextMirrorServes)
{
    const std::string kind = GetParam();
    const std::string content = randomContent(20, 60000);
    const std::string hash = publish("a.bin", content);
    // The same content under a second name gives the run two files that can meet the faulty
    // mirror.
    publish("b.bin", content);
    entry("a.bin", hash);
    entry("b.bin", hash);
    // Declared outside the branches because the untrusted server has to stay up until the run is
    // over.
    std::unique_ptr<HttpsServer> rogue;
    // The kinds that spoil the body use a separate path on the good server; "refused" and
    // "untrusted" replace this with another host.
    std::string bad = server.url() + "/bad/";
    if (kind == std::string("refused")) {
        bad = HttpsServer::refusingUrl() + "/m/";
    } else if (kind == std::string("untrusted")) {
        rogue = std::make_unique<HttpsServer>(HttpsServer::Identity::Untrusted);
        bad = rogue->url() + "/m/";
    } else if (kind == std::string("drop")) {
        // Sends 1000 bytes of a body announced at its full length, so the missing rest is noticed
        // as a transport failure.
        server.dropAfter("/bad/a.bin.bz2", bzip(content).substr(0, 1000), bzip(content).size());
        server.dropAfter("/bad/b.bin.bz2", bzip(content).substr(0, 1000), bzip(content).size());
    } else if (kind == std::string("trickle")) {
        // 5 KB/s: it would end in seconds, but a mirror this slow counts as stalled.
        stallBytesPerSecond = 100'000;
        // 500 bytes every 100 ms make 5,000 a second, a twentieth of the 100,000 asked for, so the
        // transfer counts as stalled although bytes keep arriving.
        stallTime = std::chrono::seconds(1);
        server.trickle("/bad/a.bin.bz2", bzip(content), 500, std::chrono::milliseconds(100));
        server.trickle("/bad/b.bin.bz2", bzip(content), 500, std::chrono::milliseconds(100));
    } else {
        // Reached by "stall", and by any kind not named above: the same 1000 bytes, after which
        // the connection stays open but silent.
        server.stallBody("/bad/a.bin.bz2", bzip(content).substr(0, 1000), bzip(content).size());
        server.stallBody("/bad/b.bin.bz2", bzip(content).substr(0, 1000), bzip(content).size());
    }
    setMirrors({bad, mirror()});
    auto patcher = makePatcher();
    patcher->run();
    EXPECT_EQ(readFile(at("a.bin")), content);
    EXPECT_EQ(readFile(at("b.bin")), content);
    // Files probed after the removal never ask it; two files downloading at once may both meet it.
    EXPECT_GE(logs.count(failedMirror(bad)), 1);
    EXPECT_LE(logs.count(failedMirror(bad)), 2);
    EXPECT_EQ(patcher->mirrorSnapshot(), std::vector<std::string>{mirror()});
}

// These names must match the strings compared in the test, or a new kind would quietly run as
// "stall".
INSTANTIATE_TEST_SUITE_P(Faults, DeadMirror, ::testing::Values("refused", "untrusted", "drop", "stall", "trickle"));

TEST_F(PatcherFixture, NoMirrorAnsweringTheDownloadFailsTheRun)
{
    const std::string content = randomContent(21, 5000);
    entry("a.bin", publish("a.bin", content));
    // The answer announces 100 bytes, which is enough for the probe during construction, but its
    // body breaks off before the first byte. The failure thus comes in run(), where dropping the
    // sole mirror leaves none.
    server.dropAfter("/m1/a.bin.bz2", "", 100);
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), NoMirrorsException);
    EXPECT_FALSE(fs::exists(at("a.bin")));
}

// ---- answers that are not what they should be: the run fails, files stay ----

TEST_F(PatcherFixture, ErrorPageInsteadOfADownloadFailsTheRun)
{
    writeFile(at("a.bin"), "old content");
    entry("a.bin", Sha1::of("new content"));
    // The page arrives intact as far as transport goes, so the decompressor is what rejects it: a
    // bzip2 stream has to begin with its magic bytes.
    server.serve("/m1/a.bin.bz2", 404, "<html><body>404 Not Found</body></html>", {}, "text/html");
    auto patcher = makePatcher();
    EXPECT_GT(patcher->files()[0]->size(), 0u); // the 404's length still counts
    EXPECT_THROW(patcher->run(), patcher::DecompressionError);
    EXPECT_EQ(readFile(at("a.bin")), "old content");
    EXPECT_EQ(logs.count("ManagedFile.a.bin ERROR Invalid bzip2 stream (bad magic)"), 1);
    // A mirror that delivered a wrong body stays in the list, unlike one whose connection failed.
    EXPECT_EQ(patcher->mirrorSnapshot().size(), 1u);
}

TEST_F(PatcherFixture, RedirectedDownloadIsNotFollowed)
{
    const std::string content = randomContent(22, 3000);
    // The target holds exactly the content the entry asks for, so a followed redirect would make
    // the run succeed.
    publish("real.bin", content);
    entry("a.bin", Sha1::of(content));
    server.redirect("/m1/a.bin.bz2", mirror() + "real.bin.bz2");
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), patcher::DecompressionError);
    EXPECT_EQ(server.requestCount("/m1/real.bin.bz2"), 0u);
    EXPECT_FALSE(fs::exists(at("a.bin")));
}

TEST_F(PatcherFixture, FreshDownloadWithTheWrongDigestFailsTheRun)
{
    writeFile(at("a.bin"), "installed");
    // Served as a valid bzip2 stream, so it unpacks and the digest is the first check to fail. The
    // installed file is left as it was.
    const std::string served = randomContent(23, 2000);
    publish("a.bin", served);
    const std::string expected = Sha1::of("something else");
    entry("a.bin", expected);
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), HashMismatchException);
    EXPECT_EQ(readFile(at("a.bin")), "installed");
    EXPECT_EQ(
        logs.count("ManagedFile.a.bin WARNING Hash mismatch, expected " + expected + ", got " + Sha1::of(served)), 1);
    // A wrong digest does not lead to the second run with a single worker that a TLS error brings
    // about.
    EXPECT_EQ(logs.count("Failed to patch, retrying"), 0);
    EXPECT_EQ(patcher->mirrorSnapshot().size(), 1u); // the mirror stays
}

TEST_F(PatcherFixture, UpperCaseDigestNeverMatches)
{
    const std::string content = randomContent(24, 2000);
    // The digest is right but for its case, so the mismatch shows that digests are compared letter
    // for letter.
    std::string hash = publish("a.bin", content);
    for (auto& c : hash)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    entry("a.bin", hash);
    EXPECT_THROW(makePatcher()->run(), HashMismatchException);
    EXPECT_FALSE(fs::exists(at("a.bin")));
}

// ---- patches that fail their checks: a fresh download follows ----

using BadPatch = BrokenPatchFixture;

TEST_F(BadPatch, PatchWithTheWrongDigest)
{
    addPatch("a.bin", older, newer);
    const std::string claimed = Sha1::of("not the patch");
    // Patches are listed under the digest of the old content they apply to. The patch stays good
    // here; the digest claimed for it is replaced after addPatch() has written the entry.
    manifest["a.bin"]["patches"][Sha1::of(older)]["patchHash"] = claimed;
    expectFreshFallback("Patch hash mismatch, expected " + claimed + ", got ");
}

TEST_F(BadPatch, PatchWhoseResultHasTheWrongDigest)
{
    // A patch made for other content yields something else when applied to ours.
    servePatch(makePatch(older, newer + "tail"));
    // The patch applies without error, and the digest of its result gives it away.
    expectFreshFallback("Hash mismatch, expected " + Sha1::of(newer) + ", got " + Sha1::of(newer + "tail"));
}

TEST_F(BadPatch, IncompleteDescriptorFailsTheRun)
{
    // Unlike a patch that fails its checks, an incomplete descriptor for the installed content
    // does not lead to a fresh download: the run ends and the old file stays.
    manifest["a.bin"]["patches"][Sha1::of(older)] = {{"filename", "p.bz2"}, {"patchHash", "x"}};
    manifest["a.bin"]["patches"][Sha1::of("other")] = {{"junk", 1}}; // unused: harmless
    auto patcher = makePatcher();
    try {
        patcher->run();
        FAIL() << "run succeeded";
    } catch (const PatcherError& e) {
        EXPECT_STREQ(e.what(), "Patch descriptor is not fully qualified; it has missing parameters");
    }
    EXPECT_EQ(readFile(at("a.bin")), older);
}

// A patch that does not fit the old content cannot give the new one either.
TEST_F(BadPatch, PatchThatDoesNotFitFallsBackToAFreshDownload)
{
    const std::string good = makePatch(older, newer);
    std::string absurdSize = good;
    // In the BSDIFF40 header the new file's size is the third 8-byte field after the 8-byte magic,
    // so it begins at byte 24. Little-endian, these bytes give 2^63 - 1, the largest positive
    // size.
    absurdSize.replace(24, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
    const std::string bigOld = randomContent(31, 80000);
    const std::string forOther = makePatch(bigOld, bigOld.substr(0, 70000) + "x"); // reads past our old content
    // The third case is a sound patch cut off in the middle.
    const std::string cases[] = {absurdSize, forOther, good.substr(0, good.size() / 2)};
    for (const auto& patch : cases) {
        // The round before ended with the new content in place, so the old content is put back for
        // the patch to be tried again.
        writeFile(at("a.bin"), older);
        logs.clear();
        server.clearRequests();
        servePatch(patch);
        // The three patches fail in different ways, so the shared beginning of their messages is
        // all that is looked for.
        expectFreshFallback("Patch");
    }
}

// 845 bytes of patch whose control block unpacks to 1 GiB of entries that
// make nothing: refused at the second entry, and the file downloaded fresh.
TEST_F(BadPatch, ZeroProgressPatchFallsBackToAFreshDownload)
{
    const std::string zeros = readFile(WLK_FAULTS_DIR "/zeros-1GiB.bz2");
    const std::string empty = bzip("");
    // Writes a number as the header holds it, lowest byte first: 300 becomes 2c 01 and six zero
    // bytes.
    auto field = [](std::uint64_t v) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i)
            s[i] = char(v >> (8 * i));
        return s;
    };
    // Magic, the packed lengths of the control and diff blocks and the new size, then the control,
    // diff and extra blocks. A control entry of zeros adds nothing, copies nothing and moves
    // nowhere, so the output would never reach the size stated.
    const std::string patch
        = "BSDIFF40" + field(zeros.size()) + field(empty.size()) + field(newer.size()) + zeros + empty + empty;
    servePatch(patch);
    expectFreshFallback("Patch has control entries that make no progress");
}

TEST_F(PatcherFixture, MissingHashFailsTheUpdate)
{
    publish("a.bin", "x");
    // The entry has the key, but with null for its value; a digest is needed to tell whether the
    // file is up to date.
    entry("a.bin", "")["hash"] = nullptr;
    try {
        makePatcher()->run();
        FAIL() << "run succeeded";
    } catch (const PatcherError& e) {
        EXPECT_STREQ(e.what(), "Cannot update a ManagedFile that doesn't know its hash");
    }
}

// ---- a TLS failure in a body: retried per file, then the run reruns once ----

TEST_F(PatcherFixture, TlsErrorIsRetriedThenTheRunRerunsOnce)
{
    writeFile(at("a.bin"), "keep me");
    const std::string content = randomContent(40, 5000);
    entry("a.bin", Sha1::of(content));
    // The body breaks with a TLS error after 100 bytes, on every request, so no retry can succeed.
    server.corruptTls("/m1/a.bin.bz2", bzip(content).substr(0, 100), bzip(content).size());
    auto patcher = makePatcher();
    EXPECT_THROW(patcher->run(), platform::TlsError);
    EXPECT_EQ(readFile(at("a.bin")), "keep me");
    EXPECT_EQ(logs.count("Patcher WARNING Failed to patch, retrying with a single worker"), 1);
    // The count runs down from 5 to 1 within a run, and the whole series appears twice because the
    // run itself is repeated once.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(logs.count("ERROR HTTP/SSL error encountered, retrying " + std::to_string(n) + " more time(s)"), 2);
    EXPECT_EQ(logs.count("ERROR HTTP/SSL error encountered, not retrying"), 2);
    // Each run makes one first attempt and five retries, so two runs make 2 * 6 = 12 GETs. The
    // single HEAD shows that the second run does not probe again.
    EXPECT_EQ(server.requestCount("/m1/a.bin.bz2"), 1u + 12u); // HEAD, then six GETs per run
    // A TLS error in the body does not cost the mirror its place, whereas an untrusted server is
    // dropped in the DeadMirror test.
    EXPECT_EQ(patcher->mirrorSnapshot().size(), 1u);
}
