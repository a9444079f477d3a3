#include "guitest.h"

#include "core/settings.h"
#include "gui/application.h"
#include "support/httpsserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>

namespace wlk::test {
namespace {

// The application object lives for the whole test program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<gui::Application>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[10] = "gui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<gui::Application> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void establishGuiSettings(const std::string& webBaseUrl, const std::string& version, const std::string& caBundle)
{
    Settings s;
    s.Version = version;
    s.ResourcesBaseDir = WLK_SOURCE_DIR;
    s.PatcherBaseDir = "./";
    s.WebBaseURL = webBaseUrl;
    s.CaBundle = caBundle;
    s.deriveValues();
    establishSettings(s);
}

void whenDialogOpens(std::function<void(QWidget*)> answer)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

UrlRecorder::UrlRecorder()
{
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
}

void WindowTest::SetUp()
{
    establishGuiSettings(HttpsServer::refusingUrl());
    frame = std::make_unique<gui::LauncherFrame>(QStringLiteral("Wendlewick Launcher"), input, output);
}

void WindowTest::TearDown()
{
    frame.reset();
}

} // namespace wlk::test
