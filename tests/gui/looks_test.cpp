// What the controls show of themselves: focus, the locked state while
// patching, the progress percentage, the "Remember Me" tick, the dialogs.
#include "guitest.h"

#include "gui/imagebutton.h"
#include "gui/newsview.h"
#include "gui/styles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace wlk::test {
namespace {
namespace mt = messagetypes;

const QColor gold(0xf0, 0xc7, 0x70);

// Compares channel by channel, which allows for smoothed edges. With the default tolerance gold,
// 240, 199, 112, also matches 220, 180, 130, but not 200, 199, 112, whose red is 40 off.
bool near(QRgb pixel, const QColor& colour, int tolerance = 24)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Counts the pixels close to a colour. A null rectangle stands for the whole image; any other has
// to lie inside it, as pixel() is not valid beyond the edges.
int count(const QImage& image, const QColor& colour, QRect within = {})
{
    if (within.isNull())
        within = image.rect();
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            n += near(image.pixel(x, y), colour) ? 1 : 0;
    return n;
}

// WCAG's contrast ratio of two colours: 4.5 and more reads as body text.
double contrast(QRgb a, QRgb b)
{
    // Relative luminance: each channel is scaled to 0..1 and made linear, then weighted, with
    // green counting most and blue least.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Whether this platform draws text at all: the offscreen platform under Wine
// has no fonts.
bool platformDrawsText()
{
    QImage probe(40, 20, QImage::Format_ARGB32);
    probe.fill(Qt::black);
    QPainter painter(&probe);
    painter.setPen(Qt::white);
    painter.drawText(probe.rect(), Qt::AlignCenter, QStringLiteral("88%"));
    painter.end();
    // Both images have the same size, format and fill, so a difference can only come from drawn
    // text.
    return probe != [] {
        QImage blank(40, 20, QImage::Format_ARGB32);
        blank.fill(Qt::black);
        return blank;
    }();
}

// A control as the window shows it, the panel's picture behind it.
QImage shown(gui::LauncherPanel& panel, QWidget* control)
{
    // The control has to be a direct child of the panel, because geometry() is in its parent's
    // coordinates. Grabbing the control alone would leave out the picture behind it.
    return panel.grab(control->geometry()).toImage();
}

// Activates the window before each test, since a widget has keyboard focus only in the active
// window. If activation fails, the fatal assertion in SetUp keeps the test body from running.
class Looks : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }
};

TEST_F(Looks, FocusShowsInGoldOnEveryControl)
{
    gui::LauncherPanel& p = panel();
    for (QWidget* control : std::initializer_list<QWidget*>{p.ubox, p.pbox, p.rememberMe, p.goButton}) {
        SCOPED_TRACE(control->accessibleName().toStdString());
        // Moves the focus away first, so that the count taken next holds only the gold the control
        // shows without focus. The Tab reason matters because a style may show focus differently
        // after a mouse click.
        p.news->setFocus(Qt::TabFocusReason);
        const int without = count(shown(p, control), gold);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QImage focused = shown(p, control);
        // The 40 extra pixels ask for a visible mark and not just a few altered ones.
        EXPECT_GT(count(focused, gold), without + 40);
        if (control == p.goButton) {
            keepScreenshot(frame->grab().toImage(), "focused-go");
            keepScreenshot(p.grab(QRect(500, 290, 370, 150)).toImage().scaled(1110, 450), "focused-go-closeup");
        }
    }
}

TEST_F(Looks, LockedControlsLookLocked)
{
    gui::LauncherPanel& p = panel();
    p.ubox->setEditText("alice");
    p.pbox->setText("secret");
    // Keeps the focus mark out of the pictures; otherwise losing focus through the lock could pass
    // for a locked look.
    p.news->setFocus();
    std::vector<QImage> unlocked;
    // The index ties each control to its picture in unlocked, so both lists must keep the same
    // order.
    const std::vector<QWidget*> locking{p.ubox, p.pbox, p.goButton};
    for (QWidget* control : locking)
        unlocked.push_back(shown(p, control));
    p.SetLoginControlsEditable(false);
    keepScreenshot(frame->grab().toImage(), "locked");
    for (std::size_t i = 0; i < locking.size(); ++i) {
        SCOPED_TRACE(locking[i]->accessibleName().toStdString());
        EXPECT_NE(shown(p, locking[i]), unlocked[i]);
    }
    p.SetLoginControlsEditable(true);
    p.news->setFocus(); // unlocking gave it to the password box
    // Unlocking must bring back exactly the earlier picture, with no trace of the locked state.
    for (std::size_t i = 0; i < locking.size(); ++i)
        EXPECT_EQ(shown(p, locking[i]), unlocked[i]) << locking[i]->accessibleName().toStdString();
}

