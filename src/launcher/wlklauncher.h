#pragma once

#include "core/messagetypes.h"
#include "fsm/fsm.h"

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>

namespace wlk::launcher {

// The login worker: waits for the player's credentials, brings the game up
// to date, logs in and starts the game. Runs on Launcher-Thread and talks to
// the window only through the two queues.
class WLKLauncher : public fsm::FSM {
public:
    WLKLauncher(GuiToLauncherQueue& input, LauncherToGuiQueue& output);

    // Clears the status line and runs the machine until it comes to rest.
    void start();
    void sendOutput(Message message);

protected:
    void enterOff() override;
    void enterGetCredentials();

    std::shared_ptr<spdlog::logger> log;
    GuiToLauncherQueue& input;
    LauncherToGuiQueue& output;
    std::optional<Credentials> credentials;
    bool dontClearMessage = false;
};

} // namespace wlk::launcher
