/*
 * Checks bspatch from three sides: patches made by the bsdiff program must rebuild the new content
 * exactly, malformed ones must end in PatchFormatError, and the streamed form must work in bounded
 * pieces. Round trips get their patch from makePatch, while most hostile cases use craft, which
 * takes the new size, control entries, a diff block and an extra block. A control entry holds the
 * number of bytes to add to old data, the number to copy from the extra block, and the seek in the
 * old data that follows.
 */
#include "patcher/bspatch.h"
#include "patcher/errors.h"
#include "testfiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using wlk::patcher::bspatch;
using wlk::patcher::PatchFormatError;
using wlk::test::bzip;
using wlk::test::craft;
using wlk::test::Ctrl;
using wlk::test::offt;
using wlk::test::readFile;
using wlk::test::writeFile;

namespace {

class BsdiffRoundTrip : public ::testing::Test {
protected:
    // Makes a patch with the bsdiff program and checks that ours rebuilds `newer` exactly.
    void roundTrip(const std::string& older, const std::string& newer)
    {
        const std::string result = bspatch(older, wlk::test::makePatch(older, newer));
        ASSERT_EQ(result.size(), newer.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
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
    // Deletions can empty the string, and rng() % 0 would be undefined.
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
    // The fixed seed gives the same numbers on each run, so a failing round can be repeated.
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

// bsdiff starts with a bare seek (no byte added or copied) when the new
// content begins with old content from elsewhere: that one is allowed.
TEST_F(BsdiffRoundTrip, NewContentStartingWithMovedOldContent)
{
    std::mt19937 rng(99);
    const std::string older = randomBytes(rng, 4000);
    // The first 2000 bytes come from old offset 1000, so a seek is needed before them; the last
    // 500 come from offset 0 again.
    roundTrip(older, older.substr(1000, 2000) + "hello" + older.substr(0, 500));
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
    // The header is 32 bytes: the magic, then at 8 the control length, at 16 the diff length and
    // at 24 the new size. The diff bytes are added to old ones, so eight zeros reproduce
    // "01234567" unchanged.
    const std::string good = craft(8, {{8, 0, 0}}, diff8, "");
    ASSERT_EQ(bspatch(old, good), "01234567");

    auto withField = [&](std::size_t at, std::int64_t v) {
        std::string p = good;
        p.replace(at, 8, offt(v));
        return p;
    };
    // The old content has 16 bytes. "read past the old data" seeks to 12 and adds 8, which would
    // end at 20; "read before the old data" starts at -3. In "seek that overflows" the first two
    // entries make a byte each, so they are not refused for lack of progress.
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
        {"seek that overflows", craft(8, {{0, 1, INT64_MAX}, {0, 1, INT64_MAX}, {6, 0, 0}}, diff8, "ab")},
        // Work out of proportion to the new size: entries that make nothing, or more entries than bytes.
        {"two bare seeks in a row", craft(8, {{0, 0, 1}, {0, 0, 1}, {8, 0, 0}}, diff8, "")},
        {"entries that make nothing", craft(8, std::vector<Ctrl>(200, {0, 0, 0}), diff8, "")},
        {"a seek before every byte",
            [&] {
                // This gives 16 entries for 8 new bytes. An empty entry is always followed by a
                // productive one, so a check for two empty ones in a row would not catch it.
                std::vector<Ctrl> ctrl;
                for (int i = 0; i < 8; ++i)
                    ctrl.insert(ctrl.end(), {{0, 0, 0}, {1, 0, 0}});
                return craft(8, ctrl, diff8, "");
            }()},
        {"control block ends early", craft(16, {{8, 0, 0}}, diff8, "")},
        {"diff block ends early", craft(8, {{8, 0, 0}}, "abc", "")},
        {"extra block ends early", craft(8, {{0, 8, 0}}, "", "abc")},
        {"huge add length", craft(8, {{INT64_MAX, 0, 0}}, diff8, "")},
        {"blocks not bzip2", good.substr(0, 32) + std::string(200, 'Z')},
        {"truncated extra block",
            [&] {
                // The extra block comes last, so this cut leaves the control and diff blocks whole
                // and keeps 12 bytes of the extra one.
                const std::string p = craft(8, {{0, 8, 0}}, "", "abcdefgh");
                return p.substr(0, p.size() - bzip("abcdefgh").size() + 12);
            }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(bspatch(old, c.patch, 1 << 20), PatchFormatError);
    }
}

// 785 bytes of control block that unpack to 1 GiB of zeros: entries that
// make nothing, refused at the second instead of after seconds of work.
TEST(BspatchHostile, ControlBombIsRefusedAtOnce)
{
    const std::string zeros = readFile(WLK_FAULTS_DIR "/zeros-1GiB.bz2");
    const std::string empty = bzip("");
    // An entry is three 8-byte numbers, so the zeros unpack to over 44 million empty entries. The
    // header lengths are the compressed sizes, and the new size is 1000.
    const std::string patch = "BSDIFF40" + offt(std::int64_t(zeros.size())) + offt(std::int64_t(empty.size()))
        + offt(1000) + zeros + empty + empty;
    try {
        bspatch(std::string(1000, 'x'), patch);
        FAIL() << "the patch was applied";
    } catch (const PatchFormatError& e) {
        // The text is compared because another format error, such as a diff block ending early,
        // would have the same type.
        EXPECT_STREQ(e.what(), "Patch has control entries that make no progress");
    }
}

TEST(BspatchHostile, OldSizeBoundaryIsAllowed)
{
    // Reading the old data's last byte and copying extra bytes afterwards is legal.
    const std::string old = "abcd";
    EXPECT_EQ(bspatch(old, craft(6, {{4, 2, 0}}, std::string(4, '\0'), "ef")), "abcdef");
    // The opening bare seek moves to offset 2, and the diff bytes of 1 turn "cd" into "de". The
    // read ends exactly at the old size, 4.
    EXPECT_EQ(bspatch(old, craft(2, {{0, 0, 2}, {2, 0, 0}}, std::string(2, '\1'), "")), "de");
}

// Large content flows through in pieces, read from the old content at the offsets the patch names.
TEST(BspatchStreamed, ReadsOldContentOnDemandAndHandsOnPieces)
{
    const std::string older = wlk::test::randomContent(90, 3 << 19);
    std::string newer = older.substr(1 << 19) + older.substr(0, 1 << 19); // moved blocks: seeks both ways
    newer.replace(500000, 100, std::string(100, 'x'));
    const std::string patch = wlk::test::makePatch(older, newer);

    std::string out;
    std::size_t largestPiece = 0, largestRead = 0;
    bspatch(
        patch, older.size(),
        [&](std::uint64_t offset, char* to, std::size_t n) {
            // A fatal assertion returns from this lambda alone, but that is enough to skip the
            // copy beyond the old data.
            ASSERT_LE(offset + n, older.size());
            largestRead = std::max(largestRead, n);
            std::memcpy(to, older.data() + offset, n);
        },
        [&](std::string_view piece) {
            largestPiece = std::max(largestPiece, piece.size());
            out.append(piece);
        });
    EXPECT_TRUE(out == newer);
    // Both contents are 1.5 MiB, so handing on the result or reading the old content in one go
    // would exceed these limits of 256 KiB and 1 MiB.
    EXPECT_LE(largestPiece, std::size_t(256 * 1024));
    EXPECT_LE(largestRead, std::size_t(1 << 20));
}
