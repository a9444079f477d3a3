// The user box, the password box and "Remember Me" tied to the saved logins.
#include "guitest.h"

#include "core/settings.h"
#include "gui/texts.h"
#include "platform/tempfiles.h"
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedlogins.h"
#include "support/fakecredentialstore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QtTest/QTest>

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <iterator>

namespace wlk::test {
namespace {

namespace mt = messagetypes;
} // namespace
} // namespace wlk::test

// googletest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace QString
// lives in, which these macros open when Qt is built with one. With it, a failed expectation shows
// the string as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace wlk::test {
namespace {

// A name without a cookie is listed in the user names file but has no entry in the credential
// store, so looking it up fails.
struct Account {
    std::string name;
    std::optional<std::string> cookie; // in the credential store
};

// What the forget question showed, and the button that answered it.
struct Question {
    bool asked = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
    QMessageBox::StandardButton onEscape = QMessageBox::NoButton;
};

// Each test seeds the names file and the fake credential store through buildWith, acts on the
// panel, then compares the widgets with usersJson() and the store's entries. A test that expects
// the forget question arms answerQuestionWith before it unchecks the box.
class SavedAccounts : public WindowTest {
protected:
    // Saves `accounts` with `selected` and builds the window anew on them;
    // gives what the build printed.
    std::string buildWith(
        const std::vector<Account>& accounts, int selected, std::function<void()> beforeEachStoreCall = nullptr)
    {
        // Comes before the seeding below. Tests that build several times in a loop count the
        // store's calls and answers from zero for each build.
        restartSavedLogins();
        credentialStore->beforeEachCall = std::move(beforeEachStoreCall);
        // The file holds a list of 3, the selected index and an object of names: alice and bob
        // with 1 selected give [3, 1, {"alice": null, "bob": null}]. Cookies go to the credential
        // store alone. Names are inserted unescaped, so they must hold no quote or backslash.
        std::string json = "[3, " + std::to_string(selected) + ", {";
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            json += (i ? ", \"" : "\"") + accounts[i].name + "\": null";
            if (accounts[i].cookie)
                credentialStore->entries[{"wendlewick", accounts[i].name}] = *accounts[i].cookie;
        }
        // The file must be in place before the frame is constructed, because the window fills its
        // user box from it while it is being built.
        platform::replaceFileAtomically(settings().UsernameStore, savedlogins::compress_xz(json + "}]"));
        // The old window goes before the capture starts, so nothing it prints while closing is
        // taken for output of the new build.
        frame.reset();
        ::testing::internal::CaptureStdout();
        frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("t"), input, output);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string usersJson() const
    {
        // Binary mode matters: the content is compressed, and text mode on Windows would translate
        // some of its bytes.
        std::ifstream in(settings().UsernameStore, std::ios::binary);
        return savedlogins::decompress_lzma(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < frame->panel->ubox->count(); ++i)
            names.append(frame->panel->ubox->itemText(i));
        return names;
    }

    // Answers the next question box with `button`, from a single-shot timer
    // that fires inside the box's own event loop.
    void answerQuestionWith(QMessageBox::StandardButton button)
    {
        // Call this before the action that raises the question: that action blocks until the box
        // is answered, so nothing after it could click the button. The ASSERT inside leaves only
        // the lambda, not the test.
        QTimer::singleShot(0, &answerer_, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The values follow the order of Question's fields. They are copied before the click,
            // since the box is about to close.
            question = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                box->standardButton(box->defaultButton()), box->standardButton(box->escapeButton())};
            EXPECT_EQ(box->parent(), &panel());
            keepScreenshot(box->grab().toImage(), "dialog-saved-accounts");
            // Comes last because the click ends the box's event loop. The button must be one the
            // box offers, as button() gives null for others.
            box->button(button)->click();
        });
    }

    // Unchecks the box without the forget question.
    void clearRememberMeQuietly()
    {
        // While the blocker lives, the check box emits no signals, so the panel's reaction to
        // unchecking does not run. Signals are back when the function returns.
        QSignalBlocker quiet(panel().rememberMe);
        panel().rememberMe->setChecked(false);
    }

    void uncheckRememberMe()
    {
        ::testing::internal::CaptureStdout();
        // If a question opens, setChecked returns only once it has been answered, so callers can
        // test the outcome right after this function.
        panel().rememberMe->setChecked(false);
        printed = ::testing::internal::GetCapturedStdout();
    }

    Question question;
    std::string printed;

