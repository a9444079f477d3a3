#include "patcher/bspatch.h"
#include "patcher/errors.h"
#include "testfiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using wlk::patcher::bspatch;
using wlk::patcher::PatchFormatError;
using wlk::test::bzip;
using wlk::test::readFile;
using wlk::test::writeFile;

namespace {

std::string offt(std::int64_t v)
{
    std::uint64_t m = v < 0 ? std::uint64_t(-(v + 1)) + 1 : std::uint64_t(v);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = char((m >> (8 * i)) & 0xff);
    if (v < 0)
        s[7] = char(s[7] | 0x80);
    return s;
}

struct Ctrl {
    std::int64_t add, copy, seek;
};

// A BSDIFF40 patch from raw parts; `newSize` and the lengths may lie on purpose.
std::string craft(
    std::int64_t newSize, const std::vector<Ctrl>& ctrl, const std::string& diff, const std::string& extra)
{
    std::string c;
    for (const auto& t : ctrl)
        c += offt(t.add) + offt(t.copy) + offt(t.seek);
    const std::string cb = bzip(c), db = bzip(diff), eb = bzip(extra);
    return "BSDIFF40" + offt(std::int64_t(cb.size())) + offt(std::int64_t(db.size())) + offt(newSize) + cb + db + eb;
}

class BsdiffRoundTrip : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("wlk-bspatch-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Makes a patch with the bsdiff program and checks that ours rebuilds `newer` exactly.
    void roundTrip(const std::string& older, const std::string& newer)
    {
        writeFile(dir / "old", older);
        writeFile(dir / "new", newer);
        const std::string cmd = "/usr/bin/bsdiff " + (dir / "old").string() + " " + (dir / "new").string() + " "
            + (dir / "patch").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string result = bspatch(older, readFile(dir / "patch"));
        ASSERT_EQ(result.size(), newer.size());
        EXPECT_TRUE(result == newer);
    }
};

std::string randomBytes(std::mt19937& rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

// Inserts, deletes and changes runs, as a new build of a program would.
std::string mutate(std::mt19937& rng, std::string s)
{
    for (int i = 0; i < 40 && !s.empty(); ++i) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 3) {
        case 0:
            s.insert(at, randomBytes(rng, rng() % 300));
            break;
        case 1:
            s.erase(at, rng() % 300);
            break;
        default:
            for (std::size_t j = at; j < std::min(s.size(), at + 200); ++j)
                s[j] = char(s[j] + 1);
        }
    }
    return s;
}

} // namespace

TEST_F(BsdiffRoundTrip, RandomContents)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 6; ++round) {
        const std::string older = randomBytes(rng, 1000 + rng() % 200000);
        SCOPED_TRACE(round);
        roundTrip(older, mutate(rng, older));
    }
    roundTrip(randomBytes(rng, 5000), randomBytes(rng, 7000)); // nothing in common
    // (the bsdiff program cannot read empty files)
    roundTrip("x", randomBytes(rng, 3000));
    roundTrip(randomBytes(rng, 3000), "y");
}

TEST_F(BsdiffRoundTrip, RealBinaries)
{
    const std::vector<std::pair<fs::path, fs::path>> pairs
        = {{"/usr/bin/bsdiff", "/usr/bin/bspatch"}, {"/bin/ls", "/bin/cp"}, {"/bin/cp", "/bin/mv"}};
    for (const auto& [a, b] : pairs) {
        if (!fs::exists(a) || !fs::exists(b))
            continue;
        SCOPED_TRACE(a.string() + " -> " + b.string());
        roundTrip(readFile(a), readFile(b));
    }
}

TEST(BspatchHostile, RejectsMalformedPatches)
{
    const std::string old = "0123456789abcdef";
    const std::string diff8(8, '\0');
    const std::string good = craft(8, {{8, 0, 0}}, diff8, "");
    ASSERT_EQ(bspatch(old, good), "01234567");

    auto withField = [&](std::size_t at, std::int64_t v) {
        std::string p = good;
        p.replace(at, 8, offt(v));
        return p;
    };
    const struct {
        const char* what;
        std::string patch;
    } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 20)},
        {"bad magic", "BSDIFF41" + good.substr(8)},
        {"negative control length", withField(8, -1)},
        {"negative diff length", withField(16, -5)},
        {"negative new size", withField(24, -8)},
        {"control length beyond the patch", withField(8, 1 << 20)},
        {"lengths that overflow together", withField(16, INT64_MAX)},
        {"new size above the bound", withField(24, std::int64_t(1) << 40)},
        {"negative add length", craft(8, {{-1, 0, 0}}, diff8, "")},
        {"negative copy length", craft(8, {{0, -4, 0}}, "", "abcd")},
        {"add past the new size", craft(8, {{9, 0, 0}}, std::string(9, '\0'), "")},
        {"copy past the new size", craft(8, {{4, 5, 0}}, std::string(4, '\0'), "xxxxx")},
        {"read before the old data", craft(8, {{0, 0, -3}, {8, 0, 0}}, diff8, "")},
        {"read past the old data", craft(8, {{0, 0, 12}, {8, 0, 0}}, diff8, "")},
        {"seek that overflows", craft(8, {{0, 0, INT64_MAX}, {0, 0, INT64_MAX}, {8, 0, 0}}, diff8, "")},
        {"control block ends early", craft(16, {{8, 0, 0}}, diff8, "")},
        {"diff block ends early", craft(8, {{8, 0, 0}}, "abc", "")},
        {"extra block ends early", craft(8, {{0, 8, 0}}, "", "abc")},
        {"huge add length", craft(8, {{INT64_MAX, 0, 0}}, diff8, "")},
        {"blocks not bzip2", good.substr(0, 32) + std::string(200, 'Z')},
        {"truncated extra block",
            [&] {
                const std::string p = craft(8, {{0, 8, 0}}, "", "abcdefgh");
                return p.substr(0, p.size() - bzip("abcdefgh").size() + 12);
            }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(bspatch(old, c.patch, 1 << 20), PatchFormatError);
    }
}

TEST(BspatchHostile, OldSizeBoundaryIsAllowed)
{
    // Reading the old data's last byte and copying extra bytes afterwards is legal.
    const std::string old = "abcd";
    EXPECT_EQ(bspatch(old, craft(6, {{4, 2, 0}}, std::string(4, '\0'), "ef")), "abcdef");
    EXPECT_EQ(bspatch(old, craft(2, {{0, 0, 2}, {2, 0, 0}}, std::string(2, '\1'), "")), "de");
}
