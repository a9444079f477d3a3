/*
 * Sets up what the window tests share: one Qt application for the whole program, one temporary
 * installation directory, and settings and a login store that are renewed for each WindowTest.
 * SetUp() establishes the settings, which also restarts the saved logins, and only then builds the
 * window.
 */
#include "guitest.h"

#include "core/settings.h"
#include "gui/application.h"
#include "savedlogins/savedlogins.h"
#include "savedlogins/testing.h"
#include "support/fakecredentialstore.h"
#include "support/httpsserver.h"
#include "support/qtenvironment.h"
#include "support/scratchdir.h"

#include <QDesktopServices>

#include <filesystem>

namespace wlk::test {

// Does not own the store: savedlogins holds it through a unique_ptr, and restartSavedLogins()
// points this at a new one.
FakeCredentialStore* credentialStore = nullptr;

namespace {

// The installation directory of this test program: ".users" is the only
// file written there.
const std::filesystem::path& installDir()
{
    static const ScratchDir dir("gui");
    return dir.path();
}

class GuiEnvironment : public QtEnvironment<gui::Application> {
protected:
    void beforeQuit() override { savedlogins::resetForTests(); }
};

// gtest takes ownership of the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

void establishGuiSettings(const std::string& webBaseUrl, const std::string& version, const std::string& caBundle)
{
    Settings s;
    s.Version = version;
    s.ResourcesBaseDir = WLK_SOURCE_DIR;
    s.PatcherBaseDir = installDir().string();
    s.WebBaseURL = webBaseUrl;
    s.CaBundle = caBundle;
    // Has to follow the assignments, since it computes further fields from them, and precede
    // establishSettings().
    s.deriveValues();
    establishSettings(s);
    // Removed before the restart so that no logins carry over from an earlier test. A missing file
    // is no error here.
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
