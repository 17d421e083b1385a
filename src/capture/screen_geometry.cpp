/*
 * Pure rectangle arithmetic between logical screen geometry, device pixels and the composed image
 * of all screens. crop_rect and compose_target place a screen in a desktop image at one scale, the
 * first rounding and the second truncating. native_rect gives a screen's device-pixel rectangle
 * anchored at its logical corner; window_cut and composed_window_rect use it to find the screen
 * that holds a window's centre. No state is kept: callers pass the screens on each call.
 */
#include "capture/screen_geometry.h"

#include <QPoint>
#include <algorithm>
#include <cmath>

namespace lumora::capture {

// Example: screen (1920,0,1920,1080) in a virtual rect at (0,0) with scale 1.5 gives
// (2880,0,2880,1620); a width of 5 at scale 0.5 gives 2.5, which rounds to 2.
QRect crop_rect(const QRect& screen, const QRect& virtual_rect, double scale)
{
    // std::nearbyint in the default rounding mode rounds halves to the even neighbour.
    auto round = [](double value) { return static_cast<int>(std::nearbyint(value)); };
    return QRect(round((screen.x() - virtual_rect.x()) * scale),
                 round((screen.y() - virtual_rect.y()) * scale), round(screen.width() * scale),
                 round(screen.height() * scale));
}

QRect compose_target(const QRect& screen, const QRect& virtual_rect, double scale)
{
    // Truncation toward zero: a width of 1281 at scale 1.5 is 1921.5, giving 1921 here where
    // crop_rect gives 1922.
    return QRect(static_cast<int>((screen.x() - virtual_rect.x()) * scale),
                 static_cast<int>((screen.y() - virtual_rect.y()) * scale),
                 static_cast<int>(screen.width() * scale), static_cast<int>(screen.height() * scale));
}

QRect native_rect(const QRect& geometry, double ratio)
{
    // Example: (1920,0,1280,720) at ratio 1.5 gives (1920,0,1920,1080); the corner stays logical.
    return QRect(geometry.x(), geometry.y(), static_cast<int>(geometry.width() * ratio),
                 static_cast<int>(geometry.height() * ratio));
}

std::optional<WindowCut> window_cut(int left, int top, int right, int bottom,
                                    const std::vector<ScreenInfo>& screens)
{
    // Division rounding down, also for negative coordinates.
    auto floor_half = [](long long sum) { return static_cast<int>(sum >= 0 ? sum / 2 : -((-sum + 1) / 2)); };
    const QPoint centre(floor_half(static_cast<long long>(left) + right),
                        floor_half(static_cast<long long>(top) + bottom));
    // When native rectangles overlap, the first screen in the list that holds the centre wins.
    for (size_t i = 0; i < screens.size(); ++i) {
        const QRect native = native_rect(screens[i].geometry, screens[i].ratio);
        if (!native.contains(centre))
            continue;
        // Screen-local coordinates, clipped to the screen. Example: screen native (0,0,1920,1080)
        // and window (-10,5)-(100,50) give centre (45,27), and the cut is (0,5,100,45).
        const QRect crop = QRect(left - native.x(), top - native.y(), right - left, bottom - top)
                               .intersected(QRect(QPoint(), native.size()));
        if (!crop.isValid() || crop.isEmpty())
            return std::nullopt;
        return WindowCut{static_cast<int>(i), crop};
    }
    return std::nullopt;
}

QRect composed_window_rect(const QRect& window, const std::vector<ScreenInfo>& screens,
                           const QSize& image_size)
{
    QRect all;
    double scale = 1;
    // all is the union of the logical geometries; scale is the largest ratio, never below 1.
    for (const ScreenInfo& screen : screens) {
        all = all.united(screen.geometry);
        scale = std::max(scale, screen.ratio);
    }
    // A screen of ratio r sits in the composed image at its logical corner times the scale, magnified by
    // scale / r. Where all ratios are 1 this is a plain move by the virtual desktop's corner.
    double x = (window.x() - all.x()) * scale;
    double y = (window.y() - all.y()) * scale;
    double factor = scale;
    const QPoint centre = window.center();
    // A window whose centre lies on no screen keeps the plain scaling above, with factor equal to
    // scale.
    for (const ScreenInfo& screen : screens) {
        const QRect native = native_rect(screen.geometry, screen.ratio);
        if (!native.contains(centre))
            continue;
        // Example: A (0,0,1920,1080) at ratio 1 and B (1920,0,1280,720) at ratio 1.5 give scale
        // 1.5. A window (2000,100,200,100) lies on B, so factor is 1, x is 2880+80 = 2960, y is
        // 100, and the result is (2960,100,200,100).
        factor = scale / screen.ratio;
        x = (screen.geometry.x() - all.x()) * scale + (window.x() - native.x()) * factor;
        y = (screen.geometry.y() - all.y()) * scale + (window.y() - native.y()) * factor;
        break;
    }
    // The edges are rounded separately, not the size, so windows that touch stay touching; lround
    // rounds halves away from zero.
    const int left = static_cast<int>(std::lround(x));
    const int top = static_cast<int>(std::lround(y));
    const int right = static_cast<int>(std::lround(x + window.width() * factor));
    const int bottom = static_cast<int>(std::lround(y + window.height() * factor));
    return QRect(left, top, right - left, bottom - top).intersected(QRect(QPoint(), image_size));
}

} // namespace lumora::capture
