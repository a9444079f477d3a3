#pragma once

#include <QColor>
#include <QProxyStyle>

namespace wlk::gui {

// The window's colours: the gold of the artwork's frames, the dark of its plates.
inline const QColor kGold(0xf0, 0xc7, 0x70);
inline const QColor kGoldFrame(0xc9, 0xa8, 0x5a);
inline const QColor kPlate(0x18, 0x18, 0x18);

// Draws, over the platform's own style, the parts that a style sheet cannot:
// the "Remember Me" box and its tick, and the focus frame, in the window's
// gold on its dark plates. Set on the controls that need it; the panel owns it.
class LauncherStyle : public QProxyStyle {
    Q_OBJECT
public:
    LauncherStyle();

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override;

    // A focus frame around `rect`, as every control of the window shows it.
    static void drawFocusFrame(QPainter& painter, const QRectF& rect);

private:
    static void drawCheckBox(const QStyleOption& option, QPainter& painter);
};

} // namespace wlk::gui
