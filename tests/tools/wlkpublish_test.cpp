// The publisher's site, served as it is written, brings an installation of an
// older version to the current one through the real patcher.
#include "patcher/patcherfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace wlk::test;
namespace fs = std::filesystem;

namespace {

CommandOutcome publishTool(const std::string& args)
{
    return runCommand(std::string(WLK_PUBLISH_PATH) + " " + args);
}

std::string quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

class PublishFixture : public PatcherFixture {
protected:
    void SetUp() override
    {
        PatcherFixture::SetUp();
        work = base.string() + "-publish";
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override
    {
        fs::remove_all(work);
        PatcherFixture::TearDown();
    }
    void write(const std::string& version, const std::string& name, const std::string& content)
    {
        fs::create_directories((work / version / name).parent_path());
        writeFile(work / version / name, content);
    }
    CommandOutcome publish(const std::string& extra = "")
    {
        return publishTool("--current " + quoted(work / "v2") + " --older " + quoted(work / "v1") + " --out "
            + quoted(work / "site") + " --mirror " + server.url() + "/files/ --platforms linux --jobs 2 --wlk-diff "
            + WLK_DIFF_PATH + " " + extra);
    }
    // Every file of the site at its own path on the server.
    void serveSite()
    {
        for (const auto& e : fs::recursive_directory_iterator(work / "site"))
            if (e.is_regular_file())
                server.serve("/" + fs::relative(e.path(), work / "site").generic_string(), 200, readFile(e.path()));
    }

    fs::path work;
};

} // namespace

// Names with blanks, '#', '?' and '%' must survive the trip through URLs.
TEST_F(PublishFixture, APublishedSitePatchesAnOlderInstallationToTheCurrentVersion)
{
    const std::string engine = randomContent(60, 40000), map = randomContent(61, 30000);
    std::string newMap = map;
    newMap.replace(1000, 50, std::string(50, '='));
    const std::string text = randomContent(62, 20000); // big enough for its patch to be worth it
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        // name: {version 1, version 2}; empty = absent
        {"WLKEngine", {engine, engine}},
        {"data/maps/green #1?.map", {map, newMap}},
        {"100% done.txt", {text + "old text\n", text + "new text\n"}},
        {"data/new file.txt", {"", "only in version 2\n"}},
    };
    for (const auto& [name, contents] : files) {
        if (!contents.first.empty()) {
            write("v1", name, contents.first);
            writeFile(at(name), contents.first); // the installation holds version 1
        }
        write("v2", name, contents.second);
    }
    const CommandOutcome published = publish();
    ASSERT_EQ(published.status, 0) << published.output;
    EXPECT_NE(published.output.find("[2/2] patch for"), std::string::npos) << published.output;
    serveSite();
    for (const char* document : {"/api/mirrors", "/mirrors.txt", "/patches/index.html"})
        EXPECT_EQ(nlohmann::json::parse(readFile(work / "site" / (document + 1))),
            nlohmann::json::array({server.url() + "/files/"}));
    server.serve("/patches/", 200, readFile(work / "site/patches/index.html"));

    auto patcher
        = std::make_unique<wlk::patcher::Patcher>(queue, wlk::patcher::endpointsOf(wlk::settings()), options());
    patcher->run(2);
    for (const auto& [name, contents] : files)
        EXPECT_EQ(readFile(at(name)), contents.second) << name;
    // The two changed files were patched, not downloaded whole; downloads are named by their content.
    const auto download = [&](const std::string& name) {
        return "/files/" + name + "." + wlk::patcher::Sha1::of(files.at(name).second) + ".bz2";
    };
    EXPECT_EQ(server.requestCount(download("data/maps/green #1?.map")), 1u); // the HEAD probe only
    EXPECT_EQ(server.requestCount(download("100% done.txt")), 1u);
    EXPECT_EQ(server.requestCount(download("data/new file.txt")), 2u);
}

// A web server reads a site as another user: every download is a new file of
// the publisher's, whatever the mode of the game file it was made from, and a
// game file may itself be called like a download.
TEST_F(PublishFixture, DownloadsAreNewFilesWhateverTheGameFilesModeOrName)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::map<std::string, fs::perms> files = {
        {"private.dat", fs::perms::owner_read | fs::perms::owner_write},
        {"music/theme.bz2", fs::perms::owner_read},
        {"WLKEngine", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
    };
    for (const auto& [name, perms] : files) {
        write("v1", name, "one " + name);
        write("v2", name, "two " + name);
        fs::permissions(work / "v2" / name, perms);
    }
    const CommandOutcome published = publish();
    ASSERT_EQ(published.status, 0) << published.output;
    const auto site = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    for (const auto& [name, perms] : files) {
        SCOPED_TRACE(name);
        const fs::path download = work / "site/files" / site[name]["dl"].get<std::string>();
        EXPECT_EQ(fs::status(download).permissions(), static_cast<fs::perms>(0666 & ~mask));
        EXPECT_EQ(site[name]["hash"], wlk::patcher::Sha1::of("two " + name));
    }
}

