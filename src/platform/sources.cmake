# OS and desktop operations behind platform.h; CMake picks the variant. The units of platform/portable (Qt or
# plain C++) are the Windows variant's; they are built on Linux too so they are tested there.
lumora_layer(lumora_platform GUI)
# platform/dbus: the session bus and the desktop portal's requests, on every system Qt's D-Bus reaches.
target_sources(lumora_platform PRIVATE
  platform/dbus/desktop_notifier.cpp
  platform/dbus/portal_request.cpp
  platform/dbus/session_bus.cpp
  platform/portable/command_line.cpp
  platform/portable/layer_common.cpp
  platform/portable/qt_desktop.cpp
)
if(WIN32)
  include(platform/windows/sources.cmake)
else()
  include(platform/linux/sources.cmake)
endif()
