# Updates: signed manifests, verified downloads, hand-over to the installer. Downloads use the service's HTTP.
lumora_layer(lumora_update GUI)
target_sources(lumora_update PRIVATE
  update/install.cpp
  update/manifest.cpp
  update/update.cpp
  update/update_worker.cpp
)
find_package(OpenSSL REQUIRED)
target_link_libraries(lumora_update PUBLIC lumora_service lumora_platform PRIVATE OpenSSL::Crypto)
