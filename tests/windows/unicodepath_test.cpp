#include "platform/process.h"
#include "platform/system.h"
#include "platform/tempfiles.h"

#include "windowstest.h"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace fs = std::filesystem;
using wlk::test::utf8;
using wlk::test::WindowsTest;

namespace {

// An installation in a folder whose name the system's ANSI code page cannot
// hold: every path must keep it from the environment to the opened file.
class UnicodeInstallationTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        base_ = dir() / fs::path(u8"wlk-Зоя-é");
        fs::create_directory(base_);
    }
    fs::path base_;
};

TEST_F(UnicodeInstallationTest, InstallationFolderComesWholeFromTheEnvironment)
{
    SetEnvironmentVariableW(L"PATCHER_BASE", base_.c_str());
    EXPECT_EQ(wlk::platform::environmentPath("PATCHER_BASE"), base_);
    EXPECT_EQ(wlk::platform::environmentPath("WLK_NOT_SET_ANYWHERE"), std::nullopt);
}

TEST_F(UnicodeInstallationTest, PatcherWritesAndReadsBackUnderNonAsciiNames)
{
    const fs::path temp = wlk::platform::patcherTempDir(base_);
    wlk::platform::createTempDir(temp);
    EXPECT_TRUE(fs::is_directory(dir() / fs::path(u8"wlk-Зоя-é") / ".temp"));

    // A manifest name in UTF-8, as it arrives from the mirror.
    const fs::path target = base_ / wlk::platform::pathFromUtf8("данные") / wlk::platform::pathFromUtf8("Зоя-é.pak");
    EXPECT_EQ(target.filename().wstring(), L"Зоя-é.pak");
    fs::create_directory(target.parent_path());
    auto file = wlk::platform::TempFile::create(temp, "new-");
    file.write("content");
    file.commit(target, temp);

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(wlk::platform::openForReading(target), std::fclose);
    ASSERT_TRUE(in) << utf8(target);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in.get()), 7u);
    EXPECT_EQ(std::string(buffer), "content");
    EXPECT_EQ(wlk::platform::pathToUtf8(target.filename()), "Зоя-é.pak");
}

} // namespace
