// Windows has no X server.
#include "capture/x11_grab.h"

namespace lumora::capture {

std::optional<QImage> x11_grab(const QRect&, bool, X11Transfer*)
{
    return std::nullopt;
}

bool x11_compositing()
{
    return false;
}

} // namespace lumora::capture
