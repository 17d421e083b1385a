// The drawing tools and editable marks on the canvas, driven by widget events on the test's X server.
#include "editor_fixture.h"

namespace lumora::test {
namespace {

template <class T> const T& last(const Canvas* canvas)
{
    return std::get<T>(canvas->marks().back());
}

TEST(CanvasTools, EachShapeToolDrawsItsKind)
{
    struct Case {
        Tool tool;
        Shape::Kind kind;
    };
    for (const Case& c :
         {Case{Tool::Arrow, Shape::Kind::Arrow}, Case{Tool::Line, Shape::Kind::Line},
          Case{Tool::Rectangle, Shape::Kind::Rectangle}, Case{Tool::Ellipse, Shape::Kind::Ellipse}}) {
        CanvasHost host;
        host.panel->select_tool(c.tool);
        host.panel->pen_width->setValue(9);
        drag(host.canvas, {30, 40}, {150, 120});
        ASSERT_EQ(host.canvas->marks().size(), 1u) << tools::id(c.tool).toStdString();
        const Shape& shape = last<Shape>(host.canvas);
        EXPECT_EQ(shape.kind, c.kind);
        EXPECT_EQ(shape.from, QPointF(30, 40));
        EXPECT_EQ(shape.to, QPointF(150, 120));
        EXPECT_EQ(shape.width, 9);
        EXPECT_EQ(shape.color, QColor(QStringLiteral("#ff3b30")));
        // What the canvas shows is what it hands out.
        EXPECT_EQ(host.canvas->rendered(), host.canvas->result());
    }
}

TEST(CanvasTools, ShiftSnapsAndTinyShapesAreNotCreated)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Rectangle);
    drag(host.canvas, {30, 40}, {100, 60}, 8, Qt::ShiftModifier);
    ASSERT_EQ(host.canvas->marks().size(), 1u);
    EXPECT_EQ(last<Shape>(host.canvas).to, QPointF(100, 110)); // a square
    host.panel->select_tool(Tool::Line);
    drag(host.canvas, {30, 40}, {130, 45}, 8, Qt::ShiftModifier);
    EXPECT_EQ(last<Shape>(host.canvas).to.y(), 40.0); // level
    click(host.canvas, {60, 60});                     // a click is a zero-length line
    host.panel->select_tool(Tool::Ellipse);
    drag(host.canvas, {60, 60}, {160, 60}); // no height
    host.panel->select_tool(Tool::Marker);
    click(host.canvas, {70, 70});
    EXPECT_EQ(host.canvas->marks().size(), 2u);
    EXPECT_EQ(host.canvas->history().size(), 2u);
}

TEST(CanvasTools, FillAndMarkerOptionsReachTheMarks)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Ellipse);
    host.panel->fills.back()->setChecked(true);
    drag(host.canvas, {30, 40}, {150, 120});
    EXPECT_TRUE(last<Shape>(host.canvas).fill);
    host.panel->select_tool(Tool::Rectangle);
    EXPECT_TRUE(host.panel->fills.front()->isChecked()); // one switch for both
    host.panel->select_tool(Tool::Marker);
    host.panel->marker_width->setValue(30);
    drag(host.canvas, {20, 20}, {200, 20});
    const Highlight& band = last<Highlight>(host.canvas);
    EXPECT_EQ(band.width, 30);
    EXPECT_EQ(band.color, QColor(QStringLiteral("#ffcc00")));
    EXPECT_GT(band.points.size(), 2);
}

TEST(CanvasTools, StepMarkersCountFollowTheDragAndUndo)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Number);
    click(host.canvas, {30, 30});
    drag(host.canvas, {60, 30}, {90, 70}); // moved before the release
    click(host.canvas, {120, 30});
    ASSERT_EQ(host.canvas->marks().size(), 3u);
    EXPECT_EQ(std::get<StepMarker>(host.canvas->marks()[0]).number, 1);
    EXPECT_EQ(std::get<StepMarker>(host.canvas->marks()[1]).number, 2);
    EXPECT_EQ(std::get<StepMarker>(host.canvas->marks()[1]).center, QPointF(90, 70));
    EXPECT_EQ(last<StepMarker>(host.canvas).number, 3);
    host.canvas->undo();
    click(host.canvas, {150, 30});
    EXPECT_EQ(last<StepMarker>(host.canvas).number, 3); // the counter went back with the undo
    // Deleting a middle one does not make its number come again.
    host.panel->select_tool(Tool::Move);
    click(host.canvas, {90, 70});
    host.canvas->delete_selected();
    host.panel->select_tool(Tool::Number);
    click(host.canvas, {180, 30});
    EXPECT_EQ(last<StepMarker>(host.canvas).number, 4);
    // "Start bei" beyond the used ones starts there; set back, the numbers go on without repeating.
    host.panel->number_start->setValue(10);
    click(host.canvas, {30, 120});
    EXPECT_EQ(last<StepMarker>(host.canvas).number, 10);
    host.panel->number_start->setValue(1);
    click(host.canvas, {60, 120});
    EXPECT_EQ(last<StepMarker>(host.canvas).number, 11);
}

