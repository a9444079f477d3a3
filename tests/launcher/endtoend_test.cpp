// The whole road in one process: the real window and the real worker thread,
// a loopback server that is mirror, manifest host and account server, and the
// fake game installed as WLKEngine. The test types into the window's boxes
// and presses Go like a player.
#include "core/localizer.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/imagebutton.h"
#include "gui/launcherframe.h"
#include "gui/launcherpanel.h"
#include "launcher/wlklauncher.h"
#include "patcher/sha1.h"
#include "patcher/testfiles.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "start/startup.h"
#include "support/fakecredentialstore.h"
#include "support/hostplatform.h"
#include "support/envvar.h"
#include "support/fakegame.h"
#include "support/httpsserver.h"
#include "support/modaldialog.h"
#include "support/qtenvironment.h"
#include "support/scratchdir.h"
#include "support/testca.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the window's hide and show events.
class VisibilityCounter : public QObject {
public:
    int hides = 0;
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

QString statusLine(const std::string_view text)
{
    return QString::fromStdString(localizer::format(localizer::GUI_StatusParagraph, text));
}

// What a player reads on the status line, whatever type size it needed:
// without markup, the no-break characters read as what they join.
std::string statusRead(const QLabel& label)
{
    QString text = QTextDocumentFragment::fromHtml(label.text()).toPlainText();
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    text.remove(QChar(0x2060));
    return text.toStdString();
}

// Takes every message for the window as soon as it is posted, keeps a copy in
// order and hands it on; the patcher's emptying of the queue cannot take one
// from under it. Ends with the worker's exit message.
class MessageRelay {
public:
    MessageRelay(LauncherToGuiQueue& from, LauncherToGuiQueue& to)
        : from_(from)
        , thread_([this, &to] {
            for (;;) {
                Message m = from_.get();
                const bool exit = m.code() == messagetypes::LAUNCHER_EXIT;
                {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(m);
                }
                to.put(std::move(m));
                if (exit)
                    return;
            }
        })
    {
    }
    ~MessageRelay()
    {
        from_.put(Message::bare(messagetypes::LAUNCHER_EXIT)); // in case the worker never sent one
        thread_.join();
    }

