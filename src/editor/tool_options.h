#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <optional>

#include "editor/marks.h"
#include "editor/tools.h"

namespace lumora {

// The style new texts get.
struct TextStyle {
    QFont font; // family, pixel size, bold, italic
    QColor color{0xff, 0xff, 0xff};
    bool box = true;

    bool operator==(const TextStyle& other) const
    {
        return font == other.font && color == other.color && box == other.box;
    }
    bool operator!=(const TextStyle& other) const { return !(*this == other); }
};

// Everything the canvas needs to know about the chosen tool: the tool panel emits it, the canvas receives it
// (and hands a changed copy back when it changes an option itself: the wheel, or a text opened for editing).
struct ToolOptions {
    Tool tool = Tool::Pen;
    QColor pen_color{0xff, 0x3b, 0x30};
    int pen_width = 6;
    TextStyle text;
    QString redact_mode = QString::fromLatin1(marks::PIXELATE);
    int redact_strength = 16;
    // Kept on this device only (not synced): the rectangle's and ellipse's fill, the highlighter's colour
    // and width, and the first step number.
    bool fill = false;
    QColor marker_color{0xff, 0xcc, 0x00};
    int marker_width = 24;
    int number_start = 1;

    bool operator==(const ToolOptions& other) const
    {
        return tool == other.tool && pen_color == other.pen_color && pen_width == other.pen_width &&
               text == other.text && redact_mode == other.redact_mode &&
               redact_strength == other.redact_strength && fill == other.fill &&
               marker_color == other.marker_color && marker_width == other.marker_width &&
               number_start == other.number_start;
    }
    bool operator!=(const ToolOptions& other) const { return !(*this == other); }
};

namespace tool_options {

struct Range {
    int minimum;
    int maximum;
};
inline constexpr Range PEN_WIDTH{1, 120};
inline constexpr Range FONT_SIZE{8, 300};
inline constexpr Range REDACT_STRENGTH{4, 64};
inline constexpr Range MARKER_WIDTH{4, 120};
inline constexpr Range NUMBER_START{1, 999};

// A value moved by steps of max(1, 12 % of the value), clamped to the range.
int stepped(int value, int steps, Range range);
// The options with the active tool's size stepped; none when the tool has no size (move, blackout).
std::optional<ToolOptions> resized(const ToolOptions& options, int steps);
// A new text in the style.
TextMark text_mark(const TextStyle& style, const QPointF& pos, const QString& text);
// The style of an existing text.
TextStyle style_of(const TextMark& mark);

} // namespace tool_options
} // namespace lumora
