#include "guitest.h"

#include "core/localizer.h"
#include "gui/imagebutton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>

namespace wlk::test {
namespace {
namespace mt = messagetypes;

QString status(gui::LauncherPanel& p)
{
    return p.label->text();
}

QString paragraph(const QString& text)
{
    return QString::fromStdString(localizer::format(localizer::GUI_StatusParagraph, text.toStdString()));
}

// Messages whose reaction opens no dialog: the state before, the message, the state after.
struct Row {
    const char* name;
    // May be left empty when a fresh window is already the wanted starting state.
    std::function<void(gui::LauncherPanel&)> before;
    Message message;
    std::function<void(gui::LauncherPanel&, gui::LauncherFrame&)> check;
};

// Built before main() runs, when there is no QApplication yet, so rows may hold messages and
// lambdas but no widgets.
const Row rows[] = {
    {"status with markup", {}, Message::of(mt::LAUNCHER_STATUS, "<b>Patching</b>"),
        [](auto& p, auto&) { EXPECT_EQ(status(p), paragraph("<b>Patching</b>")); }},
    {"progress -1 hides the bar and ignores its text",
        [](auto& p) {
            // Shown first, so that the check proves the message hid it.
            p.progress->show();
            p.SetStatusLabel("kept");
        },
        Message::of(mt::LAUNCHER_PROGRESS, -1, "ignored"),
        [](auto& p, auto&) {
            EXPECT_FALSE(p.progress->isVisible());
            EXPECT_EQ(status(p), paragraph("kept"));
        }},
    {"progress 50 shows the bar, keeps the status", [](auto& p) { p.SetStatusLabel("kept"); },
        Message::of(mt::LAUNCHER_PROGRESS, 50),
        [](auto& p, auto&) {
            // isVisible() is true only when the window around the bar is visible too, so this also
            // relies on LauncherFrame showing itself when built.
            EXPECT_TRUE(p.progress->isVisible());
            EXPECT_EQ(p.progress->value(), 50);
            EXPECT_EQ(status(p), paragraph("kept"));
        }},
    {"progress with text sets the status", {}, Message::of(mt::LAUNCHER_PROGRESS, 30, "Patching 3 of 10"),
        [](auto& p, auto&) {
            EXPECT_EQ(p.progress->value(), 30);
            EXPECT_EQ(status(p), paragraph("Patching 3 of 10"));
        }},
    {"progress 150 shows the bar at its old value", [](auto& p) { p.progress->setValue(20); },
        Message::of(mt::LAUNCHER_PROGRESS, 150),
        [](auto& p, auto&) {
            EXPECT_TRUE(p.progress->isVisible());
            // QProgressBar ignores a value outside its range, so 150 leaves the earlier 20 in
            // place instead of being cut to the maximum.
            EXPECT_EQ(p.progress->value(), 20);
        }},
    {"enable controls unlocks, hides the bar, clears the status",
        [](auto& p) {
            p.SetLoginControlsEditable(false);
            p.progress->show();
            p.SetStatusLabel("x");
        },
        Message::bare(mt::LAUNCHER_ENABLE_CONTROLS),
        [](auto& p, auto&) {
            EXPECT_TRUE(p.ubox->isEnabled());
            EXPECT_TRUE(p.pbox->isEnabled());
            // The button's own flag, separate from QWidget::isEnabled(), which stays true even
            // while the controls are locked.
            EXPECT_TRUE(p.goButton->enabled);
            EXPECT_FALSE(p.progress->isVisible());
            EXPECT_EQ(status(p), paragraph(""));
        }},
    {"clear password", [](auto& p) { p.pbox->setText("secret"); }, Message::bare(mt::LAUNCHER_CLEAR_PASSWORD),
        [](auto& p, auto&) { EXPECT_EQ(p.pbox->text(), ""); }},
    {"save user fills the boxes", {}, Message::of(mt::LAUNCHER_SAVE_USER, "alice", "cookie-123"),
        [](auto& p, auto&) {
            EXPECT_EQ(p.ubox->currentText(), "alice");
            // Index -1 means that the name was entered as text and no entry of the list is
            // selected.
            EXPECT_EQ(p.ubox->currentIndex(), -1);
            EXPECT_EQ(p.pbox->text(), "cookie-123");
        }},
    {"hide", {}, Message::bare(mt::LAUNCHER_HIDE), [](auto&, auto& f) { EXPECT_FALSE(f.isVisible()); }},
    {"show", [](auto& p) { p.frame->hide(); }, Message::bare(mt::LAUNCHER_SHOW),
        [](auto&, auto& f) { EXPECT_TRUE(f.isVisible()); }},
    {"exit as bare code", {}, Message::bare(mt::LAUNCHER_EXIT), [](auto&, auto& f) { EXPECT_FALSE(f.isVisible()); }},
    {"exit as one element", {}, Message::of(mt::LAUNCHER_EXIT), [](auto&, auto& f) { EXPECT_FALSE(f.isVisible()); }},
    {"9 is no code", [](auto& p) { p.SetStatusLabel("kept"); }, Message::of(static_cast<MessageCode>(9), "x"),
        [](auto& p, auto& f) {
            // A code without a reaction is still taken from the queue, as the loop below checks
            // for every row, but changes nothing in the window.
            EXPECT_TRUE(f.isVisible());
            EXPECT_EQ(status(p), paragraph("kept"));
        }},
};

TEST_F(WindowTest, EachMessageWithoutADialogActsAsItsRowSays)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new window, so no widget state carries over. The queues are shared by
        // all rows, which is why both must be empty at the end of each.
        frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("t"), input, output);
        if (row.before)
            row.before(panel());
        input.put(row.message);
        tick();
        row.check(panel(), *frame);
        EXPECT_TRUE(input.empty());
        // An empty optional means that nothing was posted; none of these messages calls for an
        // answer.
        EXPECT_FALSE(answer());
    }
}

