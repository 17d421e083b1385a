# Start-up, command line, logging, settings and paths: Qt Core only (see src/CMakeLists.txt).
target_sources(lumora_base PRIVATE
  shell/commandline.cpp
  shell/config.cpp
  shell/console.cpp
  shell/constants.cpp
  shell/logger.cpp
  shell/native_names.cpp
  shell/paths.cpp
  shell/signal_cleanup.cpp
  shell/startup.cpp
)
target_sources(lumora_core PRIVATE
  shell/application.cpp
  shell/cli.cpp
  shell/command_dispatch.cpp
  shell/gui_start.cpp
  shell/utils.cpp
  shell/utils_env.cpp
)
