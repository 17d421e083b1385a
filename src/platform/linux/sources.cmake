# Needed by start-up and logging: Qt Core only.
target_sources(lumora_base PRIVATE
  platform/linux/platform_linux.cpp
  platform/linux/shared_log_posix.cpp
)
target_sources(lumora_core PRIVATE
)
