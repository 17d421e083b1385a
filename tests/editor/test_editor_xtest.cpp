// ImageEditor::edit end to end through the X server: real pointer and keyboard input by XTEST (xdotool) on a
// real screenshot, one mark of every kind, confirmed with the upload shortcut.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "editor/editor_window.h"
#include "editor_fixture.h"
#include "support/desktop.h"
#include "support/process.h"

namespace lumora::test {
namespace {

void xdotool(const QStringList& args)
{
    const RunResult run = run_program(QStringLiteral("xdotool"), args);
    EXPECT_EQ(run.exit_code, 0) << run.err_text().toStdString();
}

QString screen_arg(Canvas* canvas, QPointF image_pos, int axis)
{
    const QPoint global = canvas->mapToGlobal((image_pos * canvas->scale()).toPoint());
    return QString::number(axis == 0 ? global.x() : global.y());
}

// Where the X server has the widget's top left corner, in screen coordinates.
QPoint x_origin(QWidget* widget)
{
    const QString id = QString::number(widget->window()->winId());
    const QString info = run_program(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).out_text();
    QPoint window;
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("Absolute upper-left X:")))
            window.setX(line.section(QLatin1Char(':'), 1).trimmed().toInt());
        else if (line.contains(QLatin1String("Absolute upper-left Y:")))
            window.setY(line.section(QLatin1Char(':'), 1).trimmed().toInt());
    }
    return window + widget->mapTo(widget->window(), QPoint(0, 0));
}

void move_pointer(Canvas* canvas, QPointF image_pos)
{
    xdotool({"mousemove", "--sync", screen_arg(canvas, image_pos, 0), screen_arg(canvas, image_pos, 1)});
}

void real_drag(Canvas* canvas, QPointF from, QPointF to)
{
    move_pointer(canvas, from);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 6; ++i)
        move_pointer(canvas, from + (to - from) * (i / 6.0));
    xdotool({"mouseup", "1"});
}

// Keycodes of their own for the German letters while the object lives, so that xdotool types them with a
// steady keyboard map instead of rebinding a spare key for each letter (which races the client's reading of
// the map).
class GermanKeys {
public:
    GermanKeys()
    {
        const RunResult table = run_program(QStringLiteral("xmodmap"), {QStringLiteral("-pke")});
        const QStringList wanted{QStringLiteral("udiaeresis Udiaeresis"), QStringLiteral("ssharp ssharp")};
        for (const QString& line : table.out_text().split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char('='));
            if (parts.size() == 2 && parts[1].trimmed().isEmpty() && codes_.size() < wanted.size()) {
                const QString code = parts[0].trimmed().section(QLatin1Char(' '), 1, 1);
                if (code.toInt() > 200) {
                    run_program(QStringLiteral("xmodmap"),
                                {QStringLiteral("-e"),
                                 QStringLiteral("keycode %1 = %2").arg(code, wanted[codes_.size()])});
                    codes_ << code;
                }
            }
        }
    }
    ~GermanKeys()
    {
        for (const QString& code : codes_)
            run_program(QStringLiteral("xmodmap"),
                        {QStringLiteral("-e"), QStringLiteral("keycode %1 =").arg(code)});
    }
    bool ok() const { return codes_.size() == 2; }

private:
    QStringList codes_;
};

// A screenshot of real screen content: the sample picture shown in a window, grabbed from the X server.
QImage grab_screenshot()
{
    QLabel shown;
    shown.setWindowFlag(Qt::FramelessWindowHint);
    shown.setPixmap(QPixmap::fromImage(sample_image(480, 320)));
    shown.move(0, 0);
    shown.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
    QImage shot;
    EXPECT_TRUE(wait_until([&] {
        const QPoint origin = shown.mapToGlobal(QPoint(0, 0));
        shot = QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), 480, 320).toImage();
        return shot.pixelColor(4, 164) == QColor(250, 250, 250) &&
               shot.pixelColor(12, 164) == QColor(90, 90, 90);
    }));
    return shot.convertToFormat(QImage::Format_ARGB32);
}

