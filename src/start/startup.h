#pragma once

#include "core/messagetypes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

// Program start-up: the log directory and file, and the worker thread.
namespace wlk::start {

inline constexpr std::size_t kKeptLogEntries = 15;

// Start-up could not prepare the log; the message names the path and the reason.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "logs_launcher" under the installation directory.
std::filesystem::path logDirectory();

// Keeps the newest `keep` entries (of any kind) of `dir` by modification time
// and deletes the rest, oldest last. Only regular files are deleted: any other
// entry among the surplus ends the clean-up there, as does the first
// file-system failure, quietly. A `dir` that is a link is left alone, since
// what it points to is not the launcher's to tidy.
void cleanUpLogs(const std::filesystem::path& dir, std::size_t keep = kKeptLogEntries);

// "%y%m%d_%H%M%S_<pid>.log" from the local time.
std::string logFileName(std::chrono::system_clock::time_point when, long pid);

// Creates the log directory when missing, cleans it up, opens this run's log
// file and writes the first record. A log directory that is a link is written
// to but not cleaned up, with a WARNING after the first record. Throws StartupError when the directory
// cannot be created or the file cannot be opened.
std::filesystem::path prepareLog();

// The worker's last line of defence: runs `body`, and turns any failure that
// escapes it into a crash record and the fatal-error message for the window.
void runGuarded(const std::function<void()>& body, LauncherToGuiQueue& launcherToGui);

// Body of Launcher-Thread: the login worker, guarded as above.
void run_launcher(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui);

// Starts Launcher-Thread detached: it never keeps the process alive.
void startWorkerThread(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui);

} // namespace wlk::start
