target_sources(lumora_core PRIVATE
  ui/theme.h
)