    std::vector<Message> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    LauncherToGuiQueue& from_;
    mutable std::mutex mutex_;
    std::vector<Message> seen_;
    std::thread thread_;
};

// A status line or progress of a running patch run.
bool fromPatchRun(const Message& m)
{
    if (m.code() == messagetypes::LAUNCHER_PROGRESS)
        return m.integer(0).value_or(-1) >= 0;
    const std::string text = m.text(0).value_or("");
    return m.code() == messagetypes::LAUNCHER_STATUS
        && (text == localizer::GUI_FetchingMirrors || text == localizer::GUI_FetchingManifest
            || text == localizer::GUI_CheckingForUpdates || text == localizer::GUI_WaitingForInstallation);
}

// Answers the next message box with `button` once it is open.
void answerNextBox(QMessageBox::StandardButton button)
{
    whenDialogOpens([button](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr) << "another dialog opened first";
        box->button(button)->click();
    });
}

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment<gui::Application>);

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(base / "data");
        previousDir = fs::current_path();
        writeFile(base / "data" / "a.txt", "old contents of a");
        publish("data/a.txt", "new contents of a");
        publish("bin/b.dat", randomContent(7, 50'000));
        server.serve(
            "/api/mirrors", 200, nlohmann::json::array({server.url() + "/m1/"}).dump(), {}, "application/json");
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        server.serve("/news/launcher", 200, "<html><body><p>News</p></body></html>", {}, "text/html");
        server.handle("POST", "/api/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"({"success": "true", "cookie": "e2e-cookie", "gameserver": "gs.e2e:7198"})", "application/json");
        });
        game.installIn(base);
        game.script({"exit 0", "exit 19", "exit 7", "exit 0"});

        Settings s;
        s.ResourcesBaseDir = WLK_SOURCE_DIR;
        s.PatcherBaseDir = base.string();
        s.WebBaseURL = s.WwwBaseURL = s.ContentBaseURL = s.DownloadBaseURL = server.url();
        s.StatusPageURL = server.url() + "/status";
        s.CaBundle = testCA().caFile;
        s.deriveValues();
        establishSettings(s);
        savedlogins::resetForTests();
        savedlogins::setCredentialStore(std::make_unique<FakeCredentialStore>());
    }

    void TearDown() override
    {
        savedlogins::resetForTests();
        fs::current_path(previousDir);
    }

    void publish(const std::string& name, const std::string& content)
    {
        server.serve("/m1/" + name + ".bz2", 200, bzip(content));
        manifest[name] = {{"only", {hostPlatformTag()}}, {"hash", patcher::Sha1::of(content)}, {"dl", name + ".bz2"},
            {"compHash", "unused"}, {"patches", nlohmann::json::object()}};
        published[name] = content;
    }

    // Starts the worker on its own thread, as start-up does, with pauses
    // that take a few milliseconds.
    void startWorker()
    {
        worker = std::thread([this] {
            start::runGuarded(
                [this] {
                    launcher::WLKLauncher launcher(guiToLauncher, launcherToGui);
                    launcher.hooks.pause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
                    launcher.start();
                },
                launcherToGui);
        });
    }

    void stopWorker()
    {
        guiToLauncher.put(std::monostate{}); // the worker waits for credentials: this closes it
        worker.join();
    }

    void pressGo(gui::LauncherPanel& panel, const QString& user, const QString& password)
    {
        panel.ubox->lineEdit()->clear();
        QTest::keyClicks(panel.ubox->lineEdit(), user);
        panel.pbox->clear();
        QTest::keyClicks(panel.pbox, password);
        QTest::mouseClick(panel.goButton, Qt::LeftButton);
    }

    EnvVar noPersistCookie{"WLK_PERSISTCOOKIE", nullptr};
    ScratchDir installation{"endtoend"};
    fs::path base = installation.path();
    fs::path previousDir;
    HttpsServer server;
    FakeGame game;
    nlohmann::json manifest = nlohmann::json::object();
    std::map<std::string, std::string> published;
    GuiToLauncherQueue guiToLauncher;
    LauncherToGuiQueue launcherToGui;
    std::thread worker;
};

