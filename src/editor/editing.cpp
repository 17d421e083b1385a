/*
 * Wires one tool panel to one canvas. The canvas starts from the panel's keys and current options,
 * the panel's requests reach canvas slots, and the canvas's selection, option edits and changes
 * reach the panel.
 */
#include "editor/editing.h"

#include "editor/canvas.h"
#include "editor/tool_panel.h"

namespace lumora::editing {

void attach(ToolPanel& panel, Canvas& canvas)
{
    canvas.set_keys(panel.keys);
    canvas.set_options(panel.current_options());
    QObject::connect(&panel, &ToolPanel::optionsChanged, &canvas, &Canvas::set_options);
    QObject::connect(&canvas, &Canvas::optionsEdited, &panel, &ToolPanel::show_options);
    QObject::connect(&panel, &ToolPanel::undoRequested, &canvas, &Canvas::undo);
    QObject::connect(&panel, &ToolPanel::redoRequested, &canvas, &Canvas::redo);
    QObject::connect(&panel, &ToolPanel::deleteRequested, &canvas, &Canvas::delete_selected);
    QObject::connect(&panel, &ToolPanel::resizeRequested, &canvas, &Canvas::resize_tool);
    QObject::connect(&canvas, &Canvas::selectionChanged, &panel, &ToolPanel::selection_changed);
    // Undo is offered while the canvas has history and redo while it has undone steps; it is run
    // once right away so the panel is correct before the first change signal.
    const auto history = [&panel, &canvas] {
        panel.set_history(!canvas.history().empty(), !canvas.undone().empty());
    };
    QObject::connect(&canvas, &Canvas::changed, &panel, history);
    history();
}

} // namespace lumora::editing
