# The settings dialog and how the window applies it.
target_sources(lumora_app PRIVATE
  app/settings/preferences.cpp
  app/settings_apply.cpp
  app/settings_dialog.cpp
  app/settings_dialog_keys.cpp
  app/settings_dialog_parts.cpp
  app/settings_key_recorder.cpp
)
