// The mark model: text geometry, moving, covered areas and the stroke hit test.
#include "editor/marks.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace lumora::marks {

QRectF text_rect(const TextMark& mark)
{
    const QFontMetricsF metrics(mark.font);
    const QStringList lines = mark.text.split(QLatin1Char('\n'));
    qreal width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const qreal height = metrics.lineSpacing() * lines.size();
    return QRectF(mark.pos, QSizeF(width + 1, height + 1));
}

qreal text_padding(const TextMark& mark)
{
    int pixels = mark.font.pixelSize();
    if (pixels <= 0) // a font given in points
        pixels = QFontInfo(mark.font).pixelSize();
    // Padding grows with the font at 18 % of its pixel size, and is never below 3; a 30-pixel font
    // gets 5.4.
    return std::max(3.0, 0.18 * pixels);
}

QRectF box_rect(const TextMark& mark)
{
    const qreal pad = text_padding(mark);
    // Full padding goes left and right, half of it above and below.
    return text_rect(mark).adjusted(-pad, -pad / 2, pad, pad / 2);
}

namespace {

// Lets std::visit take one lambda per mark type.
template <class... Ts> struct overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> overloaded(Ts...) -> overloaded<Ts...>;

QRectF points_area(const QVector<QPointF>& points, qreal half)
{
    // Returns the points' bounding box, grown by half on every side; with no points it returns an
    // empty rect.
    if (points.isEmpty())
        return {};
    qreal left = points.front().x(), right = left;
    qreal top = points.front().y(), bottom = top;
    for (const QPointF& point : points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    return QRectF(QPointF(left - half, top - half), QPointF(right + half, bottom + half));
}

qreal distance_to_segment(const QPointF& pos, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const qreal length = QPointF::dotProduct(ab, ab);
    // Projects pos onto the segment and clamps it to the ends; a zero-length segment is measured
    // to its single point.
    const qreal t = length == 0 ? 0 : std::clamp(QPointF::dotProduct(pos - a, ab) / length, 0.0, 1.0);
    const QPointF closest = a + ab * t;
    return std::hypot(pos.x() - closest.x(), pos.y() - closest.y());
}

bool near_polyline(const QVector<QPointF>& points, const QPointF& pos, qreal reach)
{
    // A single point is measured as a point, and an empty list gives false.
    if (points.size() == 1)
        return distance_to_segment(pos, points[0], points[0]) <= reach;
    for (int i = 1; i < points.size(); ++i)
        if (distance_to_segment(pos, points[i - 1], points[i]) <= reach)
            return true;
    return false;
}

// Distance from an ellipse's outline, measured along the ray from its centre.
qreal distance_to_ellipse(const QRectF& rect, const QPointF& pos)
{
    const QPointF d = pos - rect.center();
    // Each radius is at least 0.5, so the divisions below never divide by zero.
    const qreal a = std::max(rect.width() / 2, 0.5), b = std::max(rect.height() / 2, 0.5);
    // r is pos's distance from the centre in units of the radii, and is 1 on the outline. Scaling
    // the ray length by |1 − 1/r| gives the gap to the crossing: with radii 10 and 5 and pos 20
    // right of the centre, r = 2 and the gap is 0.5 × 20 = 10.
    const qreal r = std::hypot(d.x() / a, d.y() / b);
    const qreal length = std::hypot(d.x(), d.y());
    // At the centre the gap is taken as the shorter radius.
    if (r == 0)
        return std::min(a, b);
    return std::abs(1 - 1 / r) * length;
}

bool is_corner_shape(const Shape& shape)
{
    // Rectangles and ellipses are edited by their corners; lines and arrows are edited by their
    // two ends.
    return shape.kind == Shape::Kind::Rectangle || shape.kind == Shape::Kind::Ellipse;
}

QRectF corner_rect(const Mark& mark)
{
    // Expects a shape or a redaction; std::get throws for any other kind.
    if (const auto* shape = std::get_if<Shape>(&mark))
        return shape_rect(*shape);
    return QRectF(std::get<Redaction>(mark).rect.normalized());
}

} // namespace

Mark translated(const Mark& mark, const QPointF& delta)
{
    return std::visit(overloaded{
                          [&](Stroke moved) -> Mark {
                              for (QPointF& point : moved.points)
                                  point += delta;
                              return moved;
                          },
                          [&](TextMark moved) -> Mark {
                              moved.pos += delta;
                              return moved;
                          },
                          [&](Redaction moved) -> Mark {
                              // A redaction's integer rect moves by the rounded delta, and each
                              // call rounds on its own.
                              moved.rect.translate(delta.toPoint());
                              return moved;
                          },
                          [&](Shape moved) -> Mark {
                              moved.from += delta;
                              moved.to += delta;
                              return moved;
                          },
                          [&](Highlight moved) -> Mark {
                              for (QPointF& point : moved.points)
                                  point += delta;
                              return moved;
                          },
                          [&](StepMarker moved) -> Mark {
                              moved.center += delta;
                              return moved;
                          },
                      },
                      mark);
}

QRectF bounds(const Mark& mark)
{
    return std::visit(overloaded{
                          [](const TextMark& text) { return box_rect(text); },
                          [](const Redaction& redaction) { return QRectF(redaction.rect.normalized()); },
                          [](const Stroke& stroke) {
                              // A stroke's width is its widest per-point width when it has any.
                              int widest = stroke.width;
                              if (stroke.widths && !stroke.widths->isEmpty())
                                  widest = *std::max_element(stroke.widths->begin(), stroke.widths->end());
                              return points_area(stroke.points, widest / 2.0);
                          },
                          [](const Shape& shape) {
                              // Shapes grow by half their width, treating any width below 1 as 1;
                              // an arrow also takes in its head corners, which can reach past the
                              // line's box.
                              const qreal half = std::max(shape.width, 1) / 2.0;
                              QRectF area = QRectF(shape.from, shape.to).normalized();
                              if (shape.kind == Shape::Kind::Arrow) {
                                  for (const QPointF& corner : arrow_head(shape))
                                      area |= QRectF(corner, QSizeF(0, 0));
                                  // A miter at the sharp tip reaches a little past it.
                                  return area.adjusted(-half, -half, half, half);
                              }
                              return area.adjusted(-half, -half, half, half);
                          },
                          [](const Highlight& highlight) {
                              // Flat ends reach no further than half the width sideways, which the square
                              // covers.
                              return points_area(highlight.points, highlight.width / 2.0);
                          },
                          [](const StepMarker& marker) {
                              // A step marker's area is the square around its circle.
                              const qreal r = marker_radius(marker);
                              return QRectF(marker.center - QPointF(r, r), marker.center + QPointF(r, r));
                          },
                      },
                      mark);
}

bool hits(const Mark& mark, const QPointF& pos, qreal tolerance)
{
    // Lines count within half their width plus tolerance, and filled shapes anywhere inside; text
    // and redactions count only inside their box, without tolerance.
    return std::visit(
        overloaded{
            [&](const Stroke& stroke) { return near_stroke(stroke, pos, tolerance); },
            [&](const TextMark& text) { return box_rect(text).contains(pos); },
            [&](const Redaction& redaction) { return QRectF(redaction.rect.normalized()).contains(pos); },
            [&](const Highlight& highlight) {
                return near_polyline(highlight.points, pos, highlight.width / 2.0 + tolerance);
            },
            [&](const StepMarker& marker) {
                return std::hypot(pos.x() - marker.center.x(), pos.y() - marker.center.y()) <=
                       marker_radius(marker) + tolerance;
            },
            [&](const Shape& shape) {
                const qreal reach = std::max(shape.width, 1) / 2.0 + tolerance;
                switch (shape.kind) {
                case Shape::Kind::Arrow: {
                    const auto head = arrow_head(shape);
                    // The head triangle counts as a whole, so a click inside it hits even beyond
                    // the shaft's reach.
                    if (QPolygonF({head[0], head[1], head[2]}).containsPoint(pos, Qt::OddEvenFill))
                        return true;
                    return distance_to_segment(pos, shape.from, shape.to) <= reach;
                }
                case Shape::Kind::Line: return distance_to_segment(pos, shape.from, shape.to) <= reach;
                case Shape::Kind::Rectangle: {
                    const QRectF rect = shape_rect(shape);
                    // A filled rectangle counts inside its grown rect; an outlined one only near
                    // one of its four edges.
                    if (shape.fill)
                        return rect.adjusted(-reach, -reach, reach, reach).contains(pos);
                    const QPointF corners[] = {rect.topLeft(), rect.topRight(), rect.bottomRight(),
                                               rect.bottomLeft()};
                    for (int i = 0; i < 4; ++i)
                        if (distance_to_segment(pos, corners[i], corners[(i + 1) % 4]) <= reach)
                            return true;
                    return false;
                }
                case Shape::Kind::Ellipse: {
                    const QRectF rect = shape_rect(shape);
                    if (shape.fill) {
                        const QPointF d = pos - rect.center();
                        // A filled ellipse counts inside the ellipse grown by reach on both radii;
                        // the positive-radius check guards the divisions.
                        const qreal a = rect.width() / 2 + reach, b = rect.height() / 2 + reach;
                        return a > 0 && b > 0 && std::hypot(d.x() / a, d.y() / b) <= 1;
                    }
                    return distance_to_ellipse(rect, pos) <= reach;
                }
                }
                return false;
            },
        },
        mark);
}

qreal head_length(const Shape& arrow)
{
    const qreal length = std::hypot(arrow.to.x() - arrow.from.x(), arrow.to.y() - arrow.from.y());
    // The head is 3 × width + 8 long, capped at the arrow's length: width 4 gives 20, but an arrow
    // 12 long gets a head of 12.
    return std::min(3.0 * std::max(arrow.width, 1) + 8, length);
}

std::array<QPointF, 3> arrow_head(const Shape& arrow)
{
    const QPointF d = arrow.to - arrow.from;
    const qreal length = std::hypot(d.x(), d.y());
    // A zero-length arrow gets three tip points, which avoids dividing by zero.
    if (length == 0)
        return {arrow.to, arrow.to, arrow.to};
    const QPointF along = d / length;
    const QPointF across(-along.y(), along.x());
    const qreal head = head_length(arrow);
    const QPointF base = arrow.to - along * head;
    const qreal half = head * 0.5; // about 53 degrees at the tip
    // Returns the tip, then the two base corners, which sit half a head length either side of the
    // shaft.
    return {arrow.to, base + across * half, base - across * half};
}

QRectF shape_rect(const Shape& shape)
{
    return QRectF(shape.from, shape.to).normalized();
}

QPointF constrained(Shape::Kind kind, const QPointF& from, const QPointF& to)
{
    const QPointF d = to - from;
    if (kind == Shape::Kind::Rectangle || kind == Shape::Kind::Ellipse) {
        // Rectangles and ellipses become squares and circles of the larger side, keeping the
        // drag's direction: a drag of (10, −4) ends at from + (10, −10).
        const qreal side = std::max(std::abs(d.x()), std::abs(d.y()));
        return from + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side);
    }
    const qreal length = std::hypot(d.x(), d.y());
    if (length == 0)
        return to;
    const qreal step = M_PI / 12; // 15 degrees
    // Lines and arrows keep their length and snap to the nearest multiple of 15 degrees: a drag of
    // (10, 3), at about 16.7 degrees, snaps to 15.
    const qreal angle = std::round(std::atan2(d.y(), d.x()) / step) * step;
    return from + QPointF(std::cos(angle), std::sin(angle)) * length;
}

