#include "launcher/wlklauncher.h"

#include "core/logging.h"
#include "core/settings.h"
#include "platform/httpclient.h"

namespace wlk::launcher {

using namespace messagetypes;

WLKLauncher::WLKLauncher(GuiToLauncherQueue& in, LauncherToGuiQueue& out)
    : log(logging::get("WLKLauncher"))
    , input(in)
    , output(out)
{
    transitions = std::map<std::string, std::vector<std::string>>{
        {"Off", {"Off", "GetCredentials", "LaunchGame"}},
        {"GetCredentials", {"Patch", "Off"}},
        {"Patch", {"SubmitCredentials", "Off"}},
        {"SubmitCredentials", {"LoginResponse", "RememberMeLogin", "GetCredentials", "Off"}},
        {"RememberMeLogin", {"LaunchGame", "GetCredentials", "Off"}},
        {"LoginResponse", {"GetCredentials", "GetTFACode", "LaunchGame", "Off"}},
        {"GetTFACode", {"SubmitTFACode", "GetCredentials", "Off"}},
        {"SubmitTFACode", {"LoginResponse", "GetCredentials", "Off"}},
        {"LaunchGame", {"GetCredentials", "Off"}},
    };
    addState("GetCredentials", [this](const fsm::StateArgs&) { enterGetCredentials(); });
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

void WLKLauncher::enterOff()
{
    if (APIClient().isOpen())
        APIClient().close();
    sendOutput(Message::bare(LAUNCHER_EXIT));
}

void WLKLauncher::enterGetCredentials()
{
    if (dontClearMessage)
        dontClearMessage = false;
    else
        sendOutput(Message::of(LAUNCHER_STATUS, "Please enter your username and password."));
    if (!credentials) {
        GuiAnswer answer = input.get();
        if (auto* given = std::get_if<Credentials>(&answer))
            credentials = std::move(*given);
    }
    request("Patch");
}

} // namespace wlk::launcher
