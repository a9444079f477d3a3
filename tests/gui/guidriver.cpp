// Starts the launcher window alone, without a worker, as the program builds
// it. Used for start-up timing, screenshots and the console-interrupt test.
//
//   wlk_gui_driver [--quit-after-paint] [--grab FILE] [--status TEXT] [--progress PERCENT]
//
// --status and --progress show a status line and the progress bar as the
// worker's messages would, before the first paint.
// Environment: RESOURCES_BASE as for the program; WLK_TEST_WEB_BASE_URL
// replaces the news site (e.g. http://127.0.0.1:8000); WLK_TEST_CA_BUNDLE the
// trusted roots. On the first paint of the window it prints
// "painted <epoch ms> <ms since main>".
#include "core/localizer.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/launcherframe.h"
#include "gui/launcherpanel.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

long long millisSinceEpoch(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class FirstPaint : public QObject {
public:
    FirstPaint(Clock::time_point started, std::function<void()> then)
        : started_(started)
        , then_(std::move(then))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::Paint && qobject_cast<wlk::gui::LauncherPanel*>(watched)) {
            done_ = true;
            const auto now = Clock::now();
            std::printf("painted %lld %lld\n", millisSinceEpoch(now),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count()));
            std::fflush(stdout);
            QTimer::singleShot(0, then_);
        }
        return false;
    }

private:
    Clock::time_point started_;
    std::function<void()> then_;
    bool done_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    const auto started = Clock::now();
    using namespace wlk;
    Settings s = Settings::fromEnvironment();
    if (const char* web = std::getenv("WLK_TEST_WEB_BASE_URL"))
        s.WebBaseURL = web;
    if (const char* ca = std::getenv("WLK_TEST_CA_BUNDLE"))
        s.CaBundle = ca;
    establishSettings(s);

    bool quitAfterPaint = false;
    QString grabFile;
    std::vector<Message> shown;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quit-after-paint")
            quitAfterPaint = true;
        else if (arg == "--grab" && i + 1 < argc)
            grabFile = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--status" && i + 1 < argc)
            shown.push_back(Message::of(messagetypes::LAUNCHER_STATUS, std::string(argv[++i])));
        else if (arg == "--progress" && i + 1 < argc)
            shown.push_back(Message::of(messagetypes::LAUNCHER_PROGRESS, std::stoi(argv[++i])));
    }

    gui::Application app(argc, argv);
    LauncherToGuiQueue in;
    GuiToLauncherQueue out;
    gui::LauncherFrame* frame = nullptr;
    FirstPaint firstPaint(started, [&] {
        if (!grabFile.isEmpty())
            frame->grab().save(grabFile);
        if (quitAfterPaint)
            QCoreApplication::quit();
    });
    app.installEventFilter(&firstPaint);
    gui::LauncherFrame window(
        QString::fromUtf8(localizer::GUI_WindowTitle.data(), static_cast<int>(localizer::GUI_WindowTitle.size())), in,
        out);
    frame = &window;
    for (const Message& m : shown)
        window.panel->HandleInput(m);
    return app.exec();
}
