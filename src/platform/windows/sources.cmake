target_sources(lumora_base PRIVATE
  platform/windows/platform_windows.cpp
  platform/windows/shared_log_win.cpp
)
target_sources(lumora_core PRIVATE
)
