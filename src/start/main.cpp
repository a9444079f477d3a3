#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/launcherframe.h"
#include "start/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace wlk;
    gui::Application::catchInterrupts();
    establishSettings(Settings::fromEnvironment());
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
        status = app.exec();
    }
    logging::flush();
    std::fflush(nullptr);
    // Static destructors are skipped on purpose: the worker may still be running.
    std::quick_exit(status);
}
