#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"
#include "patcher/manifest.h"
#include "patcher/sha1.h"
#include "patcher/urls.h"
#include "testfiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace wlk::patcher;
using wlk::test::bzip;

namespace {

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

    const fs::path file = fs::temp_directory_path() / "wlk-sha1-test.bin";
    std::string data(300000, '\0');
    std::mt19937 rng(7);
    for (auto& c : data)
        c = char(rng());
    std::ofstream(file, std::ios::binary) << data;
    EXPECT_EQ(sha1File(file), Sha1::of(data));
    fs::remove(file);
    EXPECT_THROW(sha1File(file), fs::filesystem_error);
}

TEST(Bunzip2Stream, DecompressesInAnyPieces)
{
    std::string data;
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i)
        data.push_back(char(rng() % 7 == 0 ? rng() : 'a'));
    const std::string compressed = bzip(data);
    EXPECT_EQ(decompressInPieces(compressed, 1), data);
    EXPECT_EQ(decompressInPieces(compressed, compressed.size()), data);
    EXPECT_EQ(decompressInPieces(bzip(std::string(3 << 20, 'x')), 4096), std::string(3 << 20, 'x'));
}

TEST(Bunzip2Stream, RejectsWhatIsNotOneStream)
{
    const std::string compressed = bzip("hello world");
    EXPECT_THROW(decompressInPieces("<html><body>404 Not Found</body></html>", 8), DecompressionError);
    EXPECT_THROW(decompressInPieces(compressed.substr(0, compressed.size() - 4), 8), DecompressionError);
    EXPECT_THROW(decompressInPieces(compressed + "trailing", 1000), DecompressionError);
    EXPECT_THROW(decompressInPieces("", 8), DecompressionError);
}

TEST(ResolveUrl, FollowsReferenceResolution)
{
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

TEST(Manifest, PathsThatLeaveTheInstallationAreRefused)
{
    for (const char* inside : {"file.bin", "dir/sub/file.bin", "./file", "a/../b", "a/b/../../c", "a..b/..c"})
        EXPECT_TRUE(staysInsideInstallation(inside)) << inside;
    for (const char* outside : {"", "/etc/passwd", "\\windows\\x", "C:/x", "c:x", "\\\\share\\x", "//share/x", "..",
             "../x", "a/../../x", "a\\..\\..\\x", "a/..", ".", "a/./../.."})
        EXPECT_FALSE(staysInsideInstallation(outside)) << outside;
}

TEST(Manifest, OnlyDecidesWhichEntriesApply)
{
    const auto entry = Manifest::parse(R"({"only": ["win32", "linux"]})");
    EXPECT_TRUE(entryApplies(entry, "linux"));
    EXPECT_FALSE(entryApplies(entry, "darwin"));
    EXPECT_FALSE(entryApplies(entry, "lin"));
    EXPECT_THROW(entryApplies(Manifest::parse("{}"), "linux"), nlohmann::json::exception);
}
