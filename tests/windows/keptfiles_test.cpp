// What a later run takes up from the temporary folder: only plain files with
// one link, never what a junction or a second link leads to.
#include "platform/keptfiles.h"
#include "platform/tempfiles.h"

#include "windowstest.h"

#include <windows.h>

namespace fs = std::filesystem;
using wlk::test::readFile;
using wlk::test::WindowsTest;

namespace {

void writeFile(const fs::path& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

} // namespace

using KeptFiles = WindowsTest;

TEST_F(KeptFiles, ARecordIsReadOnlyFromAPlainFileWithinItsLimit)
{
    writeFile(dir() / "record.json", "{\"a\": 1}");
    fs::create_directory(dir() / "folder");
    EXPECT_EQ(wlk::platform::readKeptFile(dir(), "record.json", 100).value_or("absent"), "{\"a\": 1}");
    EXPECT_FALSE(wlk::platform::readKeptFile(dir(), "record.json", 7));
    EXPECT_FALSE(wlk::platform::readKeptFile(dir(), "folder", 100));
    EXPECT_FALSE(wlk::platform::readKeptFile(dir(), "missing.json", 100));
    EXPECT_FALSE(wlk::platform::readKeptFile(dir() / "missing", "record.json", 100));
}

TEST_F(KeptFiles, DataWithASecondLinkIsNeitherCutNorWritten)
{
    const std::string theirs(5000, 't');
    writeFile(dir() / "theirs.txt", theirs);
    ASSERT_TRUE(CreateHardLinkW((dir() / "wlk-aaaaaaaaaaaa").c_str(), (dir() / "theirs.txt").c_str(), nullptr));
    std::string given;
    EXPECT_THROW(wlk::platform::TempFile::reopen(
                     dir(), "wlk-aaaaaaaaaaaa", 1000, [&](std::string_view data) { given.append(data); }),
        fs::filesystem_error);
    EXPECT_EQ(given, "");
    EXPECT_EQ(readFile(dir() / "theirs.txt"), theirs);
}

TEST_F(KeptFiles, OwnDataKeepsItsRecordedBytesAndGoesOnAfterThem)
{
    writeFile(dir() / "wlk-bbbbbbbbbbbb", "0123456789");
    std::string given;
    {
        auto file = wlk::platform::TempFile::reopen(
            dir(), "wlk-bbbbbbbbbbbb", 4, [&](std::string_view data) { given.append(data); });
        file.write("xy");
        file.keep();
    }
    EXPECT_EQ(given, "0123");
    EXPECT_EQ(readFile(dir() / "wlk-bbbbbbbbbbbb"), "0123xy");
    EXPECT_THROW(
        wlk::platform::TempFile::reopen(dir(), "wlk-bbbbbbbbbbbb", 7, [](std::string_view) {}), fs::filesystem_error);
    EXPECT_EQ(readFile(dir() / "wlk-bbbbbbbbbbbb"), "0123xy");
}