TEST(CanvasTools, SelectedShapesMoveResizeRestyleAndDelete)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Rectangle);
    drag(host.canvas, {40, 40}, {120, 100});
    host.panel->select_tool(Tool::Arrow);
    drag(host.canvas, {20, 150}, {200, 150});
    host.panel->select_tool(Tool::Move);

    click(host.canvas, {40, 70}); // on the rectangle's left edge
    ASSERT_EQ(host.canvas->selected(), 0);
    EXPECT_TRUE(host.panel->delete_button->isEnabled());
    drag(host.canvas, {120, 100}, {150, 130}); // its bottom right handle
    EXPECT_EQ(marks::shape_rect(std::get<Shape>(host.canvas->marks()[0])), QRectF(40, 40, 110, 90));
    EXPECT_EQ(host.canvas->selected(), 0);

    click(host.canvas, {100, 150}); // the arrow's shaft
    ASSERT_EQ(host.canvas->selected(), 1);
    drag(host.canvas, {200, 150}, {210, 170}); // its head end
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[1]).to, QPointF(210, 170));
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[1]).from, QPointF(20, 150));
    drag(host.canvas, {60, 150}, {60, 130}); // the whole arrow
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[1]).from, QPointF(20, 130));

    const size_t steps = host.canvas->history().size();
    host.panel->pen_colors.front()->set_color(QColor(QStringLiteral("#0a84ff")));
    for (int width = 7; width <= 12; ++width) // a slider dragged: one step
        host.panel->pen_width->setValue(width);
    const Shape& arrow = std::get<Shape>(host.canvas->marks()[1]);
    EXPECT_EQ(arrow.color, QColor(QStringLiteral("#0a84ff")));
    EXPECT_EQ(arrow.width, 12);
    EXPECT_EQ(host.canvas->history().size(), steps + 1);
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[0]).width, 6); // the other one is unchanged

    host.canvas->delete_selected();
    EXPECT_EQ(host.canvas->marks().size(), 1u);
    host.canvas->undo();
    host.canvas->undo();
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[1]).width, 6); // undo takes the restyle back
}

// A selected mark's colour and width are what the options show (selecting changes nothing in the list);
// a restyle applies to it; with the selection's end (a click beside, another tool) the tool's own pen comes
// back, and that is the pen the next mark is drawn with.
TEST(CanvasTools, TheOptionsShowTheSelectedMarksPen)
{
    const QColor tool_color(QStringLiteral("#ff3b30"));
    const QColor green(QStringLiteral("#34c759"));
    const QColor blue(QStringLiteral("#0a84ff"));
    CanvasHost host;
    host.panel->pen_colors.front()->set_color(green);
    host.panel->pen_width->setValue(14);
    host.panel->select_tool(Tool::Ellipse);
    drag(host.canvas, {40, 40}, {160, 120});
    host.panel->pen_colors.front()->set_color(tool_color);
    host.panel->pen_width->setValue(6);
    host.panel->select_tool(Tool::Move);
    const size_t steps = host.canvas->history().size();

    struct Case {
        const char* what;
        std::function<void()> end_selection;
    };
    const Case cases[] = {
        {"a click beside the marks",
         [&] {
             click(host.canvas, {200, 160});
         }},
        {"another tool", [&] { host.panel->select_tool(Tool::Line); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.panel->select_tool(Tool::Move);
        click(host.canvas, {40, 80}); // the ellipse's left end
        ASSERT_EQ(host.canvas->selected(), 0);
        EXPECT_EQ(host.panel->pen_colors.at(1)->color(), std::get<Shape>(host.canvas->marks()[0]).color);
        EXPECT_EQ(host.panel->pen_width->value(), std::get<Shape>(host.canvas->marks()[0]).width);
        c.end_selection();
        EXPECT_FALSE(host.canvas->selected());
        EXPECT_EQ(host.panel->pen_colors.at(1)->color(), tool_color);
        EXPECT_EQ(host.canvas->options().pen_color, tool_color);
        EXPECT_EQ(host.canvas->options().pen_width, 6);
    }
    EXPECT_EQ(host.canvas->history().size(), steps); // looking is no change
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[0]).color, green);

    host.panel->select_tool(Tool::Move);
    click(host.canvas, {40, 80});
    host.panel->pen_colors.at(1)->set_color(blue);
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[0]).color, blue);
    EXPECT_EQ(std::get<Shape>(host.canvas->marks()[0]).width, 14);
    host.panel->select_tool(Tool::Line);
    drag(host.canvas, {170, 140}, {230, 170});
    EXPECT_EQ(last<Shape>(host.canvas).color, tool_color);
    EXPECT_EQ(last<Shape>(host.canvas).width, 6);
}

TEST(CanvasTools, MarksDraggedOffTheImageStayInTheList)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Ellipse);
    drag(host.canvas, {100, 60}, {160, 120});
    host.panel->select_tool(Tool::Move);
    // Past the canvas's edge (still inside its window) the pointer keeps driving the drag.
    drag(host.canvas, {100, 90}, {-5, -10});
    ASSERT_EQ(host.canvas->marks().size(), 1u);
    const QRectF rect = marks::shape_rect(std::get<Shape>(host.canvas->marks()[0]));
    EXPECT_EQ(rect, QRectF(-5, -40, 60, 60));
    EXPECT_EQ(host.canvas->result().size(), host.canvas->base().size());
}

} // namespace
} // namespace lumora::test
