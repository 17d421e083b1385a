#pragma once

namespace lumora {

class Canvas;
class ToolPanel;

// The one wiring between a tool panel and a canvas, used by the editor window and the overlay's marking in
// place: the panel's options and requests reach the canvas, the canvas's history, selection and own option
// changes reach the panel. Qt drops the connections when either is destroyed.
namespace editing {

void attach(ToolPanel& panel, Canvas& canvas);

} // namespace editing
} // namespace lumora