private:
    // Context object of the timer: destroying it drops an answer that has not fired. Declared
    // after question, it is destroyed first, so the lambda cannot write to a dead fixture.
    QObject answerer_;
};

TEST_F(SavedAccounts, AnEmptyStoreLeavesTheBoxEmptyAndAsksNothing)
{
    EXPECT_EQ(buildWith({}, -1), "");
    EXPECT_EQ(panel().ubox->count(), 0);
    EXPECT_EQ(panel().ubox->currentIndex(), -1);
    EXPECT_TRUE(panel().uboxInitialized);
    // This single read is the probe of the store, made even when there is no account to look up.
    EXPECT_THAT(credentialStore->calls, ::testing::ElementsAre("read wendlewick/wendlewick"));
}

TEST_F(SavedAccounts, TheFillLooksUpTheCurrentAccountButSavesNoSelection)
{
    struct Case {
        const char* name;
        int selected;
        int current;
        QString editor;
    };
    // With -1 the combo box's own rule applies: the first item added to an empty box becomes
    // current.
    const Case cases[] = {
        {"no selection: the first name", -1, 0, "alice"},
        {"the selected name", 1, 1, "bob"},
        {"a selection past the end: no entry, but the first lookup has run", 5, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildWith({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, c.selected);
        const std::string before = usersJson();
        EXPECT_EQ(listed(), QStringList({"alice", "bob"}));
        EXPECT_EQ(panel().ubox->currentIndex(), c.current);
        EXPECT_EQ(panel().ubox->currentText(), c.editor);
        // The index -1 case expects cookie-a as well: alice was current for a moment when she was
        // added, and her cookie stays in the box although the selection then became empty.
        EXPECT_EQ(panel().pbox->text(), c.current == 1 ? "cookie-b" : "cookie-a");
        EXPECT_EQ(panel().pbox->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(panel().rememberMe->isChecked());
        EXPECT_EQ(usersJson(), before);
    }
}

TEST_F(SavedAccounts, ChoosingAnAccountFillsItsCookieAndSavesTheSelection)
{
    buildWith({{"alice", "cookie-a"}, {"bob", std::nullopt}, {"carol", "cookie-c"}}, -1);
    // Alice is current after the build, so unchecking with signals on would ask whether to forget
    // her.
    clearRememberMeQuietly();
    panel().pbox->setText("typed");

    ::testing::internal::CaptureStdout();
    // Bob has no cookie, so the failed lookup leaves the typed password and the cleared check box
    // alone, and the file keeps -1 as its selection.
    panel().ubox->setCurrentIndex(1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to find cookie for bob.\n");
    EXPECT_EQ(panel().pbox->text(), "typed");
    EXPECT_FALSE(panel().rememberMe->isChecked());
    EXPECT_EQ(usersJson(), R"([3, -1, {"alice": null, "bob": null, "carol": null}])");

    // Here the lookup succeeds, which fills the password, checks the box again and writes index 2
    // to the file.
    panel().ubox->setCurrentIndex(2);
    EXPECT_EQ(panel().pbox->text(), "cookie-c");
    EXPECT_TRUE(panel().rememberMe->isChecked());
    EXPECT_EQ(usersJson(), R"([3, 2, {"alice": null, "bob": null, "carol": null}])");
}

TEST_F(SavedAccounts, UncheckingForAnUnsavedNameAsksNothing)
{
    buildWith({{"alice", "cookie-a"}}, 0);
    // Only the edit text changes; the list still holds just alice. No answer is armed, because a
    // name that is not saved must raise no question.
    panel().ubox->setEditText("stranger");
    uncheckRememberMe();
    EXPECT_FALSE(question.asked);
    EXPECT_FALSE(panel().rememberMe->isChecked());
    EXPECT_EQ(listed(), QStringList({"alice"}));
}

TEST_F(SavedAccounts, ForgettingTheOnlyAccountEmptiesEverything)
{
    buildWith({{"alice", "cookie-a"}}, 0);
    answerQuestionWith(QMessageBox::Yes);
    uncheckRememberMe();
    ASSERT_TRUE(question.asked);
    EXPECT_EQ(question.title, gui::qtext(localizer::GUI_SavedAccountsTitle));
    EXPECT_EQ(question.text, "Would you like to forget the saved credentials for alice?");
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.buttons, QMessageBox::No | QMessageBox::Yes);
    // Forgetting cannot be undone: neither Return nor Escape does it.
    EXPECT_EQ(question.byDefault, QMessageBox::No);
    EXPECT_EQ(question.onEscape, QMessageBox::No);
    EXPECT_EQ(panel().ubox->count(), 0);
    EXPECT_EQ(panel().ubox->currentText(), "");
    EXPECT_EQ(panel().pbox->text(), "");
    EXPECT_FALSE(panel().rememberMe->isChecked());
    // With no names left the file keeps 0 as the selection, not -1.
    EXPECT_EQ(usersJson(), R"([3, 0, {}])");
    EXPECT_TRUE(credentialStore->entries.empty());
}

TEST_F(SavedAccounts, ForgettingTheSelectedFirstAccountShowsTheNextOne)
{
    buildWith({{"alice", "cookie-a"}, {"bob", "cookie-b"}}, 0);
    answerQuestionWith(QMessageBox::Yes);
    uncheckRememberMe();
    EXPECT_TRUE(question.asked);
    EXPECT_EQ(listed(), QStringList({"bob"}));
    EXPECT_EQ(panel().ubox->currentText(), "bob");
    // Removing alice moves bob to index 0 and makes him current. His cookie is then looked up,
    // which is why "Remember Me" ends up checked although the player has just unchecked it.
    EXPECT_EQ(panel().pbox->text(), "cookie-b");
    EXPECT_TRUE(panel().rememberMe->isChecked());
    EXPECT_EQ(usersJson(), R"([3, 0, {"bob": null}])");
}

// The player who comes back to a saved account types the password first;
// without one chosen, the name comes first.
TEST_F(SavedAccounts, FocusStartsInThePasswordBoxOnceASavedAccountIsChosen)
{
    const struct {
        std::vector<Account> accounts;
        int selected;
        bool inPassword;
    } cases[] = {
        {{{"alice", "cookie-a"}}, 0, true},
        {{{"alice", std::nullopt}}, -1, true}, // the first name is current, cookie or not
        {{}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accounts.size());
        buildWith(c.accounts, c.selected);
        // The cast gives both branches a common type; a QLineEdit pointer and a QComboBox pointer
        // have none of their own.
        QWidget* expected = c.inPassword ? static_cast<QWidget*>(panel().pbox) : panel().ubox;
        // The focus may be reported on the editor inside the combo box, so that editor counts as
        // the combo box itself.
        EXPECT_EQ(frame->focusWidget() == panel().ubox->lineEdit() ? panel().ubox : frame->focusWidget(), expected);
    }
}

TEST_F(SavedAccounts, AnsweringNoKeepsEverything)
{
    buildWith({{"alice", "cookie-a"}}, 0);
    answerQuestionWith(QMessageBox::No);
    uncheckRememberMe();
    EXPECT_TRUE(question.asked);
    // Answering No takes the unchecking back, so the box again agrees with the login that is still
    // saved.
    EXPECT_TRUE(panel().rememberMe->isChecked());
    EXPECT_EQ(panel().pbox->text(), "cookie-a");
    EXPECT_EQ(listed(), QStringList({"alice"}));
    EXPECT_EQ(credentialStore->entries.size(), 1u);
}

TEST_F(SavedAccounts, ReturnTakesTheTypedNameLooksItUpThenSendsTheCredentials)
{
    buildWith({{"alice", "cookie-a"}}, -1);
    panel().ubox->lineEdit()->clear();
    QTest::keyClicks(panel().ubox->lineEdit(), "carol");
    ::testing::internal::CaptureStdout();
    QTest::keyClick(panel().ubox->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to find cookie for carol.\n");
    EXPECT_EQ(listed(), QStringList({"alice", "carol"}));
    EXPECT_EQ(panel().ubox->currentIndex(), 1);
    // Carol has no cookie, so the failed lookup leaves alice's password from the build in place,
    // and it is sent together with the typed name.
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"carol", "cookie-a", true}));
}

TEST_F(SavedAccounts, SurroundingSpacesAreDroppedForTheLookupButKeptForTheForgetQuestion)
{
    buildWith({{"alice", "cookie-a"}}, -1);
    panel().pbox->clear();
    clearRememberMeQuietly();
    panel().ubox->lineEdit()->setText("  alice  ");
    QTest::keyClick(panel().ubox->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(panel().ubox->currentText(), "  alice  ");
    EXPECT_EQ(panel().pbox->text(), "cookie-a");
    EXPECT_EQ(answer(), GuiAnswer(Credentials{"  alice  ", "cookie-a", true}));
    // The trimmed name matches alice, so the selection moves from -1 to 0, while the text sent
    // above keeps its spaces.
    EXPECT_EQ(usersJson(), R"([3, 0, {"alice": null}])");

    panel().SetLoginControlsEditable(true);
    // The forget check compares the text as it stands: "  alice  " is not a saved name, so the box
    // is simply unchecked.
    uncheckRememberMe();
    EXPECT_FALSE(question.asked);
    EXPECT_FALSE(panel().rememberMe->isChecked());
}

// Processes events until `done` holds (at most 20 s).
template <typename Condition> void processEventsUntil(Condition done)
{
    // Running out of time is not reported here, so callers must check the result themselves. The
    // steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The pause keeps the loop from spinning and leaves time for the thread that waits on the
        // keyring.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(SavedAccounts, AKeyringThatDoesNotAnswerHoldsUpNeitherTheWindowNorThePlayer)
{
    struct Case {
        const char* name;
        bool playerTypes;
        QString password; // once the keyring has answered
    };
    for (const Case& c : {Case{"untouched: the late cookie fills the box", false, "cookie-a"},
             Case{"typed meanwhile: the typing stays", true, "typed"}}) {
        SCOPED_TRACE(c.name);
        // The keyring answers only when the test lets it (or after 20 s).
        std::promise<void> unlock;
        // Shared because the hook runs before each store call and several calls wait on it. A
        // plain future is also move-only, and std::function needs a copyable lambda. Capturing by
        // value keeps the state alive in the hook after this iteration ends.
        std::shared_future<void> unlocked = unlock.get_future().share();
        buildWith({{"alice", "cookie-a"}}, 0, [unlocked] { unlocked.wait_for(std::chrono::seconds(20)); });

        EXPECT_EQ(credentialStore->answered.load(), 0) << "the window was built without the keyring's answer";
        EXPECT_EQ(listed(), QStringList({"alice"})) << "the names come from the file";
        EXPECT_EQ(panel().ubox->currentText(), "alice");
        EXPECT_EQ(panel().pbox->text(), "");
        EXPECT_TRUE(panel().pbox->isEnabled());
        if (c.playerTypes)
            QTest::keyClicks(panel().pbox, "typed");

        unlock.set_value();
        processEventsUntil([] { return credentialStore->answered.load() == 2; }); // the probe and the lookup
        // An answer counted by the store has still to reach the widgets through the event loop. In
        // the typed case the condition already holds, so this returns at once.
        processEventsUntil([&] { return panel().pbox->text() == c.password; });
        QTest::qWait(50); // a late answer that should not count would have come by now
        EXPECT_EQ(panel().pbox->text(), c.password);
        // Only a cookie that lands in the password box checks "Remember Me"; after typing it stays
        // unchecked.
        EXPECT_EQ(panel().rememberMe->isChecked(), !c.playerTypes);
        EXPECT_THAT(
            credentialStore->calls, ::testing::ElementsAre("read wendlewick/wendlewick", "read wendlewick/alice"));
    }
}

TEST_F(SavedAccounts, ASavedUserMessageRefillsTheBoxFromTheStore)
{
    buildWith({}, -1);
    credentialStore->entries[{"wendlewick", "alice"}] = "cookie-a";
    // The login is saved before the message is queued, so that the refill the message triggers
    // finds alice. The window was built on an empty store and cannot know her yet.
    savedlogins::save_login("alice", "cookie-a");
    input.put(Message::of(mt::LAUNCHER_SAVE_USER, "alice", "cookie-a"));
    tick();
    EXPECT_EQ(listed(), QStringList({"alice"}));
    EXPECT_EQ(panel().ubox->currentText(), "alice");
    EXPECT_EQ(panel().pbox->text(), "cookie-a");
    EXPECT_TRUE(panel().rememberMe->isChecked());
}

} // namespace
} // namespace wlk::test