TEST(ImageEditorXTest, EveryMarkKindThroughRealInput)
{
    GermanKeys keys;
    ASSERT_TRUE(keys.ok());
    const QImage screenshot = grab_screenshot();
    ASSERT_EQ(screenshot.size(), QSize(480, 320));
    bool steps_done = false;
    ImageEditor* editor = nullptr;
    const auto steps = [&] {
        ASSERT_TRUE(wait_until([&] {
            editor = qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
            return editor && editor->isActiveWindow();
        }));
        Canvas* canvas = editor->canvas;
        // The window manager may still move the window after it became active; a drag computed from a stale
        // position would be off by that much. Go on once the X server and Qt agree on where the canvas is.
        ASSERT_TRUE(wait_until([&] { return x_origin(canvas) == canvas->mapToGlobal(QPoint(0, 0)); }));
        ASSERT_EQ(canvas->scale(), 1.0);
        move_pointer(canvas, {240, 40});
        xdotool({"key", "s"});
        ASSERT_TRUE(wait_until([&] { return editor->panel->tool == Tool::Pen; }));
        real_drag(canvas, {40, 40}, {200, 40});
        ASSERT_TRUE(wait_until([&] { return canvas->marks().size() == 1; }));

        xdotool({"key", "u"});
        ASSERT_TRUE(wait_until([&] { return editor->panel->tool == Tool::Redact; }));
        real_drag(canvas, {40, 200}, {160, 300});
        ASSERT_TRUE(wait_until([&] { return canvas->marks().size() == 2; }));

        xdotool({"key", "t"});
        ASSERT_TRUE(wait_until([&] { return editor->panel->tool == Tool::Text; }));
        move_pointer(canvas, {260, 80});
        xdotool({"click", "1"});
        ASSERT_TRUE(wait_until([&] { return canvas->text_input().has_value(); }));
        xdotool({"type", "--delay", "30", "Grüße"});
        ASSERT_TRUE(wait_until([&] {
            return canvas->draft() && canvas->draft()->text == QStringLiteral("Grüße");
        })) << (canvas->draft() ? canvas->draft()->text.toStdString() : "no draft");
        xdotool({"key", "Return"});
        ASSERT_TRUE(wait_until([&] { return canvas->marks().size() == 3; }));

        xdotool({"key", "v"});
        ASSERT_TRUE(wait_until([&] { return editor->panel->tool == Tool::Move; }));
        const QPoint window_before = x_origin(canvas);
        real_drag(canvas, {120, 40}, {120, 100}); // the stroke goes down by 60
        ASSERT_TRUE(wait_until([&] { return canvas->history().size() == 4; }));
        // Say where the stroke ended and whether the window moved (a panel that changed its size with the
        // tool once moved the picture under the pointer between two strokes).
        const auto* moved = std::get_if<Stroke>(&canvas->marks()[0]);
        ASSERT_TRUE(moved);
        const QPoint window_after = x_origin(canvas);
        EXPECT_EQ(moved->points.first(), QPointF(40, 100))
            << "stroke starts at " << moved->points.first().x() << "," << moved->points.first().y()
            << "; canvas on the X server at " << window_before.x() << "," << window_before.y() << " before, "
            << window_after.x() << "," << window_after.y() << " after the drag";

        steps_done = true;
        xdotool({"key", "ctrl+Return"});
    };
    QTimer::singleShot(0, [&] {
        steps();
        if (!steps_done && editor)
            editor->done(QDialog::Rejected); // a failed step must not leave the modal window open
    });
    const std::optional<QImage> picture = ImageEditor::edit(screenshot);
    ASSERT_TRUE(steps_done);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), screenshot.size());
    const QColor pen(QStringLiteral("#ff3b30"));
    EXPECT_TRUE(same_color(picture->pixel(120, 100), pen)); // moved stroke
    EXPECT_TRUE(same_color(picture->pixel(120, 40), QColor(90, 90, 90)));
    EXPECT_NE(picture->copy(40, 200, 120, 100), screenshot.copy(40, 200, 120, 100)); // redaction
    EXPECT_EQ(picture->copy(200, 200, 120, 100), screenshot.copy(200, 200, 120, 100));
    EXPECT_NE(picture->copy(255, 75, 100, 40), screenshot.copy(255, 75, 100, 40)); // text
}

