/*
 * Gives the saved-login tests an isolated installation and direct access to its packed user file.
 * SetUp points the global settings at the scratch directory before it resets the login store; a
 * test then installs a credential store, or none, and reads or writes the user file through the
 * real codec. runTool exchanges data with a shell command through binary files in a scratch
 * directory of its own.
 */
#include "storefixture.h"
#include "support/shellcommand.h"

#include "core/settings.h"
#include "platform/tempfiles.h"
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace wlk::test {
namespace {

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

std::string runTool(const std::string& command, const std::string& input)
{
    const ScratchDir dir("tool");
    {
        std::ofstream(dir / "in", std::ios::binary) << input;
    }
    const std::string in = shellPath(dir / "in");
    std::string line = command;
    // Only the first {} is replaced; without one the file is redirected in.
    if (const auto at = line.find("{}"); at != std::string::npos)
        line.replace(at, 2, in);
    else
        line += " < " + in;
    line += " > " + shellPath(dir / "out");
    const CommandOutcome ran = runCommand(line);
    std::string out = slurp(dir / "out");
    // A failed command is a non-fatal failure, so the caller still gets the output.
    EXPECT_EQ(ran.status, 0) << line << "\n" << ran.output;
    return out;
}

void StoreTest::SetUp()
{
    Settings s;
    s.PatcherBaseDir = base.string();
    s.deriveValues();
    establishSettings(s);
    savedlogins::resetForTests();
}

void StoreTest::TearDown()
{
    savedlogins::resetForTests();
}

FakeCredentialStore& StoreTest::installFakeStore()
{
    auto fake = std::make_unique<FakeCredentialStore>();
    // Taken before the move empties fake; it dangles once the store drops the object.
    FakeCredentialStore& ref = *fake;
    savedlogins::setCredentialStore(std::move(fake));
    return ref;
}

void StoreTest::installNoStore()
{
    savedlogins::setCredentialStore(nullptr);
}

void StoreTest::writeUsers(const std::string& json) const
{
    const std::string bytes = savedlogins::compress_xz(json);
    // The temporary stream closes at the end of this statement, so the file is complete on return.
    std::ofstream(usersFile(), std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string StoreTest::readUsers() const
{
    return savedlogins::decompress_lzma(usersBytes());
}

std::string StoreTest::usersBytes() const
{
    return slurp(usersFile());
}

} // namespace wlk::test
