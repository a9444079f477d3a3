#include "platform/displayscale.h"

#include <cstdlib>

namespace wlk::platform {

// Systems whose desktop always states its scale, or (Linux without X11
// headers) where only QT_FONT_DPI is known.
bool desktopSetsDisplayScale()
{
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    return std::getenv("QT_FONT_DPI") != nullptr;
#endif
}

} // namespace wlk::platform
