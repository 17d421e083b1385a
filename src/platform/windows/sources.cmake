target_sources(lumora_platform PRIVATE
  platform/windows/credentials_wincred.cpp
  platform/windows/desktop_integration_windows.cpp
  platform/windows/foreground_window.cpp
  platform/windows/keyboard_hook_windows.cpp
  platform/windows/layer_windows.cpp
  platform/windows/shell_integration.cpp
  platform/windows/shell_open.cpp
  platform/windows/update_windows.cpp
  platform/windows/user_registry.cpp
)
target_link_libraries(lumora_platform PRIVATE shell32 ole32 uuid advapi32 dwmapi)
