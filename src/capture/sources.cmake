# Screen capture: dispatch and grabs, the region overlay, the Wayland image sources, and the program's one PNG
# writer.
lumora_layer(lumora_capture GUI)
target_sources(lumora_capture PRIVATE
  capture/capture.cpp
  capture/capture_run.cpp
  capture/deflate_blocks.cpp
  capture/kwin_screenshot.cpp
  capture/png_rows.cpp
  capture/png_writer.cpp
  capture/portal.cpp
  capture/region_selector.cpp
  capture/screen_overlay.cpp
  capture/screen_overlay_annotation.cpp
  capture/screen_geometry.cpp
  capture/selection.cpp
  capture/selection_editor.cpp
  capture/sources.cpp
  capture/sway_window.cpp
  capture/tool_answers.cpp
)
if(WIN32)
  target_sources(lumora_capture PRIVATE capture/kwin_screenshot_windows.cpp capture/layer_shell_windows.cpp
                 capture/x11_grab_windows.cpp)
else()
  target_sources(lumora_capture PRIVATE capture/kwin_screenshot_linux.cpp capture/layer_shell_linux.cpp
                 capture/x11_grab_linux.cpp)
  # The program's own Wayland shell (layer_shell.h): a plugin of Qt's Wayland platform, built in.
  find_package(Qt5 5.15 REQUIRED COMPONENTS WaylandClient XkbCommonSupport)
  find_package(LayerShellQt REQUIRED)
  set_source_files_properties(capture/layer_shell_linux.cpp PROPERTIES COMPILE_DEFINITIONS QT_STATICPLUGIN)
  target_link_libraries(lumora_capture PRIVATE Qt5::WaylandClient Qt5::WaylandClientPrivate Qt5::GuiPrivate
                        Qt5::XkbCommonSupportPrivate
                        LayerShellQt::Interface)
  pkg_check_modules(LUMORA_CAPTURE_XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)
  target_link_libraries(lumora_capture PRIVATE PkgConfig::LUMORA_CAPTURE_XCB)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(lumora_capture PUBLIC lumora_editor lumora_platform PRIVATE ZLIB::ZLIB)
# libdeflate (libdeflate-dev) and ISA-L's deflate (libisal-dev) where the system has them; zlib otherwise.
pkg_check_modules(LUMORA_CAPTURE_LIBDEFLATE IMPORTED_TARGET libdeflate)
if(LUMORA_CAPTURE_LIBDEFLATE_FOUND)
  target_compile_definitions(lumora_capture PRIVATE LUMORA_HAVE_LIBDEFLATE)
  target_link_libraries(lumora_capture PRIVATE PkgConfig::LUMORA_CAPTURE_LIBDEFLATE)
endif()
pkg_check_modules(LUMORA_CAPTURE_ISAL IMPORTED_TARGET libisal)
if(LUMORA_CAPTURE_ISAL_FOUND)
  target_compile_definitions(lumora_capture PRIVATE LUMORA_HAVE_ISAL)
  target_link_libraries(lumora_capture PRIVATE PkgConfig::LUMORA_CAPTURE_ISAL)
endif()
