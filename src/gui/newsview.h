#pragma once

#include <QString>
#include <QTextBrowser>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace wlk::gui {

// Limits of the one news request, made on a thread of its own while the
// window shows at once.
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
    enum class State { Empty, Loading, Shown, Failed };

    explicit NewsView(QWidget* parent);

    // Starts fetching the page and returns at once. The pane says that the
    // news is loading until the page is shown, or says that it could not be
    // loaded when the request fails; a failure is not reported otherwise.
    void setUrl(const QString& url);
    State state() const { return state_; }

    // Makes the site-relative news links and asset references absolute.
    static QString rewriteSiteReferences(QString html, const QString& webBaseUrl);

    static NewsLimits limits;

    // Links that are not web links with a scheme of their own (site-relative
    // paths) are opened in the browser against the web site instead of being
    // loaded into the pane as local files.
    void setSource(const QUrl& name) override;

signals:
    // The request has ended: the page is shown, or the failure line.
    void loadFinished(bool shown);

protected:
    // The page cannot make the pane read local files (images, style sheets).
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void showLine(std::string_view text, State state);
    void showPage(const std::string& body);

    State state_ = State::Empty;
    unsigned requests_ = 0; // only the newest request's end is shown
};

} // namespace wlk::gui
