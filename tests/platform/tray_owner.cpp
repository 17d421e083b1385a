// Xlib is kept out of the Qt and gtest headers: its macros (Bool, None, …) break them.
#include <X11/Xlib.h>

// Makes a window the owner of screen 0's tray selection on display_name: to Qt that is a tray area.
// Returns the connection to keep open (nullptr on failure).
void* own_tray_selection(const char* display_name)
{
    Display* x = XOpenDisplay(display_name);
    if (!x)
        return nullptr;
    Window tray = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False), tray, CurrentTime);
    XSync(x, False);
    return x;
}

void release_tray_selection(void* connection)
{
    if (connection)
        XCloseDisplay(static_cast<Display*>(connection));
}
