# Needed by start-up and logging: Qt Core only.
target_sources(lumora_base PRIVATE
  platform/linux/platform_linux.cpp
  platform/linux/shared_log_posix.cpp
)
# The units of platform/portable (Qt or plain C++) are the Windows variant's; they are built here too so they are
# tested on Linux.
target_sources(lumora_core PRIVATE
  platform/linux/credentials_secret.cpp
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
# The global keyboard hook: XInput2 raw key events; xkbcommon turns key symbols into characters.
target_sources(lumora_core PRIVATE platform/linux/keyboard_hook_x11.cpp)
pkg_check_modules(LUMORA_HOOK REQUIRED IMPORTED_TARGET x11 xi xkbcommon)
target_link_libraries(lumora_core PRIVATE PkgConfig::LUMORA_HOOK)
