// The worker's last state: hand the login to the game client, wait for it,
// and react to how it ended.
#include "launcher/wlklauncher.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "platform/process.h"
#include "platform/system.h"
#include "savedlogins/savedlogins.h"

#include <filesystem>

namespace wlk::launcher {

using namespace messagetypes;
using namespace std::chrono_literals;

namespace {

constexpr int kForgetSavedLogin = 19;

} // namespace

void WLKLauncher::enterLaunchGame()
{
    launchRemembered = credentials->remember && cookieGiven;
    if (credentials->remember && !cookieGiven)
        log->warn("The account server sent no login cookie: the login of {} is not saved", credentials->username);
    if (launchRemembered)
        saveRememberedLogin();
    // The login goes to the game alone: our own environment never holds it,
    // so the browser and every later child are spared the cookie.
    platform::Environment environment = platform::Environment::current();
    if (launchRemembered)
        environment.set("WLK_PERSISTCOOKIE", "1");
    else
        environment.remove("WLK_PERSISTCOOKIE");
    environment.set("WLK_PLAYCOOKIE", cookie);
    environment.set("WLK_GAMESERVER", gameserver);
    afterGame(runGame(environment));
}

void WLKLauncher::saveRememberedLogin()
{
    // A failed save does not stop the game; the store reports its own trouble.
    if (!savedlogins::save_login(credentials->username, cookie))
        log->warn("Could not save the login of {}", credentials->username);
    // The store is written first, so the window's reload finds the entry.
    sendOutput(Message::of(LAUNCHER_SAVE_USER, credentials->username, cookie));
}

std::int64_t WLKLauncher::runGame(const platform::Environment& environment)
{
    const std::filesystem::path& base = settings().PatcherBaseDir;
    // An empty installation base means the current directory.
    if (!base.empty())
        std::filesystem::current_path(base);
    const std::string program = hooks.gameProgram();
    log->info("Starting the game client {} in {}", program, platform::pathToUtf8(std::filesystem::current_path()));
    platform::GameProcess game = platform::GameProcess::start(program, environment);
    sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_PlayGameFarewell));
    pause(250ms);
    sendOutput(Message::bare(LAUNCHER_HIDE));
    std::optional<std::int64_t> status = game.poll();
    while (!status) {
        pause(1500ms);
        status = game.poll();
    }
    log->info("The game client exited with status {}", *status);
    return *status;
}

void WLKLauncher::afterGame(std::int64_t status)
{
    sendOutput(Message::bare(LAUNCHER_SHOW));
    if (status != 0 && status != kForgetSavedLogin) {
        // A crash may come from a damaged file whose times did not change.
        verifyInstallation = true;
        sendOutput(Message::of(LAUNCHER_PLAY_RETRY, status));
        GuiAnswer answer = input.get();
        const bool* retry = std::get_if<bool>(&answer);
        // A retry keeps the credentials: Patch and the login run again at once.
        request(retry && *retry ? "GetCredentials" : "Off");
        return;
    }
    sendOutput(Message::bare(LAUNCHER_ENABLE_CONTROLS));
    dontClearMessage = true;
    if (status == 0) {
        if (!launchRemembered)
            sendOutput(Message::bare(LAUNCHER_CLEAR_PASSWORD));
        sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_PlayAgain));
    } else {
        savedlogins::remove_login(credentials->username);
        sendOutput(Message::of(LAUNCHER_STATUS, localizer::format(localizer::GUI_LoginAgain, credentials->username)));
        sendOutput(Message::bare(LAUNCHER_CLEAR_PASSWORD));
    }
    credentials.reset();
    pause(1500ms);
    request("GetCredentials");
}

} // namespace wlk::launcher
