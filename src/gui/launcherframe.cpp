#include "gui/launcherframe.h"

#include "gui/launcherpanel.h"
#include "gui/resourcepath.h"
#include "gui/styles.h"

#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QThread>

namespace wlk::gui {

LauncherFrame::LauncherFrame(const QString& title, LauncherToGuiQueue& input, GuiToLauncherQueue& output)
    : QMainWindow(nullptr, Qt::FramelessWindowHint)
{
    setWindowTitle(title);
    resize(900, 680);

    // Named without a suffix: the image reader finds "icon_NxN.png" itself.
    QIcon icon;
    for (int n : {48, 64, 128, 256})
        icon.addFile(resourceFile(QStringLiteral("resources/icons/icon_%1x%1").arg(n).toStdString()));
    setWindowIcon(icon);

    // The sheet's font rule reaches the main window alone: a control under a
    // style sheet takes no font from its parent. As the program's font, it
    // reaches every control and dialog, sized in pixels like their sheets.
    // Where Arial is missing, a font with its metrics takes its place.
    QFont::insertSubstitutions(
        QString::fromLatin1(WINDOW_FONT_FAMILY), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QApplication::setFont(windowFont());
    setStyleSheet(LAUNCHER_CSS);
    setAttribute(Qt::WA_TranslucentBackground);

    panel = new LauncherPanel(this);
    panel->output = &output;
    panel->input = &input;
    show();
}

void LauncherFrame::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Closing the window ends the event loop, and with it the program, even
    // when a dialog's nested loop is running. Outside any loop (while
    // building, or in tests) there is nothing to end.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::quit();
}

} // namespace wlk::gui
