#pragma once

#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

// The geometry rules of capturing, free of screens and grabs: where a screen's piece lies in an image of the
// whole desktop, and where a window lies on the screens, in logical and device pixels.
namespace lumora::capture {

// A screen's piece of an image of the virtual desktop at scale: each value rounded to nearest, halves to
// even.
QRect crop_rect(const QRect& screen, const QRect& virtual_rect, double scale);
// Where a screen goes in the composed image: each value truncated.
QRect compose_target(const QRect& screen, const QRect& virtual_rect, double scale);
// A screen's rectangle in native pixels: the logical top-left corner, the size times the ratio (truncated).
QRect native_rect(const QRect& geometry, double ratio);

struct ScreenInfo {
    QRect geometry; // logical
    double ratio = 1;
};
// A window given in physical pixels (left, top, right, bottom): the index of the first screen whose native
// rectangle holds its centre, and the part of that screen's image to cut, clipped to it. None when no
// screen holds the centre or nothing remains.
struct WindowCut {
    int screen = -1;
    QRect crop;
};
std::optional<WindowCut> window_cut(int left, int top, int right, int bottom,
                                    const std::vector<ScreenInfo>& screens);
// A window rectangle in X's device pixels mapped onto the composed image of all screens (see
// grab_all_screens) and clipped to it; empty when nothing remains.
QRect composed_window_rect(const QRect& window, const std::vector<ScreenInfo>& screens,
                           const QSize& image_size);

} // namespace lumora::capture
