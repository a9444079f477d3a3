#pragma once

#include "core/messagetypes.h"
#include "fsm/fsm.h"
#include "platform/httpclient.h"

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wlk::patcher {
class Patcher;
}

namespace wlk::platform {
class Environment;
}

namespace wlk::launcher {

// What tests replace so that no real time passes and a stand-in game runs.
struct WorkerHooks {
    // The worker's pauses (0.25 s before hiding the window, 1.5 s between
    // checks of the game); sleeps by default.
    std::function<void(std::chrono::milliseconds)> pause;
    // The game client, relative to the installation; by default the
    // platform's name for the current platform tag.
    std::function<std::string()> gameProgram;
};

// The login worker: waits for the player's credentials, brings the game up
// to date, logs in and starts the game. Runs on Launcher-Thread and talks to
// the window only through the two queues.
class WLKLauncher : public fsm::FSM {
public:
    WLKLauncher(GuiToLauncherQueue& input, LauncherToGuiQueue& output);
    ~WLKLauncher() override;

    // Clears the status line and runs the machine until it comes to rest.
    void start();
    void sendOutput(Message message);

    WorkerHooks hooks;

protected:
    void enterOff() override;
    void enterGetCredentials();
    void enterPatch();
    void exitPatch();

    // The account-server exchange.
    void enterSubmitCredentials(const std::string& username, const std::string& password, bool rememberMe);
    void enterRememberMeLogin(const platform::HttpResponse& response);
    void enterLoginResponse(const platform::HttpResponse& response);
    void enterGetTFACode();
    void enterSubmitTFACode();

    // The game.
    void enterLaunchGame();

    // The account server's answer to a request (nothing: the exchange
    // failed): a numbered error, or `stateToRequest` with a 200 answer.
    void actOnWebServerAnswer(const std::string& stateToRequest, std::optional<platform::HttpResponse> response);

    std::shared_ptr<spdlog::logger> log;
    GuiToLauncherQueue& input;
    LauncherToGuiQueue& output;
    // The account server's client, made with the worker; Off closes it.
    std::unique_ptr<platform::HttpClient> APIClient;
    std::optional<Credentials> credentials;
    std::string cookie;
    // Whether `cookie` came from the account server (or the saved login)
    // rather than standing in for a missing one: only a real one is saved.
    bool cookieGiven = false;
    // Whether the running launch saved its login.
    bool launchRemembered = false;
    std::string gameserver;
    std::optional<std::string> authToken;
    std::string authBanner;
    std::string appToken;
    std::unique_ptr<patcher::Patcher> patcher;
    // The game crashed: the next patch run reads every installed file again
    // rather than trusting the digests kept from earlier runs.
    bool verifyInstallation = false;
    bool dontClearMessage = false;

private:
    void registerStates();
    // `method` only names the request in its failure's log line ("Error POSTing from ..."); all are POSTs.
    void submitWebServerRequest(const std::string& stateToRequest, const std::string& method, const std::string& url,
        const platform::FormFields& form);
    // Every login form goes the same way: posted to the account server's login location.
    void submitLogin(const std::string& stateToRequest, const platform::FormFields& form);
    std::optional<nlohmann::json> parseWebServerResponse(const platform::HttpResponse& response);
    // Shows a numbered error, forgets the credentials and asks for new ones.
    void failAttempt(const std::string& error);
    void saveRememberedLogin();
    std::int64_t runGame(const platform::Environment& environment);
    void afterGame(std::int64_t status);
    void pause(std::chrono::milliseconds duration);
};

} // namespace wlk::launcher