bool degenerate(const Shape& shape)
{
    const QPointF d = shape.to - shape.from;
    // A rectangle or ellipse under 2 pixels in either direction is too small to keep, as is a line
    // or arrow under 2 pixels long.
    if (is_corner_shape(shape))
        return std::abs(d.x()) < 2 || std::abs(d.y()) < 2;
    return std::hypot(d.x(), d.y()) < 2;
}

qreal marker_radius(const StepMarker& marker)
{
    // Width 4 gives a radius of 14; any width below 1 counts as 1.
    return 10 + std::max(marker.width, 1);
}

QColor contrasting(const QColor& color)
{
    // Perceived brightness: yellow and white get a black number, red, blue and black a white one.
    const qreal luma = 0.299 * color.redF() + 0.587 * color.greenF() + 0.114 * color.blueF();
    // Yellow (1, 1, 0) has a luma of 0.886 and gets black; pure red has 0.299 and gets white.
    return luma > 0.6 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

std::vector<HandleAt> handles(const Mark& mark)
{
    // Lines and arrows get their two end handles; corner shapes and redactions get the four
    // corners of their normalized rect; every other mark gets none.
    if (const auto* shape = std::get_if<Shape>(&mark); shape && !is_corner_shape(*shape))
        return {{Handle::From, shape->from}, {Handle::To, shape->to}};
    if (!std::holds_alternative<Shape>(mark) && !std::holds_alternative<Redaction>(mark))
        return {};
    const QRectF rect = corner_rect(mark);
    return {{Handle::TopLeft, rect.topLeft()},
            {Handle::TopRight, rect.topRight()},
            {Handle::BottomLeft, rect.bottomLeft()},
            {Handle::BottomRight, rect.bottomRight()}};
}

Mark with_handle(const Mark& mark, Handle handle, const QPointF& pos)
{
    if (const auto* shape = std::get_if<Shape>(&mark); shape && !is_corner_shape(*shape)) {
        Shape moved = *shape;
        (handle == Handle::From ? moved.from : moved.to) = pos;
        return moved;
    }
    // Marks without handles come back unchanged.
    if (!std::holds_alternative<Shape>(mark) && !std::holds_alternative<Redaction>(mark))
        return mark;
    const QRectF rect = corner_rect(mark);
    QPointF opposite;
    // The corner opposite the dragged handle stays fixed and the pointer becomes the other corner,
    // so dragging past the anchor flips the shape. BottomRight and any other handle anchor
    // top-left.
    switch (handle) {
    case Handle::TopLeft: opposite = rect.bottomRight(); break;
    case Handle::TopRight: opposite = rect.bottomLeft(); break;
    case Handle::BottomLeft: opposite = rect.topRight(); break;
    default: opposite = rect.topLeft(); break;
    }
    if (const auto* shape = std::get_if<Shape>(&mark)) {
        Shape moved = *shape;
        moved.from = opposite;
        moved.to = pos;
        return moved;
    }
    Redaction moved = std::get<Redaction>(mark);
    const QPoint a = opposite.toPoint(), b = pos.toPoint();
    // The redaction's rect is rebuilt from its rounded corners with min and abs, so its size is
    // never negative.
    moved.rect = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                       QSize(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
    return moved;
}

bool styleable(const Mark& mark)
{
    // Redactions have no colour or width to change.
    return !std::holds_alternative<Redaction>(mark);
}

// Text keeps its font and changes only its colour; a redaction comes back unchanged.
Mark restyled(const Mark& mark, const QColor& color, int width)
{
    return std::visit(overloaded{
                          // One width for the whole stroke from now on.
                          [&](const Stroke& stroke) -> Mark {
                              return Stroke{stroke.points, color, width, std::nullopt};
                          },
                          [&](TextMark changed) -> Mark {
                              changed.color = color;
                              return changed;
                          },
                          [&](Redaction same) -> Mark { return same; },
                          [&](Shape changed) -> Mark {
                              changed.color = color;
                              changed.width = width;
                              return changed;
                          },
                          [&](Highlight changed) -> Mark {
                              changed.color = color;
                              changed.width = width;
                              return changed;
                          },
                          [&](StepMarker changed) -> Mark {
                              changed.color = color;
                              changed.width = width;
                              return changed;
                          },
                      },
                      mark);
}

std::optional<Pen> pen_of(const Mark& mark)
{
    // Text has a colour but no width, and a redaction has no pen at all. The generic branch covers
    // shapes, highlights and step markers, each of which has a colour and a width.
    return std::visit(overloaded{
                          [](const Stroke& stroke) -> std::optional<Pen> {
                              return Pen{stroke.color, stroke.width};
                          },
                          [](const TextMark& text) -> std::optional<Pen> {
                              return Pen{text.color, std::nullopt};
                          },
                          [](const Redaction&) -> std::optional<Pen> { return std::nullopt; },
                          [](const auto& shape) -> std::optional<Pen> {
                              return Pen{shape.color, shape.width};
                          },
                      },
                      mark);
}

bool near_stroke(const Stroke& stroke, const QPointF& pos, qreal tolerance)
{
    const QVector<QPointF>& points = stroke.points;
    if (points.isEmpty())
        return false;
    // Uses the per-point widths when present, else the single width repeated for every point.
    const QVector<int> widths = stroke.widths && !stroke.widths->isEmpty()
                                    ? *stroke.widths
                                    : QVector<int>(points.size(), stroke.width);
    const auto distance = [](const QPointF& a, const QPointF& b) {
        return std::hypot(a.x() - b.x(), a.y() - b.y());
    };
    // A single point is hit within half its width plus tolerance.
    if (points.size() == 1)
        return distance(pos, points.front()) <= widths.front() / 2.0 + tolerance;
    for (int i = 1; i < points.size(); ++i) {
        const QPointF start = points[i - 1];
        const QPointF ab = points[i] - start;
        const qreal length = QPointF::dotProduct(ab, ab);
        const qreal t = length == 0 ? 0 : std::clamp(QPointF::dotProduct(pos - start, ab) / length, 0.0, 1.0);
        // Segment i uses the width of its end point i, clamped to the last width, so a shorter
        // widths list still works.
        const qreal half = widths[std::min(i, int(widths.size()) - 1)] / 2.0;
        if (distance(pos, start + ab * t) <= half + tolerance)
            return true;
    }
    return false;
}

} // namespace lumora::marks
