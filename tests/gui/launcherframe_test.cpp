/*
 * Tests the launcher's window: its look and layout, dragging it by mouse, sending the credentials
 * with Return, resource paths, and what follows when an event handler throws. Apart from two tests
 * that set up their own settings, they use the WindowTest fixture with its frame, panel and input
 * queue. Messages enter through that queue and are taken up by a poll, run by hand with tick() or
 * by the panel's own timer; what the user submits is read back with answer(). Dialogs block the
 * poll that opens them, so the code that closes one has to be registered before that poll runs.
 */
#include "guitest.h"

#include "core/settings.h"
#include "gui/application.h"
#include "gui/imagebutton.h"
#include "gui/newsview.h"
#include "gui/resourcepath.h"
#include "gui/styles.h"
#include "gui/texts.h"
#include "support/httpsserver.h"
#include "support/logcapture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>

namespace wlk::test {
namespace {

using gui::LauncherPanel;

TEST_F(WindowTest, WindowIsFramelessTranslucentAndShown)
{
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(frame->windowTitle(), "Wendlewick Launcher");
    EXPECT_EQ(frame->size(), QSize(900, 680));
    EXPECT_EQ(frame->styleSheet(), gui::LAUNCHER_CSS);
    EXPECT_EQ(panel().parentWidget(), frame.get());
    // The panel is a child of the frame without being its central widget, so the main window's
    // layout does not place it and its geometry has to be right by itself.
    EXPECT_NE(frame->centralWidget(), &panel());
    EXPECT_EQ(panel().geometry(), QRect(0, 0, 900, 680));
    // With tracking on, move events arrive even while no button is held, so the panel must tell a
    // drag from a mere passing of the pointer.
    EXPECT_TRUE(panel().hasMouseTracking());
    EXPECT_EQ(panel().pixmap(Qt::ReturnByValue).size(), QSize(900, 680));
}

TEST_F(WindowTest, IconHoldsTheFourSizesNamedWithoutSuffix)
{
    const QList<QSize> sizes = frame->windowIcon().availableSizes();
    // Lists are compared, so the order of the sizes counts as well as the sizes themselves.
    EXPECT_EQ(sizes, (QList<QSize>{{48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

TEST_F(WindowTest, ControlsSitAtTheirPlacesInCreationOrder)
{
    LauncherPanel& p = panel();
    struct Row {
        QWidget* widget;
        QPoint pos;
        QSize size;
    };
    // The rows stand in creation order. Qt keeps children in that order and derives the stacking
    // and the default tab order from it, so a control created earlier or later can change both. An
    // empty size means that the size is not checked here, because it depends on the font.
    const Row rows[] = {
        {p.xButton, {740, 49}, {44, 32}},
        {p.newsTitle, {180, 140}, {100, 100}},
        {p.news, {55, 205}, {285, 145}},
        {p.label, {548, 140}, {187, 75}},
        {p.progress, {554, 200}, {175, 15}}, // centred under the status line, as its plate is
        {p.mButton, {685, 49}, {44, 32}},
        {p.rememberMe, {515, 400}, {}},
        {p.ubox, {515, 323}, {214, 29}},
        {p.pbox, {515, 364}, {214, 29}},
        {p.goButton, {747, 345}, {100, 50}},
        {p.versionLabel, {100, 130}, {}},
    };
    QList<QWidget*> created;
    // children() can also list objects that are not widgets, so the cast filters them out and
    // leaves the rest in order.
    for (QObject* child : p.children())
        if (auto* w = qobject_cast<QWidget*>(child))
            created.append(w);
    // This has to stop the test on a mismatch, since the loop below indexes both lists with the
    // same number.
    ASSERT_EQ(created.size(), int(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(created[int(i)], rows[i].widget);
        EXPECT_EQ(rows[i].widget->pos(), rows[i].pos);
        // A default QSize is -1 by -1 and therefore invalid, which is how the rows without a size
        // are recognised.
        if (rows[i].size.isValid()) {
            EXPECT_EQ(rows[i].widget->size(), rows[i].size);
        }
    }
}

TEST_F(WindowTest, ControlsAreConfigured)
{
    LauncherPanel& p = panel();
    EXPECT_EQ(p.newsTitle->text(), gui::qtext(localizer::GUI_NewsTitle));
    EXPECT_EQ(p.label->text(), "");
    EXPECT_EQ(p.label->alignment(), Qt::AlignTop | Qt::AlignHCenter);
    EXPECT_TRUE(p.label->wordWrap());
    EXPECT_FALSE(p.progress->isVisible());
    EXPECT_EQ(p.progress->minimum(), 0);
    EXPECT_EQ(p.progress->maximum(), 100);
    EXPECT_EQ(p.rememberMe->text(), gui::qtext(localizer::GUI_RememberMe));
    EXPECT_FALSE(p.rememberMe->isChecked());
    EXPECT_TRUE(p.ubox->isEditable());
    EXPECT_EQ(p.ubox->toolTip(), gui::qtext(localizer::GUI_UserBoxToolTip));
    // The popup list is a widget of its own with its own style sheet, separate from the one of the
    // combo box.
    EXPECT_EQ(p.ubox->view()->styleSheet(), "QListView::item{height: 40px}");
    EXPECT_TRUE(p.uboxInitialized);
    EXPECT_EQ(p.pbox->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p.pbox->toolTip(), gui::qtext(localizer::GUI_PasswordBoxToolTip));
    EXPECT_EQ(p.versionLabel->text(), QString("Wendlewick Launcher v") + kVersion);
    // 187 x 23, widened only where the font in use needs more room.
    EXPECT_EQ(p.versionLabel->height(), 23);
    // A hint of 170 gives a width of 187, while a hint of 210 gives 210, so the text is not cut
    // off in a wide font.
    EXPECT_EQ(p.versionLabel->width(), std::max(187, p.versionLabel->sizeHint().width()));
    for (QWidget* w :
        {static_cast<QWidget*>(p.newsTitle), static_cast<QWidget*>(p.label), static_cast<QWidget*>(p.versionLabel)})
        EXPECT_EQ(w->styleSheet(), gui::LABEL_CSS);
    EXPECT_EQ(p.rememberMe->styleSheet(), gui::CHECKBOX_CSS);
    EXPECT_EQ(p.ubox->styleSheet(), gui::COMBOBOX_CSS);
    EXPECT_EQ(p.pbox->styleSheet(), gui::LINEEDIT_CSS);
    EXPECT_EQ(p.news->styleSheet(), gui::NEWSVIEW_CSS);
    // The viewport is a separate widget inside the scroll area, so its sheet is checked apart from
    // the pane's.
    EXPECT_EQ(p.news->viewport()->styleSheet(), gui::NEWSVIEW_CSS);
    EXPECT_EQ(p.news->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(p.news->isReadOnly());
    EXPECT_FALSE(p.news->viewport()->autoFillBackground());
    // The interval is in milliseconds: a queued message waits about a tenth of a second at most
    // before the next poll, as long as the event loop is free.
    EXPECT_EQ(p.pollTimer->interval(), 100);
    EXPECT_TRUE(p.pollTimer->isActive());
    EXPECT_FALSE(p.dragging);
}

// The status line runs across the place of the progress bar (three lines
// reach it); with the bar hidden, the picture there is plain plate, with no
// slot that would look like a broken control under the text.
TEST_F(WindowTest, TheHiddenProgressBarLeavesNoEmptySlot)
{
    ASSERT_FALSE(panel().progress->isVisible());
    const QImage shown = panel().grab().toImage();
    // Three pixels more on each side take in a border around the slot as well: the bar at 554, 200
    // with 175 x 15 becomes 551, 197 with 181 x 21. The loops run to right() and bottom()
    // inclusive, because those are the last pixels inside a QRect.
    const QRect around = panel().progress->geometry().adjusted(-3, -3, 3, 3);
    int brightest = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            // Keeps the highest single channel of the whole area, so even one light pixel is
            // enough to fail the limit below.
            brightest = std::max({brightest, c.red(), c.green(), c.blue()});
        }
    EXPECT_LT(brightest, 64);
}

TEST(WindowVersion, WithoutAVersionTheLineSaysDev)
{
    // The empty version is what brings up "dev" after the fixed "v". The news address refuses
    // connections, so the frame needs no running server.
    establishGuiSettings(HttpsServer::refusingUrl(), "");
    LauncherToGuiQueue in;
    GuiToLauncherQueue out;
    gui::LauncherFrame frame(QStringLiteral("t"), in, out);
    EXPECT_EQ(frame.panel->versionLabel->text(), "Wendlewick Launcher vdev");
}

// Mouse events with explicit screen positions, as the window system sends them.
void mouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint global, Qt::MouseButtons held)
{
    // The event goes straight to the target, with no window deciding who receives it. The held
    // buttons are those after the event: a press includes its own button, a release no longer
    // does, and a move names no button as its cause.
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(WindowTest, LeftDragMovesTheWindowByThePointersMovement)
{
    frame->move(100, 100);
    // This point lies below all the controls, on the bare background.
    const QPoint start = frame->mapToGlobal(QPoint(450, 600));
    mouse(&panel(), QEvent::MouseButtonPress, Qt::LeftButton, start, Qt::LeftButton);
    mouse(&panel(), QEvent::MouseMove, Qt::NoButton, start + QPoint(30, -20), Qt::LeftButton);
    mouse(&panel(), QEvent::MouseMove, Qt::NoButton, start + QPoint(45, 5), Qt::LeftButton);
    // The offset counts from the press and is not summed over the moves: the last one, 45 and 5,
    // gives 145, 105, where adding both moves would give 175, 85.
    EXPECT_EQ(frame->pos(), QPoint(145, 105));

    // A right release does not end the drag; a left release over the status line does.
    mouse(&panel(), QEvent::MouseButtonRelease, Qt::RightButton, start, Qt::LeftButton);
    EXPECT_TRUE(panel().dragging);
    // The release is sent to the label, yet it is the panel's drag that has to end.
    mouse(panel().label, QEvent::MouseButtonRelease, Qt::LeftButton, start, Qt::NoButton);
    EXPECT_FALSE(panel().dragging);
    // With the drag over, a further move must leave the window where it is.
    mouse(&panel(), QEvent::MouseMove, Qt::NoButton, start + QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(frame->pos(), QPoint(145, 105));
}

TEST_F(WindowTest, OnlyTheLeftButtonStartsADragAndLeavingEndsIt)
{
    const QPoint at = frame->mapToGlobal(QPoint(450, 600));
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        mouse(&panel(), QEvent::MouseButtonPress, button, at, button);
        EXPECT_FALSE(panel().dragging);
    }
    mouse(&panel(), QEvent::MouseButtonPress, Qt::LeftButton, at, Qt::LeftButton);
    // Without a drag in progress the check after the Leave event would prove nothing, so the test
    // stops here if none has started.
    ASSERT_TRUE(panel().dragging);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel(), &leave);
    EXPECT_FALSE(panel().dragging);
}

// Through the window, as the window system delivers them: the widget under
// the press receives the moves and the release that follow.
TEST_F(WindowTest, ADragMovesTheWindowFromTheBackgroundAndFromEachLabel)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // The status carries markup because a label with rich text looks at mouse events itself, for
    // links, while one with plain text leaves them to its parent.
    panel().SetStatusLabel("<b>Patching</b>");
    QWindow* window = frame->windowHandle();
    const struct {
        const char* name;
        QWidget* widget;
        QPoint at; // in the widget
    } starts[] = {
        {"background", &panel(), {450, 600}},
        {"status line", panel().label, {90, 10}},
        {"news heading", panel().newsTitle, {50, 60}},
        {"version line", panel().versionLabel, {20, 10}},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.name);
        // Each start begins from the same place, so one expected position serves for all of them.
        frame->move(100, 100);
        const QPoint at = s.widget->mapTo(frame.get(), s.at);
        // Makes sure that the point really hits the widget named in the row and not something
        // lying above it.
        ASSERT_EQ(frame->childAt(at), s.widget);
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QTest::mouseMove(window, at + QPoint(20, -10));
        // Checked before the release, whose point is relative to the window and so has shifted on
        // the screen along with it. From 100, 100 the move by 20 and -10 leads to 120, 90.
        EXPECT_EQ(frame->pos(), QPoint(120, 90));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at + QPoint(20, -10));
        EXPECT_FALSE(panel().dragging);
    }
}

TEST_F(WindowTest, ReturnInEitherBoxSendsTheCredentialsLikeGo)
{
    panel().ubox->setEditText(QStringLiteral("alice"));
    panel().pbox->setText(QStringLiteral("secret"));
    QTest::keyClick(panel().pbox, Qt::Key_Return);
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"alice", "secret", false}));
    // Sending locks the controls, and they stay locked until SetLoginControlsEditable(true) is
    // called.
    EXPECT_FALSE(panel().pbox->isEnabled());
    EXPECT_FALSE(panel().goButton->enabled);

