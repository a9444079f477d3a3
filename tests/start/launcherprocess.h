/*
 * Drives the launcher as a separate process in a scratch installation. A test calls start, which
 * passes the directory through the environment, and can then poll with waitForLogFile until
 * logging has begun; TearDown kills a process that is still running. Member order matters: base is
 * taken from scratch, and process is destroyed before the directory it works in.
 */
#pragma once

// Runs the real launcher executable on the offscreen platform.
#include "support/scratchdir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace wlk::test {

namespace fs = std::filesystem;

// The update-feed library a Windows launcher loads from its installation
// before anything else; none elsewhere.
#ifdef WLK_UPDATE_LIBRARY
inline const fs::path kUpdateLibrary = WLK_UPDATE_LIBRARY;
#else
inline const fs::path kUpdateLibrary;
#endif

class LauncherProcess : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const fs::path& patcherBase, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        // A missing base stays missing, so a test can start without an installation. Overwriting
        // lets one test start twice in the same directory.
        if (!kUpdateLibrary.empty() && fs::is_directory(patcherBase))
            fs::copy_file(kUpdateLibrary, patcherBase / "WinSparkle.dll", fs::copy_options::overwrite_existing);
        // Set last, so these values win over the caller's environment.
        env.insert("PATCHER_BASE", QString::fromStdString(patcherBase.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(WLK_LAUNCHER_EXECUTABLE), QStringList());
        // A failure here returns from start only; the test body goes on.
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The log files of the run, waiting until the first record is written.
    fs::path waitForLogFile(const std::vector<std::string>& before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            // With an error code, a directory not created yet gives an empty range instead of an
            // exception, and polling continues.
            for (const auto& e : fs::directory_iterator(base / "logs_launcher", ec)) {
                const auto name = e.path().filename().string();
                // An empty file has been created but holds no record yet.
                if (std::find(before.begin(), before.end(), name) == before.end() && fs::file_size(e.path()) > 0)
                    return e.path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An empty path means the wait timed out.
        return {};
    }

    wlk::test::ScratchDir scratch{"launcher-process"};
    fs::path base = scratch.path();
    QProcess process;
};

} // namespace wlk::test
