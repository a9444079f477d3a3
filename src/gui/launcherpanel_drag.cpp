// Dragging the panel moves the whole window.
#include "gui/launcherpanel.h"

#include "gui/launcherframe.h"

#include <QMouseEvent>

namespace wlk::gui {

void LauncherPanel::routeReleaseToPanel(QLabel* child)
{
    child->installEventFilter(this);
}

bool LauncherPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != newsTitle && watched != label && watched != versionLabel)
        return QLabel::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        mouseReleaseEvent(release);
        // A click (not the end of a drag) on the status line also reaches
        // the line itself, which opens the link under it.
        return watched != label || release->globalPos() != pressPos_;
    }
    // A drag that starts on a label sends its moves to that label, and a
    // rich-text label keeps them for its text: the window must follow anyway.
    if (event->type() == QEvent::MouseMove && dragging) {
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QLabel::eventFilter(watched, event);
}

void LauncherPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    lastMousePos = event->globalPos();
    pressPos_ = lastMousePos;
    dragging = true;
}

void LauncherPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    const QPoint now = event->globalPos();
    frame->move(frame->pos() + (now - lastMousePos));
    lastMousePos = now;
}

void LauncherPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = false;
}

void LauncherPanel::leaveEvent(QEvent*)
{
    dragging = false;
}

} // namespace wlk::gui
