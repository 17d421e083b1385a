target_sources(lumora_base PRIVATE
  platform/windows/platform_windows.cpp
  platform/windows/shared_log_win.cpp
)
target_sources(lumora_core PRIVATE
  platform/portable/command_line.cpp
  platform/portable/layer_common.cpp
  platform/portable/qt_desktop.cpp
  platform/windows/credentials_wincred.cpp
  platform/windows/foreground_window.cpp
  platform/windows/keyboard_hook_windows.cpp
  platform/windows/layer_windows.cpp
  platform/windows/process_windows.cpp
  platform/windows/shell_open.cpp
  platform/windows/update_windows.cpp
)
target_link_libraries(lumora_core PRIVATE shell32 advapi32 dwmapi)
