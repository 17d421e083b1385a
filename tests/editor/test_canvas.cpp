// The canvas driven with real widget events on the X server: every tool, moving, history, rebase, live mode.
#include <QSignalSpy>
#include <QSpinBox>

#include "editor/marks.h"
#include "editor_fixture.h"

namespace lumora::test {
namespace {

// The pen tests compare result pixels against this colour, so a fresh panel is expected to start
// with it.
QColor pen_default()
{
    return QColor(QStringLiteral("#ff3b30"));
}

TEST(Canvas, ScaleIsClampedAndSizesTheWidget)
{
    CanvasHost host;
    // The scale is clamped into 0.05 to 8, so 10 becomes 8; the widget is the image size times the
    // scale, 240 × 180 giving 1920 × 1440.
    host.canvas->set_scale(10);
    EXPECT_EQ(host.canvas->scale(), 8.0);
    EXPECT_EQ(host.canvas->size(), QSize(240 * 8, 180 * 8));
    // 0.01 is raised to 0.05, giving 240 × 0.05 = 12 by 180 × 0.05 = 9.
    host.canvas->set_scale(0.01);
    EXPECT_EQ(host.canvas->scale(), 0.05);
    EXPECT_EQ(host.canvas->size(), QSize(12, 9));

    ToolPanel panel;
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    // A 1 × 1 image at scale 0.05 would come to 0.05 pixels; the widget is expected to stay at
    // least 1 × 1.
    Canvas canvas(tiny, &panel);
    canvas.set_scale(0.05);
    EXPECT_EQ(canvas.size(), QSize(1, 1));
}

TEST(Canvas, PenDrawsAStrokeThatReachesTheResult)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Pen);
    // At scale 1 image and widget pixels agree, so the stroke's first and last points are exactly
    // the press and release positions.
    drag(host.canvas, {20, 20}, {120, 20});
    ASSERT_EQ(host.canvas->marks().size(), 1u);
    const auto& stroke = std::get<Stroke>(host.canvas->marks()[0]);
    EXPECT_EQ(stroke.points.front(), QPointF(20, 20));
    EXPECT_EQ(stroke.points.back(), QPointF(120, 20));
    EXPECT_EQ(stroke.width, 6);
    // Strokes drawn with the mouse carry one width per point.
    ASSERT_TRUE(stroke.widths);
    EXPECT_EQ(stroke.widths->size(), stroke.points.size());
    const QImage result = host.canvas->result();
    EXPECT_EQ(result.size(), QSize(240, 180));
    // (70, 20) lies on the line in the grey upper half; (70, 40) is 20 pixels away, well beyond
    // half of width 6, so it keeps the base grey.
    EXPECT_TRUE(same_color(result.pixel(70, 20), pen_default()));
    EXPECT_TRUE(same_color(result.pixel(70, 40), QColor(90, 90, 90)));
    // With no live placeholders the picture shown on screen is expected to equal the exported
    // result.
    EXPECT_EQ(host.canvas->rendered(), result);

    // A click without moving: a stroke of two identical points.
    click(host.canvas, {50, 60});
    // Press and release at the same spot still make a stroke.
    ASSERT_EQ(host.canvas->marks().size(), 2u);
    const auto& dot = std::get<Stroke>(host.canvas->marks()[1]);
    ASSERT_EQ(dot.points.size(), 2);
    EXPECT_EQ(dot.points[0], dot.points[1]);
}

