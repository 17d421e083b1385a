target_sources(lumora_core PRIVATE
  editor/canvas.cpp
  editor/canvas_input.cpp
  editor/canvas_text.cpp
  editor/editor_window.cpp
  editor/keymap.cpp
  editor/marks.cpp
  editor/text_caret.cpp
  editor/tool_controls.cpp
  editor/tool_panel.cpp
)
