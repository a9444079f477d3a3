#include "start/startup.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "launcher/wlklauncher.h"
#include "platform/system.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

namespace wlk::start {

namespace fs = std::filesystem;

fs::path logDirectory()
{
    return settings().PatcherBaseDir / "logs_launcher";
}

void cleanUpLogs(const fs::path& dir, std::size_t keep)
{
    try {
        if (fs::is_symlink(dir))
            return;
        std::vector<std::pair<fs::file_time_type, fs::path>> entries;
        for (const auto& entry : fs::directory_iterator(dir))
            entries.emplace_back(fs::last_write_time(entry.path()), entry.path());
        if (entries.size() <= keep)
            return;
        // Newest first, so the surplus starts at index `keep`: with 18 entries and the default of
        // 15, indexes 15 to 17 are removed, the oldest last.
        std::ranges::sort(entries, std::greater<>{}, &std::pair<fs::file_time_type, fs::path>::first);
        for (auto it = entries.begin() + static_cast<std::ptrdiff_t>(keep); it != entries.end(); ++it) {
            // A subdirectory or a link ends the clean-up like any failure.
            if (!fs::is_regular_file(fs::symlink_status(it->second)))
                return;
            fs::remove(it->second);
        }
    } catch (const fs::filesystem_error&) {
    }
}

// The stamp is only as fine as a second; the process id keeps two launchers started within the
// same second from sharing a file.
std::string logFileName(std::chrono::system_clock::time_point when, long pid)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    const std::tm local = platform::localTime(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d_%H%M%S", &local);
    return std::string(stamp) + "_" + std::to_string(pid) + ".log";
}

fs::path prepareLog()
{
    const fs::path dir = logDirectory();
    std::error_code ec;
    // create_directory also returns false, but without an error, when the directory has appeared
    // in the meantime; only false with `ec` set is a failure.
    if (!fs::exists(dir, ec) && !fs::create_directory(dir, ec) && ec)
        throw StartupError("cannot create the log directory " + platform::pathToUtf8(dir) + ": " + ec.message());
    cleanUpLogs(dir); // leaves a linked folder alone
    const fs::path file = dir / logFileName(std::chrono::system_clock::now(), platform::processId());
    try {
        logging::openLogFile(file);
    } catch (const std::exception& e) {
        throw StartupError("cannot open the log file " + platform::pathToUtf8(file) + ": " + e.what());
    }
    logging::get("root")->info("Starting v{}", settings().Version);
    // Comes after the log is opened because the warning is itself a log record.
    if (fs::is_symlink(dir, ec))
        logging::get("root")->warn(
            "Old logs not cleaned up: {} is a link, and what it points to is not the launcher's to tidy",
            platform::pathToUtf8(dir));
    return file;
}

void runGuarded(const std::function<void()>& body, LauncherToGuiQueue& launcherToGui)
{
    try {
        body();
    } catch (...) {
        const std::string details = logging::describe(std::current_exception());
        std::cerr << details << std::endl;
        logging::crash(*logging::get("root"), "A crash has been encountered");
        launcherToGui.put(Message::of(messagetypes::LAUNCHER_ERROR, localizer::ERR_UnknownTraceback, true));
    }
}

void run_launcher(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui)
{
    runGuarded(
        [&] {
            // Built inside the guarded body, so that an exception from the constructor is reported
            // like one from start().
            launcher::WLKLauncher worker(guiToLauncher, launcherToGui);
            worker.start();
        },
        launcherToGui);
}

void startWorkerThread(GuiToLauncherQueue& guiToLauncher, LauncherToGuiQueue& launcherToGui)
{
    // Nothing joins this thread and it holds references to both queues, so the queues must stay
    // alive until the process ends.
    std::thread([&guiToLauncher, &launcherToGui] {
        platform::setCurrentThreadName("Launcher-Thread");
        run_launcher(guiToLauncher, launcherToGui);
    }).detach();
}

} // namespace wlk::start