// A publisher often runs as a user of its own on game files that a build user
// owns: their downloads cannot get the owner of the game file, and need not.
TEST_F(PublishFixture, PublishesTheGameFilesOfAnotherUser)
{
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to publish as another user";
    const std::string big = randomContent(90, 2000000);
    write("v1", "a.txt", "one\n");
    write("v2", "a.txt", "two\n");
    write("v2", "data/big.pak", big);
    const fs::path out = work / "publisher";
    fs::create_directory(out);
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    const CommandOutcome published = runCommand("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
        + std::string(WLK_PUBLISH_PATH) + " --current " + quoted(work / "v2") + " --older " + quoted(work / "v1")
        + " --out " + quoted(out / "site") + " --mirror " + server.url() + "/files/ --wlk-diff " + WLK_DIFF_PATH);
    ASSERT_EQ(published.status, 0) << published.output;
    const auto site = nlohmann::json::parse(readFile(out / "site/content/patchmanifest.txt"));
    EXPECT_EQ(site["data/big.pak"]["hash"], wlk::patcher::Sha1::of(big));
    const fs::path download = out / "site/files" / site["data/big.pak"]["dl"].get<std::string>();
    EXPECT_EQ(runCommand("bunzip2 -c " + quoted(download)).output, big);
}

// A refused input fails the run with the culprit named and leaves the earlier site as it was.
TEST_F(PublishFixture, RefusesNamesThatWouldLeaveTheInstallationAndKeepsTheEarlierSite)
{
    write("v1", "a.txt", "one\n");
    write("v2", "a.txt", "two\n");
    ASSERT_EQ(publish().status, 0);
    const std::string earlierManifest = readFile(work / "site/content/patchmanifest.txt");

    struct Case {
        const char* what;
        std::function<void()> make;
        const char* culprit;
    } cases[] = {
        {"a symbolic link to outside", [&] { fs::create_symlink("/etc/hostname", work / "v2/host"); }, "host"},
        {"a back slash in a name", [&] { write("v2", "..\\evil.txt", "x"); }, "evil.txt"},
        {"a delete character in a name", [&] { write("v2", "rub\x7fout.txt", "x"); }, "rub\\x7fout.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const CommandOutcome refused = publish();
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find(c.culprit), std::string::npos) << refused.output;
        EXPECT_EQ(readFile(work / "site/content/patchmanifest.txt"), earlierManifest);
        fs::remove(work / "v2/host");
        fs::remove(work / "v2/..\\evil.txt");
        fs::remove(work / "v2/rub\x7fout.txt");
    }
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().filename().string().rfind(".wlk-publish", 0), std::string::npos) << "left behind";
}

// An installation copied from a player's machine holds the launcher's own state;
// none of it may reach a site, where it would overwrite every player's.
TEST_F(PublishFixture, LeavesTheLaunchersOwnStateOutOfTheSite)
{
    write("v1", "a.txt", "one\n");
    write("v2", "a.txt", "two\n");
    write("v2", "data/logs_launcher/kept.txt", "game data of that name, deeper down\n");
    const char* state[] = {".users", ".temp/Patcher-1.part", "logs_launcher/2026-12-01.log", ".wlk.lock",
        "LOGS_LAUNCHER/old.log", ".wlk.digests", ".wlk.digests.new-Xy12ab"};
    for (const char* name : state)
        write("v2", name, "launcher state\n");
    fs::create_directory_symlink("/etc", work / "v1/.temp"); // a link there is passed over, not refused

    const CommandOutcome published = publish();
    ASSERT_EQ(published.status, 0) << published.output;
    const auto site = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    std::vector<std::string> names;
    for (const auto& [name, entry] : site.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "data/logs_launcher/kept.txt"}));
    for (const char* top :
        {".users", ".temp", "logs_launcher", ".wlk.lock", "LOGS_LAUNCHER", ".wlk.digests", ".wlk.digests.new-Xy12ab"}) {
        EXPECT_NE(published.output.find("leaving out " + (work / "v2" / top).string() + ":"), std::string::npos)
            << top << "\n"
            << published.output;
        EXPECT_FALSE(fs::exists(work / "site/files" / (std::string(top) + ".bz2"))) << top;
        EXPECT_FALSE(fs::exists(work / "site/files" / top)) << top;
    }
}

