# The image editor: marks and their rendering, the key map, the canvas, the tool panel and the editor window.
lumora_layer(lumora_editor GUI)
target_sources(lumora_editor PRIVATE
  editor/canvas.cpp
  editor/canvas_input.cpp
  editor/canvas_text.cpp
  editor/editing.cpp
  editor/editor_window.cpp
  editor/keymap.cpp
  editor/marks.cpp
  editor/picture_export.cpp
  editor/picture_import.cpp
  editor/render.cpp
  editor/text_caret.cpp
  editor/tool_controls.cpp
  editor/tool_options.cpp
  editor/tool_panel.cpp
  editor/tools.cpp
)
target_link_libraries(lumora_editor PUBLIC lumora_platform)