// The drawing tools by their keys, then every new kind changed after drawing: selected with a click, resized
// by a handle, moved by a drag, restyled from the move page's colour button (one undo step, taken back by
// Ctrl+Z), deleted with Del.
TEST(ImageEditorXTest, DrawingToolsAndEditableMarksThroughRealInput)
{
    const QImage screenshot = grab_screenshot();
    ASSERT_EQ(screenshot.size(), QSize(480, 320));
    bool steps_done = false;
    ImageEditor* editor = nullptr;
    const auto steps = [&] {
        ASSERT_TRUE(wait_until([&] {
            editor = qobject_cast<ImageEditor*>(QApplication::activeModalWidget());
            return editor && editor->isActiveWindow();
        }));
        Canvas* canvas = editor->canvas;
        ASSERT_TRUE(wait_until([&] { return x_origin(canvas) == canvas->mapToGlobal(QPoint(0, 0)); }));
        ASSERT_EQ(canvas->scale(), 1.0);
        move_pointer(canvas, {240, 160});
        struct Draw {
            const char* key;
            Tool tool;
            QPointF from, to;
        };
        const Draw draws[] = {
            {"a", Tool::Arrow, {40, 40}, {200, 40}},      {"r", Tool::Rectangle, {40, 100}, {160, 180}},
            {"e", Tool::Ellipse, {260, 100}, {420, 200}}, {"l", Tool::Line, {260, 40}, {420, 60}},
            {"m", Tool::Marker, {40, 260}, {200, 262}},   {"n", Tool::Number, {300, 250}, {340, 280}},
        };
        size_t count = 0;
        for (const Draw& d : draws) {
            xdotool({"key", d.key});
            ASSERT_TRUE(wait_until([&] { return editor->panel->tool == d.tool; })) << d.key;
            real_drag(canvas, d.from, d.to);
            ASSERT_TRUE(wait_until([&] { return canvas->marks().size() == count + 1; })) << d.key;
            ++count;
        }
        EXPECT_EQ(std::get<StepMarker>(canvas->marks().back()).center, QPointF(340, 280));

        xdotool({"key", "v"});
        ASSERT_TRUE(wait_until([&] { return editor->panel->tool == Tool::Move; }));
        move_pointer(canvas, {40, 140}); // the rectangle's left edge
        xdotool({"click", "1"});
        ASSERT_TRUE(wait_until([&] { return canvas->selected() == std::optional<int>(1); }));
        real_drag(canvas, {160, 180}, {200, 220}); // its bottom right handle
        ASSERT_TRUE(wait_until([&] { return canvas->history().size() == count + 1; }));
        // Shapes dragged by their outline, as a hand would: the ellipse by its left end, the arrow by its
        // shaft.
        real_drag(canvas, {260, 150}, {240, 170});
        ASSERT_TRUE(wait_until([&] { return canvas->history().size() == count + 2; }));
        EXPECT_EQ(std::get<Shape>(canvas->marks()[2]).from, QPointF(240, 120));
        EXPECT_EQ(std::get<Shape>(canvas->marks()[2]).to, QPointF(400, 220));
        real_drag(canvas, {100, 40}, {100, 60});
        ASSERT_TRUE(wait_until([&] { return canvas->history().size() == count + 3; }));
        EXPECT_EQ(std::get<Shape>(canvas->marks()[0]).from, QPointF(40, 60));
        ASSERT_EQ(canvas->selected(), std::optional<int>(0));
        // The colour picked from the move page's swatches: the button opens its menu, and the swatch is
        // clicked once it shows.
        const QColor green(QStringLiteral("#34c759"));
        ColorButton* color = editor->panel->pen_colors.at(1);
        ASSERT_TRUE(color->isVisible());
        QTimer pick;
        pick.setInterval(50);
        QObject::connect(&pick, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            pick.stop();
            for (auto* swatch : menu->findChildren<QPushButton*>()) {
                if (swatch->toolTip() == green.name()) {
                    const QPoint at = swatch->mapToGlobal(swatch->rect().center());
                    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
                             "1"});
                }
            }
        });
        pick.start();
        const QPoint button = color->mapToGlobal(color->rect().center());
        xdotool(
            {"mousemove", "--sync", QString::number(button.x()), QString::number(button.y()), "click", "1"});
        ASSERT_TRUE(wait_until([&] { return std::get<Shape>(canvas->marks()[0]).color == green; }));
        EXPECT_EQ(color->color(), green);
        xdotool({"key", "ctrl+z"}); // the restyle is one step
        ASSERT_TRUE(wait_until(
            [&] { return std::get<Shape>(canvas->marks()[0]).color == QColor(QStringLiteral("#ff3b30")); }));
        move_pointer(canvas, {100, 60});
        xdotool({"click", "1", "key", "Delete"});
        ASSERT_TRUE(wait_until([&] { return canvas->marks().size() == count - 1; }));
        steps_done = true;
        xdotool({"key", "ctrl+Return"});
    };
    QTimer::singleShot(0, [&] {
        steps();
        if (!steps_done && editor)
            editor->done(QDialog::Rejected);
    });
    const std::optional<QImage> picture = ImageEditor::edit(screenshot);
    ASSERT_TRUE(steps_done);
    ASSERT_TRUE(picture);
    const QColor pen(QStringLiteral("#ff3b30"));
    EXPECT_TRUE(same_color(picture->pixel(100, 60), QColor(90, 90, 90))); // the arrow was deleted
    EXPECT_TRUE(same_color(picture->pixel(200, 130), pen)); // the resized rectangle's right edge
    EXPECT_TRUE(same_color(picture->pixel(160, 130), QColor(90, 90, 90))); // not where it was
    EXPECT_TRUE(same_color(picture->pixel(400, 170), pen));                // the moved ellipse
    EXPECT_FALSE(same_color(picture->pixel(420, 150), pen));
    EXPECT_TRUE(same_color(picture->pixel(340, 50), pen));                     // the line
    EXPECT_TRUE(same_color(picture->pixel(340 + 14, 280), pen));               // the step marker's ring
    EXPECT_NE(picture->pixelColor(120, 261), screenshot.pixelColor(120, 261)); // the highlighter
}

} // namespace
} // namespace lumora::test
