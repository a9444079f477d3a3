// The program's life with the real worker thread and the real window: the
// worker's first messages wait for the window, and closing the window ends
// the event loop while the worker still waits for credentials.
#include "core/localizer.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/launcherframe.h"
#include "gui/launcherpanel.h"
#include "fakecredentialstore.h"
#include "httpsserver.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "start/startup.h"
#include "support/scratchdir.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace wlk {
namespace {

TEST(EventLoop, EndsWhenTheWindowClosesWhileTheWorkerWaits)
{
    const test::ScratchDir base("eventloop");
    Settings s;
    s.PatcherBaseDir = base.path();
    s.WebBaseURL = test::HttpsServer::refusingUrl(); // no news: the window opens at once
    s.deriveValues();
    establishSettings(s);
    savedlogins::setCredentialStore(std::make_unique<test::FakeCredentialStore>());

    // Leaked on purpose, as in the program: the worker never stops waiting on them.
    auto* guiToLauncher = new GuiToLauncherQueue();
    auto* launcherToGui = new LauncherToGuiQueue();
    start::startWorkerThread(*guiToLauncher, *launcherToGui);

    int argc = 1;
    char name[] = "eventloop_test";
    char* argv[] = {name, nullptr};
    gui::Application app(argc, argv);
    gui::LauncherFrame frame(QString::fromUtf8(localizer::GUI_WindowTitle.data()), *launcherToGui, *guiToLauncher);

    // Both start-up messages reach the window in order; then the window closes.
    QString shown;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        shown = frame.panel->label->text();
        if (shown.contains(QString::fromUtf8(localizer::GUI_EnterCredentials.data())))
            launcherToGui->put(Message::bare(messagetypes::LAUNCHER_EXIT));
    });
    watcher.start(20);
    QTimer::singleShot(10'000, &app, [&] { app.exit(99); }); // a hang fails instead of blocking the suite

    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(shown.toStdString(), localizer::format(localizer::GUI_StatusParagraph, localizer::GUI_EnterCredentials));
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(guiToLauncher->empty()); // nothing was answered: the worker is still waiting
}

} // namespace
} // namespace wlk
