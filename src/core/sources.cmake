# The core: logging, paths, the settings store and its schema, constants, the process API, JSON text.
# Qt Core only; below every other layer.
lumora_layer(lumora_core)
target_sources(lumora_core PRIVATE
  core/config.cpp
  core/constants.cpp
  core/file_names.cpp
  core/json_text.cpp
  core/logger.cpp
  core/native_names.cpp
  core/paths.cpp
  core/process_qt.cpp
  core/settings_schema.cpp
  core/utils_env.cpp
)
set_source_files_properties(core/paths.cpp PROPERTIES COMPILE_DEFINITIONS "${LUMORA_SOURCE_DIR_DEFINE}")
if(WIN32)
  target_sources(lumora_core PRIVATE core/windows/os_windows.cpp core/windows/process_windows.cpp
                                     core/windows/shared_log_windows.cpp
                                     core/windows/local_socket_windows.cpp)
  # CommandLineToArgvW for the wide command line.
  target_link_libraries(lumora_core PUBLIC shell32)
else()
  target_sources(lumora_core PRIVATE core/posix/os_posix.cpp core/posix/process_posix.cpp
                                     core/posix/shared_log_posix.cpp
                                     core/posix/local_socket_posix.cpp)
endif()
target_link_libraries(lumora_core PUBLIC ${CMAKE_DL_LIBS})
