/*
 * Checks the patcher's readers of outside data: SHA-1 digests, bzip2 streams, download URLs and
 * the manifest with its file names. Where it can, a test takes its expected result from another
 * implementation: libbz2 and lbzip2 make the streams, curl resolves the URLs and nlohmann's own
 * parser reads the same JSON. The name rules are tables instead, run with an explicit path style
 * so that both POSIX and Windows rules are tested on whatever system runs them. The tests share no
 * state and may run in any order.
 */
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"
#include "patcher/manifest.h"
#include "patcher/sha1.h"
#include "patcher/urls.h"
#include "testfiles.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace wlk::patcher;
using wlk::test::bzip;

namespace {

// Feeds the stream `piece` bytes at a time, the last piece being whatever is left, and collects
// what the callback receives. A DecompressionError may come from feed or from finish. Empty input
// makes no feed call at all, so there finish alone has to refuse.
std::string decompressInPieces(const std::string& compressed, std::size_t piece)
{
    Bunzip2Stream stream;
    std::string out;
    for (std::size_t at = 0; at < compressed.size(); at += piece)
        stream.feed(std::string_view(compressed).substr(at, piece), [&](std::string_view d) { out.append(d); });
    stream.finish();
    return out;
}

} // namespace

TEST(Sha1, KnownDigestsAndFiles)
{
    EXPECT_EQ(Sha1::of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1::of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

    const wlk::test::ScratchDir dir("sha1");
    const fs::path file = dir / "test.bin";
    // 300,000 bytes are 4687 SHA-1 blocks of 64 bytes and 32 bytes more, so the digest also has to
    // handle an incomplete last block.
    std::string data(300000, '\0');
    std::mt19937 rng(7);
    for (auto& c : data)
        c = char(rng());
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before it is hashed.
    std::ofstream(file, std::ios::binary) << data;
    EXPECT_EQ(sha1File(file), Sha1::of(data));
    fs::remove(file);
    // A file that is gone must raise an error, not give the digest of empty content.
    EXPECT_THROW(sha1File(file), fs::filesystem_error);
}

TEST(Bunzip2Stream, DecompressesInAnyPieces)
{
    std::string data;
    std::mt19937 rng(3);
    // About one byte in seven is random and the others are 'a', which mixes runs with noise and
    // keeps the compressed stream from being trivially short.
    for (int i = 0; i < 200000; ++i)
        data.push_back(char(rng() % 7 == 0 ? rng() : 'a'));
    const std::string compressed = bzip(data);
    // With pieces of one byte, every field of the stream that is longer than a byte arrives split
    // over several calls.
    EXPECT_EQ(decompressInPieces(compressed, 1), data);
    EXPECT_EQ(decompressInPieces(compressed, compressed.size()), data);
    // Three megabytes of one letter shrink to very little, so a small input has to deliver output
    // many times its size.
    EXPECT_EQ(decompressInPieces(bzip(std::string(3 << 20, 'x')), 4096), std::string(3 << 20, 'x'));
}

TEST(Bunzip2Stream, RejectsWhatIsNotOneStream)
{
    const std::string compressed = bzip("hello world");
    // A server's error page saved in place of the file has no bzip2 header.
    EXPECT_THROW(decompressInPieces("<html><body>404 Not Found</body></html>", 8), DecompressionError);
    // The last 4 bytes hold part of the stream's combined CRC. Everything before them is intact,
    // so the missing end is what has to be noticed.
    EXPECT_THROW(decompressInPieces(compressed.substr(0, compressed.size() - 4), 8), DecompressionError);
    // The piece is larger than the whole input, so the valid end and the bytes after it arrive in
    // the same feed call.
    EXPECT_THROW(decompressInPieces(compressed + "trailing", 1000), DecompressionError);
    EXPECT_THROW(decompressInPieces("", 8), DecompressionError);
}

// The publisher compresses big files with lbzip2 on every core: many blocks,
// made in parallel, in one stream that the launcher must read like bzip2's own.
TEST(Bunzip2Stream, ReadsLbzip2OutputOfAFileOfManyBlocks)
{
    const wlk::test::ScratchDir dir("lbzip2");
    const fs::path file = dir / "many-blocks.bin";
    std::string data;
    std::mt19937 rng(11);
    // Two rounds in three add a line of text with a changing number and the third adds one random
    // byte, until 4 MiB are reached.
    while (data.size() < (4u << 20)) // more than four 900 kB blocks of text and noise
        data += rng() % 3 ? std::string("wendlewick quest level ") + std::to_string(rng() % 1000)
                          : std::string(1, char(rng()));
    std::ofstream(file, std::ios::binary) << data;
    // Needs lbzip2 on the machine. -k keeps the input file and -f overwrites an older result; the
    // compressed file appears beside the input with .bz2 added.
    const auto made = wlk::test::runCommand("lbzip2 -9 -n 4 -k -f " + wlk::test::shellPath(file));
    ASSERT_EQ(made.status, 0) << made.output;
    std::ifstream in(file.string() + ".bz2", std::ios::binary);
    const std::string compressed{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(decompressInPieces(compressed, 65536), data);
}

TEST(ResolveUrl, FollowsReferenceResolution)
{
    // The mirror is a base URL, so its last level is replaced unless it ends in a slash:
    // "patches/v2" with "file.bin.bz2" loses "v2". A name that starts with a slash keeps just the
    // host, and a full URL replaces the mirror altogether.
    const struct {
        const char *mirror, *name, *expected;
    } cases[] = {
        {"https://m.example/patches/", "game/file.bin.bz2", "https://m.example/patches/game/file.bin.bz2"},
        {"https://m.example/patches/v2", "file.bin.bz2", "https://m.example/patches/file.bin.bz2"},
        {"https://m.example/patches/", "/other/file.bz2", "https://m.example/other/file.bz2"},
        {"https://m.example/patches/", "https://cdn.example:8443/x/y.bz2", "https://cdn.example:8443/x/y.bz2"},
        {"https://m.example/a/b/", "../c.bz2", "https://m.example/a/c.bz2"},
        {"https://m.example/p/", "data file.bz2", "https://m.example/p/data%20file.bz2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveUrl(c.mirror, c.name), c.expected) << c.mirror << " + " << c.name;
    EXPECT_THROW(resolveUrl("not a url", "x"), PatcherError);
}

// Names that need no encoding and no dot-segment removal are joined to the
// mirror without a URL handle: the result must be the one curl gives.
TEST(ResolveUrl, JoinedNamesAreWhatCurlResolves)
{
    // Each mirror has something that simple joining could get wrong: capitals in scheme and host,
    // a default port, an encoded character, a query, a fragment, no final slash, no path, dot
    // segments or a user name.
    const char* mirrors[] = {"https://m.example/patches/", "HTTPS://M.Example:443/patches/", "https://m.example/a%7eb/",
        "https://m.example/p/?q=1", "https://m.example/p/#top", "https://m.example/p", "https://m.example",
        "https://m.example/p/./q/", "https://m.example/p/../q/", "https://user@m.example/p/"};
    // Plain names stand beside ones that need more care: "a:b" can be read as a scheme, "a/../b"
    // has to be shortened, "a b" has to be encoded, and "a%20b" is encoded already.
    const char* names[] = {
        "x", "game/file.bin.bz2", "a-b_c~d.e/f", "a//b", "a/./b", "a/../b", "./a", "~x/..y/z.", "a:b", "a%20b", "a b"};
    for (const char* mirror : mirrors)
        for (const char* name : names) {
            std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
            ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, mirror, 0), CURLUE_OK) << mirror;
            // Setting a relative URL on a handle that already holds one makes curl resolve it
            // against the first. Where curl refuses the pair, resolveUrl has to throw as well.
            if (curl_url_set(url.get(), CURLUPART_URL, name, CURLU_URLENCODE) != CURLUE_OK) {
                EXPECT_THROW(resolveUrl(mirror, name), PatcherError) << mirror << " + " << name;
                continue;
            }
            char* text = nullptr;
            ASSERT_EQ(curl_url_get(url.get(), CURLUPART_URL, &text, 0), CURLUE_OK);
            const std::string expected(text);
            // The text belongs to curl and is released with curl_free once it has been copied.
            curl_free(text);
            // Twice: the second time the mirror is known.
            EXPECT_EQ(resolveUrl(mirror, name), expected) << mirror << " + " << name;
            EXPECT_EQ(resolveUrl(mirror, name), expected) << mirror << " + " << name;
        }
}

TEST(Manifest, PathsThatLeaveTheInstallationAreRefusedUnderEachSystemsRules)
{
    using wlk::platform::PathStyle;
    using namespace std::string_literals;
    // One manifest name with the levels it comes to under either system's rules, after "." and
    // ".." have been worked out.
    struct Case {
        std::string name;
        std::vector<std::string> posix; // the levels under POSIX rules; empty: refused
        std::vector<std::string> windows; // the same under Windows rules
    };
    // An empty list stands for a refusal, both in the table and as the fallback for an absent
    // result below. A name that is accepted must therefore list at least one level.
    const std::vector<std::string> refused;
    // The separator decides most differences. "a\b/../x" has the levels "a\b", ".." and "x" on
    // POSIX, which leaves "x"; on Windows it has "a", "b", ".." and "x", which leaves "a" and "x".
    // Names with a zero byte carry the s suffix, since a plain literal would end at that byte when
    // made into a string.
    const Case cases[] = {
        {"file.bin", {"file.bin"}, {"file.bin"}},
        {"dir/sub/file.bin", {"dir", "sub", "file.bin"}, {"dir", "sub", "file.bin"}},
        {"./file", {"file"}, {"file"}},
        {"a/../b", {"b"}, {"b"}},
        {"a/b/../../c", {"c"}, {"c"}},
        {"a..b/..c", {"a..b", "..c"}, {"a..b", "..c"}},
        {"dir//file", {"dir", "file"}, {"dir", "file"}},
        // A backslash is part of a name on POSIX and a separator on Windows.
        {"a\\b/../../x", refused, {"x"}},
        {"a\\b/../x", {"x"}, {"a", "x"}},
        {"a\\..\\..\\x", {"a\\..\\..\\x"}, refused},
        {"dir\\file", {"dir\\file"}, {"dir", "file"}},
        {"\\windows\\x", {"\\windows\\x"}, refused},
        {"\\\\share\\x", {"\\\\share\\x"}, refused},
        {"a\\", {"a\\"}, {"a"}},
        // Drives and streams mean something only on Windows.
        {"C:/x", {"C:", "x"}, refused},
        {"c:x", {"c:x"}, refused},
        {"file.bin:stream", {"file.bin:stream"}, refused},
        // Windows drops trailing dots and spaces: "..." and ".. " would climb or rename.
        {"a/.../x", {"a", "...", "x"}, refused},
        {"a/.. /x", {"a", ".. ", "x"}, refused},
        {"name.", {"name."}, refused},
        // Refused everywhere.
        {"", refused, refused},
        {"/etc/passwd", refused, refused},
        {"//share/x", refused, refused},
        {"..", refused, refused},
        {"../x", refused, refused},
        {"a/../../x", refused, refused},
        {"a/..", refused, refused},
        {".", refused, refused},
        {"a/./../..", refused, refused},
        {"..\0/x"s, refused, refused},
        {"x\0/../../y"s, refused, refused},
        {"file\0"s, refused, refused},
        {"line\nbreak", refused, refused},
        {"tab\tname", refused, refused},
        {"del\x7f", refused, refused},
        // The launcher's own files and folders, in any case, wherever the path arrives.
        {".users", refused, refused},
        {".temp/x", refused, refused},
        {"logs_launcher/x", refused, refused},
        {".wlk.lock", refused, refused},
        {".wlk.digests", refused, refused},
        {".WLK.Digests.new-a1b2c3", refused, refused},
        {"data/.wlk.digests", {"data", ".wlk.digests"}, {"data", ".wlk.digests"}},
        {"Logs_Launcher/x", refused, refused},
        {".USERS", refused, refused},
        {"x/../.users", refused, refused},
        {"./.temp", refused, refused},
        {"logs_launcher\\x", {"logs_launcher\\x"}, refused},
        {".u\u017fers", refused, refused}, // a long s: "S" in upper case
        {"data/.users", {"data", ".users"}, {"data", ".users"}},
        {"logs_launcher2/x", {"logs_launcher2", "x"}, {"logs_launcher2", "x"}},
        {".temp2", {".temp2"}, {".temp2"}},
        // Windows devices, in any folder and with any extension.
        {"CON", {"CON"}, refused},
        {"a/nul.txt", {"a", "nul.txt"}, refused},
        {"Aux/x", {"Aux", "x"}, refused},
        {"prn.tar.gz", {"prn.tar.gz"}, refused},
        {"x/com1", {"x", "com1"}, refused},
        {"LPT9.log", {"LPT9.log"}, refused},
        {"nul .txt", {"nul .txt"}, refused},
        {"com\u00b2", {"com\u00b2"}, refused},
        {"COM10", {"COM10"}, {"COM10"}},
        {"console.txt", {"console.txt"}, {"console.txt"}},
        {"lpt", {"lpt"}, {"lpt"}},
        {"a/con/../b", {"a", "b"}, {"a", "b"}},
        // A short 8.3 name may stand for a reserved folder ("LOGS_L~1" for logs_launcher).
        {"LOGS_L~1/x", {"LOGS_L~1", "x"}, refused},
        {"TEMP~1", {"TEMP~1"}, refused},
        {"data/file~1.txt", {"data", "file~1.txt"}, {"data", "file~1.txt"}},
        {"a~b", {"a~b"}, {"a~b"}},
    };
    for (const auto& c : cases) {
        // Some names hold control characters or zero bytes, so failure messages show the printable
        // form.
        const std::string shown = printableName(c.name);
        EXPECT_EQ(installationLevels(c.name, PathStyle::Posix).value_or(refused), c.posix) << "POSIX: " << shown;
        EXPECT_EQ(installationLevels(c.name, PathStyle::Windows).value_or(refused), c.windows) << "Windows: " << shown;
        // The yes-or-no question must agree with the levels: a name stays inside exactly when the
        // table gives it some.
        EXPECT_EQ(staysInsideInstallation(c.name, PathStyle::Posix), !c.posix.empty()) << shown;
    }
    // Control characters appear as a backslash, x and two hex digits: a line break is shown as
    // \x0a and a zero byte as \x00.
    EXPECT_EQ(printableName("a\nb\0c"s), "a\\x0ab\\x00c");
    EXPECT_EQ(printableName("d\u00e9j\u00e0"), "d\u00e9j\u00e0"); // UTF-8 stays as it is
}

TEST(Manifest, RefusalsSayWhy)
{
    using wlk::platform::PathStyle;
    EXPECT_EQ(placeName("../x", PathStyle::Posix).refusal, "its path leaves the installation directory");
    // The message repeats the manifest's own spelling with its capitals, although the match
    // ignores case.
    EXPECT_EQ(
        placeName("Logs_Launcher/x", PathStyle::Posix).refusal, "its path names the launcher's own Logs_Launcher");
    EXPECT_EQ(placeName("a/Con.txt", PathStyle::Windows).refusal, "its path names the Windows device Con.txt");
    // An empty refusal means that the name was accepted.
    EXPECT_EQ(placeName("a/b", PathStyle::Windows).refusal, "");
    EXPECT_EQ(placeName("notes:v2.txt", PathStyle::Windows).refusal,
        "its path holds a \":\", which names a drive or a stream on Windows");
    // The level is quoted so that the space at its end can be seen.
    EXPECT_EQ(placeName("a/readme2 /x", PathStyle::Windows).refusal,
        "its level \"readme2 \" ends in a dot or a space, which Windows drops");
    EXPECT_EQ(placeName("a\tb", PathStyle::Posix).refusal, "its path holds a control character");
}

// Under Windows rules two members that differ only in case (or in how their
// path is written) are one file: the first is taken, the second refused.
TEST(Manifest, SecondNameOfOneFileIsRefusedUnderWindowsRules)
{
    using wlk::platform::PathStyle;
    // The first three names come to data/game.pak once case is ignored and "x\.." is removed. The
    // last differs from data/other.pak only in case, but it is for linux, so a win64 walk must
    // neither take it nor report it.
    const auto manifest = Manifest::parse(R"({
        "Data/Game.pak": {"only": ["win64"], "hash": "a", "dl": null, "compHash": null, "patches": {}},
        "data/game.PAK": {"only": ["win64"], "hash": "b", "dl": null, "compHash": null, "patches": {}},
        "DATA\\x\\..\\GAME.pak": {"only": ["win64"], "hash": "c", "dl": null, "compHash": null, "patches": {}},
        "data/other.pak": {"only": ["win64"], "hash": "d", "dl": null, "compHash": null, "patches": {}},
        "data/Other.pak": {"only": ["linux"]}
    })");
    // Walks the same manifest under the given style and returns what was taken and what was
    // refused. The hash is kept beside the name to show which entry won.
    const auto walk = [&](PathStyle style) {
        std::vector<std::string> taken, refused;
        forEachApplyingEntry(
            manifest, "win64", [&](ManifestEntry e) { taken.push_back(e.name + " " + e.hash.value_or("")); },
            [&](const std::string& name, const std::string& reason) { refused.push_back(name + ": " + reason); },
            style);
        return std::pair{taken, refused};
    };
    // Of the four win64 entries, those with hashes a and d are taken. Both refusals name the first
    // entry, Data/Game.pak, as the one already holding the file.
    const auto [windowsTaken, windowsRefused] = walk(PathStyle::Windows);
    EXPECT_EQ(windowsTaken, (std::vector<std::string>{"Data/Game.pak a", "data/other.pak d"}));
    EXPECT_EQ(windowsRefused,
        (std::vector<std::string>{"data/game.PAK: it names the same file as the entry Data/Game.pak",
            "DATA\\x\\..\\GAME.pak: it names the same file as the entry Data/Game.pak"}));
    // POSIX file systems tell the case apart.
    EXPECT_EQ(walk(PathStyle::Posix).first.size(), 4u);
}

// What one file system cannot hold together, member after member: the first
// is taken, each later one refused with its reason.
TEST(Manifest, MembersThatCannotBeHeldTogetherAreRefusedAfterTheFirst)
{
    using wlk::platform::PathStyle;
    // Names offered to one walk, with the refusals expected from it; names missing from `refused`
    // must be taken.
    struct Case {
        PathStyle style;
        std::vector<std::string> names; // in document order
        std::vector<std::string> refused; // "<name>: <reason>"
    };
    // A clash is looked for at each folder of a path too. After "a/b", the path "A/B/c/d" needs
    // the folder "A/B", which Windows takes for the file "a/b". With the order reversed, the
    // shorter name is refused because it is already a folder. The reason spells the folder as the
    // refused name does and the earlier entry as that entry does.
    const Case cases[] = {
        {PathStyle::Windows, {"Data/x.txt", "data/level.pak"}, {}}, // one folder, two files
        {PathStyle::Windows, {"Data", "data/level.pak"},
            {"data/level.pak: its folder data is the file of the entry Data"}},
        {PathStyle::Windows, {"data/level.pak", "DATA"}, {"DATA: it names a folder of the entry data/level.pak"}},
        {PathStyle::Windows, {"a/B/c.txt", "A/b"}, {"A/b: it names a folder of the entry a/B/c.txt"}},
        {PathStyle::Windows, {"a/b", "A/B/c/d"}, {"A/B/c/d: its folder A/B is the file of the entry a/b"}},
        {PathStyle::Windows, {"\u00c4pfel.txt", "\u00e4pfel.TXT"},
            {"\u00e4pfel.TXT: it names the same file as the entry \u00c4pfel.txt"}},
        {PathStyle::Windows, {"\u0394/x", "\u03b4/X"}, {"\u03b4/X: it names the same file as the entry \u0394/x"}},
        {PathStyle::Windows, {"\u212a.bin", "k.bin"}, {"k.bin: it names the same file as the entry \u212a.bin"}},
        {PathStyle::Windows, {"stra\u00dfe", "STRASSE"}, {}}, // NTFS keeps "\u00df" apart from "SS"
        {PathStyle::Windows, {"a\xff.bin", "A\xff.bin"}, {"A\xff.bin: it names the same file as the entry a\xff.bin"}},
        // POSIX tells the case apart, but not a file from a folder of the same name.
        {PathStyle::Posix, {"Data", "data/level.pak", "\u00c4", "\u00e4"}, {}},
        {PathStyle::Posix, {"data", "data/level.pak"},
            {"data/level.pak: its folder data is the file of the entry data"}},
        {PathStyle::Posix, {"data/level.pak", "data"}, {"data: it names a folder of the entry data/level.pak"}},
        {PathStyle::Posix, {"a/b", "a//b", "a/./b", "x/../a/b"},
            {"a//b: it names the same file as the entry a/b", "a/./b: it names the same file as the entry a/b",
                "x/../a/b: it names the same file as the entry a/b"}},
    };
    for (const auto& c : cases) {
        // Manifest keeps its members in the order they were added, so the walk meets the names as
        // the case lists them.
        Manifest manifest = Manifest::object();
        for (const auto& name : c.names)
            manifest[name] = {{"only", {"win64"}}, {"hash", "h"}, {"dl", nullptr}, {"compHash", nullptr},
                {"patches", Manifest::object()}};
        std::vector<std::string> taken, refused;
        forEachApplyingEntry(
            manifest, "win64", [&](ManifestEntry e) { taken.push_back(e.name); },
            [&](const std::string& name, const std::string& reason) { refused.push_back(name + ": " + reason); },
            c.style);
        EXPECT_EQ(refused, c.refused) << c.names.front() << " ... " << c.names.back();
        // No name may vanish or be reported twice: taken and refused together must account for the
        // whole list.
        EXPECT_EQ(taken.size() + refused.size(), c.names.size());
    }
}

TEST(Manifest, FoldCaseTakesEveryCharacterAsACaseBlindFileSystemMay)
{
    using wlk::patcher::foldCase;
    EXPECT_EQ(foldCase("Data/Level.pak"), "DATA/LEVEL.PAK");
    // The dotless i becomes I, the long s becomes S and the Kelvin sign becomes K, so three
    // unusual characters fold to plain ASCII letters. The sharp s has no single capital here and
    // stays.
    EXPECT_EQ(foldCase("\u00e4\u00c4\u0131\u017f\u212a\u00df"), "\u00c4\u00c4ISK\u00df");
    // The byte C3 opens a sequence of two bytes, but "(" cannot continue one. Both stay, so
    // different broken names are not folded into one.
    EXPECT_EQ(foldCase("\xff\xc3("), "\xff\xc3("); // not UTF-8: the bytes stay
    EXPECT_EQ(foldCase("\U00010428"), "\U00010400"); // beyond the first plane too
}

TEST(Manifest, OnlyDecidesWhichEntriesApply)
{
    const auto entry = Manifest::parse(R"({"only": ["win32", "linux"]})");
    EXPECT_TRUE(entryApplies(entry, "linux"));
    EXPECT_FALSE(entryApplies(entry, "darwin"));
    // "lin" is the beginning of "linux": the system's name has to match as a whole.
    EXPECT_FALSE(entryApplies(entry, "lin"));
    // An entry without "only" is an error for the caller to handle, not one that applies
    // everywhere or nowhere.
    EXPECT_THROW(entryApplies(Manifest::parse("{}"), "linux"), nlohmann::json::exception);
}

// The manifest as an ordered parse of it gives it: the members in document
// order, a member named twice in its first place with its last value, and
// each value whole.
TEST(Manifest, ParsedWithItsMembersInDocumentOrder)
{
    // 7919 and 500 have no common factor, so the 500 names are all different but out of order: f0,
    // f419, f338 and so on. The value n records the place in the document, so a sorted result
    // would be noticed.
    std::string many = "{";
    for (int i = 0; i < 500; ++i)
        many += (i ? "," : "") + ("\"f" + std::to_string((i * 7919) % 500) + "\": {\"n\": " + std::to_string(i) + "}");
    many += "}";
    // Besides the long object there are repeated names, nested values, an empty object and
    // documents that are not objects. In the second one "b" stays first and ends up as 2, which
    // gives the order b, a, c.
    const std::string documents[] = {
        many,
        R"({"b": 1, "a": {"z": [3, 2, {"y": null, "x": true}], "c": "t"}, "b": 2, "c": 1.5})",
        R"({"b": 1, "a": 2, "b": {"later": "value"}})",
        "{}",
        R"([{"b": 1}, {"a": 2}])",
        R"("text")",
        "-7",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text.substr(0, 60));
        const Manifest parsed = parseManifest(text, 32);
        const auto expected = Manifest::parse(text);
        // The types are compared first because the member-by-member check below makes sense for
        // objects alone; other documents are compared whole.
        ASSERT_EQ(parsed.type(), expected.type());
        if (!expected.is_object()) {
            EXPECT_EQ(parsed, expected);
            continue;
        }
        std::vector<std::string> names, expectedNames;
        for (const auto& [name, value] : parsed.items())
            names.push_back(name);
        for (const auto& [name, value] : expected.items()) {
            expectedNames.push_back(name);
            // Inside a member the order of keys means nothing to the patcher.
            EXPECT_EQ(nlohmann::json(parsed.at(name)), nlohmann::json(value)) << name;
        }
        // The names are compared as lists, so a missing, extra or displaced member fails here even
        // when the values match.
        EXPECT_EQ(names, expectedNames);
    }
}

