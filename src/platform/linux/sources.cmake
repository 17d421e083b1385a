# Needed by start-up and logging: Qt Core only.
target_sources(lumora_base PRIVATE
  platform/linux/platform_linux.cpp
  platform/linux/shared_log_posix.cpp
)
target_sources(lumora_core PRIVATE
  platform/linux/credentials_secret.cpp
)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(lumora_core PRIVATE PkgConfig::LIBSECRET)
