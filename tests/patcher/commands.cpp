/*
 * Makes a patch for the tests: both contents go to a scratch folder, bsdiff runs on them through
 * runCommand, and the result is read back.
 */
#include "patcher/testfiles.h"

namespace wlk::test {

std::string makePatch(const std::string& older, const std::string& newer)
{
    const ScratchDir dir("mkpatch");
    writeFile(dir / "old", older);
    writeFile(dir / "new", newer);
    const CommandOutcome made = runCommand(
        "/usr/bin/bsdiff " + shellPath(dir / "old") + " " + shellPath(dir / "new") + " " + shellPath(dir / "patch"));
    EXPECT_EQ(made.status, 0) << made.output;
    return readFile(dir / "patch");
}

} // namespace wlk::test
