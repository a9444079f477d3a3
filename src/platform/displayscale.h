#pragma once

#include <optional>
#include <string_view>

namespace wlk::platform {

// Whether the desktop states the scale it wants programs drawn at: always on
// Windows and macOS (their display-scale setting); on X11 only when the X
// resources name Xft.dpi (desktops set it from their scale setting), or
// QT_FONT_DPI names one. Without it, the toolkit would work a scale out of
// the screen's physical size (Xvfb's 100 dpi gives 104 %) instead of 100 %.
// Offscreen platforms (QT_QPA_PLATFORM=offscreen or minimal) have no desktop.
bool desktopSetsDisplayScale();

// The system's part of it: Windows and macOS always, X11 with Xft.dpi.
bool systemStatesDisplayScale();

// "Xft.dpi" in the text of the X resources (as "xrdb -query" prints them).
std::optional<double> xftDpiIn(std::string_view resources);

} // namespace wlk::platform
