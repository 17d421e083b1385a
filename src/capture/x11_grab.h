#pragma once

#include <QImage>
#include <QRect>
#include <optional>

namespace lumora::capture {

// The root window's pixels in rect (X's device pixels) read straight from the X server of DISPLAY, as an
// opaque RGB32 image. Qt's own grab copies the screen into a server-side pixmap first and converts it pixel
// by pixel, which costs several times as much for a 4K screen. None without an X server, or for a screen
// format other than 24-bit true colour in 32-bit pixels; the caller then uses Qt's grab.
std::optional<QImage> x11_grab(const QRect& rect);

} // namespace lumora::capture
