/*
 * Fetches the X resource text over a short-lived connection and lets xftDpiIn look for a usable
 * value; a failure on the way yields empty text, which counts as no stated scale.
 */
#include "platform/displayscale.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace wlk::platform {
namespace {

// The X resources of the display in DISPLAY (the root window's
// RESOURCE_MANAGER property); empty without a display or resources.
std::string xResources()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return {};
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so the error is asked for separately and the
    // disconnect below runs either way.
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    std::string text;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (screens.rem) {
            // The length counts 4-byte units, so 1 << 20 reads up to 4 MiB; false keeps the
            // property on the server.
            const xcb_get_property_cookie_t cookie = xcb_get_property(
                connection, false, screens.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20);
            if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
                text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
                std::free(reply);
            }
        }
    }
    xcb_disconnect(connection);
    return text;
}

} // namespace

bool systemStatesDisplayScale()
{
    return xftDpiIn(xResources()).has_value();
}

} // namespace wlk::platform