TEST_F(WindowTest, LockingLeavesRememberMeAndTheBarAlone)
{
    panel().progress->show();
    panel().SetStatusLabel("busy");
    panel().SetLoginControlsEditable(false);
    EXPECT_FALSE(panel().ubox->isEnabled());
    EXPECT_FALSE(panel().pbox->isEnabled());
    EXPECT_FALSE(panel().goButton->enabled);
    // Only the button's own flag changes on locking. To Qt it remains an enabled widget.
    EXPECT_TRUE(panel().goButton->isEnabled());
    EXPECT_TRUE(panel().rememberMe->isEnabled());
    EXPECT_TRUE(panel().progress->isVisible());
    EXPECT_EQ(status(panel()), paragraph("busy"));
}

TEST_F(WindowTest, TenMessagesTakeTenTicksInOrder)
{
    for (int i = 0; i < 10; ++i)
        input.put(Message::of(mt::LAUNCHER_STATUS, "line " + std::to_string(i)));
    for (int i = 0; i < 10; ++i) {
        tick();
        EXPECT_EQ(status(panel()), paragraph(QString("line %1").arg(i)));
    }
    EXPECT_TRUE(input.empty());
}

// Gives null for a dialog of another kind, so it is meant for messages that open a message box.
QMessageBox* box(QWidget* w)
{
    return qobject_cast<QMessageBox*>(w);
}

