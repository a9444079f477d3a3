#pragma once

#include <QString>
#include <QTextBrowser>

#include <chrono>
#include <cstddef>

namespace wlk::gui {

// Limits of the one news request made while the window is being built: the
// window appears only once it has ended.
struct NewsLimits {
    std::chrono::milliseconds connectTimeout{5'000};
    std::chrono::milliseconds idleTimeout{10'000}; // no byte received for this long
    std::chrono::milliseconds totalTimeout{15'000}; // checked as bytes arrive
    std::size_t maxBodyBytes = 4 * 1024 * 1024;
};

// The launcher news: an HTML page from the game's web site, shown read-only
// on a transparent background so that it sits on the panel's picture. Web
// links open in the system browser; the pane itself never navigates away.
class NewsView : public QTextBrowser {
    Q_OBJECT
public:
    explicit NewsView(QWidget* parent);

    // Fetches the page and shows it. Returns once it is shown or the request
    // has failed; a failure leaves the pane empty and is not reported.
    void setUrl(const QString& url);

    // Makes the site-relative news links and asset references absolute.
    static QString rewriteSiteReferences(QString html, const QString& webBaseUrl);

    static NewsLimits limits;

    // Links that are not web links with a scheme of their own (site-relative
    // paths) are opened in the browser against the web site instead of being
    // loaded into the pane as local files.
    void setSource(const QUrl& name) override;

protected:
    // The page cannot make the pane read local files (images, style sheets).
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace wlk::gui
