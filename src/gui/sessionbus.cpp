#include "gui/sessionbus.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QThreadPool>

namespace wlk::gui {

void openSessionBusAhead()
{
    // Only the X11 platform plugin brings up the accessibility bridge.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
}

} // namespace wlk::gui
