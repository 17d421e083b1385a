/*
 * Size arithmetic for tool options: stepped grows or shrinks a size by about 12% per step within a
 * Range, resized applies it to the one size the current tool uses, and text_mark and style_of copy
 * font, colour and box between a TextStyle and a TextMark.
 */
#include "editor/tool_options.h"

#include <algorithm>
#include <cmath>

namespace lumora::tool_options {

int stepped(int value, int steps, Range range)
{
    // For value 30 and one step down, lround(3.6) = 4 gives 26; values below 5 still move by 1,
    // and the sum is clamped to the range.
    const int size = std::max(1, int(std::lround(value * 0.12)));
    return std::clamp(value + steps * size, range.minimum, range.maximum);
}

std::optional<ToolOptions> resized(const ToolOptions& options, int steps)
{
    ToolOptions next = options;
    switch (options.tool) {
    case Tool::Pen:
    case Tool::Arrow:
    case Tool::Line:
    case Tool::Rectangle:
    case Tool::Ellipse:
    case Tool::Number: next.pen_width = stepped(options.pen_width, steps, PEN_WIDTH); break;
    case Tool::Marker: next.marker_width = stepped(options.marker_width, steps, MARKER_WIDTH); break;
    case Tool::Text: {
        next.text.font.setPixelSize(stepped(options.text.font.pixelSize(), steps, FONT_SIZE));
        break;
    }
    case Tool::Redact:
        // Blackout ignores strength, so like Move it has no size to step and yields nullopt.
        if (options.redact_mode == QLatin1String(marks::BLACKOUT))
            return std::nullopt;
        next.redact_strength = stepped(options.redact_strength, steps, REDACT_STRENGTH);
        break;
    case Tool::Move: return std::nullopt;
    }
    return next;
}

TextMark text_mark(const TextStyle& style, const QPointF& pos, const QString& text)
{
    return TextMark{pos, text, style.font, style.color, style.box};
}

TextStyle style_of(const TextMark& mark)
{
    return TextStyle{mark.font, mark.color, mark.box};
}

} // namespace lumora::tool_options
