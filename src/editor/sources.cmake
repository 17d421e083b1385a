# The image editor: marks and their rendering, the key map.
lumora_layer(lumora_editor GUI)
target_sources(lumora_editor PRIVATE
  editor/keymap.cpp
  editor/marks.cpp
)
target_link_libraries(lumora_editor PUBLIC lumora_platform)
