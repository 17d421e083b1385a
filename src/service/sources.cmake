# The Vistrel service client: HTTP, sign-in and tokens, upload, account settings, preference sync.
lumora_layer(lumora_service GUI)
target_sources(lumora_service PRIVATE
  service/account.cpp
  service/account_login.cpp
  service/http.cpp
  service/login_worker.cpp
  service/prefsync.cpp
  service/upload_settings.cpp
  service/uploader.cpp
  service/useragent.cpp
)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(lumora_service PUBLIC lumora_platform PRIVATE CURL::libcurl OpenSSL::Crypto PkgConfig::CPPHTTPLIB)
