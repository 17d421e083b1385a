// Qt-free: the foreground window's bounds through user32 and dwmapi.
#include <dwmapi.h>
#include <windows.h>

#include "platform/platform.h"

namespace lumora::platform {

std::optional<WindowRect> foreground_window_rect()
{
    HWND window = GetForegroundWindow();
    if (!window)
        return std::nullopt;
    RECT rect{};
    // The extended frame bounds leave out the invisible resize border and shadow that GetWindowRect counts.
    HRESULT result = DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof(rect));
    if (result != S_OK && !GetWindowRect(window, &rect))
        return std::nullopt;
    return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

std::optional<std::pair<int, int>> x11_window_origin(unsigned long)
{
    return std::nullopt;
}

} // namespace lumora::platform
