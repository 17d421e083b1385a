#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVector>
#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace lumora {

// Marks live beside the untouched base image, in image pixels, and are only burnt in by marks::render.
// They are plain values: moving one makes a new one; geometry is free functions here, painting is in
// editor/render.h. The point lists are implicitly shared, so the canvas's
// undo states copy whole mark lists cheaply.

// A freehand pen line.
struct Stroke {
    QVector<QPointF> points; // in drawing order; never empty
    QColor color;
    int width = 0; // pen width when the stroke began
    // When present, one entry per point: the pen width in force when that point was added.
    std::optional<QVector<int>> widths;
};

// A block of text; lines are separated by '\n'.
struct TextMark {
    QPointF pos; // top-left corner of the text block
    QString text;
    QFont font; // family, pixel size, bold, italic
    QColor color;
    bool box = false; // translucent box behind the text
};

// A rectangle whose content is made unreadable.
struct Redaction {
    QRect rect;   // whole image pixels, used normalised
    QString mode; // one of the REDACT_MODES ids
    int strength = 0;
};

// A straight shape between two points: an arrow (tail at from, head at to), a line, or the rectangle or
// ellipse whose opposite corners they are.
struct Shape {
    enum class Kind { Arrow, Line, Rectangle, Ellipse };
    Kind kind = Kind::Line;
    QPointF from;
    QPointF to;
    QColor color;
    int width = 0;
    bool fill = false; // rectangle and ellipse: a translucent fill in the colour
};

// A highlighter stroke: wide, flat ends, translucent, never darker where it crosses itself.
struct Highlight {
    QVector<QPointF> points; // never empty
    QColor color;            // painted at HIGHLIGHT_ALPHA
    int width = 0;
};

// A numbered step: a filled circle in the colour with the number in a contrasting colour.
struct StepMarker {
    QPointF center;
    int number = 1;
    QColor color;
    int width = 0; // the pen width it was placed with; the circle grows with it
};

using Mark = std::variant<Stroke, TextMark, Redaction, Shape, Highlight, StepMarker>;

namespace marks {

// Redaction modes, in the order of the mode selector.
inline constexpr char PIXELATE[] = "pixelate";
inline constexpr char BLUR[] = "blur";
inline constexpr char BLACKOUT[] = "blackout";

struct RedactMode {
    const char* id;
    const char* label;
};
inline constexpr std::array<RedactMode, 3> REDACT_MODES{{
    {PIXELATE, "Verpixeln"},
    {BLUR, "Weichzeichnen"},
    {BLACKOUT, "Schwärzen"},
}};

// Text geometry: the rectangle the text occupies, the box padding, and the box (text rectangle widened by the
// padding horizontally and half the padding vertically).
QRectF text_rect(const TextMark& mark);
qreal text_padding(const TextMark& mark);
QRectF box_rect(const TextMark& mark);
Mark translated(const Mark& mark, const QPointF& delta);
// The area a mark covers, for hit testing and the selection frame.
QRectF bounds(const Mark& mark);
bool near_stroke(const Stroke& stroke, const QPointF& pos, qreal tolerance);
// Whether a position touches a mark: strokes, lines and outlines near their pen, filled shapes, markers,
// texts and redactions inside.
bool hits(const Mark& mark, const QPointF& pos, qreal tolerance);

// Shapes.
inline constexpr int HIGHLIGHT_ALPHA = 110;
inline constexpr int FILL_ALPHA = 70;
// The arrow head's length along the shaft for a pen width; never longer than the arrow.
qreal head_length(const Shape& arrow);
// The head as tip, left and right corner.
std::array<QPointF, 3> arrow_head(const Shape& arrow);
// The rectangle of a rectangle or ellipse (normalised).
QRectF shape_rect(const Shape& shape);
// The free end of a shape while Shift is held: lines and arrows at the nearest 15 degree angle (same
// length), rectangles and ellipses square.
QPointF constrained(Shape::Kind kind, const QPointF& from, const QPointF& to);
// Too small to keep: a line or arrow shorter than 2 pixels, a rectangle or ellipse under 2 pixels on a side.
bool degenerate(const Shape& shape);
qreal marker_radius(const StepMarker& marker);
// The colour of the number on a marker of this colour.
QColor contrasting(const QColor& color);

// Handles of an editable mark: the two ends of a line or arrow, the four corners of a rectangle, an ellipse
// or a redaction; none for the rest (they are moved only).
enum class Handle { From, To, TopLeft, TopRight, BottomLeft, BottomRight };
struct HandleAt {
    Handle handle;
    QPointF pos;
};
std::vector<HandleAt> handles(const Mark& mark);
// The mark with a handle dragged to pos (the opposite corner or end stays).
Mark with_handle(const Mark& mark, Handle handle, const QPointF& pos);
// The mark in another colour and pen width; texts take only the colour, redactions neither.
Mark restyled(const Mark& mark, const QColor& color, int width);
// Whether a colour or width change means anything for the mark.
bool styleable(const Mark& mark);
// The colour and, where it has one, the pen width that restyled changes; none for a redaction.
struct Pen {
    QColor color;
    std::optional<int> width;
};
std::optional<Pen> pen_of(const Mark& mark);

} // namespace marks
} // namespace lumora