    // Locked boxes take no Return.
    QTest::keyClick(panel().pbox, Qt::Key_Return);
    QTest::keyClick(panel().ubox->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(answer());

    panel().SetLoginControlsEditable(true);
    // In an editable combo box the typing goes to its inner line edit, so Return is sent there.
    QTest::keyClick(panel().ubox->lineEdit(), Qt::Key_Return);
    // The same credentials come out again, which shows that locking and unlocking leave the texts
    // in the boxes.
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"alice", "secret", false}));
}

TEST(ResourcePath, JoinsTheBaseOrStaysRelativeToTheWorkingDirectory)
{
    establishGuiSettings(HttpsServer::refusingUrl());
    EXPECT_EQ(gui::resource_path("resources/Background.png"),
        (std::filesystem::path(WLK_SOURCE_DIR) / "resources/Background.png").string());

    // Works on a copy of the settings and establishes it again, with only the base directory
    // emptied.
    Settings s = settings();
    s.ResourcesBaseDir.clear();
    establishSettings(s);
    QTemporaryDir dir;
    std::filesystem::create_directories(std::filesystem::path(dir.path().toStdString()) / "resources");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    EXPECT_EQ(gui::resource_path("resources/Background.png"), "resources/Background.png");
    // The working directory belongs to the whole process, so it is put back before other tests run
    // and before the temporary directory is deleted at the end of the scope.
    std::filesystem::current_path(previous);
}

