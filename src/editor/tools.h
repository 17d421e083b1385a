#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <optional>

// The editor's tools: what the program calls them (an enum), the texts stored and synced for them, their
// labels, key-map actions and icons.
namespace lumora {

enum class Tool { Move, Pen, Text, Redact, Arrow, Line, Rectangle, Ellipse, Marker, Number };

namespace tools {

struct Entry {
    Tool tool;
    const char* id; // stored under "editor/tool" and synced: never change
    const char* label;
    const char* action; // the key-map action that selects the tool
};

// In the order of the tool buttons and option pages. Texts are UTF-8.
inline constexpr std::array<Entry, 10> TOOLS{{
    {Tool::Move, "move", "Verschieben", "tool_move"},
    {Tool::Pen, "pen", "Stift", "tool_pen"},
    {Tool::Text, "text", "Text", "tool_text"},
    {Tool::Redact, "redact", "Unkenntlich", "tool_redact"},
    {Tool::Arrow, "arrow", "Pfeil", "tool_arrow"},
    {Tool::Line, "line", "Linie", "tool_line"},
    {Tool::Rectangle, "rectangle", "Rechteck", "tool_rectangle"},
    {Tool::Ellipse, "ellipse", "Ellipse", "tool_ellipse"},
    {Tool::Marker, "marker", "Marker", "tool_marker"},
    {Tool::Number, "number", "Nummer", "tool_number"},
}};
// The first four are synced with the account's preferences; the others are kept on this device only.
bool synced(Tool tool);
// The tools that draw a Shape, with its kind.
bool draws_shape(Tool tool);

const Entry& entry(Tool tool);
// Position in TOOLS.
int index(Tool tool);
QString id(Tool tool);
QString label(Tool tool);
QString action(Tool tool);
// The tool of a stored id; none for texts that name no tool.
std::optional<Tool> from_id(const QString& id);

// The quick colours of the colour buttons, two rows of six.
inline constexpr std::array<const char*, 12> SWATCHES{
    "#ff3b30", "#ff9500", "#ffcc00", "#34c759", "#35c8f0", "#0a84ff",
    "#af52de", "#ff2d92", "#ffffff", "#8e8e93", "#3a3a3c", "#000000",
};

// The drawn icons of the tool panel: Off state in MUTED, On state in SAFELIGHT.
QIcon tool_icon(Tool tool);
// Undo (pointing left) or redo (pointing right): Normal mode in PAPER, Disabled mode in LINE.
QIcon history_icon(bool redo);

} // namespace tools
} // namespace lumora