TEST(Manifest, NestingDeeperThanTheLimitIsRefusedAndBadJsonReportedAsJson)
{
    // Gives a number inside that many arrays: nested(2) is "[[1]]".
    const auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    // The limit itself is still allowed. An enclosing object counts as a level too, so 31 arrays
    // inside one make 32, and 32 arrays inside one are refused below.
    EXPECT_EQ(parseManifest(nested(32), 32), Manifest::parse(nested(32)));
    EXPECT_EQ(parseManifest("{\"a\": " + nested(31) + "}", 32).size(), 1u);
    // The last text opens 100,000 arrays and closes none. It is bad JSON as well, but the depth
    // has to be reported, since the limit is passed long before the text ends.
    for (const auto& text : {nested(33), "{\"a\": " + nested(32) + "}", std::string(100000, '[')}) {
        try {
            const auto parsed = parseManifest(text, 32);
            FAIL() << "parsed " << text.substr(0, 40);
        } catch (const PatcherError& e) {
            EXPECT_STREQ(e.what(), "The patch manifest nests deeper than 32 levels");
        }
    }
    // A trailing comma, text after the document, an empty document and a wrong closing bracket.
    for (const std::string text : {"{\"a\": 1,}", "{\"a\": 1} x", "", "{\"a\": [1, 2}"}) {
        SCOPED_TRACE(text);
        // The library's own message for the same text is what parseManifest must repeat, including
        // the position it reports. If the library accepted the text, this would stay empty and the
        // comparison below would fail.
        std::string expected;
        try {
            const auto parsed = Manifest::parse(text);
        } catch (const nlohmann::json::parse_error& e) {
            expected = e.what();
        }
        try {
            const auto parsed = parseManifest(text, 32);
            FAIL() << "parsed";
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}
