// The window from the keyboard alone, and as a screen reader sees it.
#include "guitest.h"

#include "gui/imagebutton.h"
#include "gui/newsview.h"
#include "gui/texts.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <functional>
#include <vector>

namespace wlk::test {
namespace {
namespace mt = messagetypes;

class Keyboard : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }

    // The control that has the window's keyboard focus (its own once a
    // dialog has closed, before the window is active again): an editable
    // box's editor counts as the box.
    QWidget* focused() const
    {
        QWidget* w = frame->focusWidget();
        gui::LauncherPanel& p = *frame->panel;
        return w == p.ubox->lineEdit() ? p.ubox : w;
    }

    void press(int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); }
};

TEST_F(Keyboard, FocusStartsInTheUserBoxAndTabRunsTheLoginControlsInOrder)
{
    gui::LauncherPanel& p = panel();
    EXPECT_EQ(focused(), p.ubox);
    const std::vector<QWidget*> order{p.pbox, p.rememberMe, p.goButton, p.news, p.ubox};
    for (QWidget* next : order) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focused(), next) << next->accessibleName().toStdString();
    }
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), p.news);
    // The pictures of the close and minimise buttons are never on the way.
    EXPECT_EQ(p.xButton->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(p.mButton->focusPolicy(), Qt::NoFocus);
}

TEST_F(Keyboard, GoTakesFocusAndSpaceOrReturnPressItOnceUnlocked)
{
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        gui::LauncherPanel& p = panel();
        p.SetLoginControlsEditable(true);
        p.ubox->setEditText("alice");
        p.pbox->setText("secret");
        p.goButton->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), p.goButton);
        press(key);
        EXPECT_EQ(answer(), GuiAnswer(Credentials{"alice", "secret", false}));
        EXPECT_FALSE(p.goButton->enabled);
        press(key); // locked: nothing more is sent
        EXPECT_EQ(answer(), std::nullopt);
    }
}

// Every dialog gives the keyboard back to the password box, however it was
// answered; while the boxes stay locked, Go holds it until they unlock.
TEST_F(Keyboard, FocusComesBackToThePasswordBoxAfterEveryDialog)
{
    const auto click = [](QMessageBox::StandardButton b) {
        return [b](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(b)->click(); };
    };
    const struct {
        const char* name;
        Message message;
        std::function<void(QWidget*)> answer;
    } cases[] = {
        {"error box", Message::of(mt::LAUNCHER_ERROR, "Nope"), click(QMessageBox::Ok)},
        {"error box, Escape", Message::of(mt::LAUNCHER_ERROR, "Nope"),
            [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"two-step code, cancelled", Message::of(mt::LAUNCHER_REQUEST_TFA, "Code?"),
            [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }},
        {"two-step code, entered", Message::of(mt::LAUNCHER_REQUEST_TFA, "Code?"),
            [](QWidget* w) {
                auto* d = qobject_cast<QInputDialog*>(w);
                d->setTextValue("424242");
                d->accept();
            }},
        {"retry question, Yes", Message::of(mt::LAUNCHER_PLAY_RETRY, 3), click(QMessageBox::Yes)},
    };
    gui::LauncherPanel& p = panel();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        p.SetLoginControlsEditable(true);
        p.ubox->setFocus(Qt::MouseFocusReason);
        p.goButton->Clicked(); // as the player's Go: the boxes lock
        whenDialogOpens(c.answer);
        p.HandleInput(c.message);
        if (!p.pbox->isEnabled()) {
            EXPECT_EQ(focused(), p.goButton);
            p.HandleInput(Message::of(mt::LAUNCHER_ENABLE_CONTROLS));
        }
        EXPECT_EQ(focused(), p.pbox);
        while (answer()) { }
    }
}

TEST_F(Keyboard, ReturnInTheUserBoxStillSendsTheCredentials)
{
    panel().pbox->setText("secret");
    QTest::keyClicks(QApplication::focusWidget(), "alice");
    press(Qt::Key_Return);
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"alice", "secret", false}));
}

// ---- what a screen reader sees ----

QAccessibleInterface* readerView(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

TEST_F(WindowTest, EveryControlHasTheRoleAndNameAPlayerWouldSay)
{
    gui::LauncherPanel& p = panel();
    const struct {
        QWidget* widget;
        QAccessible::Role role;
        std::string_view name;
    } controls[] = {
        {p.goButton, QAccessible::Button, localizer::GUI_PlayName},
        {p.mButton, QAccessible::Button, localizer::GUI_MinimizeName},
        {p.xButton, QAccessible::Button, localizer::GUI_CloseName},
        {p.ubox, QAccessible::ComboBox, localizer::GUI_AccountName},
        {p.pbox, QAccessible::EditableText, localizer::GUI_PasswordName},
        {p.rememberMe, QAccessible::CheckBox, localizer::GUI_RememberMe},
        {p.news, QAccessible::StaticText, localizer::GUI_NewsName}, // read-only
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(std::string(c.name));
        QAccessibleInterface* iface = readerView(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), gui::qtext(c.name));
        if (c.role == QAccessible::Button) {
            ASSERT_NE(iface->actionInterface(), nullptr);
            EXPECT_EQ(iface->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        }
    }
    // The password is never read out.
    EXPECT_TRUE(readerView(p.pbox)->state().passwordEdit);
}

TEST_F(WindowTest, TheReadersDefaultActionPressesEachButton)
{
    gui::LauncherPanel& p = panel();
    const auto pressIt = [](QWidget* w) {
        QAccessibleActionInterface* action = readerView(w)->actionInterface();
        action->doAction(QAccessibleActionInterface::pressAction());
    };
    p.ubox->setEditText("alice");
    pressIt(p.goButton);
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"alice", "", false}));
    EXPECT_TRUE(readerView(p.goButton)->state().disabled); // locked until the worker answers
    pressIt(p.goButton);
    EXPECT_EQ(answer(), std::nullopt);

    pressIt(p.mButton);
    EXPECT_TRUE(frame->windowState() & Qt::WindowMinimized);
    frame->setWindowState(Qt::WindowNoState);
    pressIt(p.xButton);
    EXPECT_FALSE(frame->isVisible());
}

// The plate is read by its text. Its change is sent on as NameChanged only
// while a reader is attached, which the offscreen platform never has.
TEST_F(WindowTest, TheStatusPlateIsReadAsText)
{
    gui::LauncherPanel& p = panel();
    p.HandleInput(Message::of(mt::LAUNCHER_STATUS, "Looking up download mirrors..."));
    QAccessibleInterface* plate = readerView(p.label);
    EXPECT_EQ(plate->role(), QAccessible::StaticText);
    EXPECT_EQ(plate->text(QAccessible::Name), "Looking up download mirrors...");
}

} // namespace
} // namespace wlk::test