// The error box, answered three ways, with and without the close flag.
TEST_F(WindowTest, ErrorBoxUnlocksAndClosesOnlyWhenFatal)
{
    struct Case {
        const char* name;
        Message message;
        std::function<void(QWidget*)> answer;
        // Whether the window should be gone afterwards. That depends on the message's flag alone,
        // not on how the box is dismissed.
        bool closes;
    };
    const auto ok = [](QWidget* w) { box(w)->button(QMessageBox::Ok)->click(); };
    // A message box with a single button treats Escape as that button.
    const auto escape = [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
    const Case cases[] = {
        {"one element, OK", Message::of(mt::LAUNCHER_ERROR, "Bad login"), ok, false},
        {"false flag, Escape", Message::of(mt::LAUNCHER_ERROR, "Bad login", false), escape, false},
        {"true flag, OK", Message::of(mt::LAUNCHER_ERROR, "Bad login", true), ok, true},
        {"true flag, closed", Message::of(mt::LAUNCHER_ERROR, "Bad login", true), [](QWidget* w) { w->close(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("t"), input, output);
        // Locked beforehand, so that the enabled controls at the end are the work of the message.
        panel().SetLoginControlsEditable(false);
        QString title, text;
        QMessageBox::Icon icon{};
        whenDialogOpens([&](QWidget* w) {
            title = w->windowTitle();
            text = box(w)->text();
            icon = box(w)->icon();
            EXPECT_EQ(w->parentWidget(), &panel());
            c.answer(w);
        });
        input.put(c.message);
        tick();
        // Also fails if no box appeared, since the title would still be empty.
        EXPECT_EQ(title, "Yipes!");
        EXPECT_EQ(text, "Bad login");
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(frame->isVisible(), !c.closes);
        // Holds for the fatal cases too: the controls are unlocked even when the window closes.
        EXPECT_TRUE(panel().pbox->isEnabled());
        EXPECT_TRUE(panel().goButton->enabled);
    }
}

TEST_F(WindowTest, PollingPausesWhileAMessagesDialogIsOpen)
{
    panel().SetLoginControlsEditable(false);
    input.put(Message::of(mt::LAUNCHER_ERROR, "Bad login"));
    // Queued behind the error so that there is something a poll could wrongly take while the box
    // is open.
    input.put(Message::of(mt::LAUNCHER_STATUS, "Enter your credentials"));
    whenDialogOpens([&](QWidget* w) {
        // Ticks while the box is open take nothing.
        tick();
        // Runs the event loop for three poll intervals, which gives the panel's own timer its
        // chance besides the direct tick() above.
        QTest::qWait(3 * gui::LauncherPanel::LAUNCHER_DATA_CHECK_INTERVAL);
        EXPECT_FALSE(input.empty());
        // Still the untouched label of a new window: neither the second message nor the clearing
        // that follows the error has happened yet.
        EXPECT_EQ(status(panel()), "");
        box(w)->button(QMessageBox::Ok)->click();
    });
    tick();
    // Closing the box cleared the status. The waiting message needs the next tick.
    EXPECT_EQ(status(panel()), paragraph(""));
    tick();
    EXPECT_EQ(status(panel()), paragraph("Enter your credentials"));
}

TEST_F(WindowTest, VersionUpdateOpensTheDownloadPageAndCloses)
{
    // Has to be in place before the tick, or the address would go to the real browser.
    UrlRecorder opener;
    QString text;
    whenDialogOpens([&](QWidget* w) {
        text = box(w)->text();
        EXPECT_EQ(w->windowTitle(), "Launcher Update!");
        EXPECT_EQ(box(w)->icon(), QMessageBox::Critical);
        box(w)->button(QMessageBox::Ok)->click();
    });
    input.put(Message::of(mt::LAUNCHER_VERSION_UPDATE, "2.0", "Faster patching", "https://example.test/dl"));
    tick();
    EXPECT_TRUE(text.contains("New Version 2.0:\nFaster patching\n"));
    // Compares the whole list, so opening the page twice would fail as well.
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl("https://example.test/dl")});
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(WindowTest, TwoStepDialogPostsTheCodeOrTheAbsentValue)
{
    struct Case {
        const char* name;
        std::function<void(QInputDialog*)> answer;
        // An accepted empty code is posted as an empty string, a cancelled dialog as
        // std::monostate, so the receiver can tell them apart.
        GuiAnswer posted;
        // Cancelling gives the controls back; after an accepted code they stay locked.
        bool unlocked;
    };
    const Case cases[] = {
        {"accepted",
            [](QInputDialog* d) {
                d->setTextValue("123456");
                d->accept();
            },
            std::string("123456"), false},
        {"accepted empty", [](QInputDialog* d) { d->accept(); }, std::string(), false},
        {"cancelled", [](QInputDialog* d) { d->reject(); }, std::monostate{}, true},
        {"escaped", [](QInputDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, std::monostate{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("t"), input, output);
        panel().SetLoginControlsEditable(false);
        QString title, label, help;
        QSize size, needed;
        whenDialogOpens([&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(d, nullptr);
            title = d->windowTitle();
            label = d->labelText();
            help = d->whatsThis();
            size = d->size();
            // The layout's own minimum, for the width check below: a hint of 300 must give 360, a
            // hint of 410 must give 410.
            needed = d->minimumSizeHint();
            c.answer(d);
        });
        input.put(Message::of(mt::LAUNCHER_REQUEST_TFA, "Enter the code from your app"));
        tick();
        EXPECT_EQ(title, "Two-Step Login");
        EXPECT_EQ(label, "Enter the code from your app");
        EXPECT_TRUE(help.startsWith("You've enabled Two-Step Login"));
        // The dialog's layout fixes its own height, and widens it where the
        // system's fonts need more (as Wine's do).
        EXPECT_EQ(size.width(), std::max(360, needed.width()));
        // For a cancelled dialog this expects a posted monostate, which is not the same as the
        // empty optional of an empty queue.
        EXPECT_EQ(answer(), c.posted);
        // The first call took the answer, so this proves that there was just one.
        EXPECT_FALSE(answer());
        EXPECT_EQ(panel().pbox->isEnabled(), c.unlocked);
        EXPECT_TRUE(frame->isVisible());
    }
}

TEST_F(WindowTest, RetryQuestionPostsTrueOnlyForYes)
{
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        // Yes must post true and keep the window open. No and Escape must post nothing and close
        // it.
        bool yes;
    };
    const Case cases[] = {
        {"Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
        {"Return takes the default Yes", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
        {"No", [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("t"), input, output);
        QString text;
        whenDialogOpens([&](QWidget* w) {
            text = box(w)->text();
            EXPECT_EQ(w->windowTitle(), "Gadzooks!");
            EXPECT_EQ(box(w)->icon(), QMessageBox::Question);
            c.answer(box(w));
        });
        input.put(Message::of(mt::LAUNCHER_PLAY_RETRY, 139));
        tick();
        // The number given with the message has to appear in the text.
        EXPECT_TRUE(text.startsWith("Looks like Wendlewick crashed (error code 139)."));
        if (c.yes) {
            EXPECT_EQ(answer(), GuiAnswer(true));
        }
        // After Yes this rules out a second answer; after No it shows that not even false was
        // posted.
        EXPECT_FALSE(answer());
        EXPECT_EQ(frame->isVisible(), c.yes);
    }
}

} // namespace
} // namespace wlk::test
