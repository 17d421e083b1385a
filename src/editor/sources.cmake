target_sources(lumora_core PRIVATE
  editor/keymap.cpp
  editor/marks.cpp
)
