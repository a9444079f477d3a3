/*
 * Tests the news pane against a test HTTPS server: making site links absolute, showing pages and
 * error pages, reporting failures, opening links and scrolling. NewsTest owns a server and points
 * the global settings at it; its load() drives a pane on its own, while other tests build a whole
 * LauncherFrame, whose pane starts loading during construction. What the server answers and the
 * settings must therefore be in place before the pane or frame is made. Tests that change the
 * static NewsView::limits put the saved values back, since every pane shares them.
 */
#include "guitest.h"

#include "core/localizer.h"
#include "core/settings.h"
#include "gui/imagebutton.h"
#include "gui/newsview.h"
#include "support/httpsserver.h"
#include "support/testca.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest/QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace wlk::test {
namespace {

using gui::NewsView;

TEST(NewsRewrite, OnlyTheTwoPrefixesAreMadeAbsolute)
{
    const QString base = "https://www.example.test";
    // The match is purely textual and includes the quotation mark: href="/news is completed, even
    // in /news-archive, but href='/news is not. For pictures it is the other way round, with
    // url('/assets/ completed and the double-quoted form left alone.
    const struct {
        const char* page;
        const char* shown;
    } cases[] = {
        {R"x(<a href="/news/1">x</a>)x", R"x(<a href="https://www.example.test/news/1">x</a>)x"},
        {R"x(<a href="/news-archive">x</a>)x", R"x(<a href="https://www.example.test/news-archive">x</a>)x"},
        {R"x(<div style="background: url('/assets/bg.png')">)x",
            R"x(<div style="background: url('https://www.example.test/assets/bg.png')">)x"},
        {R"x(<a href='/news/1'>x</a>)x", R"x(<a href='/news/1'>x</a>)x"},
        {R"x(<a href="/shop">x</a>)x", R"x(<a href="/shop">x</a>)x"},
        {R"x(url("/assets/a.png"))x", R"x(url("/assets/a.png"))x"},
        {R"x(<p>No links at all</p>)x", R"x(<p>No links at all</p>)x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewsView::rewriteSiteReferences(c.page, base), c.shown) << c.page;
}

// Lists the link targets in document order. A fragment is a run of text in one format, so a link
// with mixed formatting would appear once for each run.
QStringList anchors(const QTextDocument& doc)
{
    QStringList found;
    for (QTextBlock b = doc.begin(); b != doc.end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                found << it.fragment().charFormat().anchorHref();
    return found;
}

// GoogleTest builds a new fixture for each test, so each has its own server, and pages and request
// counts do not carry over.
class NewsTest : public ::testing::Test {
protected:
    // Naming the test CA's file lets the pane accept the server's certificate.
    void SetUp() override { establishGuiSettings(server.url(), kVersion, testCA().caFile); }

    // The pane as the window builds it: created, then loaded, here until
    // the request has ended.
    std::unique_ptr<NewsView> load()
    {
        auto view = std::make_unique<NewsView>(nullptr);
        view->resize(285, 145);
        // The address is read from the settings at this moment, so a test can establish another
        // site and call load() again. Loading starts inside the callback, so the wait covers the
        // request from its beginning.
        waitForNews(*view, [&] { view->setUrl(QString::fromStdString(settings().WebBaseURL + "/news/launcher")); });
        return view;
    }

    HttpsServer server;
};

TEST_F(NewsTest, ShowsThePageWithSiteLinksMadeAbsoluteAfterARedirect)
{
    server.redirect("/news/launcher", "/news/launcher/current");
    server.serve("/news/launcher/current", 200,
        R"(<h2>Harvest Fair</h2><p><a href="/news/harvest">Read more</a> or <a href="/shop">shop</a></p>)", {},
        "text/html; charset=iso-8859-1");
    auto view = load();
    EXPECT_TRUE(view->toPlainText().contains("Harvest Fair"));
    // The /shop link keeps its relative form in the document, since only the /news prefix is
    // rewritten.
    EXPECT_EQ(
        anchors(*view->document()), (QStringList{QString::fromStdString(server.url()) + "/news/harvest", "/shop"}));
    // Must hold before the first request is read with at(0).
    ASSERT_EQ(server.requestCount("/news/launcher"), 1u);
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), settings().UserAgent);
}

void clickText(NewsView& view, const QString& text)
{
    const QTextCursor found = view.document()->find(text);
    // A fatal assertion in a helper leaves only the helper: the calling test goes on and fails
    // later for want of the click.
    ASSERT_FALSE(found.isNull());
    QTextCursor middle(view.document());
    // Aims at the middle of the word, away from its edges: a match from 0 to 7 gives position 3.
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    const QPoint at = view.cursorRect(middle).center();
    // cursorRect() is in viewport coordinates, so the click has to go to the viewport and not to
    // the pane.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
}

TEST_F(NewsTest, LinksOpenInTheBrowserAndThePaneKeepsTheNews)
{
    server.serve("/news/launcher", 200, R"(<p><a href="/news/harvest">Harvest</a></p><p><a href="/shop">Shop</a></p>)",
        {}, "text/html");
    auto view = load();
    view->show();
    // Has to exist before the first click, since it collects the addresses that the pane asks to
    // have opened.
    UrlRecorder opener;
    clickText(*view, "Harvest");
    clickText(*view, "Shop");
    const QString site = QString::fromStdString(server.url());
    // The /shop link was left relative in the page, yet opens with the site in front: it is
    // resolved when clicked.
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(site + "/news/harvest"), QUrl(site + "/shop")}));
    EXPECT_TRUE(view->toPlainText().contains("Harvest"));
}

TEST_F(NewsTest, AnErrorPagesBodyIsShown)
{
    server.serve("/news/launcher", 404, "<h1>Page not found</h1>", {}, "text/html");
    // A 404 still brings a page, so its own text is shown and not the notice for unavailable news.
    EXPECT_TRUE(load()->toPlainText().contains("Page not found"));
}

TEST_F(NewsTest, InvalidUtf8IsShownWithReplacementCharacters)
{
    // The byte e9 starts a longer sequence that the space breaks off, and ff and fe never occur in
    // UTF-8. The " ok" at the end shows that decoding goes on after them.
    server.serve("/news/launcher", 200, "<p>caf\xe9 \xff\xfe ok</p>", {}, "text/html");
    const QString text = load()->toPlainText();
    EXPECT_TRUE(text.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_TRUE(text.endsWith(" ok"));
}

TEST_F(NewsTest, FailuresSaySoInThePane)
{
    // The limits are static, so the old values are saved here and restored at the end for the
    // tests that follow.
    const gui::NewsLimits saved = NewsView::limits;
    NewsView::limits.idleTimeout = std::chrono::milliseconds(300);
    NewsView::limits.maxBodyBytes = 1000;
    HttpsServer untrusted(HttpsServer::Identity::Untrusted);
    untrusted.serve("/news/launcher", 200, "<p>spoofed</p>", {}, "text/html");
    server.stall("/news/launcher");
    server.serve("/big/news/launcher", 200, std::string(5000, 'x'), {}, "text/html");
    // Four ways to fail: the connection is refused, the certificate is not accepted, the answer
    // stalls past the 300 ms idle limit, and the body of 5000 bytes exceeds the 1000 allowed.
    for (const std::string& site : {HttpsServer::refusingUrl(), untrusted.url(), server.url(), server.url() + "/big"}) {
        SCOPED_TRACE(site);
        establishGuiSettings(site, kVersion, testCA().caFile);
        auto view = load();
        EXPECT_EQ(view->state(), NewsView::State::Failed);
        // The reason for the failure makes no difference to the text shown.
        EXPECT_EQ(view->toPlainText(), QString::fromUtf8(localizer::GUI_NewsUnavailable.data()));
    }
    NewsView::limits = saved;
}

// In the window the pane comes after Go: Tab enters it, Tab again reaches its
// first link and Return opens it; a click on a link opens it too.
TEST_F(NewsTest, TheWindowsNewsLinksOpenFromTheKeyboardAndByClick)
{
    server.serve("/news/launcher", 200, R"(<p><a href="/news/harvest">Harvest</a> <a href="/news/fair">Fair</a></p>)",
        {}, "text/html");
    LauncherToGuiQueue in;
    GuiToLauncherQueue out;
    gui::LauncherFrame frame(QStringLiteral("t"), in, out);
    NewsView& news = *frame.panel->news;
    // The links exist only once the page has arrived, so the keys and clicks must wait for it.
    waitForNews(news);
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    UrlRecorder opener;
    frame.panel->goButton->setFocus(Qt::TabFocusReason);
    // The key goes to whichever widget has the focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &news);
    QTest::keyClick(&news, Qt::Key_Tab);
    QTest::keyClick(&news, Qt::Key_Return);
    clickText(news, "Fair");
    const QString site = QString::fromStdString(server.url());
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(site + "/news/harvest"), QUrl(site + "/news/fair")}));
}

