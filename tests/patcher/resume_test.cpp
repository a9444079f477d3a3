#include "resumefixture.h"

#include "patcher/managedfile.h"

using namespace wlk;
using namespace wlk::test;
namespace fs = std::filesystem;

// A download whose connection breaks goes on at the next mirror from the
// byte where it stopped, on the serial and on the parallel decoder.
TEST_F(PatcherFixture, BrokenDownloadGoesOnWhereItStopped)
{
    const std::string content = bigContent(1);
    const std::string body = bzip1(content);
    const struct {
        const char* what;
        std::size_t cut;
        bool parallel;
    } cases[] = {
        {"serial, after one byte", 1, false},
        {"serial, half way", body.size() / 2, false},
        {"parallel, in the first block", 5000, true},
        {"parallel, half way", body.size() / 2, true},
        {"parallel, before the last byte", body.size() - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base);
        server.clearRequests();
        logs.clear();
        // A threshold of 1 sends the body to the parallel decoder, while 2^30 lies far above its
        // roughly 240 kB and keeps it serial.
        parallelFrom = c.parallel ? 1 : std::uint64_t(1) << 30;
        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(content));
        server.dropOnceAfter("/m0/a.bin.bz2", body, c.cut);
        server.serve("/m1/a.bin.bz2", 200, body);
        // The order matters: the mirror that breaks off comes first, so the second one is asked
        // only for the rest.
        setMirrors({mirror("/m0/"), mirror("/m1/")});
        auto patcher = makePatcher();
        patcher->run();
        EXPECT_TRUE(readFile(at("a.bin")) == content);
        const auto resumed = gets(server, "/m1/a.bin.bz2");
        ASSERT_EQ(resumed.size(), 1u);
        // Above 0 means the download was continued, and not above the cut means no byte was
        // skipped. With a cut of 1 only byte 1 fits both.
        EXPECT_GT(rangeStart(resumed[0]), 0);
        EXPECT_LE(rangeStart(resumed[0]), static_cast<long long>(c.cut));
        // Bytes from both mirrors add up to exactly one body, so nothing is counted twice or lost.
        EXPECT_EQ(patcher->files().at(0)->downloaded(), body.size());
        EXPECT_EQ(logs.count("downloading it from byte 0"), 0);
        patcher->release();
        EXPECT_FALSE(fs::exists(base / ".temp"));
        server.dropOnceAfter("/m0/a.bin.bz2", body, c.cut); // armed again for the next case
    }
}