TEST_F(EndToEnd, FromGoToTheGameAndBack)
{
    startWorker();
    gui::LauncherFrame frame(QString::fromUtf8(localizer::GUI_WindowTitle.data()), launcherToGui, guiToLauncher);
    gui::LauncherPanel& panel = *frame.panel;
    VisibilityCounter visibility;
    frame.installEventFilter(&visibility);
    auto statusIs = [&](std::string_view text) { return panel.label->text() == statusLine(text); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusIs(localizer::GUI_EnterCredentials); }, 10'000));

    // A password login without Remember Me: patch, log in, play, exit 0.
    pressGo(panel, "alice", "hunter2");
    EXPECT_FALSE(panel.goButton->enabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusIs(localizer::GUI_PlayAgain); }, 30'000))
        << panel.label->text().toStdString();
    for (const auto& [file, content] : published)
        EXPECT_EQ(readFile(base / file), content) << file << " was brought up to date";
    ASSERT_EQ(game.runs().size(), 1u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PLAYCOOKIE"], "e2e-cookie");
    EXPECT_EQ(game.runs()[0]["env"]["WLK_GAMESERVER"], "gs.e2e:7198");
    EXPECT_FALSE(game.runs()[0]["env"].contains("WLK_PERSISTCOOKIE"));
    EXPECT_EQ(fs::path(game.runs()[0]["cwd"].get<std::string>()), fs::canonical(base));
    EXPECT_EQ(visibility.hides, 1);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(panel.goButton->enabled);
    EXPECT_TRUE(panel.pbox->text().isEmpty()) << "a login that is not remembered leaves no password behind";

    // Remembered this time; the game asks for a new login (exit 19).
    panel.rememberMe->setChecked(true);
    pressGo(panel, "alice", "hunter2");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusIs("Please enter your new credentials for alice or choose another account."); }, 30'000))
        << panel.label->text().toStdString();
    ASSERT_EQ(game.runs().size(), 2u);
    EXPECT_EQ(game.runs()[1]["env"]["WLK_PERSISTCOOKIE"], "1");
    EXPECT_FALSE(savedlogins::get_saved_logins().contains("alice")) << "the saved login is forgotten";
    EXPECT_EQ(visibility.hides, 2);
    EXPECT_TRUE(frame.isVisible());

    // The game crashes (exit 7); Yes to the question patches and logs in again.
    const auto manifestsBefore = server.requestCount("/content/patchmanifest.txt");
    const auto loginsBefore = server.requestCount("/api/login");
    fs::remove(base / "bin" / "b.dat"); // the retry's patch run must restore it
    answerNextBox(QMessageBox::Yes);
    pressGo(panel, "alice", "hunter2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return game.runs().size() == 4u && statusIs(localizer::GUI_PlayAgain); }, 30'000))
        << panel.label->text().toStdString();
    EXPECT_EQ(server.requestCount("/content/patchmanifest.txt"), manifestsBefore + 2);
    EXPECT_EQ(server.requestCount("/api/login"), loginsBefore + 2);
    EXPECT_EQ(readFile(base / "bin" / "b.dat"), published["bin/b.dat"]);
    EXPECT_EQ(visibility.hides, 4);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(panel.goButton->enabled);

    stopWorker();
}

TEST_F(EndToEnd, AfterAFailedUpdateCheckTheNextGoPatchesAndLogsIn)
{
    std::atomic<bool> mirrorDown = true;
    const std::string manifestText = manifest.dump();
    server.handle("GET", "/content/patchmanifest.txt", [&](const httplib::Request&, httplib::Response& res) {
        if (mirrorDown) {
            res.status = 503;
            return;
        }
        res.set_content(manifestText, "text/plain");
    });
    startWorker();
    gui::LauncherFrame frame(QString::fromUtf8(localizer::GUI_WindowTitle.data()), launcherToGui, guiToLauncher);
    gui::LauncherPanel& panel = *frame.panel;
    LauncherToGuiQueue relayed;
    panel.input = &relayed;
    MessageRelay relay(launcherToGui, relayed);
    auto statusIs = [&](std::string_view text) { return panel.label->text() == statusLine(text); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusIs(localizer::GUI_EnterCredentials); }, 10'000));

    pressGo(panel, "alice", "hunter2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusRead(*panel.label) == localizer::GUI_UpdateCheckFailed(); }, 30'000))
        << panel.label->text().toStdString();
    // The status page's address is a link.
    EXPECT_TRUE(panel.label->text().contains(QString::fromStdString("<a href=\"" + settings().StatusPageURL + "\"")))
        << panel.label->text().toStdString();
    EXPECT_TRUE(panel.goButton->enabled);
    EXPECT_FALSE(panel.progress->isVisible());
    EXPECT_EQ(server.requestCount("/api/login"), 0u);

    mirrorDown = false;
    pressGo(panel, "alice", "hunter2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusIs(localizer::GUI_PlayAgain); }, 30'000))
        << panel.label->text().toStdString();
    for (const auto& [file, content] : published)
        EXPECT_EQ(readFile(base / file), content) << file << " was brought up to date";
    EXPECT_EQ(server.requestCount("/api/login"), 1u);
    EXPECT_EQ(game.runs().size(), 1u);
    // Nothing of the failed attempt came after its text to erase it or lock the
    // controls: leaving the patch state hides the bar, and the next message is
    // the second patch run's. The worker sends in order, so this cannot pass by
    // looking too early.
    const std::vector<Message> sent = relay.seen();
    auto next = std::find(
        sent.begin(), sent.end(), Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_UpdateCheckFailed()));
    ASSERT_NE(next, sent.end());
    ++next;
    while (next != sent.end() && *next == Message::of(messagetypes::LAUNCHER_PROGRESS, -1))
        ++next;
    ASSERT_NE(next, sent.end());
    EXPECT_TRUE(fromPatchRun(*next)) << "code " << static_cast<int>(next->code()) << ": " << next->text(0).value_or("");

    stopWorker();
}

} // namespace
} // namespace wlk::test