// A page longer than the pane scrolls, with a gold handle on the dark plate
// rather than the platform's grey bar.
TEST_F(NewsTest, ALongPageScrollsWithABarInTheWindowsColours)
{
    std::string page;
    // Thirty paragraphs are far more than the pane's 145 pixels can hold, so the scroll bar must
    // appear.
    for (int i = 1; i <= 30; ++i)
        page += "<p>Harvest Fair, day " + std::to_string(i) + "</p>";
    server.serve("/news/launcher", 200, page, {}, "text/html");
    LauncherToGuiQueue in;
    GuiToLauncherQueue out;
    gui::LauncherFrame frame(QStringLiteral("t"), in, out);
    NewsView& news = *frame.panel->news;
    waitForNews(news);
    QScrollBar& bar = *news.verticalScrollBar();
    ASSERT_TRUE(bar.isVisible());
    // Grabbed through the panel, so that where the bar is transparent the plate behind it is seen.
    const QImage shown = frame.panel->grab(QRect(bar.mapTo(frame.panel, QPoint(0, 0)), bar.size())).toImage();
    keepScreenshot(frame.grab().toImage(), "news-scrolling");
    int goldish = 0, light = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            // Accepts darker shades of gold too: red above 120 and more than 40 above blue. Grey
            // fails, as its channels are equal.
            goldish += qRed(p) > 120 && qRed(p) > qBlue(p) + 40 ? 1 : 0;
            // All three channels must exceed 200, so a pale grey of 220 counts, while the gold
            // handle with its low blue does not.
            light += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 ? 1 : 0;
        }
    EXPECT_GT(goldish, 50);
    EXPECT_EQ(light, 0); // no pale groove or arrows
}

