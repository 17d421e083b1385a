// The region selection's rules without a window: normalising, device pixels, the resize band, handles,
// resizing and moving with their limits, the tool bar's place, and the input steps of a drag.
#include <gtest/gtest.h>

#include "capture/selection.h"
#include "capture/selection_editor.h"

namespace lumora::capture::region {
namespace {

// The layout size that bounds resizing, moving, the tool bar and the size label below, and that
// the editor is given as its widget size: 1000 wide, 800 high.
const QSize SCREEN(1000, 800);

TEST(Selection, IsTheNormalisedRectangleBetweenTheCorners)
{
    Selection s;
    EXPECT_TRUE(s.rect().isEmpty());
    s.origin = QPoint(300, 200);
    EXPECT_TRUE(s.empty());
    // With origin (300, 200) and current (100, 250), x runs from 100 to 300 and y from 200 to 250,
    // giving (100, 200, 200, 50) whichever corner came first.
    s.current = QPoint(100, 250);
    EXPECT_EQ(s.rect(), QRect(100, 200, 200, 50));
    s.set(QRect(10, 20, 30, 40));
    EXPECT_EQ(s.rect(), QRect(10, 20, 30, 40));
}

// The label is compared through fromUtf8 because it holds the multiplication sign. Each value is
// scaled and truncated: (3, 3, 33, 7) at 1.5 gives 4.5, 4.5, 49.5 and 10.5, so (4, 4, 49, 10).
TEST(Selection, SourceRectangleAndLabelAreInDevicePixels)
{
    struct Case {
        QRect selection;
        double dpr;
        QRect source;
        const char* label;
    } cases[] = {
        {{10, 20, 100, 100}, 1.0, {10, 20, 100, 100}, "100 × 100"},
        {{10, 20, 100, 100}, 1.5, {15, 30, 150, 150}, "150 × 150"},
        {{3, 3, 33, 7}, 1.5, {4, 4, 49, 10}, "49 × 10"}, // each value truncated
        {{5, 5, 640, 360}, 2.0, {10, 10, 1280, 720}, "1280 × 720"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_rect(c.selection, c.dpr), c.source) << c.label;
        EXPECT_EQ(size_text(c.selection, c.dpr), QString::fromUtf8(c.label));
    }
}

// The band lies outside the selection's pixels. Left and top reach from 90 up to the edge, and
// right and bottom run from 300 to 309 and from 200 to 209. Points inside, or 10 or more beyond an
// edge, grab nothing and keep the arrow.
TEST(Selection, ResizeBandGivesTheGrabbedEdges)
{
    const QRect sel(100, 100, 200, 100); // right edge at 300, bottom at 200
    struct Case {
        QPoint point;
        const char* edges;
        Qt::CursorShape cursor;
    } cases[] = {
        {{95, 150}, "l", Qt::SizeHorCursor},     {{300, 150}, "r", Qt::SizeHorCursor},
        {{309, 150}, "r", Qt::SizeHorCursor},    {{150, 90}, "t", Qt::SizeVerCursor},
        {{150, 200}, "b", Qt::SizeVerCursor},    {{90, 90}, "lt", Qt::SizeFDiagCursor},
        {{305, 205}, "rb", Qt::SizeFDiagCursor}, {{305, 95}, "rt", Qt::SizeBDiagCursor},
        {{95, 205}, "lb", Qt::SizeBDiagCursor},  {{150, 150}, "", Qt::ArrowCursor}, // inside
        {{89, 150}, "", Qt::ArrowCursor},        {{310, 150}, "", Qt::ArrowCursor}, // beyond the band
        {{150, 210}, "", Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        const QString edges = edges_at(sel, c.point);
        EXPECT_EQ(edges, QString::fromLatin1(c.edges)) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(cursor_for(edges), c.cursor) << c.edges;
    }
    // An empty selection has no band at all.
    EXPECT_EQ(edges_at(QRect(), QPoint(0, 0)), QString());
}

// Each handle is 8 by 8 just beyond the rectangle. With width 201, the right ones start at 100 +
// 201 = 301 and the left ones at 100 - 8 = 92.
TEST(Selection, HandlesLieOutsideTheSelection)
{
    const auto list = handles(QRect(100, 100, 201, 100));
    ASSERT_EQ(list.size(), 8u);
    std::map<QString, QRect> by_name(list.begin(), list.end());
    EXPECT_EQ(by_name["lt"], QRect(92, 92, 8, 8));
    EXPECT_EQ(by_name["rt"], QRect(301, 92, 8, 8));
    EXPECT_EQ(by_name["lb"], QRect(92, 200, 8, 8));
    EXPECT_EQ(by_name["rb"], QRect(301, 200, 8, 8));
    EXPECT_EQ(by_name["t"], QRect(196, 92, 8, 8)); // integer centre 200, minus 4
    EXPECT_EQ(by_name["b"], QRect(196, 200, 8, 8));
    EXPECT_EQ(by_name["l"], QRect(92, 146, 8, 8));
    EXPECT_EQ(by_name["r"], QRect(301, 146, 8, 8));
}

// Only the named edges follow the delta. Each edge is clamped to the screen, and the selection
// keeps a size of at least 8: the left edge pushed past 300 stops at 292.
TEST(Selection, ResizingMovesOnlyTheGrabbedEdgesWithinLimits)
{
    const QRect sel(100, 100, 200, 100);
    struct Case {
        const char* what;
        const char* edges;
        QPoint delta;
        QRect result;
    } cases[] = {
        {"left edge in", "l", {50, 30}, {150, 100, 150, 100}},
        {"left edge past the right edge stops 8 before it", "l", {500, 0}, {292, 100, 8, 100}},
        {"left edge beyond the screen stops at 0", "l", {-500, 0}, {0, 100, 300, 100}},
        {"right edge beyond the screen stops at the width", "r", {5000, 0}, {100, 100, 900, 100}},
        {"right edge past the left edge", "r", {-500, 0}, {100, 100, 8, 100}},
        {"bottom beyond the screen", "b", {0, 5000}, {100, 100, 200, 700}},
        {"top past the bottom", "t", {0, 500}, {100, 192, 200, 8}},
        {"corner", "rb", {10, 20}, {100, 100, 210, 120}},
        {"top-left corner out of the screen", "lt", {-200, -200}, {0, 0, 300, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resized(sel, QString::fromLatin1(c.edges), c.delta, SCREEN), c.result) << c.what;
}

// The size never changes. The position is clamped so the whole rectangle stays on the screen, at
// most 1000 - 200 = 800 and 800 - 100 = 700.
TEST(Selection, MovingStopsAtEveryScreenEdge)
{
    const QRect sel(100, 100, 200, 100);
    EXPECT_EQ(moved(sel, {50, -20}, SCREEN), QRect(150, 80, 200, 100));
    EXPECT_EQ(moved(sel, {-500, -500}, SCREEN), QRect(0, 0, 200, 100));
    EXPECT_EQ(moved(sel, {5000, 5000}, SCREEN), QRect(800, 700, 200, 100));
}

// With a 400 by 60 bar: below means the last row plus 16. The right margin gives 1000 - 8 - 400 =
// 592. Above means 650 - 60 - 16 = 574. With no room either side, the bar sits at 800 - 8 - 60 =
// 732, over the selection.
TEST(Selection, ToolbarGoesBelowAboveOrAtTheBottomMargin)
{
    const QSize bar(400, 60);
    struct Case {
        const char* what;
        QRect selection;
        QPoint position;
    } cases[] = {
        {"below", {100, 100, 200, 100}, {100, 215}}, // last row 199 + 16
        {"below, pushed left of the right margin", {900, 100, 50, 50}, {592, 165}},
        {"left margin", {2, 100, 50, 50}, {8, 165}},
        {"above when the bottom is near the edge", {100, 650, 200, 100}, {100, 574}},
        {"at the bottom margin over a full-screen selection", {0, 0, 1000, 800}, {8, 732}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolbar_position(c.selection, bar, SCREEN), c.position) << c.what;
}

// An 80 by 20 label covered by a bar at x 100 moves to 100 + 400 + 4 = 504. At x 600 that would
// end beyond 1000, so it goes to 270 - 20 - 4 = 246 above the bar. With the bar at the top,
// nothing fits and it stays.
TEST(Selection, TheSizeLabelMovesOffTheToolbarThatCoversIt)
{
    const QSize label(80, 20);
    struct Case {
        const char* what;
        QRect label, bar;
        QPoint at;
    } cases[] = {
        {"apart: unchanged", {{100, 300}, label}, {100, 400, 400, 60}, {100, 300}},
        {"covered: beside the bar", {{100, 300}, label}, {100, 270, 400, 60}, {504, 300}},
        {"no room on the right: above the bar", {{600, 300}, label}, {600, 270, 400, 60}, {600, 246}},
        {"no room at all: unchanged", {{600, 10}, label}, {600, 0, 400, 60}, {600, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(label_clear_of(c.label, c.bar, SCREEN).topLeft(), c.at) << c.what;
}

TEST(SelectionEditor, ADragSelectsAndATinyOneIsDiscarded)
{
    SelectionEditor editor;
    editor.set_widget_size(SCREEN);
    editor.press({300, 300}, false);
    editor.move({200, 250});
    EXPECT_EQ(editor.rect(), QRect(200, 250, 100, 50));
    // The release point becomes the final corner: from (300, 300) to (150, 200) gives 150 by 100.
    SelectionEditor::Step step = editor.release({150, 200}, false);
    EXPECT_TRUE(step.selected);
    EXPECT_EQ(editor.rect(), QRect(150, 200, 150, 100));

    // 2 x 50 logical pixels: discarded, both corners cleared.
    editor.press({10, 10}, false);
    // The drag from (10, 10) to (12, 60) is only 2 wide, so it is dropped and the selection is
    // left empty.
    step = editor.release({12, 60}, false);
    EXPECT_FALSE(step.selected);
    EXPECT_TRUE(editor.selection().empty());
}

TEST(SelectionEditor, WhileAnnotatingThePressResizesAndTheModifierDragMoves)
{
    SelectionEditor editor;
    editor.set_widget_size(SCREEN);
    editor.selection().set(QRect(100, 100, 200, 100));
    // Inside the selection a press does nothing here (the canvas has it).
    editor.press({150, 150}, true);
    EXPECT_FALSE(editor.resizing());
    EXPECT_FALSE(editor.move({160, 160}).apply);
    // Grab the left edge and pull it to x = 60.
    editor.press({95, 150}, true);
    EXPECT_TRUE(editor.resizing());
    SelectionEditor::Step step = editor.release({55, 170}, true);
    ASSERT_TRUE(step.apply);
    EXPECT_EQ(*step.apply, QRect(60, 100, 240, 100));
    EXPECT_TRUE(step.keep_marks);
    EXPECT_FALSE(editor.resizing());

    // Moving: nothing before "start", then displacement, then "end" ends the record.
    EXPECT_FALSE(editor.move_selection(QStringLiteral("move"), {0, 0}).apply);
    // From (150, 150) to (170, 140) is a shift of (20, -10). At "end", (2000, 2000) would carry
    // the rectangle off the screen, so it is clamped to (800, 700). A "move" after "end" applies
    // nothing.
    editor.move_selection(QStringLiteral("start"), {150, 150});
    step = editor.move_selection(QStringLiteral("move"), {170, 140});
    ASSERT_TRUE(step.apply);
    EXPECT_EQ(*step.apply, QRect(120, 90, 200, 100));
    EXPECT_FALSE(step.keep_marks);
    step = editor.move_selection(QStringLiteral("end"), {2000, 2000});
    EXPECT_EQ(*step.apply, QRect(800, 700, 200, 100));
    EXPECT_FALSE(editor.move_selection(QStringLiteral("move"), {0, 0}).apply);
}

} // namespace
} // namespace lumora::capture::region
