/*
 * Draws the picture buttons and turns mouse and keyboard input into Clicked(), which the
 * subclasses override with their action. The mouse handlers swap the label's pixmap according to
 * isHovering and isDepressed, while a locked button is painted straight from its normal picture. A
 * mouse release checks enabled itself and then calls Clicked(); keys go through press(), which
 * makes the same check.
 */
#include "gui/imagebutton.h"

#include "core/messagetypes.h"
#include "gui/accessibleimagebutton.h"
#include "gui/launcherframe.h"
#include "gui/launcherpanel.h"
#include "gui/launcherstyle.h"
#include "gui/picture.h"
#include "gui/resourcepath.h"
#include "gui/styles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace wlk::gui {

namespace {

constexpr qreal kLockedOpacity = 0.4;

QPixmap buttonPicture(const LauncherPanel* panel, const QString& set, const char* state)
{
    return loadPicture(
        QStringLiteral("resources/%1/%2.png").arg(set, QLatin1String(state)).toStdString(), panel->devicePixelRatioF());
}

} // namespace

ImageButton::ImageButton(LauncherPanel* panel, const QString& name)
    : QLabel(panel)
    , parent(panel)
    , normal(buttonPicture(panel, name, "normal"))
    , hover(buttonPicture(panel, name, "hover"))
    , depressed(buttonPicture(panel, name, "depressed"))
{
    setMouseTracking(true);
    setPixmap(normal);
    resize(logicalSize(normal));
    setStyleSheet(IMAGEBUTTON_CSS);
    AccessibleImageButton::install();
}

void ImageButton::SetHoverBitmap(const QPixmap& bitmap)
{
    hover = bitmap;
}

void ImageButton::SetDepressedBitmap(const QPixmap& bitmap)
{
    depressed = bitmap;
}

void ImageButton::Clicked()
{
}

void ImageButton::press()
{
    if (enabled)
        Clicked();
}

void ImageButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key sends repeats; they are swallowed here, so one long press clicks once.
        if (!event->isAutoRepeat())
            press();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void ImageButton::paintEvent(QPaintEvent* event)
{
    if (enabled) {
        QLabel::paintEvent(event);
    } else {
        // Bypasses the label's own painting: whatever pixmap was set last, a locked button shows
        // the normal picture at 40 % opacity.
        QPainter painter(this);
        painter.setOpacity(kLockedOpacity);
        painter.drawPixmap(0, 0, normal);
    }
    if (hasFocus()) {
        QPainter painter(this);
        LauncherStyle::drawFocusFrame(painter, QRectF(rect()));
    }
}

void ImageButton::showPicture(const QPixmap& picture, bool repaintNow)
{
    setPixmap(picture);
    // Paints at once instead of waiting for the event loop, so that on a release the picture
    // changes before Clicked() runs.
    if (repaintNow)
        repaint();
}

void ImageButton::enterEvent(QEvent*)
{
    isHovering = true;
    if (!hover.isNull() && !isDepressed && enabled)
        showPicture(hover, true);
}

void ImageButton::leaveEvent(QEvent*)
{
    isHovering = false;
    if (!isDepressed)
        showPicture(normal, true);
}

void ImageButton::mousePressEvent(QMouseEvent*)
{
    if (!enabled)
        return;
    isDepressed = true;
    if (!depressed.isNull())
        showPicture(depressed, false);
}

void ImageButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!enabled) {
        showPicture(normal, true);
        return;
    }
    // Cleared before the action, so that enter and leave events arriving while Clicked() runs can
    // change the picture again.
    isDepressed = false;
    showPicture(isHovering && !hover.isNull() ? hover : normal, true);
    Clicked();
}

XButton::XButton(LauncherPanel* panel)
    : ImageButton(panel, QStringLiteral("XButton"))
{
}

void XButton::Clicked()
{
    // Leads to LauncherFrame::closeEvent, which quits the application if an event loop is running.
    parent->frame->close();
}

MButton::MButton(LauncherPanel* panel)
    : ImageButton(panel, QStringLiteral("MButton"))
{
}

void MButton::Clicked()
{
    // Put the normal picture back first: the pointer leaves the button while
    // the window is minimised, and no leave event will come to do it.
    setPixmap(normal);
    repaint();
    parent->frame->setWindowState(Qt::WindowMinimized);
}

GoButton::GoButton(LauncherPanel* panel)
    : ImageButton(panel, QStringLiteral("GoButton"))
{
}

void GoButton::Clicked()
{
    // The user box is editable, so currentText() gives a typed name as well as a chosen one. The
    // values are read and queued before the controls are locked.
    parent->output->put(Credentials{parent->ubox->currentText().toStdString(), parent->pbox->text().toStdString(),
        parent->rememberMe->isChecked()});
    parent->SetLoginControlsEditable(false);
}

} // namespace wlk::gui
