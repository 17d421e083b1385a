# Global hotkeys: key names, the hook listener and recorder, the shortcut portal, KDE's accelerators.
target_sources(lumora_core PRIVATE
  hotkeys/hotkey_worker.cpp
  hotkeys/keynames.cpp
  hotkeys/kglobalaccel.cpp
  hotkeys/portal_shortcuts.cpp
  hotkeys/recorder_dialog.cpp
  hotkeys/session_connection.cpp
)
# The main window's hotkey control belongs to the application layer; it joins src/app's own list when that
# exists.
target_sources(lumora_core PRIVATE app/hotkey_control.cpp)
