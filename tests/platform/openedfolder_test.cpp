// Folders opened level by level, and files renamed into an open folder: the
// folder written is the folder opened, whatever its path names meanwhile.
// Runs on Linux and, in the Windows check, under Wine.
#include "platform/openedfolder.h"
#include "platform/tempfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using wlk::platform::OpenedFolder;
using wlk::platform::TempFile;

namespace {

class OpenedFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("wlk-openedfolder-" + std::string(info->name()));
        fs::remove_all(root_);
        fs::create_directories(base() / ".temp");
        fs::create_directories(outside());
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path base() const { return root_ / "installation"; }
    fs::path outside() const { return root_ / "outside"; }

    void commit(const OpenedFolder& folder, const std::string& name, const std::string& content)
    {
        TempFile temp = TempFile::create(base() / ".temp", "wlk-");
        temp.write(content);
        temp.commitInto(folder, name, base() / ".temp");
    }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path root_;
};

} // namespace

TEST_F(OpenedFolderTest, MakesMissingLevelsAndRenamesIntoTheFolder)
{
    const fs::path folder = base() / "data" / "maps" / "east";
    {
        const OpenedFolder opened = OpenedFolder::open(base(), folder, true);
        EXPECT_EQ(opened.path(), folder);
        commit(opened, "a.map", "first");
        commit(opened, "a.map", "second"); // over the installed file
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(read(folder / "a.map"), "second");
    EXPECT_EQ(OpenedFolder::open(base(), base(), false).path(), base());
    EXPECT_TRUE(fs::is_empty(base() / ".temp"));
}

TEST_F(OpenedFolderTest, RefusesMissingLevelsFilesOnTheWayAndLevelsAbove)
{
    std::ofstream(base() / "file").put('x');
    EXPECT_THROW(OpenedFolder::open(base(), base() / "missing" / "x", false), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(base() / "missing"));
    EXPECT_THROW(OpenedFolder::open(base(), base() / "file" / "x", true), fs::filesystem_error);
    EXPECT_THROW(OpenedFolder::open(base(), base() / "file", false), fs::filesystem_error);
    EXPECT_THROW(OpenedFolder::open(base() / "data", base(), false), fs::filesystem_error);
}

// The folder is swapped for a link to a folder outside once it is open: the
// file still goes into the folder opened (on Windows the swap itself fails:
// a folder held open cannot be renamed).
TEST_F(OpenedFolderTest, TheFileGoesIntoTheFolderOpenedWhateverItsPathNamesLater)
{
    const fs::path sub = base() / "shared" / "sub", real = base() / "shared" / "sub.real";
    fs::create_directories(sub);
    const OpenedFolder opened = OpenedFolder::open(base(), sub, false);
    std::error_code ec;
    fs::rename(sub, real, ec);
    const fs::path holder = ec ? sub : real; // where the folder opened is now
    if (!ec) {
        fs::create_directory_symlink(outside(), sub, ec);
        if (ec)
            GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    commit(opened, "f.bin", "content");
    EXPECT_EQ(read(holder / "f.bin"), "content");
    EXPECT_TRUE(fs::is_empty(outside()));
}
