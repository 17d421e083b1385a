# The Vistrel service client: HTTP, sign-in and tokens, upload, account settings, preference sync.
lumora_layer(lumora_service GUI)
target_sources(lumora_service PRIVATE
  service/account.cpp
  service/account_login.cpp
  service/answers.cpp
  service/history.cpp
  service/http.cpp
  service/login_worker.cpp
  service/loopback_server.cpp
  service/outbox.cpp
  service/outbox_runner.cpp
  service/prefsync.cpp
  service/settings_answers.cpp
  service/upload_settings.cpp
  service/uploader.cpp
  service/useragent.cpp
)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# The upload history is an SQLite database read through Qt SQL (its SQLite driver: libqt5sql5-sqlite).
find_package(Qt5 5.15 REQUIRED COMPONENTS Sql)
target_link_libraries(lumora_service PUBLIC lumora_platform Qt5::Sql PRIVATE CURL::libcurl OpenSSL::Crypto)
if(WIN32)
  # The sign-in's loopback server.
  target_link_libraries(lumora_service PRIVATE ws2_32)
endif()

# The account record alone (Qt Core and JSON). Like the core it lives in the executable, which answers
# "status" with it before loading the module; the module takes its names from there.
lumora_layer(lumora_account_record)
target_sources(lumora_account_record PRIVATE service/account_record.cpp)
