#include "gui/sessionbus.h"

namespace wlk::gui {

// Without Qt's D-Bus module there is no accessibility bridge to wait for.
void openSessionBusAhead()
{
}

} // namespace wlk::gui