// More small files than one lbzip2 run takes are compressed in several runs, one after the other.
TEST_F(PublishFixture, ManySmallFilesGoThroughSeveralCompressorRuns)
{
    write("v1", "a.txt", "one\n");
    constexpr int kFiles = 2100;
    for (int i = 0; i < kFiles; ++i)
        write("v2", "many/" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");

    const CommandOutcome published = publish("--jobs 1");
    ASSERT_EQ(published.status, 0) << published.output;
    const auto site = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    EXPECT_EQ(site.size(), std::size_t(kFiles));
    for (const int i : {0, 1999, 2000, kFiles - 1}) {
        const std::string name = "many/" + std::to_string(i) + ".txt";
        EXPECT_TRUE(fs::is_regular_file(work / "site/files" / site[name]["dl"].get<std::string>())) << name;
    }
}

// A republish takes over what is unchanged, once its bytes match the earlier
// manifest, and makes the rest again; the result patches like a fresh site.
TEST_F(PublishFixture, ARepublishReusesWhatIsUnchangedAfterCheckingIt)
{
    std::string world = randomContent(70, 60000), newWorld = world;
    newWorld.replace(30000, 20, std::string(20, '#'));
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"data/world.map", {world, newWorld}}, // patched, unchanged since the first publish
        {"same.dat", {"kept\n", "kept\n"}},
        {"tampered.dat", {"kept too\n", "kept too\n"}}, // its earlier download is damaged
        {"changed.txt", {"one\n", "two\n"}}, // changed after the first publish
        {"noise.pak", {randomContent(71, 9000), randomContent(72, 9000)}}, // a patch not worth it
    };
    for (const auto& [name, contents] : files) {
        write("v1", name, contents.first);
        write("v2", name, contents.second);
        writeFile(at(name), contents.first);
    }
    ASSERT_EQ(publish().status, 0);
    const auto first = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    const fs::path tampered = work / "site/files" / first["tampered.dat"]["dl"].get<std::string>();
    writeFile(tampered, readFile(tampered) + "x");
    write("v2", "changed.txt", "three\n");

    const CommandOutcome again = publish();
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("reused from " + (work / "site").string()
                  + ": 3 of 5 compressed files, 1 of 3 patches, 1 known not worth it"),
        std::string::npos)
        << again.output;
    EXPECT_NE(
        again.output.find(tampered.string() + " is missing or does not match the earlier manifest"), std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find("] patch for noise.pak from"), std::string::npos) << "not diffed again\n"
                                                                                  << again.output;
    EXPECT_NE(again.output.find("not worth it at the earlier publish"), std::string::npos) << again.output;
    const auto second = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    EXPECT_EQ(second["data/world.map"], first["data/world.map"]);
    EXPECT_EQ(second["tampered.dat"], first["tampered.dat"]);
    EXPECT_NE(second["changed.txt"]["hash"], first["changed.txt"]["hash"]);

    serveSite();
    auto patcher
        = std::make_unique<wlk::patcher::Patcher>(queue, wlk::patcher::endpointsOf(wlk::settings()), options());
    patcher->run(2);
    for (const auto& [name, contents] : files)
        EXPECT_EQ(readFile(at(name)), readFile(work / "v2" / name)) << name;
}

