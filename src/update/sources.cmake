target_sources(lumora_core PRIVATE
  update/install.cpp
  update/manifest.cpp
  update/update.cpp
  update/update_worker.cpp
)
# OpenSSL (Ed25519, SHA-256) and libcurl come with the service subsystem's link settings.
find_package(OpenSSL REQUIRED)
target_link_libraries(lumora_core PRIVATE OpenSSL::Crypto)
