// The GUI thread's last resort: a failure that escapes a handler is logged and
// ends in the fatal-error box; the console's interrupt ends the program.
#include "gui/launcherpanel.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "gui/application.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace wlk::gui {
namespace {

// Ends the program at once, as the console's interrupt request asks.
[[noreturn]] void exitOnInterrupt()
{
    logging::flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

void LauncherPanel::handleException(std::exception_ptr error)
{
    std::cerr << "Uncaught failure on the GUI thread: " << logging::describe(error) << std::endl;
    try {
        std::rethrow_exception(error);
    } catch (const KeyboardInterrupt&) {
        exitOnInterrupt();
    } catch (...) {
    }
    logging::crash(*logging::get("root"), "A crash has been encountered", error);
    // Kept here, not put on the inbound queue, which the patcher empties
    // while it runs; one is enough to close the window.
    if (input && !ownFatalError_) {
        ownFatalError_ = Message::of(messagetypes::LAUNCHER_ERROR, localizer::ERR_UnknownTraceback, true);
        messagesBeforeFatalError_ = input->size();
    }
}

} // namespace wlk::gui
