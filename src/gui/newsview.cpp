/*
 * Downloads one HTML page within size and time limits, makes its site references absolute and
 * shows it. setUrl does all of this on the calling thread, so its caller waits for the network.
 * Links without a scheme of their own come back through setSource, which scrolls within the page
 * or hands a web address to the system browser. It never calls the base class's setSource, so the
 * page shown stays in place.
 */
#include "gui/newsview.h"

#include "core/httpoptions.h"
#include "core/settings.h"
#include "gui/styles.h"
#include "platform/httpclient.h"

#include <QColor>
#include <QDesktopServices>
#include <QPalette>
#include <QUrl>

#include <stdexcept>
#include <string>

namespace wlk::gui {

NewsLimits NewsView::limits;

namespace {

class NewsTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string fetch(const std::string& url)
{
    platform::HttpOptions options = httpOptions();
    options.connectTimeout = NewsView::limits.connectTimeout;
    options.readTimeout = NewsView::limits.idleTimeout;
    options.followRedirects = true;
    platform::HttpClient client(std::move(options));

    // Tested only when a chunk arrives, so silence is left to idleTimeout: with the defaults, a
    // last chunk at 14 s followed by nothing ends near 24 s, not 15.
    const auto deadline = std::chrono::steady_clock::now() + NewsView::limits.totalTimeout;
    std::string body;
    client.getStreamed(url, [&](std::string_view chunk, std::uint64_t) {
        // Checked before the append, so body never exceeds the limit: at the default, exactly
        // 4194304 bytes pass and one more throws.
        if (body.size() + chunk.size() > NewsView::limits.maxBodyBytes)
            throw NewsTooLarge("news page too large");
        if (std::chrono::steady_clock::now() > deadline)
            throw platform::TransportError("news request took too long");
        body.append(chunk);
    });
    client.close();
    return body;
}

} // namespace

NewsView::NewsView(QWidget* parent)
    : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(true);
    setOpenExternalLinks(true);
    setTextBackgroundColor(Qt::transparent);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(NEWSVIEW_CSS);
    viewport()->setStyleSheet(NEWSVIEW_CSS);
    setFrameShape(QFrame::NoFrame);

    // The pane sits on a dark picture: a page that sets no colours of its
    // own is drawn in light text with gold links.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, QColor(0xf2, 0xec, 0xdc));
    colours.setColor(QPalette::Link, QColor(0xf0, 0xc7, 0x70));
    colours.setColor(QPalette::LinkVisited, QColor(0xd9, 0xa9, 0x4e));
    setPalette(colours);
    // Qt applies a default style sheet only to HTML set afterwards, so this must precede setHtml.
    document()->setDefaultStyleSheet(QStringLiteral("a { color: #f0c770; }"));
}

void NewsView::setUrl(const QString& url)
{
    std::string body;
    try {
        body = fetch(url.toStdString());
    } catch (const std::exception&) {
        // No news is no reason to keep the launcher from opening.
        return;
    }
    // Invalid UTF-8 becomes replacement characters rather than an error.
    const QString html = QString::fromUtf8(body.data(), static_cast<int>(body.size()));
    setHtml(rewriteSiteReferences(html, QString::fromStdString(settings().WebBaseURL)));
}

// Plain text replacement: with base B, href="/news/5" becomes href="B/news/5". Other quoting or
// other paths stay as they are. B should not end in a slash, or the result has two.
QString NewsView::rewriteSiteReferences(QString html, const QString& webBaseUrl)
{
    html.replace(QStringLiteral("href=\"/news"), QStringLiteral("href=\"") + webBaseUrl + QStringLiteral("/news"));
    html.replace(QStringLiteral("url('/assets"), QStringLiteral("url('") + webBaseUrl + QStringLiteral("/assets"));
    return html;
}

void NewsView::setSource(const QUrl& name)
{
    if (name.isRelative() && name.path().isEmpty() && name.hasFragment()) {
        scrollToAnchor(name.fragment());
        return;
    }
    // An absolute link passes through resolved unchanged, so a file link keeps its scheme and is
    // dropped by the test below.
    const QUrl target = QUrl(QString::fromStdString(settings().WebBaseURL) + QLatin1Char('/')).resolved(name);
    if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(target);
}

QVariant NewsView::loadResource(int, const QUrl&)
{
    return {};
}

} // namespace wlk::gui
