/*
 * Sends synthetic pointer events to picture buttons and checks which picture is displayed, how
 * many clicks were counted and what the window does in response. The first tests put a counting
 * subclass on the window's panel, so a click has no other effect. The later ones press the panel's
 * own buttons and look at the frame or at the queued answer. Events are delivered synchronously,
 * so the state can be checked right after a call.
 */
#include "guitest.h"

#include "gui/imagebutton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QtTest/QTest>

namespace wlk::test {
namespace {

using gui::ImageButton;

enum class Shown { Normal, Hover, Depressed };

// Copies of a QPixmap keep the cache key of the original until one is altered, so comparing keys
// identifies the picture without comparing pixels. A picture matching none of the three fails the
// expectation, and Normal is still returned.
Shown shown(const ImageButton& b)
{
    const qint64 key = b.pixmap(Qt::ReturnByValue).cacheKey();
    if (key == b.hover.cacheKey())
        return Shown::Hover;
    if (key == b.depressed.cacheKey())
        return Shown::Depressed;
    EXPECT_EQ(key, b.normal.cacheKey());
    return Shown::Normal;
}

void enter(QWidget* w)
{
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Counts clicks instead of acting.
class CountingButton : public ImageButton {
public:
    using ImageButton::ImageButton;
    void Clicked() override { ++clicks; }
    int clicks = 0;
};

TEST_F(WindowTest, PointerTableOfAnEnabledButton)
{
    CountingButton b(&panel(), "GoButton");
    EXPECT_EQ(b.size(), QSize(100, 50));
    EXPECT_EQ(b.styleSheet(), "background:transparent;");
    EXPECT_TRUE(b.hasMouseTracking());

    enter(&b);
    EXPECT_EQ(shown(b), Shown::Hover);
    QTest::mousePress(&b, Qt::LeftButton);
    EXPECT_EQ(shown(b), Shown::Depressed);
    EXPECT_TRUE(b.isDepressed);
    leave(&b); // held: the pressed picture stays
    EXPECT_EQ(shown(b), Shown::Depressed);
    enter(&b); // held: no hover picture
    EXPECT_EQ(shown(b), Shown::Depressed);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(shown(b), Shown::Hover);
    EXPECT_EQ(b.clicks, 1);

    // Pressed, pointer moved off, released elsewhere: still a click, with the normal picture.
    QTest::mousePress(&b, Qt::RightButton);
    leave(&b);
    QTest::mouseRelease(&b, Qt::RightButton, {}, QPoint(-40, -40));
    EXPECT_EQ(shown(b), Shown::Normal);
    EXPECT_EQ(b.clicks, 2);
}

TEST_F(WindowTest, PointerTableOfADisabledButton)
{
    CountingButton b(&panel(), "GoButton");
    // This is the button's own flag, not QWidget::setEnabled, so Qt goes on delivering the events
    // and the button itself has to ignore them.
    b.enabled = false;
    enter(&b);
    EXPECT_EQ(shown(b), Shown::Normal);
    QTest::mousePress(&b, Qt::LeftButton);
    EXPECT_EQ(shown(b), Shown::Normal);
    EXPECT_FALSE(b.isDepressed);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(shown(b), Shown::Normal);
    EXPECT_EQ(b.clicks, 0);
}

TEST_F(WindowTest, MissingPicturesChangeNothing)
{
    CountingButton b(&panel(), "GoButton");
    b.SetHoverBitmap(QPixmap());
    b.SetDepressedBitmap(QPixmap());
    enter(&b);
    QTest::mousePress(&b, Qt::LeftButton);
    EXPECT_EQ(b.pixmap(Qt::ReturnByValue).cacheKey(), b.normal.cacheKey());

    // A name without a picture yields a null pixmap and a 0 x 0 button, not a failed construction.
    CountingButton missing(&panel(), "NoSuchButton");
    EXPECT_TRUE(missing.normal.isNull());
    EXPECT_EQ(missing.size(), QSize(0, 0));
}

TEST_F(WindowTest, CloseButtonClosesOnAnyMouseButton)
{
    QTest::mouseClick(panel().xButton, Qt::RightButton);
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(WindowTest, MinimiseButtonMinimisesAndShowsItsNormalPicture)
{
    // Entering first gives the click a hover picture to replace, so Normal at the end shows that
    // minimising resets the picture.
    enter(panel().mButton);
    QTest::mouseClick(panel().mButton, Qt::LeftButton);
    EXPECT_TRUE(frame->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(shown(*panel().mButton), Shown::Normal);
}

TEST_F(WindowTest, GoSendsTheTripleAsTypedAndLocks)
{
    panel().ubox->setEditText("  alice ");
    panel().pbox->setText("pa ss");
    panel().rememberMe->setChecked(true);
    QTest::mouseClick(panel().goButton, Qt::LeftButton);
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"  alice ", "pa ss", true}));
    EXPECT_FALSE(panel().ubox->isEnabled());
    EXPECT_FALSE(panel().pbox->isEnabled());
    EXPECT_FALSE(panel().goButton->enabled);

    // Locked: no hover, no pressed picture, no second triple.
    enter(panel().goButton);
    EXPECT_EQ(shown(*panel().goButton), Shown::Normal);
    QTest::mouseClick(panel().goButton, Qt::LeftButton);
    EXPECT_EQ(shown(*panel().goButton), Shown::Normal);
    // The earlier answer() took the first triple off the queue, so an empty result here means the
    // locked button sent nothing.
    EXPECT_FALSE(answer());

    panel().SetLoginControlsEditable(true);
    QTest::mouseClick(panel().goButton, Qt::LeftButton);
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"  alice ", "pa ss", true}));
}

} // namespace
} // namespace wlk::test
