#pragma once

class QWidget;

namespace lumora {

class HotkeyController;

// Shows what the hotkey controller asks of the user, window-modal over parent and answered through the
// dialogs' own signals, so no loop of their own runs: the recorder for the main hotkey, and the controller's
// messages (a listener's error, the note that the system owns the keys).
void show_hotkey_prompts(HotkeyController& hotkeys, QWidget* parent);

} // namespace lumora
