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

using Mark = std::variant<Stroke, TextMark, Redaction>;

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

} // namespace marks
} // namespace lumora