TEST(Canvas, WheelWithModifierChangesTheWidthMidStroke)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Pen);
    const QPoint p = at(host.canvas, {30, 30});
    QWheelEvent plain(p, host.canvas->mapToGlobal(p), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent without a modifier, the wheel turn is left unaccepted so the scroll area can scroll,
    // and the pen width stays at 6.
    QApplication::sendEvent(host.canvas, &plain);
    EXPECT_FALSE(plain.isAccepted());
    EXPECT_EQ(host.panel->pen_width->value(), 6);

    // The press records a point at width 6 and the move to 40 another at 6; Ctrl plus a 480 turn
    // (four notches) then raises the width to 7, and the move to 50 records 7, hence widths
    // starting 6, 6, 7.
    QTest::mousePress(host.canvas, Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseMove(host.canvas, at(host.canvas, {40, 30}));
    QWheelEvent up(p, host.canvas->mapToGlobal(p), {}, {0, 480}, Qt::LeftButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(host.canvas, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(host.panel->pen_width->value(), 7); // one step whatever the size of the turn
    QTest::mouseMove(host.canvas, at(host.canvas, {50, 30}));
    QTest::mouseRelease(host.canvas, Qt::LeftButton, Qt::NoModifier, at(host.canvas, {60, 30}));
    const auto& stroke = std::get<Stroke>(host.canvas->marks().at(0));
    EXPECT_EQ(stroke.widths->mid(0, 3), (QVector<int>{6, 6, 7}));
    EXPECT_EQ(stroke.widths->back(), 7);
}

TEST(Canvas, RedactionsObscureTheirAreaAndTinyOnesAreDropped)
{
    struct Case {
        const char* mode;
        bool black;
    };
    // Each drag covers part of the checker board in the lower half, where obscuring changes
    // pixels; a blur or pixelation of plain grey might change nothing.
    for (const Case& c : {Case{"pixelate", false}, Case{"blur", false}, Case{"blackout", true}}) {
        SCOPED_TRACE(c.mode);
        CanvasHost host;
        host.panel->select_tool(Tool::Redact);
        host.panel->redact_combo->setCurrentIndex(
            host.panel->redact_combo->findData(QString::fromLatin1(c.mode)));
        drag(host.canvas, {30, 100}, {110, 170});
        ASSERT_EQ(host.canvas->marks().size(), 1u);
        const auto& redaction = std::get<Redaction>(host.canvas->marks()[0]);
        // Dragging from (30, 100) to (110, 170) gives a rectangle at the press point, 80 wide and
        // 70 high.
        EXPECT_EQ(redaction.rect, QRect(30, 100, 80, 70));
        EXPECT_EQ(redaction.mode, QString::fromLatin1(c.mode));
        const QImage result = host.canvas->result();
        const QImage base = host.canvas->base();
        EXPECT_NE(result.copy(redaction.rect), base.copy(redaction.rect));
        // An equal area at x 150, right of the redaction, must be left as in the base image.
        EXPECT_EQ(result.copy(150, 100, 80, 70), base.copy(150, 100, 80, 70));
        if (c.black) {
            EXPECT_TRUE(same_color(result.pixel(70, 130), Qt::black));
        }

        drag(host.canvas, {150, 120}, {200, 121}); // 1 pixel high
        // The 1-pixel-high drag is dropped entirely: no second mark and no second history entry.
        EXPECT_EQ(host.canvas->marks().size(), 1u);
        EXPECT_EQ(host.canvas->history().size(), 1u);
    }
}

TEST(Canvas, MarksMoveAfterMoreThanThreeScreenPixels)
{
    CanvasHost host;
    // At scale 0.5 one screen pixel is two image pixels.
    host.canvas->set_scale(0.5);
    host.canvas->add(Stroke{{QPointF(40, 40), QPointF(140, 40)}, Qt::red, 6, QVector<int>{6, 6}});
    host.panel->select_tool(Tool::Move);
    // Half width 3 plus 4 screen pixels = 8 image pixels at scale 0.5.
    EXPECT_EQ(host.canvas->item_at({90, 51}), 0);
    // y 51 is 11 from the stroke at y 40, within 3 + 8; y 53 is 13 away and hits nothing.
    EXPECT_EQ(host.canvas->item_at({90, 53}), std::nullopt);

    const QPoint start = at(host.canvas, {90, 40});
    // In the move tool a press on a mark selects it at once, which enables the delete button.
    QTest::mousePress(host.canvas, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_EQ(host.canvas->selected(), 0);
    EXPECT_TRUE(host.panel->delete_button->isEnabled());
    QTest::mouseMove(host.canvas, start + QPoint(2, 1)); // 3 screen pixels: not yet
    QTest::mouseRelease(host.canvas, Qt::LeftButton, Qt::NoModifier, start + QPoint(2, 1));
    // A move of 2 + 1 = 3 screen pixels is not more than three, so nothing moves and history holds
    // only the add.
    EXPECT_EQ(host.canvas->history().size(), 1u);
    EXPECT_EQ(std::get<Stroke>(host.canvas->marks()[0]).points[0], QPointF(40, 40));

    QTest::mousePress(host.canvas, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(host.canvas, start + QPoint(2, 2)); // 4 screen pixels: moves
    QTest::mouseRelease(host.canvas, Qt::LeftButton, Qt::NoModifier, start + QPoint(2, 2));
    EXPECT_EQ(host.canvas->history().size(), 2u);
    // (2, 2) is 4 screen pixels, so the drag starts; at scale 0.5 it is (4, 4) image pixels,
    // taking (40, 40) to (44, 44) and adding one history entry.
    EXPECT_EQ(std::get<Stroke>(host.canvas->marks()[0]).points[0], QPointF(44, 44));
    EXPECT_EQ(host.canvas->selected(), 0); // stays selected in the move tool

    // Deleting is an edit of its own, so one undo brings the stroke back.
    host.canvas->delete_selected();
    EXPECT_TRUE(host.canvas->marks().empty());
    host.canvas->undo();
    EXPECT_EQ(host.canvas->marks().size(), 1u);
}

// While a mark is dragged the picture below is kept and only repainted; it must equal a full render.
TEST(Canvas, DraggedMarkPicturesEqualAFullRender)
{
    // The stroke lies between two redactions, so the picture kept during the drag must still
    // contain the upper blur redaction over what lies below it.
    CanvasHost host;
    host.canvas->add(Redaction{QRect(20, 95, 60, 60), QStringLiteral("pixelate"), 12});
    host.canvas->add(Stroke{{QPointF(10, 120), QPointF(200, 120)}, Qt::green, 10, std::nullopt});
    host.canvas->add(Redaction{QRect(100, 100, 60, 60), QStringLiteral("blur"), 16});
    host.panel->select_tool(Tool::Move);
    const QPoint start = at(host.canvas, {50, 120});
    QTest::mousePress(host.canvas, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_EQ(host.canvas->selected(), 1);
    // During the drag the kept picture is expected to hold every other mark in list order, with
    // the dragged stroke left out.
    std::vector<Mark> without = host.canvas->marks();
    without.erase(without.begin() + 1);
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(host.canvas, start + QPoint(0, 6 * step));
        EXPECT_EQ(host.canvas->rendered(), marks::render(host.canvas->base(), without));
    }
    QTest::mouseRelease(host.canvas, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 30));
    // Released 30 screen pixels lower at scale 1, the stroke's first point goes from y 120 to 150.
    EXPECT_EQ(std::get<Stroke>(host.canvas->marks()[1]).points[0], QPointF(10, 150));
    EXPECT_EQ(host.canvas->rendered(), marks::render(host.canvas->base(), host.canvas->marks()));
    // Undo must bring the rendered picture back in line with the restored marks too.
    host.canvas->undo();
    EXPECT_EQ(host.canvas->rendered(), marks::render(host.canvas->base(), host.canvas->marks()));
}

// Below scale 1 the canvas shows the rendered picture smoothly scaled; an opaque one is read in place rather
// than converted in a full-size copy first. Either way the pixels are those of Qt's own smooth scaling.
TEST(Canvas, AScaledDownViewShowsTheSmoothlyScaledPicture)
{
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        SCOPED_TRACE(format);
        // Both an image with alpha and an opaque one are tried, since the two take different paths
        // to the screen.
        CanvasHost host(sample_image(480, 360).convertToFormat(format));
        host.canvas->add(Stroke{{QPointF(10, 120), QPointF(400, 300)}, Qt::green, 10, std::nullopt});
        host.canvas->add(Highlight{{QPointF(30, 30), QPointF(300, 60)}, Qt::yellow, 24});
        host.canvas->set_scale(0.3);
        // Both sides are brought to RGB32 so only colour values are compared, not the image
        // format.
        const QImage shown = host.canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = host.canvas->rendered()
                                    .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        // 480 × 360 at scale 0.3 gives 144 × 108.
        EXPECT_EQ(shown.size(), QSize(144, 108));
        EXPECT_TRUE(shown == expected);
    }
}

TEST(Canvas, UndoRedoSequences)
{
    // Each add places a stroke 10 pixels lower than the last, starting at y 20, so the first mark
    // lies where the delete step clicks at (30, 20).
    const auto stroke = [](int y) {
        return Stroke{{QPointF(10, y), QPointF(50, y)}, Qt::red, 4, std::nullopt};
    };
    struct Case {
        const char* ops; // a: add, u: undo, r: redo, d: delete the first mark
        size_t marks, history, undone;
    };
    // For "aadur": two adds give history 2, the delete makes marks 1 and history 3, undo gives
    // marks 2, history 2, undone 1, and redo gives marks 1, history 3, undone 0; undos on an empty
    // history change nothing, and an add after undos clears undone.
    const Case cases[] = {
        {"aaauur", 2, 2, 1},          {"aaauura", 3, 3, 0}, {"uurr", 0, 0, 0},
        {"aauuuu", 0, 0, 2},          {"aadu", 2, 2, 1},    {"aadur", 1, 3, 0},
        {"aaaaauuuuurrrrr", 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        CanvasHost host;
        QSignalSpy changed(host.canvas, &Canvas::changed);
        int y = 10;
        for (const char* op = c.ops; *op; ++op) {
            if (*op == 'a')
                host.canvas->add(stroke(y += 10));
            else if (*op == 'u')
                host.canvas->undo();
            else if (*op == 'r')
                host.canvas->redo();
            else {
                host.panel->select_tool(Tool::Move);
                click(host.canvas, {30, 20});
                host.canvas->delete_selected();
            }
        }
        EXPECT_EQ(host.canvas->marks().size(), c.marks);
        EXPECT_EQ(host.canvas->history().size(), c.history);
        EXPECT_EQ(host.canvas->undone().size(), c.undone);
        // The undo button follows a non-empty history and the redo button a non-empty undone list.
        EXPECT_EQ(host.panel->undo_button->isEnabled(), c.history > 0);
        EXPECT_EQ(host.panel->redo_button->isEnabled(), c.undone > 0);
        EXPECT_EQ(host.canvas->rendered(), marks::render(host.canvas->base(), host.canvas->marks()));
    }
}

TEST(Canvas, RebaseShiftsEveryStateAndTakesTheNewImage)
{
    CanvasHost host;
    host.canvas->add(Stroke{{QPointF(30, 30), QPointF(60, 40)}, Qt::red, 4, std::nullopt});
    host.canvas->add(Redaction{QRect(50, 100, 40, 30), QStringLiteral("blackout"), 16});
    host.canvas->add(TextMark{QPointF(100, 20), QStringLiteral("x"), QFont(), Qt::white, false});
    // Undoing the text mark leaves one state in undone, so rebase has to shift that list as well
    // as the marks and history.
    host.canvas->undo();
    const auto before_marks = host.canvas->marks();
    const auto before_history = host.canvas->history();
    const auto before_undone = host.canvas->undone();

    // The new 200 × 150 image replaces the base, and every mark in marks, in each history state
    // and in undone moves by (-10, -5); at scale 1 the widget takes the new image size.
    host.canvas->rebase(sample_image(200, 150), QPointF(-10, -5));
    EXPECT_EQ(host.canvas->base().size(), QSize(200, 150));
    EXPECT_EQ(host.canvas->size(), QSize(200, 150));
    const auto expect_shifted = [](const std::vector<Mark>& before, const std::vector<Mark>& after) {
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(marks::bounds(after[i]), marks::bounds(before[i]).translated(-10, -5)) << i;
    };
    expect_shifted(before_marks, host.canvas->marks());
    ASSERT_EQ(host.canvas->history().size(), before_history.size());
    for (size_t i = 0; i < before_history.size(); ++i)
        expect_shifted(before_history[i], host.canvas->history()[i]);
    ASSERT_EQ(host.canvas->undone().size(), 1u);
    expect_shifted(before_undone[0], host.canvas->undone()[0]);
    // After the rebase the shown picture must be rebuilt from the new base and the shifted marks.
    EXPECT_EQ(host.canvas->rendered(), marks::render(host.canvas->base(), host.canvas->marks()));
}

TEST(Canvas, LiveModeShowsPlaceholdersAboveStrokes)
{
    CanvasHost host;
    // In live mode the shown picture draws placeholders above every mark, while result() applies
    // the real redactions in list order.
    host.canvas->set_live(true);
    host.canvas->add(Redaction{QRect(20, 20, 80, 60), QStringLiteral("blackout"), 16});
    host.canvas->add(Stroke{{QPointF(10, 50), QPointF(150, 50)}, QColor(0, 255, 0), 12, std::nullopt});
    // The stroke crosses the redaction after it in the list, yet the placeholder covers it.
    QImage placeholder(host.canvas->base().size(), QImage::Format_ARGB32);
    placeholder.fill(Qt::transparent);
    {
        QPainter painter(&placeholder);
        marks::paint_redaction_placeholder(painter, QRect(20, 20, 80, 60));
    }
    const QImage& shown = host.canvas->rendered();
    // (61, 50) is on the stroke inside the redaction area, so the placeholder hides the green even
    // with tolerance 40; (130, 50) lies outside the area and shows it.
    EXPECT_FALSE(same_color(shown.pixel(61, 50), QColor(0, 255, 0), 40));
    EXPECT_TRUE(same_color(shown.pixel(130, 50), QColor(0, 255, 0)));
    // The result has the real redaction, in list order: the stroke lies above the black bar.
    const QImage result = host.canvas->result();
    EXPECT_TRUE(same_color(result.pixel(61, 50), QColor(0, 255, 0)));
    // (61, 30) is inside the redaction but off the stroke, so it takes the black of the bar.
    EXPECT_TRUE(same_color(result.pixel(61, 30), Qt::black));
}

TEST(Canvas, DragModifierDragsTheViewInsteadOfDrawing)
{
    ToolPanel panel;
    QStringList phases;
    // The third argument receives each phase of a view drag instead of a scroll area.
    Canvas canvas(sample_image(), nullptr, [&](const QString& phase, const QPoint&) { phases << phase; });
    editing::attach(panel, canvas);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    panel.select_tool(Tool::Pen);
    // Alt+Shift turns a pen drag into a view drag: press, three moves and release give start,
    // three moves and end, and no mark is drawn.
    drag(&canvas, {10, 10}, {50, 50}, 3, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(phases, (QStringList{"start", "move", "move", "move", "end"}));
    EXPECT_TRUE(canvas.marks().empty());
    EXPECT_FALSE(canvas.dragging_view());
    // Once the view drag ends the cursor is back to the pen's cross.
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);
}

// The overlay hands images carrying a device-pixel ratio and shows them at 1 / ratio.
TEST(Canvas, MarksLandInImagePixelsWhateverTheRatio)
{
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image = sample_image(300, 240);
        // The ratio is set before the host is made, so the canvas receives an image carrying it.
        image.setDevicePixelRatio(ratio);
        CanvasHost host(image);
        // Scale 1 / ratio shows the image at its logical size, e.g. 300 / 1.5 = 200 by 240 / 1.5 =
        // 160.
        host.canvas->set_scale(1 / ratio);
        EXPECT_EQ(host.canvas->size(), QSize(int(std::lround(300 / ratio)), int(std::lround(240 / ratio))));
        host.panel->select_tool(Tool::Pen);
        QTest::mousePress(host.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseMove(host.canvas, QPoint(60, 20));
        QTest::mouseRelease(host.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
        const auto& stroke = std::get<Stroke>(host.canvas->marks().at(0));
        // Widget positions are divided by the scale to get image pixels, so at ratio 1.5 the press
        // at (20, 20) lands at (30, 30).
        EXPECT_EQ(stroke.points.front(), QPointF(20 * ratio, 20 * ratio));
        EXPECT_EQ(stroke.points.back(), QPointF(100 * ratio, 20 * ratio));
        const QImage result = host.canvas->result();
        EXPECT_EQ(result.size(), QSize(300, 240));
        // The midpoint at widget x 60 is image x 60 × ratio, painted in the pen colour at every
        // ratio.
        EXPECT_TRUE(same_color(result.pixel(int(60 * ratio), int(20 * ratio)), pen_default()));
    }
}

TEST(Canvas, CursorTellsWhatAClickWillDo)
{
    CanvasHost host;
    host.canvas->add(Redaction{QRect(100, 100, 40, 40), QStringLiteral("blur"), 16});
    host.canvas->add(TextMark{QPointF(20, 20), QStringLiteral("Hallo"), QFont(), Qt::white, true});
    struct Case {
        const char* tool;
        QPointF pos;
        Qt::CursorShape shape;
    };
    // Over an existing mark of its own kind a tool offers to grab it: text over the text mark and
    // redact over the redaction both show the open hand, while elsewhere they show their drawing
    // cursors.
    const Case cases[] = {
        {"pen", {5, 5}, Qt::CrossCursor},       {"text", {5, 170}, Qt::IBeamCursor},
        {"text", {30, 30}, Qt::OpenHandCursor}, {"redact", {120, 120}, Qt::OpenHandCursor},
        {"redact", {5, 5}, Qt::CrossCursor},    {"move", {120, 120}, Qt::OpenHandCursor},
        {"move", {5, 170}, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.pos.x()));
        // from_id turns the id into a Tool and is dereferenced directly, which expects every id
        // listed here to be known.
        host.panel->select_tool(*tools::from_id(QString::fromLatin1(c.tool)));
        // Only a hover is sent, no press, so the cursor is chosen from the position alone.
        QTest::mouseMove(host.canvas, at(host.canvas, c.pos));
        EXPECT_EQ(host.canvas->cursor().shape(), c.shape);
    }
}

} // namespace
} // namespace lumora::test
