#include "guitest.h"

#include "core/settings.h"
#include "gui/application.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "support/fakecredentialstore.h"
#include "support/httpsserver.h"

#include <QDesktopServices>

#include <filesystem>

#include <unistd.h>

namespace wlk::test {

FakeCredentialStore* credentialStore = nullptr;

namespace {

// The installation directory of this test program: ".users" is the only
// file written there.
std::filesystem::path installDir()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("wlk-gui-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The application object lives for the whole test program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<gui::Application>(argc_, argv_);
    }
    void TearDown() override
    {
        savedlogins::resetForTests();
        std::filesystem::remove_all(installDir());
        app_.reset();
    }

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
    s.PatcherBaseDir = installDir().string();
    s.WebBaseURL = webBaseUrl;
    s.CaBundle = caBundle;
    s.deriveValues();
    establishSettings(s);
    std::filesystem::remove(installDir() / ".users");
    restartSavedLogins();
}

void restartSavedLogins()
{
    savedlogins::resetForTests();
    credentialStore = new FakeCredentialStore;
    savedlogins::setCredentialStore(std::unique_ptr<FakeCredentialStore>(credentialStore));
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
