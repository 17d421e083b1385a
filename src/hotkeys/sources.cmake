# Global hotkeys: key names, the hook listener and recorder, the shortcut portal, KDE's accelerators.
lumora_layer(lumora_hotkeys GUI)
target_sources(lumora_hotkeys PRIVATE
  hotkeys/hotkey_worker.cpp
  hotkeys/keynames.cpp
  hotkeys/kglobalaccel.cpp
  hotkeys/portal_shortcuts.cpp
  hotkeys/recorder_dialog.cpp
)
target_link_libraries(lumora_hotkeys PUBLIC lumora_platform)
