# Needed by start-up and logging: Qt Core only.
target_sources(lumora_base PRIVATE
  platform/linux/platform_linux.cpp
  platform/linux/shared_log_posix.cpp
)
# The units of platform/portable (Qt or plain C++) are the Windows variant's; they are built here too so they are
# tested on Linux.
target_sources(lumora_core PRIVATE
  platform/linux/autostart_linux.cpp
  platform/linux/credentials_secret.cpp
  platform/linux/desktop_integration_linux.cpp
  platform/linux/file_manager_linux.cpp
  platform/linux/desktop_services_linux.cpp
  platform/linux/layer_linux.cpp
  platform/linux/process_posix.cpp
  platform/linux/session_bus.cpp
  platform/linux/window_linux.cpp
  platform/linux/update_linux.cpp
  platform/portable/command_line.cpp
  platform/portable/layer_common.cpp
  platform/portable/qt_desktop.cpp
)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(lumora_core PRIVATE PkgConfig::LIBSECRET)
pkg_check_modules(LUMORA_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(lumora_core PRIVATE PkgConfig::LUMORA_XCB)
