#pragma once

#include <QImage>
#include <QRect>
#include <optional>

namespace lumora::capture {

// How the pixels travel from the X server.
enum class X11Transfer {
    SharedMemory, // MIT-SHM: the server writes into memory of ours; for a local server
    Socket,       // GetImage: copied through the connection, in bands
};

// The root window's pixels in rect (X's device pixels) read straight from the X server of DISPLAY, as an
// opaque RGB32 image. Qt's own grab copies the screen into a server-side pixmap first and converts it pixel
// by pixel, which costs several times as much for a 4K screen. Shared memory is used when allow_shm is set
// and the server offers it over a local connection; otherwise GetImage. `used` tells which one delivered.
// None without an X server, or for a screen format other than 24-bit true colour in 32-bit pixels; the
// caller then uses Qt's grab.
std::optional<QImage> x11_grab(const QRect& rect, bool allow_shm = true, X11Transfer* used = nullptr);

// Whether a compositing manager runs on DISPLAY's screen (it owns the screen's _NET_WM_CM_Sn selection).
// Without one, X shows translucent windows opaque: what lies beneath them cannot be seen.
bool x11_compositing();

} // namespace lumora::capture
