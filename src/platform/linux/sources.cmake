target_sources(lumora_platform PRIVATE
  platform/linux/autostart_linux.cpp
  platform/linux/credentials_secret.cpp
  platform/linux/desktop_integration_linux.cpp
  platform/linux/file_manager_linux.cpp
  platform/linux/desktop_services_linux.cpp
  platform/linux/layer_linux.cpp
  platform/linux/window_linux.cpp
  platform/linux/update_linux.cpp
)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LUMORA_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(lumora_platform PRIVATE PkgConfig::LIBSECRET PkgConfig::LUMORA_XCB)
# The global keyboard hook: XInput2 raw key events; xkbcommon turns key symbols into characters.
target_sources(lumora_platform PRIVATE platform/linux/keyboard_hook_x11.cpp)
pkg_check_modules(LUMORA_HOOK REQUIRED IMPORTED_TARGET x11 xi xkbcommon)
target_link_libraries(lumora_platform PRIVATE PkgConfig::LUMORA_HOOK)
