#include "gui/newsview.h"

#include "core/httpoptions.h"
#include "core/localizer.h"
#include "core/settings.h"
#include "gui/styles.h"
#include "gui/texts.h"
#include "platform/httpclient.h"
#include "platform/system.h"

#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace wlk::gui {

NewsLimits NewsView::limits;

namespace {

class NewsTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page's body; runs on the request's own thread with what it was given.
std::string fetch(const std::string& url, platform::HttpOptions options, const NewsLimits& limits)
{
    options.connectTimeout = limits.connectTimeout;
    options.readTimeout = limits.idleTimeout;
    options.followRedirects = true;
    platform::HttpClient client(std::move(options));

    const auto deadline = std::chrono::steady_clock::now() + limits.totalTimeout;
    std::string body;
    client.getStreamed(url, [&](std::string_view chunk, std::uint64_t) {
        if (body.size() + chunk.size() > limits.maxBodyBytes)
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
    verticalScrollBar()->setStyleSheet(NEWS_SCROLLBAR_CSS);
    setFrameShape(QFrame::NoFrame);

    // The pane sits on a dark picture: a page that sets no colours of its
    // own is drawn in light text with gold links.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, QColor(0xf2, 0xec, 0xdc));
    colours.setColor(QPalette::Link, QColor(0xf0, 0xc7, 0x70));
    colours.setColor(QPalette::LinkVisited, QColor(0xd9, 0xa9, 0x4e));
    setPalette(colours);
    document()->setDefaultStyleSheet(QStringLiteral("a { color: #f0c770; }"));
}

void NewsView::setUrl(const QString& url)
{
    const unsigned request = ++requests_;
    showLine(localizer::GUI_NewsLoading, State::Loading);
    // Detached: a news host that never answers must hold up neither the
    // window nor its closing. The answer comes back on the GUI thread and is
    // dropped when the pane is gone or a newer request has begun.
    QPointer<NewsView> alive(this);
    std::thread([alive, request, url = url.toStdString(), options = httpOptions(), limits = limits] {
        platform::setCurrentThreadName("News");
        std::optional<std::string> body;
        try {
            body = fetch(url, options, limits);
        } catch (const std::exception&) {
            // No news is no reason to trouble the player beyond the pane's own line.
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [alive, request, body = std::move(body)] {
                if (!alive || request != alive->requests_)
                    return;
                if (body)
                    alive->showPage(*body);
                else
                    alive->showLine(localizer::GUI_NewsUnavailable, State::Failed);
                emit alive->loadFinished(body.has_value());
            },
            Qt::QueuedConnection);
    }).detach();
}

void NewsView::showLine(std::string_view text, State state)
{
    state_ = state;
    setHtml(QStringLiteral("<p align=\"center\"><i>%1</i></p>").arg(qtext(text).toHtmlEscaped()));
}

void NewsView::showPage(const std::string& body)
{
    state_ = State::Shown;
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
