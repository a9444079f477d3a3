#pragma once

#include "core/messagetypes.h"
#include "gui/launcherframe.h"
#include "gui/launcherpanel.h"
#include "support/modaldialog.h"
#include "version.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wlk::gui {
class NewsView;
}

namespace wlk::test {

class FakeCredentialStore;

// Settings for a window test: pictures from the source tree, news from
// `webBaseUrl`, an empty saved-login store in a temporary installation with
// `credentialStore` as its credential store.
void establishGuiSettings(
    const std::string& webBaseUrl, const std::string& version = kVersion, const std::string& caBundle = "");

extern FakeCredentialStore* credentialStore;
// The saved-login store as at program start, with a new empty `credentialStore`;
// the file stays.
void restartSavedLogins();

// Stands in for the system browser: records the URLs handed to it while it
// is installed for http and https.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Saves `image` as NAME.png in the folder $WLK_GUI_SCREENSHOTS names, when it
// names one: the pictures to look at after a change to the window's looks.
void keepScreenshot(const QImage& image, const char* name);

// Runs `start` and waits until the pane's request has ended.
void waitForNews(
    gui::NewsView& news, const std::function<void()>& start = [] {});

// A built window whose news site refuses connections, with its two queues.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One tick of the panel's poll.
    void tick() { panel().PollInput(); }
    gui::LauncherPanel& panel() { return *frame->panel; }
    std::optional<GuiAnswer> answer() { return output.get_nowait(); }

    LauncherToGuiQueue input;
    GuiToLauncherQueue output;
    std::unique_ptr<gui::LauncherFrame> frame;
};

} // namespace wlk::test
