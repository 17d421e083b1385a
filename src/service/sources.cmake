target_sources(lumora_core PRIVATE
  service/useragent.cpp
)
