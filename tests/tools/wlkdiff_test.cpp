// wlk-diff's patches, applied by Debian's bspatch and by the launcher's own
// applier, give the new content back, for contents that stress the matching.
#include "patcher/bspatch.h"
#include "patcher/testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

using namespace wlk::test;
namespace fs = std::filesystem;

namespace {

// The arguments are appended to the command line unchanged, so a path has to go through quoted()
// first.
CommandOutcome diffTool(const std::string& args)
{
    return runCommand(std::string(WLK_DIFF_PATH) + " " + args);
}

// The single quotes keep blanks and shell characters in a path literal; the path itself must hold
// no single quote.
std::string quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

// Every 64th byte changed: the whole stretch is one approximate match.
std::string sprinkled(std::string s)
{
    // XOR with a nonzero value changes the byte whatever it was. For 150000 bytes this alters 2344
    // of them, at 0, 64 and so on up to 149952, with 63 untouched bytes between neighbours.
    for (std::size_t i = 0; i < s.size(); i += 64)
        s[i] = char(s[i] ^ 0x5a);
    return s;
}

} // namespace

TEST(WlkDiff, PatchesGiveTheNewContentThroughBspatchAndTheLaunchersApplier)
{
    // The text and the noise are both kept because the size bounds below differ for them: noise
    // hardly compresses, so a small patch for it can only come from good matching.
    const std::string text = randomContent(1, 200000), noise = randomBytes(2, 150000);
    std::string edited = text;
    // Five bytes replace five, so no edit shifts the next one, and the last ends at 199995, inside
    // the text.
    for (std::size_t at : {10u, 5000u, 77777u, 199990u})
        edited.replace(at, 5, "EDIT!");
    // The bounds make a poor match fail even though its patch would apply. The deletion drops
    // 11000 bytes and still has to fit in 300, so the text on both sides must be found in the old
    // file. The approximate match may take 30000 bytes, where storing the 150000 bytes of noise
    // afresh would take about their full size.
    struct Case {
        const char* what;
        std::string older, newer;
        std::size_t maxPatch; // bytes; 0 for no bound
    } cases[] = {
        {"empty old", "", text, 0},
        {"empty new", text, "", 200},
        {"both empty", "", "", 200},
        {"identical", text, text, 300},
        {"small edits", text, edited, 1000},
        {"an insertion", text, text.substr(0, 90000) + randomContent(3, 3000) + text.substr(90000), 3000},
        {"a deletion", text, text.substr(0, 50000) + text.substr(61000), 300},
        {"appended data", noise, noise + randomBytes(4, 20000), 21000},
        {"unrelated random content", noise, randomBytes(5, 120000), 0},
        {"one repeated byte", std::string(300000, 'x'), std::string(310000, 'x'), 300},
        {"one repeated byte, another byte", std::string(100000, 'x'), std::string(100000, 'y'), 0},
        {"approximate match", noise, sprinkled(noise), 30000},
    };
    // The cases share one directory and reuse the names old, new, patch and out, which is why four
    // entries are expected at the end.
    ScratchDir dir("wlkdiff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "old", c.older);
        writeFile(dir / "new", c.newer);
        // Without this, and the removal of "out" further down, a result of the previous case could
        // be taken for this one's.
        fs::remove(dir / "patch");
        const CommandOutcome made
            = diffTool(quoted(dir / "old") + " " + quoted(dir / "new") + " " + quoted(dir / "patch"));
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string patch = readFile(dir / "patch");
        if (c.maxPatch) {
            EXPECT_LE(patch.size(), c.maxPatch);
        }
        EXPECT_EQ(wlk::patcher::bspatch(c.older, patch), c.newer);
        fs::remove(dir / "out");
        const CommandOutcome applied = runCommand(
            "bspatch " + quoted(dir / "old") + " " + quoted(dir / "out") + " " + quoted(dir / "patch") + " 2>&1");
        ASSERT_EQ(applied.status, 0) << applied.output;
        EXPECT_TRUE(readFile(dir / "out") == c.newer);
    }
    // Only the patch is left: the scratch blocks beside it are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(WlkDiff, RefusesOldFilesOf2GiBAndWhatItCannotRead)
{
    ScratchDir dir("wlkdiff");
    writeFile(dir / "new", "new\n");
    { // sparse: nothing is written
        // The temporary stream creates the empty file and closes it at once, so that resize_file
        // has something to extend. The size is 2147483648 bytes, the smallest that must be
        // refused.
        std::ofstream(dir / "huge", std::ios::binary);
        fs::resize_file(dir / "huge", std::uintmax_t(2) << 30);
    }
    const CommandOutcome huge = diffTool(quoted(dir / "huge") + " " + quoted(dir / "new") + " " + quoted(dir / "p"));
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.output.find("old files of 2 GiB and more are not diffed"), std::string::npos) << huge.output;
    const CommandOutcome missing
        = diffTool(quoted(dir / "missing") + " " + quoted(dir / "new") + " " + quoted(dir / "p"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("wlk-diff: "), std::string::npos) << missing.output;
    // This covers both failed runs above, as they name the same patch file.
    EXPECT_FALSE(fs::exists(dir / "p"));
    // Wrong usage ends with status 2, a refused or unreadable input with 1.
    EXPECT_EQ(diffTool("just one").status, 2);
}