// Stands for any failing handler: it throws on QEvent::User and handles other events normally.
// Since the event comes through Qt's delivery, the exception passes through the application
// object, where it is logged instead of leaving sendPostedEvents().
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

TEST_F(WindowTest, AFailureInAHandlerEndsInTheFatalBoxAfterWaitingMessages)
{
    LogCapture log;
    input.put(Message::of(messagetypes::LAUNCHER_STATUS, "waiting"));
    ThrowingObject thrower;
    // The event queue takes ownership of a posted event, so it has to be on the heap;
    // sendPostedEvents() then delivers it at once.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&thrower);
    EXPECT_EQ(log.count("root ERROR A crash has been encountered"), 1);

    // The first poll handles only the message that was already waiting. The fatal box comes with
    // the second, so the status is not lost behind it.
    tick();
    EXPECT_TRUE(panel().label->text().contains("waiting"));
    QString shown;
    whenDialogOpens([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text();
        // Closing the box lets the blocked tick() go on, and the window is hidden after that.
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    tick();
    EXPECT_EQ(shown, "Encountered a fatal error. Details saved to crash.txt");
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(WindowTest, AFailureInAHandlerSurvivesThePatcherEmptyingTheQueue)
{
    LogCapture log;
    input.put(Message::of(messagetypes::LAUNCHER_PROGRESS, 10));
    ThrowingObject thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&thrower);
    // A file finished: the patcher empties the queue before posting its progress.
    while (input.get_nowait()) { }
    // The failure was reported before the queue was emptied, so the box can only appear if the
    // report does not depend on what is left in the queue.
    input.put(Message::of(messagetypes::LAUNCHER_PROGRESS, 20));

    QString shown;
    whenDialogOpens([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    // Whether the box comes before or after the waiting progress message is left open, so up to
    // three polls are allowed, ending as soon as its text is seen.
    for (int ticks = 0; ticks < 3 && shown.isEmpty(); ++ticks)
        tick();
    EXPECT_EQ(shown, "Encountered a fatal error. Details saved to crash.txt");
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(WindowTest, AMalformedMessageOnTheTimerReachesTheHandlerAndPollingGoesOn)
{
    LogCapture log;
    input.put(Message::of(messagetypes::LAUNCHER_STATUS)); // lacks its text
    (void)QTest::qWaitFor([&] { return log.count("A crash has been encountered") > 0; }, 5000);
    // No tick() is called in this test: the panel's timer does the polling. One malformed message
    // must be logged exactly once.
    ASSERT_EQ(log.count("A crash has been encountered"), 1);
    // The box is opened by a later poll, so its appearance also shows that the timer survived the
    // exception.
    whenDialogOpens([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
    (void)QTest::qWaitFor([&] { return !frame->isVisible(); }, 5000);
    EXPECT_FALSE(frame->isVisible());
}

} // namespace
} // namespace wlk::test
