#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "deployment.h"
#include "gui/application.h"
#include "gui/launcherframe.h"
#include "gui/resourcepath.h"
#include "platform/ccall.h"
#include "platform/system.h"
#include "start/startup.h"
#include "updater/updater.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    using namespace wlk;
    gui::Application::catchInterrupts();
    // The deployment values seen here are this program's own (see deployment.h).
    establishSettings(Settings::fromEnvironment(deployment::kBuilt));
    // The update-feed library is loaded before anything else; without it the
    // launcher does not start.
    std::optional<updater::UpdateLibrary> updateLibrary;
    if constexpr (platform::kHasSelfUpdate) {
        try {
            updateLibrary.emplace(updater::updateLibraryLocation(settings().Packaged, settings().PatcherBaseDir));
        } catch (const updater::UpdaterError& e) {
            std::cerr << "wendlewick-launcher: " << e.what() << std::endl;
            return 2;
        }
    }
    try {
        start::prepareLog();
    } catch (const start::StartupError& e) {
        std::cerr << "wendlewick-launcher: " << e.what() << std::endl;
        return 2;
    }

    // The queues outlive main: the worker thread may still be waiting on one
    // when the window closes, and the process ends without waiting for it.
    auto* guiToLauncher = new GuiToLauncherQueue();
    auto* launcherToGui = new LauncherToGuiQueue();
    start::startWorkerThread(*guiToLauncher, *launcherToGui);

    int status = 0;
    {
        gui::Application app(argc, argv);
        gui::LauncherFrame frame(
            QString::fromUtf8(localizer::GUI_WindowTitle.data(), static_cast<int>(localizer::GUI_WindowTitle.size())),
            *launcherToGui, *guiToLauncher);
        // Lives until the event loop has ended: the library may call back until its cleanup.
        std::optional<updater::Updater> selfUpdater;
        if (updateLibrary) {
            try {
                selfUpdater.emplace(*launcherToGui, *updateLibrary, gui::resource_path("resources/dsa_pub.pem"));
            } catch (const updater::UpdaterError& e) {
                logging::get("root")->error("Cannot start the self-updater: {}", e.what());
                logging::flush();
                std::cerr << "wendlewick-launcher: " << e.what() << std::endl;
                platform::quickExit(2);
            }
            selfUpdater->checkForUpdates();
        }
        status = app.exec();
    }
    logging::flush();
    std::fflush(nullptr);
    // Static destructors are skipped on purpose: the worker may still be running.
    platform::quickExit(status);
}
