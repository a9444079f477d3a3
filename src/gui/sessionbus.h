#pragma once

namespace wlk::gui {

// Opens the desktop session bus on a background thread. Under X11, Qt's
// accessibility bridge connects to that bus the first time a widget changes
// its text, and it does so on the GUI thread: when no bus runs yet (a bare X
// server) D-Bus starts one first, which holds up the building of the window
// by some 80 ms. Opened ahead, the bus is ready or nearly so by then. Does
// nothing where Qt has no D-Bus or the platform is not X11.
void openSessionBusAhead();

} // namespace wlk::gui