// The percentage sits in the middle of the bar, over the fill below 50 %
// and over the empty groove above it: both must leave it readable.
TEST_F(Looks, TheProgressPercentageReadsOverTheFillAndTheGroove)
{
    gui::LauncherPanel& p = panel();
    // Both centres are at x = 641: the bar covers 554 to 728, the label 548 to 734.
    EXPECT_EQ(p.progress->geometry().center().x(), p.label->geometry().center().x());
    p.progress->show();
    for (int value : {10, 90}) {
        SCOPED_TRACE(value);
        p.progress->setValue(value);
        const QImage bar = p.progress->grab().toImage();
        const int y = bar.height() / 2;
        // Under the text: the groove at 10 %, the fill at 90 %.
        const QRgb under = bar.pixel(value < 50 ? bar.width() * 3 / 4 : bar.width() / 4, y);
        EXPECT_GE(contrast(qRgb(255, 255, 255), under), 4.5);
        int text = 0;
        // Looks along the middle row through the middle third, where the text sits. The wider
        // tolerance of 40 lets smoothed strokes count as white.
        for (int x = bar.width() / 3; x < bar.width() * 2 / 3; ++x)
            text += near(bar.pixel(x, y), Qt::white, 40) ? 1 : 0;
        if (platformDrawsText()) {
            EXPECT_GT(text, 0) << "no percentage drawn";
        }
    }
    keepScreenshot(frame->grab().toImage(), "progress-90");
    // Skips only at the end, so the contrast checks and the screenshot are done on every platform.
    if (!platformDrawsText())
        GTEST_SKIP() << "this platform draws no text: the percentage itself is not looked at";
}

TEST_F(Looks, TheRememberMeTickStandsOutOfItsBox)
{
    QCheckBox& box = *panel().rememberMe;
    QStyleOptionButton option;
    option.initFrom(&box);
    // The rectangle is in the check box's own coordinates, which are also those of its grabbed
    // picture.
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    box.setChecked(false);
    const int unticked = count(box.grab().toImage(), gold, indicator);
    box.setChecked(true);
    const QImage ticked = box.grab().toImage();
    // Comparing with the unticked count removes any gold that belongs to the box itself.
    EXPECT_GT(count(ticked, gold, indicator), unticked + 8);
    // The box behind the tick is dark, so the tick reads against it.
    EXPECT_GE(contrast(gold.rgb(), ticked.pixel(indicator.left() + 2, indicator.bottom() - 2)), 4.5);
}

// Every dialog opened for a worker's message: a child of the panel, drawn
// on the window's dark plate.
TEST_F(WindowTest, DialogsAreTheWindowsOwnInLookAndParent)
{
    const auto messageBoxClick = [](QMessageBox::StandardButton b) {
        // The inner function is called after this one has returned, so it holds the button by
        // value.
        return [b](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(b)->click(); };
    };
    // Each message comes with the action that closes its dialog. Without one the modal dialog
    // would stay open and HandleInput() would not return.
    const struct {
        const char* name;
        Message message;
        std::function<void(QWidget*)> answer;
    } dialogs[] = {
        {"error", Message::of(mt::LAUNCHER_ERROR, "We're having a hard time contacting the Account Server."),
            messageBoxClick(QMessageBox::Ok)},
        {"two-step", Message::of(mt::LAUNCHER_REQUEST_TFA, "Enter your Two-Step Login code"),
            [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }},
        {"retry", Message::of(mt::LAUNCHER_PLAY_RETRY, 3), messageBoxClick(QMessageBox::Yes)},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        // The checks sit inside the callback and would be skipped silently if no dialog opened;
        // this flag turns that into a failure.
        bool seen = false;
        whenDialogOpens([&](QWidget* dialog) {
            seen = true;
            EXPECT_EQ(dialog->parentWidget(), &panel());
            EXPECT_EQ(dialog->styleSheet(), gui::DIALOG_CSS);
            for (const QPushButton* button : dialog->findChildren<QPushButton*>())
                EXPECT_EQ(button->palette().button().color(), QColor(0x23, 0x25, 0x3d)) << button->text().toStdString();
            const QImage look = dialog->grab().toImage();
            keepScreenshot(look, (std::string("dialog-") + d.name).c_str());
            // Three pixels from the left edge at half height is the dialog's margin, clear of text
            // and buttons. The small tolerance of 4 demands nearly the exact plate colour.
            EXPECT_TRUE(near(look.pixel(3, look.height() / 2), QColor(0x14, 0x16, 0x2b), 4));
            d.answer(dialog);
        });
        panel().HandleInput(d.message);
        EXPECT_TRUE(seen);
        // Empties the answers, so that a reply to this dialog is not left over for the next.
        while (answer()) { }
    }
}

} // namespace
} // namespace wlk::test