// An answer that is not the rest of the same body is not used: the file is
// downloaded from byte 0, which the log says, and the content is right.
TEST_F(PatcherFixture, AnswerThatIsNotTheRestStartsAgainFromByteZero)
{
    const std::string content = bigContent(2);
    const std::string body = bzip1(content);
    const std::size_t cut = body.size() / 2;
    // The other two header sets each differ from this one in a single field, so either field must
    // be enough to reveal a changed body.
    const HttpsServer::Headers v1 = {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
    const HttpsServer::Headers v2 = {{"ETag", "\"v2\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
    const HttpsServer::Headers later = {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 11:00:00 GMT"}};
    // A 206 for a range the client did not ask for, or for a body of another length.
    auto wrongRange = [&](long long shift, long long lengthChange) {
        return [=](const httplib::Request& req, httplib::Response& res) {
            // A request without a Range gets the whole body, which lets the restart from byte 0
            // succeed at this same mirror.
            if (req.ranges.empty()) {
                res.status = 200;
                res.set_content(body, "application/octet-stream");
                return;
            }
            // With a shift of -1000 a request from byte 120000 is answered from 119000. The cut at
            // half of the body keeps the result above zero.
            const auto first = static_cast<std::size_t>(req.ranges[0].first + shift);
            res.status = 206;
            // The header tells the truth about where the answer starts; only the total is off, by
            // lengthChange.
            res.set_header("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/"
                    + std::to_string(static_cast<long long>(body.size()) + lengthChange));
            // Chunked, so that the library leaves this answer as it is.
            auto rest = std::make_shared<std::string>(body.substr(first));
            res.set_chunked_content_provider(
                "application/octet-stream", [rest](std::size_t offset, httplib::DataSink& sink) {
                    // The first call writes everything that is left, and the next one finds the
                    // offset at the end and finishes.
                    if (offset < rest->size())
                        sink.write(rest->data() + offset, rest->size() - offset);
                    else
                        sink.done();
                    return true;
                });
        };
    };
    const struct {
        const char* what;
        std::function<void()> serveSecond;
        HttpsServer::Headers first;
        const char* logged;
        // One when the answer is a 200, which already brings the body from byte 0. Otherwise two:
        // the range request whose answer is refused, then one for the whole body.
        int requests; // of the second mirror
    } cases[] = {
        {"Range ignored", [&] { server.serveIgnoringRange("/m1/a.bin.bz2", body); }, {}, "the answer was 200", 1},
        {"ETag changed", [&] { server.serve("/m1/a.bin.bz2", 200, body, v2); }, v1, "the body changed", 2},
        {"Last-Modified changed", [&] { server.serve("/m1/a.bin.bz2", 200, body, later); }, v1, "the body changed", 2},
        {"range starting elsewhere", [&] { server.handle("GET", "/m1/a.bin.bz2", wrongRange(-1000, 0)); }, {},
            "the answer's range was", 2},
        {"other total length", [&] { server.handle("GET", "/m1/a.bin.bz2", wrongRange(0, 7)); }, {},
            "the body's length changed", 2},
    };
    for (const auto& c : cases) {
        // Both decoders have to refuse the answer in the same way, so each case runs on each of
        // them.
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (parallel ? ", parallel" : ", serial"));
            fs::remove_all(base);
            fs::create_directories(base);
            server.clearRequests();
            logs.clear();
            parallelFrom = parallel ? 1 : std::uint64_t(1) << 30;
            manifest = nlohmann::ordered_json::object();
            entry("a.bin", patcher::Sha1::of(content));
            server.dropOnceAfter("/m0/a.bin.bz2", body, cut, c.first);
            c.serveSecond();
            setMirrors({mirror("/m0/"), mirror("/m1/")});
            auto patcher = makePatcher();
            patcher->run();
            EXPECT_TRUE(readFile(at("a.bin")) == content);
            EXPECT_EQ(logs.count("INFO Asked for the rest of a.bin from byte"), 1);
            EXPECT_EQ(logs.count(c.logged), 1);
            EXPECT_EQ(logs.count("downloading it from byte 0"), 1);
            const auto second = gets(server, "/m1/a.bin.bz2");
            ASSERT_EQ(second.size(), std::size_t(c.requests));
            EXPECT_GT(rangeStart(second.front()), 0);
            // With two requests the last must carry no Range. With one, front and back are the
            // same request and the comparison holds by itself.
            EXPECT_EQ(rangeStart(second.back()), c.requests == 1 ? rangeStart(second.front()) : -1);
            patcher->release();
        }
    }
}

// ---- across runs ----

namespace {

// What happens to the mirror, the manifest or the kept files after the first run has broken off
// and before the second starts.
enum class Between {
    Nothing,
    ContentChangedOnTheMirror,
    ManifestWantsOtherContent,
    RecordGarbled,
    RecordCut,
    DataShortened,
    DataAltered,
    RecordLiesAboutTheCrc,
};

} // namespace

// A run whose only mirror breaks off leaves a record and the data before it;
// the next run goes on from there when everything checks out, and downloads
// from byte 0 otherwise. Never is a wrong file installed.
TEST_F(PatcherFixture, InterruptedDownloadGoesOnInTheNextRun)
{
    const std::string content = bigContent(3);
    const std::string body = bzip1(content);
    const std::string changed = bigContent(4);
    const struct {
        const char* what;
        Between between;
        bool resumes;
        const char* logged;
    } cases[] = {
        {"nothing changed", Between::Nothing, true, "Going on with the interrupted download of"},
        {"content changed on the mirror", Between::ContentChangedOnTheMirror, false, "the body changed"},
        {"manifest wants other content", Between::ManifestWantsOtherContent, false, nullptr},
        {"record garbled", Between::RecordGarbled, false, nullptr},
        {"record cut short", Between::RecordCut, false, nullptr},
        {"data shortened", Between::DataShortened, false, "Not going on with the interrupted download"},
        {"data altered", Between::DataAltered, false, "the data kept is not what was recorded"},
        {"record lies about the CRC", Between::RecordLiesAboutTheCrc, false, "downloading it from byte 0"},
    };
    parallelFrom = 1;
    resumeRecordEvery = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base);
        logs.clear();
        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(content));
        const HttpsServer::Headers v1 = {{"ETag", "\"v1\""}};
        server.dropOnceAfter("/m0/a.bin.bz2", body, body.size() * 2 / 3, v1);
        setMirrors({mirror("/m0/")});
        {
            auto first = makePatcher();
            EXPECT_THROW(first->run(), patcher::NoMirrorsException);
            first->release();
        }
        const fs::path temp = base / ".temp";
        const auto record = patcher::ResumeRecord::load(temp, "a.bin");
        ASSERT_TRUE(record);
        EXPECT_GT(record->boundary.decoded, 0u);
        EXPECT_EQ(fs::file_size(temp / record->dataFile), record->boundary.decoded);

        const fs::path recordFile = temp / patcher::ResumeRecord::fileName("a.bin");
        std::string expected = content;
        switch (c.between) {
        case Between::Nothing:
            break;
        case Between::ContentChangedOnTheMirror:
            break; // compressed anew: the same content in another body
        case Between::ManifestWantsOtherContent:
            expected = changed;
            break;
        case Between::RecordGarbled:
            writeFile(recordFile, "{\"name\": \"a.bin\", \"hash\": 12");
            break;
        case Between::RecordCut:
            writeFile(recordFile, readFile(recordFile).substr(0, 40));
            break;
        case Between::DataShortened:
            fs::resize_file(temp / record->dataFile, record->boundary.decoded - 1);
            break;
        case Between::DataAltered: {
            std::string data = readFile(temp / record->dataFile);
            data[data.size() / 2] ^= 1;
            writeFile(temp / record->dataFile, data);
            break;
        }
        case Between::RecordLiesAboutTheCrc: {
            auto j = nlohmann::json::parse(readFile(recordFile));
            j["crc"] = j["crc"].get<std::uint32_t>() ^ 1;
            writeFile(recordFile, j.dump());
            break;
        }
        }
        const std::string served = c.between == Between::ContentChangedOnTheMirror ? bzip(content)
            : c.between == Between::ManifestWantsOtherContent                      ? bzip1(changed)
                                                                                   : body;
        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(expected));
        server.serve("/m1/a.bin.bz2", 200, served,
            c.between == Between::ContentChangedOnTheMirror ? HttpsServer::Headers{{"ETag", "\"v2\""}} : v1);
        setMirrors({mirror("/m1/")});
        server.clearRequests();
        auto second = makePatcher();
        second->run();
        EXPECT_TRUE(readFile(at("a.bin")) == expected);
        const auto asked = gets(server, "/m1/a.bin.bz2");
        ASSERT_FALSE(asked.empty());
        if (c.resumes) {
            // Past the body kept in the spare file: here all that came before the break.
            EXPECT_EQ(asked.size(), 1u);
            EXPECT_EQ(rangeStart(asked[0]), static_cast<long long>(body.size() * 2 / 3));
        } else {
            EXPECT_EQ(rangeStart(asked.back()), -1); // the body came whole in the end
        }
        EXPECT_EQ(second->files().at(0)->downloaded(), served.size());
        if (c.logged) {
            EXPECT_EQ(logs.count(c.logged), 1) << c.logged;
        }
        second->release();
        EXPECT_FALSE(fs::exists(temp));
    }
}

