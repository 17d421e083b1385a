#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>
#include <optional>
#include <utility>
#include <vector>

// The rules of a region selection, free of windows: the rectangle between two corners, its device-pixel
// source, the resize band and handles, resizing, moving and where the floating tool bar goes. All
// rectangles are in the overlay's logical pixels unless a name says otherwise.
namespace lumora::capture::region {

inline constexpr int LIVE_HIDE_MS = 250; // after hiding the overlays, before a live read
inline constexpr int SETTLE_MS = 200;    // after showing deferred overlays, before reading the screens
inline constexpr int DIM = 45;           // alpha of the dimming outside the selection
inline constexpr int HANDLE = 8;         // side of a resize handle
inline constexpr int GRAB = 10;          // width of the resize band around the selection
inline constexpr int MIN_SIZE = 8;       // a resized selection never gets smaller
inline constexpr int MIN_DRAG = 3;       // a dragged selection narrower or lower than this is discarded
inline constexpr int TOOLBAR_MARGIN = 8;

// The two corners of a selection; the rectangle is empty while either is missing.
struct Selection {
    std::optional<QPoint> origin;
    std::optional<QPoint> current;

    // Normalised: left/top the smaller coordinates, width/height the differences (no extra pixel).
    QRect rect() const;
    bool empty() const { return !origin || !current; }
    void clear() { origin.reset(), current.reset(); }
    void set(const QRect& rect)
    {
        origin = rect.topLeft(), current = rect.topLeft() + QPoint(rect.width(), rect.height());
    }
};

// The selection's rectangle in device pixels: each value times dpr, truncated.
QRect source_rect(const QRect& selection, double dpr);

// "{width} × {height}" of the source rectangle, what the size label shows.
QString size_text(const QRect& selection, double dpr);

// Edges grabbed at a point: "l"/"r" then "t"/"b" (corners "lt", "rt", "lb", "rb"); empty inside the
// selection, outside the band of GRAB around it, or without a selection.
QString edges_at(const QRect& selection, const QPoint& point);
Qt::CursorShape cursor_for(const QString& edges);

// The eight handle squares outside the selection, by name ("lt", "t", "rt", "l", "r", "lb", "b", "rb").
std::vector<std::pair<QString, QRect>> handles(const QRect& selection);

// The selection at the press with the grabbed edges moved by delta, kept MIN_SIZE wide and high and
// inside the widget.
QRect resized(const QRect& at_press, const QString& edges, const QPoint& delta, const QSize& widget);
// The selection at the start of a move displaced by delta, clamped so it stays inside the widget.
QRect moved(const QRect& at_start, const QPoint& delta, const QSize& widget);

// Top-left corner of the floating tool bar: below the selection, else above it, else at the widget's
// bottom margin over it.
QPoint toolbar_position(const QRect& selection, const QSize& bar, const QSize& widget);
// The size label's box moved off the tool bar when the bar covers it (the bar above the selection sits
// where the label goes): beside the bar on the right if it fits there, else above the bar; unchanged when
// they do not meet or neither place fits.
QRect label_clear_of(const QRect& label, const QRect& bar, const QSize& widget);

} // namespace lumora::capture::region
