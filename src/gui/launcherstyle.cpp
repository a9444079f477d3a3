#include "gui/launcherstyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace wlk::gui {

LauncherStyle::LauncherStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void LauncherStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
        drawCheckBox(*option, *painter);
        return;
    case PE_FrameFocusRect:
        drawFocusFrame(*painter, QRectF(option->rect));
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

// A bright gold line with a dark one inside it, so that it shows on the
// artwork's own gold edges as well as on the dark plates.
void LauncherStyle::drawFocusFrame(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kGold, 2));
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 5, 5);
    painter.setPen(QPen(QColor(0x14, 0x16, 0x2b), 1));
    painter.drawRoundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    painter.restore();
}

// A dark box in a gold frame; ticked, a bold gold tick across it.
void LauncherStyle::drawCheckBox(const QStyleOption& option, QPainter& painter)
{
    const bool enabled = option.state & State_Enabled;
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(enabled ? kGoldFrame : kGoldFrame.darker(160), 1));
    painter.setBrush(kPlate);
    painter.drawRoundedRect(box, 2, 2);
    if (option.state & (State_On | State_NoChange)) {
        const qreal w = box.width(), h = box.height();
        QPainterPath tick;
        tick.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
        tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
        tick.lineTo(box.left() + w * 0.80, box.top() + h * 0.28);
        QPen pen(enabled ? kGold : kGold.darker(170), qMax<qreal>(1.5, w / 6.5));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.restore();
}

} // namespace wlk::gui
