#include "gui/application.h"

#include "core/logging.h"
#include "gui/sessionbus.h"
#include "platform/displayscale.h"

#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace wlk::gui {
namespace {

struct InstalledHandler {
    const void* owner = nullptr;
    Application::UncaughtHandler handler;
};

InstalledHandler& installed()
{
    static InstalledHandler h;
    return h;
}

// Set by the signal handler, read by a timer on the GUI thread: the only
// thing a signal handler may safely do here.
std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterruptSignal(int)
{
    interruptRequested.store(true);
}

constexpr int kInterruptCheckMs = 100;

// Lays the window out in device-independent pixels, so that it keeps its
// size and proportions on a scaled display (Windows' display scale, Xft.dpi;
// QT_SCALE_FACTOR works in any case); 125 % and 150 % stay fractional instead
// of being rounded to 100 % or 200 %. Takes effect only before the
// application object exists.
int& scaleWithTheDisplay(int& argc)
{
    if (platform::desktopSetsDisplayScale())
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    return argc;
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(scaleWithTheDisplay(argc), argv)
    , interruptCheck_(new QTimer(this))
{
    // The launcher draws with the raster engine only. Without this, Qt's X11
    // plugin loads the whole OpenGL stack (with Mesa's software renderer, a
    // very large library) when the window is made, only in case an OpenGL
    // widget joins it later: the largest single cost before the first paint.
    setAttribute(Qt::AA_ForceRasterWidgets);
    setQuitOnLastWindowClosed(false);
    openSessionBusAhead();
    catchInterrupts();
    connect(interruptCheck_, &QTimer::timeout, this, &Application::checkInterrupt);
    interruptCheck_->start(kInterruptCheckMs);
}

Application::~Application()
{
    std::signal(SIGINT, SIG_DFL);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Before the window installs its handler (while it is being built,
        // outside the event loop) the failure goes on to the caller.
        if (!handleUncaught(std::current_exception()))
            throw;
        return false;
    }
}

void Application::catchInterrupts()
{
    std::signal(SIGINT, onInterruptSignal);
}

void Application::setUncaughtHandler(const void* owner, UncaughtHandler handler)
{
    installed() = {owner, std::move(handler)};
}

void Application::clearUncaughtHandler(const void* owner)
{
    if (installed().owner == owner)
        installed() = {};
}

bool Application::handleUncaught(std::exception_ptr error)
{
    // A copy, so that a handler may replace itself while it runs.
    const UncaughtHandler handler = installed().handler;
    if (!handler)
        return false;
    handler(error);
    return true;
}

void Application::checkInterrupt()
{
    if (!interruptRequested.exchange(false))
        return;
    if (handleUncaught(std::make_exception_ptr(KeyboardInterrupt())))
        return;
    std::cerr << "KeyboardInterrupt" << std::endl;
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace wlk::gui
