#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>
#include <optional>
#include <variant>
#include <vector>

class QPainter;

namespace lumora {

// Marks live beside the untouched base image, in image pixels, and are only burnt in by marks::render.
// They are plain values: moving one makes a new one. The point lists are implicitly shared, so the canvas's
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

// Tools, in the order of the tool buttons and option pages. Texts are UTF-8.
inline constexpr char MOVE[] = "move";
inline constexpr char PEN[] = "pen";
inline constexpr char TEXT[] = "text";
inline constexpr char REDACT[] = "redact";

struct Tool {
    const char* id;
    const char* label;
};
inline constexpr std::array<Tool, 4> TOOLS{{
    {MOVE, "Verschieben"},
    {PEN, "Stift"},
    {TEXT, "Text"},
    {REDACT, "Unkenntlich"},
}};

// The key-map action that selects each tool.
struct ToolAction {
    const char* tool;
    const char* action;
};
inline constexpr std::array<ToolAction, 4> TOOL_ACTIONS{{
    {MOVE, "tool_move"},
    {PEN, "tool_pen"},
    {TEXT, "tool_text"},
    {REDACT, "tool_redact"},
}};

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

// The quick colours of the colour buttons, two rows of six.
inline constexpr std::array<const char*, 12> SWATCHES{
    "#ff3b30", "#ff9500", "#ffcc00", "#34c759", "#35c8f0", "#0a84ff",
    "#af52de", "#ff2d92", "#ffffff", "#8e8e93", "#3a3a3c", "#000000",
};

// The obscured version of an image section, of exactly the same size. Only image scaling, no per-pixel work.
QImage redact_image(const QImage& part, const QString& mode, int strength);

// Text geometry: the rectangle the text occupies, the box padding, and the box (text rectangle widened by the
// padding horizontally and half the padding vertically).
QRectF text_rect(const TextMark& mark);
qreal text_padding(const TextMark& mark);
QRectF box_rect(const TextMark& mark);
// A dark box for light text, a light box for dark text.
QColor box_color(const QColor& color);

// Drawn instead of a redaction where the pixels beneath are not available (the live overlay).
void paint_redaction_placeholder(QPainter& painter, const QRect& rect);
// Paints one mark; a redaction reads its pixels from image (normally the painter's own target).
void paint_mark(QPainter& painter, const QImage& image, const Mark& mark);
// The finished picture: a 32-bit ARGB copy of base with the marks painted in list order. Paints only on
// images, so it may run on any thread.
QImage render(const QImage& base, const std::vector<Mark>& marks);

Mark translated(const Mark& mark, const QPointF& delta);
// The area a mark covers, for hit testing and the selection frame.
QRectF bounds(const Mark& mark);
bool near_stroke(const Stroke& stroke, const QPointF& pos, qreal tolerance);

// The drawn icons of the tool panel: Off state in MUTED, On state in SAFELIGHT; any unknown id draws the
// redaction grid.
QIcon tool_icon(const QString& tool);
// Undo (pointing left) or redo (pointing right): Normal mode in PAPER, Disabled mode in LINE.
QIcon history_icon(bool redo);

} // namespace marks
} // namespace lumora