// The differ runs only where its estimated need fits --memory, and a patch
// stays only when it is under half of the file's download.
TEST_F(PublishFixture, PatchesMustFitTheMemoryBudgetAndBeWorthTheirDownload)
{
    struct Case {
        const char* name;
        std::string older, current;
        bool patched;
        const char* line; // on standard error, "" for none
    };
    // wlk-diff needs about 5 x old + new + 24 x 900,000 + 4 MiB: 42 MiB for
    // 3 MB, where bsdiff's 17 x old + 3 x new would be 60 MB; 56 MiB for 5 MB.
    std::string small = randomContent(80, 3000000), smallNew = small;
    smallNew.replace(100, 10, "0123456789");
    std::string big = randomContent(81, 5000000), bigNew = big;
    bigNew.replace(100, 10, "0123456789");
    const Case cases[] = {
        {"fits.pak", small, smallNew, true, "patch for fits.pak from "},
        {"too big.pak", big, bigNew, false, "no patch: the patch for too big.pak from "},
        {"unrelated.pak", randomContent(82, 20000), randomContent(83, 20000), false,
            "dropping the patch for unrelated.pak from "},
    };
    for (const Case& c : cases) {
        write("v1", c.name, c.older);
        write("v2", c.name, c.current);
    }
    const CommandOutcome published = publish("--memory 48M");
    ASSERT_EQ(published.status, 0) << published.output;
    const auto site = nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(site[c.name]["patches"].size(), c.patched ? 1u : 0u);
        if (*c.line) {
            EXPECT_NE(published.output.find(c.line), std::string::npos) << published.output;
        }
    }
    EXPECT_FALSE(fs::exists(work / "site/files/patches/unrelated.pak"));
    // Progress: bytes and files done, the rate and the time left.
    EXPECT_NE(published.output.find(" of 3 files, "), std::string::npos) << published.output;
    EXPECT_NE(published.output.find(" MiB/s, 0:00 left"), std::string::npos) << published.output;
    EXPECT_EQ(publish("--memory lots").status, 2);
}

namespace {

// What wlk-publish's own name rules give: for each tag, the refused names
// with their reasons, in order; and every character its case folding changes.
nlohmann::json publisherNameRules(const fs::path& namesFile, const std::vector<std::string>& tags)
{
    const char* script = R"(
import importlib.machinery, importlib.util, json, sys
loader = importlib.machinery.SourceFileLoader("wlk_publish", sys.argv[1])
publisher = importlib.util.module_from_spec(importlib.util.spec_from_loader("wlk_publish", loader))
loader.exec_module(publisher)
names = json.load(open(sys.argv[2], encoding="utf-8"))
refused = {tag: [n + ": " + why for n, why in publisher.refusals(names, tag)] for tag in sys.argv[3:]}
folds = {}
for cp in range(0x110000):
    if not 0xD800 <= cp < 0xE000 and publisher.fold_char(chr(cp)) != chr(cp):
        folds[str(cp)] = ord(publisher.fold_char(chr(cp)))
print(json.dumps({"refused": refused, "folds": folds}))
)";
    std::string command = "python3 -c '" + std::string(script) + "' " + WLK_PUBLISH_PATH + " " + quoted(namesFile);
    for (const auto& tag : tags)
        command += " " + tag;
    const CommandOutcome outcome = runCommand(command);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    return nlohmann::json::parse(outcome.output);
}

std::vector<std::string> launcherRefusals(const std::vector<std::string>& names, const std::string& tag)
{
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (const auto& name : names)
        manifest[name] = {{"only", {tag}}, {"hash", "h"}, {"dl", nullptr}, {"compHash", nullptr},
            {"patches", nlohmann::ordered_json::object()}};
    const auto style = tag.rfind("win", 0) == 0 ? wlk::platform::PathStyle::Windows : wlk::platform::PathStyle::Posix;
    std::vector<std::string> refused;
    wlk::patcher::forEachApplyingEntry(
        manifest, tag, [](wlk::patcher::ManifestEntry) {},
        [&](const std::string& name, const std::string& reason) { refused.push_back(name + ": " + reason); }, style);
    return refused;
}

std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
    return out;
}

} // namespace