// Two records that name one data file: only the first file in manifest
// order takes it up; the other is downloaded from byte 0. Each installed
// file is exactly the content whose digest was checked.
TEST_F(ResumeFixture, TwoRecordsNamingOneDataFileNeverShareIt)
{
    const std::string a = bigContent(5);
    const std::string b = a + bigContent(6); // the same first blocks, so the same boundaries
    const std::string bodyA = bzip1(a);
    const std::string bodyB = bzip1(b);
    const auto record = interrupt("a.bin", a, bodyA);
    ASSERT_FALSE(record.dataFile.empty());

    patcher::ResumeRecord other = record;
    other.name = "b.bin";
    other.hash = patcher::Sha1::of(b);
    other.validators.length = bodyB.size();
    other.save(temp());

    manifest = nlohmann::ordered_json::object();
    entry("a.bin", patcher::Sha1::of(a));
    entry("b.bin", patcher::Sha1::of(b));
    server.serve("/m1/a.bin.bz2", 200, bodyA, v1);
    server.serve("/m1/b.bin.bz2", 200, bodyB, v1);
    setMirrors({mirror("/m1/")});
    server.clearRequests();
    logs.clear();
    auto patcher = makePatcher();
    EXPECT_EQ(logs.count("Not going on with the interrupted download of " + at("b.bin").string()
                  + " (its record names the data file of a.bin's): downloading it from byte 0"),
        1);
    patcher->run();
    patcher->release();
    EXPECT_TRUE(readFile(at("a.bin")) == a);
    EXPECT_TRUE(readFile(at("b.bin")) == b);
    const auto askedA = gets(server, "/m1/a.bin.bz2");
    const auto askedB = gets(server, "/m1/b.bin.bz2");
    ASSERT_EQ(askedA.size(), 1u);
    ASSERT_EQ(askedB.size(), 1u);
    EXPECT_EQ(rangeStart(askedA[0]), static_cast<long long>(bodyA.size() * 2 / 3));
    EXPECT_EQ(rangeStart(askedB[0]), -1);
    EXPECT_FALSE(fs::exists(temp()));
}

