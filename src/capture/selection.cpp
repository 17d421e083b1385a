/*
 * Computes region-selection geometry without any window. Selection::rect turns two optional
 * corners into a rectangle, source_rect scales it to device pixels, and edges_at hit-tests the
 * resize band around it. The other functions lay out the handles, resize or move the rectangle
 * inside the widget, and place the tool bar and size label. Edge names are 'l' or 'r' followed by
 * 't' or 'b'; edges_at produces them, and cursor_for, handles and resized read them. The widget
 * size is passed on every call, so the clamps always use the overlay's current size.
 */
#include "capture/selection.h"

#include <algorithm>

namespace lumora::capture::region {

QRect Selection::rect() const
{
    if (empty())
        return {};
    // Example: origin (50,40) and current (10,70) give left 10, top 40 and a size of 40×30; equal
    // corners give an empty rectangle.
    const int left = std::min(origin->x(), current->x());
    const int top = std::min(origin->y(), current->y());
    return QRect(left, top, std::abs(origin->x() - current->x()), std::abs(origin->y() - current->y()));
}

// Each component is scaled and truncated on its own, so the right edge is not scaled directly:
// (3,5,101,51) at dpr 1.5 becomes (4,7,151,76).
QRect source_rect(const QRect& selection, double dpr)
{
    return QRect(static_cast<int>(selection.x() * dpr), static_cast<int>(selection.y() * dpr),
                 static_cast<int>(selection.width() * dpr), static_cast<int>(selection.height() * dpr));
}

QString size_text(const QRect& selection, double dpr)
{
    const QRect source = source_rect(selection, dpr);
    // The label shows device pixels, so a 100×50 logical selection reads "200 × 100" at dpr 2.
    return QStringLiteral("%1 \u00d7 %2").arg(source.width()).arg(source.height());
}

QString edges_at(const QRect& selection, const QPoint& point)
{
    if (selection.isEmpty())
        return {};
    const int x = point.x();
    const int y = point.y();
    const int left = selection.x();
    const int top = selection.y();
    const int right = left + selection.width();
    const int bottom = top + selection.height();
    // The band is half-open. For a selection at (100,100) sized 50×50, right is 150, so x 159 is
    // in the band and x 160 is not.
    const bool in_band = x >= left - GRAB && x < right + GRAB && y >= top - GRAB && y < bottom + GRAB;
    const bool inside = x >= left && x < right && y >= top && y < bottom;
    // A point inside the selection yields no edges, so a press there never starts a resize.
    if (!in_band || inside)
        return {};
    QString edges;
    // A point between left and right adds no horizontal letter, so a point above the middle yields
    // just "t".
    if (x < left)
        edges += QLatin1Char('l');
    else if (x >= right)
        edges += QLatin1Char('r');
    if (y < top)
        edges += QLatin1Char('t');
    else if (y >= bottom)
        edges += QLatin1Char('b');
    return edges;
}

// Any other string, including the empty one, gives the arrow cursor.
Qt::CursorShape cursor_for(const QString& edges)
{
    // "lt" and "rb" lie on the same top-left to bottom-right diagonal.
    if (edges == QLatin1String("lt") || edges == QLatin1String("rb"))
        return Qt::SizeFDiagCursor;
    if (edges == QLatin1String("rt") || edges == QLatin1String("lb"))
        return Qt::SizeBDiagCursor;
    if (edges == QLatin1String("l") || edges == QLatin1String("r"))
        return Qt::SizeHorCursor;
    if (edges == QLatin1String("t") || edges == QLatin1String("b"))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

std::vector<std::pair<QString, QRect>> handles(const QRect& selection)
{
    // The left and top squares end at the selection's edge, and the right and bottom squares start
    // one past its last pixel. For (100,100) sized 50×40, the left squares start at x 92, the
    // right ones at x 150, cx is 121 and cy is 116.
    const int left = selection.x() - HANDLE;
    const int right = selection.x() + selection.width();
    const int top = selection.y() - HANDLE;
    const int bottom = selection.y() + selection.height();
    const int cx = selection.x() + selection.width() / 2 - HANDLE / 2;
    const int cy = selection.y() + selection.height() / 2 - HANDLE / 2;
    auto square = [](int x, int y) { return QRect(x, y, HANDLE, HANDLE); };
    return {{QStringLiteral("lt"), square(left, top)},  {QStringLiteral("t"), square(cx, top)},
            {QStringLiteral("rt"), square(right, top)}, {QStringLiteral("l"), square(left, cy)},
            {QStringLiteral("r"), square(right, cy)},   {QStringLiteral("lb"), square(left, bottom)},
            {QStringLiteral("b"), square(cx, bottom)},  {QStringLiteral("rb"), square(right, bottom)}};
}

QRect resized(const QRect& at_press, const QString& edges, const QPoint& delta, const QSize& widget)
{
    int left = at_press.x();
    int top = at_press.y();
    int right = left + at_press.width();
    int bottom = top + at_press.height();
    // Each edge is computed from the other edge at the press, so only the grabbed edges move.
    const int new_left = std::min(std::max(0, left + delta.x()), right - MIN_SIZE);
    const int new_right = std::max(std::min(widget.width(), right + delta.x()), left + MIN_SIZE);
    const int new_top = std::min(std::max(0, top + delta.y()), bottom - MIN_SIZE);
    const int new_bottom = std::max(std::min(widget.height(), bottom + delta.y()), top + MIN_SIZE);
    // All four candidates are computed, but only the edges named in the string are assigned. With
    // "t", a nonzero delta.x changes nothing. Because the MIN_SIZE bound is applied after the
    // widget clamp, MIN_SIZE wins: a left edge at 10 with right 60 dragged by +100 stops at 52.
    if (edges.contains(QLatin1Char('l')))
        left = new_left;
    if (edges.contains(QLatin1Char('r')))
        right = new_right;
    if (edges.contains(QLatin1Char('t')))
        top = new_top;
    if (edges.contains(QLatin1Char('b')))
        bottom = new_bottom;
    // Width and height are plain differences, matching Selection::rect's convention of no extra
    // pixel.
    return QRect(left, top, right - left, bottom - top);
}

QRect moved(const QRect& at_start, const QPoint& delta, const QSize& widget)
{
    // The inner max keeps the clamp's upper bound at least 0 when the selection is wider than the
    // widget; x is then pinned to 0. Example: an 800-wide widget with a 300-wide selection at 400
    // moved by +200 stops at 500.
    const int x = std::clamp(at_start.x() + delta.x(), 0, std::max(0, widget.width() - at_start.width()));
    const int y = std::clamp(at_start.y() + delta.y(), 0, std::max(0, widget.height() - at_start.height()));
    return QRect(QPoint(x, y), at_start.size());
}

QPoint toolbar_position(const QRect& selection, const QSize& bar, const QSize& widget)
{
    const int margin = TOOLBAR_MARGIN;
    // When the bar is wider than the widget minus both margins, the outer max lets the left margin
    // win.
    const int x =
        std::min(std::max(margin, selection.x()), std::max(margin, widget.width() - bar.width() - margin));
    const int gap = margin + HANDLE;
    // bottom is the last pixel row, and the gap also clears the bottom handles. For y 100 and
    // height 50, bottom is 149 and the bar goes to y 165 if it still fits above the bottom margin.
    const int bottom = selection.y() + selection.height() - 1;
    if (bottom + gap + bar.height() <= widget.height() - margin)
        return QPoint(x, bottom + gap);
    if (selection.y() - gap - bar.height() >= margin)
        return QPoint(x, selection.y() - gap - bar.height());
    // Neither side fits, so the bar is pinned to the bottom margin and may cover the selection.
    return QPoint(x, widget.height() - bar.height() - margin);
}

QRect label_clear_of(const QRect& label, const QRect& bar, const QSize& widget)
{
    if (!label.intersects(bar))
        return label;
    const int space = 4;
    // bar.right() is the bar's last column, so +1 is the first column past it. Only x changes:
    // with bar right 299, the label moves to x 304 if 304 plus its width fits in the widget.
    if (bar.right() + 1 + space + label.width() <= widget.width())
        return label.translated(bar.right() + 1 + space - label.x(), 0);
    // Only y changes here, putting the label's bottom four pixels above the bar.
    if (bar.top() - space - label.height() >= 0)
        return label.translated(0, bar.top() - space - label.height() - label.y());
    return label;
}

} // namespace lumora::capture::region