// The publisher refuses by the launcher's own rules: the same names, for the
// same reasons, in the same order, on Windows and on POSIX; and both fold the
// case of every character alike.
TEST_F(PublishFixture, ThePublishersNameRulesAreTheLaunchers)
{
    std::vector<std::string> names = {"Data/level.pak", "data/level.pak", "aux.wav", "com1.ogg", "notes:v2.txt",
        "readme.", "readme2 ", "LOGS_L~1/x.txt", "maps", "MAPS/x.map", "\u00c4pfel.txt", "\u00e4pfel.txt"};
    // Names made of pieces that some rule is about, at one to four levels.
    const char* pieces[] = {"a", "A", "Data", "data", "aux", "AUX.wav", "com1.ogg", "COM\u00b9", "lpt9", "lpt10",
        "con .txt", "nul.tar.gz", "notes:v2.txt", "C:", "readme.", "readme2 ", "...", "..", ".", "", "LOGS_L~1",
        "logs_launcher", "Logs_Launcher", ".users", ".u\u017fers", ".temp", ".wlk.lock", "x~1", "a~b", "\u00c4",
        "\u00e4", "\u212a", "k", "\u0131", "I", "\u00df", "SS", "\u0394", "\u03b4", "\U00010428", "\U00010400", "a\\b",
        "level.pak", "\\"};
    const char* separators[] = {"/", "/", "/", "//", "\\"};
    std::mt19937 random(28);
    for (int i = 0; i < 20000; ++i) {
        std::string name = pieces[random() % std::size(pieces)];
        for (unsigned levels = random() % 4; levels > 0; --levels)
            name += std::string(separators[random() % std::size(separators)]) + pieces[random() % std::size(pieces)];
        names.push_back(name);
    }
    std::sort(names.begin(), names.end()); // the manifest's order
    names.erase(std::unique(names.begin(), names.end()), names.end());
    writeFile(work / "names.json", nlohmann::json(names).dump());

    const std::vector<std::string> tags = {"win64", "win32", "linux", "darwin"};
    const auto publisher = publisherNameRules(work / "names.json", tags);
    for (const auto& tag : tags) {
        const auto launcher = launcherRefusals(names, tag);
        EXPECT_EQ(publisher["refused"][tag].get<std::vector<std::string>>(), launcher) << tag;
        EXPECT_GT(launcher.size(), 100u) << tag;
        EXPECT_LT(launcher.size(), names.size() - 100) << tag;
    }
    const auto& folds = publisher["folds"];
    EXPECT_GT(folds.size(), 1000u);
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xd800 && c < 0xe000)
            continue;
        const auto it = folds.find(std::to_string(c));
        const char32_t expected = it == folds.end() ? c : char32_t(it->get<std::uint32_t>());
        ASSERT_EQ(wlk::patcher::foldCase(utf8(c)), utf8(expected)) << "U+" << std::hex << std::uint32_t(c);
    }
}

// A name that a platform the site is for cannot hold fails the publish, each
// such name given with its platforms and the rule it breaks; for platforms
// that hold them all, the same files publish.
TEST_F(PublishFixture, RefusesNamesThatAPlatformItIsPublishedForCannotHold)
{
    write("v1", "a.txt", "one\n");
    const struct {
        const char* name;
        const char* refusal; // for win64 and win32; nullptr: accepted
    } files[] = {
        {"Data/level.pak", nullptr},
        {"data/level.pak", "data/level.pak (win32, win64): it names the same file as the entry Data/level.pak"},
        {"aux.wav", "aux.wav (win32, win64): its path names the Windows device aux.wav"},
        {"com1.ogg", "com1.ogg (win32, win64): its path names the Windows device com1.ogg"},
        {"notes:v2.txt",
            "notes:v2.txt (win32, win64): its path holds a \":\", which names a drive or a stream on Windows"},
        {"readme.", "readme. (win32, win64): its level \"readme.\" ends in a dot or a space, which Windows drops"},
        {"readme2 ", "readme2  (win32, win64): its level \"readme2 \" ends in a dot or a space, which Windows drops"},
        {"LOGS_L~1/x.txt", "LOGS_L~1/x.txt (win32, win64): its first level may be the short name of another folder"},
        {"MAPS/x.map", nullptr}, // before "maps" in the manifest's order
        {"maps", "maps (win32, win64): it names a folder of the entry MAPS/x.map"},
        {"\u00c4pfel.txt", nullptr},
        {"\u00e4pfel.txt", "\u00e4pfel.txt (win32, win64): it names the same file as the entry \u00c4pfel.txt"},
    };
    for (const auto& f : files)
        write("v2", f.name, "content\n");
    const auto publishFor = [&](const std::string& platforms) {
        return publishTool("--current " + quoted(work / "v2") + " --out " + quoted(work / "site") + " --mirror "
            + server.url() + "/files/ --jobs 2 --platforms " + platforms);
    };
    const CommandOutcome refused = publishFor("win64,win32,linux");
    EXPECT_EQ(refused.status, 1) << refused.output;
    for (const auto& f : files) {
        const std::string line = f.refusal ? std::string("\n  ") + f.refusal + "\n" : std::string();
        EXPECT_TRUE(line.empty() || refused.output.find(line) != std::string::npos) << line << refused.output;
    }
    EXPECT_EQ(refused.output.find("linux"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(work / "site"));

    const CommandOutcome linux = publishFor("linux");
    ASSERT_EQ(linux.status, 0) << linux.output;
    EXPECT_EQ(nlohmann::json::parse(readFile(work / "site/content/patchmanifest.txt")).size(), std::size(files));
}
