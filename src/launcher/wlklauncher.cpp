/*
 * Builds the login worker's state machine and holds its states up to the point where the login is
 * submitted. GetCredentials fills the credentials from the input queue, Patch runs the patcher
 * with the output queue, and then the username, password and remember flag go on to
 * SubmitCredentials as state arguments. Each handler ends by requesting its successor, except Off,
 * which closes the client and sends the exit message. The credentials, the one-shot
 * dontClearMessage flag and verifyInstallation outlive a single state, so what a failed patch or a
 * finished game leaves in them decides how the next round starts.
 */
#include "launcher/wlklauncher.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "launcher/apiclient.h"
#include "patcher/patcher.h"
#include "platform/process.h"

#include <any>
#include <thread>

namespace wlk::launcher {

using namespace messagetypes;

WLKLauncher::WLKLauncher(GuiToLauncherQueue& in, LauncherToGuiQueue& out)
    : log(logging::get("WLKLauncher"))
    , input(in)
    , output(out)
    , APIClient(makeAPIClient())
{
    // Each key lists the states that may follow it. A retry after a crash, for example, goes
    // LaunchGame, GetCredentials, Patch, SubmitCredentials, so a new state needs an entry here as
    // well as a handler in registerStates.
    transitions = std::map<std::string, std::vector<std::string>>{
        {"Off", {"Off", "GetCredentials", "LaunchGame"}},
        // GetCredentials after Patch: a failed update check lets the player try again.
        {"GetCredentials", {"Patch", "Off"}},
        {"Patch", {"SubmitCredentials", "GetCredentials", "Off"}},
        {"SubmitCredentials", {"LoginResponse", "RememberMeLogin", "GetCredentials", "Off"}},
        {"RememberMeLogin", {"LaunchGame", "GetCredentials", "Off"}},
        {"LoginResponse", {"GetCredentials", "GetTFACode", "LaunchGame", "Off"}},
        {"GetTFACode", {"SubmitTFACode", "GetCredentials", "Off"}},
        {"SubmitTFACode", {"LoginResponse", "GetCredentials", "Off"}},
        {"LaunchGame", {"GetCredentials", "Off"}},
    };
    hooks.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    hooks.gameProgram = [] { return platform::gameProgramName(getPlatform()); };
    registerStates();
}

// Defined here, where Patcher is a complete type; the header only declares it, and unique_ptr
// could not delete it there.
WLKLauncher::~WLKLauncher() = default;

void WLKLauncher::registerStates()
{
    using fsm::StateArgs;
    // The reference points into the arguments, so it is good only as long as they are. A stored
    // value of another type throws std::bad_any_cast.
    auto response = [](const StateArgs& args) -> const platform::HttpResponse& {
        return std::any_cast<const platform::HttpResponse&>(args.at(0));
    };
    addState("GetCredentials", [this](const StateArgs&) { enterGetCredentials(); });
    addState(
        "Patch", [this](const StateArgs&) { enterPatch(); }, [this] { exitPatch(); });
    addState("SubmitCredentials", [this](const StateArgs& args) {
        enterSubmitCredentials(std::any_cast<const std::string&>(args.at(0)),
            std::any_cast<const std::string&>(args.at(1)), std::any_cast<bool>(args.at(2)));
    });
    addState("RememberMeLogin", [this, response](const StateArgs& args) { enterRememberMeLogin(response(args)); });
    addState("LoginResponse", [this, response](const StateArgs& args) { enterLoginResponse(response(args)); });
    addState("GetTFACode", [this](const StateArgs&) { enterGetTFACode(); });
    addState("SubmitTFACode", [this](const StateArgs&) { enterSubmitTFACode(); });
    addState("LaunchGame", [this](const StateArgs&) { enterLaunchGame(); });
}

void WLKLauncher::start()
{
    sendOutput(Message::of(LAUNCHER_STATUS, ""));
    request("GetCredentials");
}

void WLKLauncher::sendOutput(Message message)
{
    output.put(std::move(message));
}

void WLKLauncher::pause(std::chrono::milliseconds duration)
{
    hooks.pause(duration);
}

void WLKLauncher::enterOff()
{
    if (APIClient->isOpen())
        APIClient->close();
    sendOutput(Message::bare(LAUNCHER_EXIT));
}

void WLKLauncher::enterGetCredentials()
{
    // Good for one entry: the message left by a failed patch or a finished game stays once, and
    // the next entry shows the prompt again.
    if (dontClearMessage)
        dontClearMessage = false;
    else
        sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_EnterCredentials));
    // Credentials still held, as after a crash the player wants to retry, skip the wait on the
    // queue.
    if (!credentials) {
        GuiAnswer answer = input.get();
        auto* given = std::get_if<Credentials>(&answer);
        if (!given) {
            // The window answers here only with credentials; anything else
            // means the two sides have lost step, and guessing would be worse.
            log->error("Expected the player's credentials, got another answer; closing");
            request("Off");
            return;
        }
        credentials = std::move(*given);
    }
    request("Patch");
}

void WLKLauncher::enterPatch()
{
    try {
        patcher::PatcherOptions options;
        options.verify = verifyInstallation;
        patcher = std::make_unique<patcher::Patcher>(output, patcher::endpointsOf(settings()), options);
        patcher->run();
        // Reached only when the run did not throw, so a failed check leaves the full verification
        // due for the next attempt.
        verifyInstallation = false;
    } catch (...) {
        logging::exception(*log, "Exception occurred during patching");
        // Unlocking the controls empties the status line, so the text comes second.
        sendOutput(Message::bare(LAUNCHER_ENABLE_CONTROLS));
        sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_UpdateCheckFailed()));
        dontClearMessage = true;
        // Without this, GetCredentials would go straight back to Patch and a lasting failure would
        // loop without the player.
        credentials.reset();
        request("GetCredentials");
        return;
    }
    // Order and types must match the casts in registerStates.
    request("SubmitCredentials", {credentials->username, credentials->password, credentials->remember});
}

void WLKLauncher::exitPatch()
{
    // Null when making the patcher itself threw.
    if (patcher) {
        patcher->release();
        patcher.reset();
    }
    sendOutput(Message::of(LAUNCHER_PROGRESS, -1));
}

} // namespace wlk::launcher
