#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <optional>

// The focused window on sway: its rectangle from sway's tree (swaymsg -t get_tree), read by grim with that
// geometry, so the compositor composes it at the largest scale of the outputs it touches.
namespace lumora::capture::sway {

inline constexpr int SWAYMSG_TIMEOUT_MS = 5000;

// The session is sway's and swaymsg and grim are installed.
bool available();
// The focused window's rectangle (with its decorations) in layout coordinates, from the JSON of
// "swaymsg -t get_tree"; none when the focus is on no window (an empty workspace) or the text is no tree.
std::optional<QRect> focused_rect(const QByteArray& tree);
// grim's geometry argument: "X,Y WxH".
QString grim_geometry(const QRect& rect);
// The focused window's image; none when there is no focused window or it cannot be read (logged).
std::optional<QImage> focused_window();

} // namespace lumora::capture::sway
