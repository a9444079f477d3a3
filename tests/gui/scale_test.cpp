// The window on a scaled display. This program runs once per scale, with the
// scale in its environment as a desktop would state it: QT_FONT_DPI for
// Windows' display scale or Xft.dpi, or QT_SCALE_FACTOR.
#include "guitest.h"

#include "core/localizer.h"
#include "core/settings.h"
#include "gui/imagebutton.h"
#include "gui/resourcepath.h"

#include <QCheckBox>
#include <QImage>
#include <QtGlobal>

#include <cmath>

namespace wlk::test {
namespace {

// The scale the environment asks for; 1 when it asks for none.
qreal askedScale()
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI"))
        return qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0;
    return 1;
}

QSize scaled(QSize logical, qreal scale)
{
    return {int(std::lround(logical.width() * scale)), int(std::lround(logical.height() * scale))};
}

using ScaleTest = WindowTest;

TEST_F(ScaleTest, TheWindowKeepsItsLogicalSizeAndGrowsInDevicePixels)
{
    const qreal scale = askedScale();
    RecordProperty("scale", QString::number(scale).toStdString());
    EXPECT_DOUBLE_EQ(frame->devicePixelRatioF(), scale);
    EXPECT_EQ(frame->size(), QSize(900, 680));
    EXPECT_EQ(panel().geometry(), QRect(0, 0, 900, 680));
    const QPixmap shown = frame->grab();
    EXPECT_EQ(shown.size(), scaled({900, 680}, scale));
    // The pictures are at the display's own resolution, in logical size.
    const QPixmap background = panel().pixmap(Qt::ReturnByValue);
    EXPECT_DOUBLE_EQ(background.devicePixelRatio(), scale);
    EXPECT_EQ(background.size(), scaled({900, 680}, scale));
    for (gui::ImageButton* button : {static_cast<gui::ImageButton*>(panel().xButton),
             static_cast<gui::ImageButton*>(panel().mButton), static_cast<gui::ImageButton*>(panel().goButton)}) {
        EXPECT_DOUBLE_EQ(button->normal.devicePixelRatio(), scale);
        EXPECT_EQ(button->size(), button == panel().goButton ? QSize(100, 50) : QSize(44, 32));
    }
}

// Where a rendering exists for the scale, the window shows its pixels as
// they are: sharp, not the 1x picture stretched.
TEST_F(ScaleTest, TheBackgroundShowsThePixelsRenderedForTheScale)
{
    const qreal scale = askedScale();
    const char* file = scale == 2 ? "resources/Background@2x.png"
        : scale == 1.5            ? "resources/Background@1.5x.png"
        : scale == 1              ? "resources/Background.png"
                                  : nullptr;
    if (!file)
        GTEST_SKIP() << "no rendering made for " << scale << "; the next finer one is brought to it";
    const QImage rendered = QImage(gui::resourceFile(file)).convertToFormat(QImage::Format_ARGB32);
    const QImage shown = panel().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), rendered.size());
    // The landscape below the controls, inside the picture's frame: nothing
    // but the opaque picture is drawn there.
    const QRect landscape
        = QRect(QPoint(int(60 * scale), int(450 * scale)), QPoint(int(840 * scale), int(620 * scale)));
    int differing = 0;
    for (int y = landscape.top(); y <= landscape.bottom(); ++y)
        for (int x = landscape.left(); x <= landscape.right(); ++x)
            differing += shown.pixel(x, y) != rendered.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// Every text in one unit: at any scale the texts fit where they do at 100 %.
TEST_F(ScaleTest, TextsFitTheirPlacesAtTheScale)
{
    gui::LauncherPanel& p = panel();
    // The news heading on one line.
    EXPECT_LE(p.newsTitle->minimumSizeHint().width(), p.newsTitle->width());
    EXPECT_EQ(p.newsTitle->heightForWidth(p.newsTitle->width()), p.newsTitle->heightForWidth(10'000));
    // "Remember Me" whole, inside the sign-in frame of the picture (its
    // inner edge: right of 855, below 428).
    const QRect box = p.rememberMe->geometry();
    EXPECT_GE(box.width(), p.rememberMe->sizeHint().width());
    EXPECT_LE(box.right(), 855);
    EXPECT_LE(box.bottom(), 428);
    EXPECT_GE(p.versionLabel->width(), p.versionLabel->sizeHint().width());
    // The longest status text, in the plate.
    localizer::setupTexts(Settings::fromEnvironment().StatusPageURL);
    p.SetStatusLabel(QString::fromStdString(localizer::GUI_UpdateCheckFailed()));
    EXPECT_EQ(p.label->toolTip(), QString());
    EXPECT_LE(p.label->minimumSizeHint().width(), p.label->width());
    EXPECT_LE(p.label->heightForWidth(p.label->width()), p.label->height());
    for (QWidget* w : frame->findChildren<QWidget*>())
        EXPECT_GT(w->font().pixelSize(), 0) << w->metaObject()->className();
}

} // namespace
} // namespace wlk::test