// A file brought up to date without its interrupted download (already
// current, or patched) takes the download's record and data out of the
// temporary folder at once.
TEST_F(ResumeFixture, ARecordGoesWhenItsFileIsUpToDateAnotherWay)
{
    const std::string content = bigContent(7);
    const std::string body = bzip1(content);
    const std::string older = bigContent(8);
    const struct {
        const char* what;
        bool patched;
        const char* logged;
    } cases[] = {
        {"already current", false, "File is up to date."},
        {"patched", true, "Patched file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base);
        const auto record = interrupt("a.bin", content, body);
        ASSERT_FALSE(record.dataFile.empty());

        writeFile(at("a.bin"), c.patched ? older : content);
        manifest = nlohmann::ordered_json::object();
        entry("a.bin", patcher::Sha1::of(content));
        if (c.patched)
            addPatch("a.bin", older, content);
        server.serve("/m1/a.bin.bz2", 200, body, v1);
        setMirrors({mirror("/m1/")});
        logs.clear();
        auto patcher = makePatcher();
        EXPECT_TRUE(fs::exists(temp() / record.dataFile)); // still wanted while the file is not yet looked at
        patcher->run();
        EXPECT_EQ(logs.count(c.logged), 1);
        EXPECT_TRUE(readFile(at("a.bin")) == content);
        EXPECT_EQ(tempFiles(), std::vector<std::string>{});
        patcher->release();
        EXPECT_FALSE(fs::exists(temp()));
    }
}

// What a record is read as: numbers are whole, unsigned and in range
// before they are converted, and the data file's name is one the patcher
// makes. Anything else refuses the record whole.
TEST_F(ResumeFixture, ARecordIsReadOnlyWithNumbersAndNamesItCouldHaveWritten)
{
    fs::create_directories(temp());
    patcher::ResumeRecord valid;
    valid.name = "a.bin";
    valid.hash = patcher::Sha1::of("x");
    valid.url = "https://mirror.example/a.bin.bz2";
    valid.validators = {"\"v1\"", "Tue, 15 Dec 2026 10:00:00 GMT", 100000};
    valid.boundary = {'1', 8 * 5000 + 3, 0xdeadbeef, 350000};
    valid.prefixSha1 = patcher::Sha1::of("y");
    valid.dataFile = "wlk-abc_def01234";
    const auto saved = [&] {
        valid.save(temp());
        return nlohmann::json::parse(readFile(temp() / patcher::ResumeRecord::fileName("a.bin")));
    };
    const auto json = saved();
    valid.body = patcher::KeptBody{"wlk-spare_012345", 4000, 2000, patcher::Sha1::of("z")};
    const auto withSpare = saved();
    const struct {
        const char* key;
        nlohmann::json value;
        bool accepted;
        bool spare = false; // changed in the record with a spare file
    } cases[] = {
        {"bit", 1e30, false},
        {"bit", 64.0, false},
        {"bit", 1.5, false},
        {"bit", -64, false},
        {"bit", "64", false},
        {"bit", 31, false},
        {"bit", 8 * 99999, true},
        {"bit", 8 * 100000, false}, // past the body
        {"decoded", 1.5, false},
        {"decoded", 1e30, false},
        {"decoded", -1, false},
        {"length", 1e30, false},
        {"length", 2.5, false},
        {"crc", 4294967295u, true},
        {"crc", 4294967296u, false},
        {"crc", -1, false},
        {"crc", 1e9, false},
        {"level", "0", false},
        {"level", "9", true},
        {"data", "wlk-old-abcdefghijkl", false}, // a file moved aside, never a data file
        {"data", "wlk-ABCDEFGHIJKL", false},
        {"data", "wlk-abcdefghijk", false},
        {"data", "resume-x.json", false},
        {"data", "wlk-0123456789ab", true},
        {"name", "b.bin", false},
        {"name", 7, false},
        {"hash", nullptr, false},
        // The spare file holds the body from the boundary's byte (5000) at the latest, and not past its end.
        {"spareFrom", 5000, true, true},
        {"spareFrom", 5001, false, true},
        {"spareFrom", -1, false, true},
        {"spareFrom", 1.5, false, true},
        {"spareBytes", 1000, true, true},
        {"spareBytes", 999, false, true},
        {"spareBytes", 96000, true, true},
        {"spareBytes", 96001, false, true},
        {"spareBytes", "2000", false, true},
        {"spare", "wlk-abc_def01234", false, true}, // the data file itself
        {"spare", "wlk-old-abcdefghijkl", false, true},
        {"spare", "../wlk-abcdefghij", false, true},
        {"spareSha1", "0123456789abcdef0123456789abcdef0123456", false, true},
        {"spareSha1", "0123456789ABCDEF0123456789ABCDEF01234567", false, true},
        {"spareSha1", "0123456789abcdef0123456789abcdef01234567", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        nlohmann::json changed = c.spare ? withSpare : json;
        changed[c.key] = c.value;
        writeFile(temp() / patcher::ResumeRecord::fileName("a.bin"), changed.dump());
        const auto read = patcher::ResumeRecord::load(temp(), "a.bin");
        ASSERT_EQ(bool(read), c.accepted);
        if (!read)
            continue;
        read->save(temp());
        EXPECT_EQ(nlohmann::json::parse(readFile(temp() / patcher::ResumeRecord::fileName("a.bin"))), changed);
    }
    // An older run's record has no spare file; one with only some of its fields is refused.
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "no spare fields" : "spareSha1 missing");
        nlohmann::json changed = withSpare;
        for (const char* key : {"spareSha1", "spare", "spareFrom", "spareBytes"}) {
            changed.erase(key);
            if (!all)
                break;
        }
        writeFile(temp() / patcher::ResumeRecord::fileName("a.bin"), changed.dump());
        const auto read = patcher::ResumeRecord::load(temp(), "a.bin");
        ASSERT_EQ(bool(read), all);
        if (read) {
            EXPECT_FALSE(read->body);
        }
    }
    // Nested values cost memory out of proportion to their text.
    writeFile(temp() / patcher::ResumeRecord::fileName("a.bin"),
        "{\"name\": " + std::string(30000, '[') + std::string(30000, ']') + "}");
    EXPECT_FALSE(patcher::ResumeRecord::load(temp(), "a.bin"));
}

