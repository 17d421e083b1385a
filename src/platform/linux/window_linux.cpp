// Window geometry on Linux: asked from the X server over a short connection of its own (xcb reports errors
// per request, so a vanished window cannot end the process as Xlib's default handler would).
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/platform.h"

namespace lumora::platform {

std::optional<WindowRect> foreground_window_rect()
{
    return std::nullopt;
}

std::optional<std::pair<int, int>> x11_window_origin(unsigned long window)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    std::optional<std::pair<int, int>> origin;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem) {
        xcb_translate_coordinates_cookie_t cookie = xcb_translate_coordinates(
            connection, static_cast<xcb_window_t>(window), screens.data->root, 0, 0);
        xcb_generic_error_t* error = nullptr;
        xcb_translate_coordinates_reply_t* reply =
            xcb_translate_coordinates_reply(connection, cookie, &error);
        if (reply && reply->same_screen)
            origin = std::make_pair(int(reply->dst_x), int(reply->dst_y));
        std::free(reply);
        std::free(error);
    }
    xcb_disconnect(connection);
    return origin;
}

} // namespace lumora::platform
