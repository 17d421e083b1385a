#pragma once

class QScreen;
class QWindow;

// Region overlays as layer-shell surfaces (wlroots compositors such as sway, and KWin): one surface per
// output, anchored to all its edges on the overlay layer, with the keyboard while it is up. Qt 5 has one
// shell for all windows of a process, so the program brings its own: it puts the overlays, and the windows
// they open (menus, tool tips, the colour dialog), on the layer shell and every other window on xdg-shell.
// Without a layer shell on the compositor every window stays on xdg-shell, with no message to the user.
namespace lumora::capture::layer_shell {

// Before the Qt application object exists: asks Qt's Wayland platform for the program's shell (a user's
// own QT_WAYLAND_SHELL_INTEGRATION is kept). Nothing outside a Wayland session.
void request();
// After the first window: the program's shell is in use and the compositor offers the layer shell.
bool active();
// Makes window, not yet shown, an overlay on screen's output. False, and nothing changed, where the layer
// shell is not active.
bool place_overlay(QWindow* window, QScreen* screen);

} // namespace lumora::capture::layer_shell