// A news host that takes the connection and never answers: the window is
// there at once, says that the news is loading, and says that it failed
// once the request's limits have run out.
TEST(NewsWindow, AStalledNewsHostNeitherHoldsUpTheWindowNorLeavesThePaneBlank)
{
    const gui::NewsLimits saved = NewsView::limits;
    NewsView::limits.idleTimeout = std::chrono::milliseconds(500);
    HttpsServer server;
    server.stall("/news/launcher");
    for (const std::string& site : {server.url(), HttpsServer::silentUrl()}) {
        SCOPED_TRACE(site);
        establishGuiSettings(site, kVersion, testCA().caFile);
        LauncherToGuiQueue in;
        GuiToLauncherQueue out;
        gui::LauncherFrame frame(QStringLiteral("t"), in, out);
        NewsView& news = *frame.panel->news;
        EXPECT_TRUE(frame.isVisible());
        // The event loop has not been left to run since construction, so this is the state that
        // the user sees first.
        EXPECT_EQ(news.state(), NewsView::State::Loading);
        EXPECT_EQ(news.toPlainText(), QString::fromUtf8(localizer::GUI_NewsLoading.data()));
        keepScreenshot(frame.grab().toImage(), "news-loading");
        QSignalSpy ended(&news, &NewsView::loadFinished);
        // The wait of 20 seconds is only an upper bound, far above the 500 ms idle limit; it ends
        // with the signal.
        ASSERT_TRUE(ended.wait(20'000));
        EXPECT_EQ(ended.at(0).at(0).toBool(), false);
        EXPECT_EQ(news.toPlainText(), QString::fromUtf8(localizer::GUI_NewsUnavailable.data()));
        keepScreenshot(frame.grab().toImage(), "news-failed");
    }
    NewsView::limits = saved;
}

// Closing the window while the news is still on its way neither waits for
// it nor lets its late answer reach the pane that is gone.
TEST(NewsWindow, ALateAnswerAfterTheWindowHasClosedIsDropped)
{
    // Holds the server's answer back until the test opens it, which places the answer after the
    // closing of the window.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>(); // the handler may outlive this test's body
    HttpsServer server;
    server.handle("GET", "/news/launcher", [gate](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gate->m);
        // The condition is checked before and after each wake-up, so neither a spurious wake-up
        // nor a gate opened before the wait causes trouble.
        gate->cv.wait(lock, [&] { return gate->open; });
        res.set_content("<p>late</p>", "text/html");
    });
    establishGuiSettings(server.url(), kVersion, testCA().caFile);
    {
        // This scope destroys the frame, and its pane with it, while the answer is still held
        // back.
        LauncherToGuiQueue in;
        GuiToLauncherQueue out;
        gui::LauncherFrame frame(QStringLiteral("t"), in, out);
        EXPECT_EQ(frame.panel->news->state(), NewsView::State::Loading);
    }
    {
        // The flag is changed under the mutex so that a handler about to wait cannot miss it.
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    while (server.requestCount("/news/launcher") == 0)
        QTest::qWait(10);
    // Runs the event loop with the pane gone. There is nothing to compare: the test passes if a
    // late delivery touches nothing that was destroyed.
    QTest::qWait(200); // the answer's delivery, if any, runs here
}

} // namespace
} // namespace wlk::test
