target_sources(lumora_core PRIVATE
  service/account.cpp
  service/account_login.cpp
  service/answers.cpp
  service/http.cpp
  service/json_text.cpp
  service/login_worker.cpp
  service/loopback_server.cpp
  service/prefsync.cpp
  service/settings_answers.cpp
  service/upload_settings.cpp
  service/uploader.cpp
  service/useragent.cpp
)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
# nlohmann-json appears in the service headers; the rest stays private to lumora_core.
target_link_libraries(lumora_core PUBLIC nlohmann_json::nlohmann_json)
target_link_libraries(lumora_core PRIVATE CURL::libcurl OpenSSL::Crypto)
if(WIN32)
  # The sign-in's loopback server.
  target_link_libraries(lumora_core PRIVATE ws2_32)
endif()
