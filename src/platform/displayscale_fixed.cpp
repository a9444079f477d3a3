#include "platform/displayscale.h"

namespace wlk::platform {

// Windows and macOS always state their display scale; on a Linux built
// without the X11 headers, nothing but QT_FONT_DPI tells.
bool systemStatesDisplayScale()
{
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    return false;
#endif
}

} // namespace wlk::platform
