target_sources(lumora_core PRIVATE
  service/account.cpp
  service/account_login.cpp
  service/http.cpp
  service/json_text.cpp
  service/login_worker.cpp
  service/prefsync.cpp
  service/upload_settings.cpp
  service/uploader.cpp
  service/useragent.cpp
)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# nlohmann-json appears in the service headers; the rest stays private to lumora_core.
target_link_libraries(lumora_core PUBLIC nlohmann_json::nlohmann_json)
target_link_libraries(lumora_core PRIVATE CURL::libcurl OpenSSL::Crypto PkgConfig::CPPHTTPLIB)
