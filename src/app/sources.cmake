# The tray application: theme, main window, tray, sign-in page.
target_sources(lumora_core PRIVATE
  app/login_page.cpp
  app/main_window.cpp
  app/main_window_account.cpp
  app/main_window_info.cpp
  app/main_window_pending.cpp
  app/main_window_pipeline.cpp
  app/main_window_settings.cpp
  app/main_window_tray.cpp
  app/pending.cpp
  app/theme.cpp
)