// A rerun decodes the compressed bytes that the spare file kept past the
// record's boundary and asks the mirror only for what follows them. A spare
// file that is short, altered, missing, or not named (by an older run's
// record) is not trusted: the mirror gives all past the boundary, and the
// download never starts over. Bytes written past what was recorded are cut off.
TEST_F(ResumeFixture, ARerunAsksOnlyForTheBytesPastTheSpareFile)
{
    const std::string content = bigContent(9);
    const std::string body = bzip1(content);
    enum class Spare {
        Intact,
        LongerThanRecorded,
        Shortened,
        AlteredPastTheBoundary,
        AlteredBeforeIt,
        Missing,
        NotRecorded
    };
    const struct {
        const char* what;
        Spare spare;
        bool trusted;
    } cases[] = {
        {"intact", Spare::Intact, true},
        {"longer than recorded", Spare::LongerThanRecorded, true},
        {"shortened", Spare::Shortened, false},
        {"altered past the boundary", Spare::AlteredPastTheBoundary, false},
        {"altered before the boundary", Spare::AlteredBeforeIt, false},
        {"missing", Spare::Missing, false},
        {"not in the record", Spare::NotRecorded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::create_directories(base);
        auto record = interrupt("a.bin", content, body);
        ASSERT_TRUE(record.body);
        const patcher::KeptBody kept = *record.body;
        const std::uint64_t boundary = record.boundary.bit / 8;
        ASSERT_EQ(kept.from, 0u);
        ASSERT_EQ(kept.bytes, body.size() * 2 / 3); // all that came before the break
        ASSERT_LT(boundary + 20, kept.bytes);
        const fs::path spare = temp() / kept.file;
        ASSERT_TRUE(readFile(spare) == body.substr(0, kept.bytes));
        std::string bytes = readFile(spare);
        switch (c.spare) {
        case Spare::Intact:
            break;
        case Spare::LongerThanRecorded:
            writeFile(spare, bytes + "what a kill left unrecorded");
            break;
        case Spare::Shortened:
            fs::resize_file(spare, kept.bytes - 1);
            break;
        case Spare::AlteredPastTheBoundary:
            bytes[boundary + 10] ^= 1;
            writeFile(spare, bytes);
            break;
        case Spare::AlteredBeforeIt:
            bytes[boundary - 10] ^= 1;
            writeFile(spare, bytes);
            break;
        case Spare::Missing:
            fs::remove(spare);
            break;
        case Spare::NotRecorded:
            record.body.reset();
            record.save(temp());
            break;
        }
        server.serve("/m1/a.bin.bz2", 200, body, v1);
        setMirrors({mirror("/m1/")});
        server.clearRequests();
        logs.clear();
        auto patcher = makePatcher();
        // A spare file no record names goes with the rest of what a killed run left.
        EXPECT_EQ(fs::exists(spare), c.spare != Spare::Missing && c.spare != Spare::NotRecorded);
        patcher->run();
        EXPECT_TRUE(readFile(at("a.bin")) == content);
        const auto asked = gets(server, "/m1/a.bin.bz2");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(rangeStart(asked[0]), static_cast<long long>(c.trusted ? kept.bytes : boundary));
        EXPECT_EQ(logs.count("Going on with the interrupted download of"), 1);
        EXPECT_EQ(logs.count("downloading it from byte 0"), 0);
        EXPECT_EQ(patcher->files().at(0)->downloaded(), body.size());
        EXPECT_EQ(tempFiles(), std::vector<std::string>{});
        patcher->release();
        EXPECT_FALSE(fs::exists(temp()));
    }
}
