# Screen capture: dispatch and grabs, the region overlay, the Wayland image sources, and the program's one PNG
# writer.
lumora_layer(lumora_capture GUI)
target_sources(lumora_capture PRIVATE
  capture/capture.cpp
  capture/kwin_screenshot.cpp
  capture/png_writer.cpp
  capture/portal.cpp
  capture/region_selector.cpp
  capture/screen_overlay.cpp
  capture/screen_overlay_annotation.cpp
  capture/selection.cpp
  capture/selection_editor.cpp
  capture/sources.cpp
)
if(WIN32)
  target_sources(lumora_capture PRIVATE capture/kwin_screenshot_windows.cpp capture/x11_grab_windows.cpp)
else()
  target_sources(lumora_capture PRIVATE capture/kwin_screenshot_linux.cpp capture/x11_grab_linux.cpp)
  pkg_check_modules(LUMORA_CAPTURE_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(lumora_capture PRIVATE PkgConfig::LUMORA_CAPTURE_XCB)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(lumora_capture PUBLIC lumora_editor lumora_platform PRIVATE ZLIB::ZLIB)
