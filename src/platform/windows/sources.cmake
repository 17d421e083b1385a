target_sources(lumora_base PRIVATE
  platform/windows/platform_windows.cpp
  platform/windows/shared_log_win.cpp
)
target_sources(lumora_core PRIVATE
  platform/windows/credentials_wincred.cpp
)
target_link_libraries(lumora_core PRIVATE advapi32)
