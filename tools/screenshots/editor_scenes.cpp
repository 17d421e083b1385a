// The editor window over a made-up capture carrying a mark of every kind: with the pen, with the tools whose
// options differ (rectangle with its fill switch, step numbers with their start field), and with a selected
// rectangle showing its handles.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "core/config.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/tool_panel.h"
#include "scenes.h"

namespace lumora::screenshots {
namespace {

// A made-up screen of 1600 x 1000: a desktop with a window holding a few lines of text.
QImage capture_picture()
{
    // All mark coordinates in scene_editor are pixels of this 1600 x 1000 image, not of the canvas
    // widget.
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(0x2a, 0x6f, 0x97));
    gradient.setColorAt(1, QColor(0xe0, 0x9f, 0x3e));
    p.fillRect(image.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xf4, 0xf1, 0xde));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(200, 160, 900, 560), 14, 14);
    p.setPen(QColor(0x22, 0x22, 0x22));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 22));
    // This text box starts at (240, 200), so the redaction at (230, 196) sized 840 x 44 in
    // scene_editor covers its first line.
    p.drawText(QRect(240, 200, 820, 480), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Kontonummer: DE12 3456 7890 1234 5678 90\nBetrag: 1.234,56 €\n\n"
                              "Bitte prüfen Sie die Angaben und bestätigen Sie die Zahlung."));
    return image;
}

// Image coordinates are scaled to widget coordinates first: at a scale of 0.5 the point (230, 405)
// becomes (115, 202.5), which toPoint rounds to (115, 203).
void click(Canvas* canvas, QPointF image_pos)
{
    const QPoint pos = (image_pos * canvas->scale()).toPoint();
    // A press with the left button held, then a release with none, and no move between them, so
    // the canvas sees a click and not a drag.
    for (const auto& [type, held] : {std::pair(QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)),
                                     std::pair(QEvent::MouseButtonRelease, Qt::MouseButtons())}) {
        // The global position comes from mapToGlobal, so handlers that read either position agree.
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    }
}

bool scene_editor(const Context& context)
{
    Config config;
    // The config lives only for this function, so the editor is closed and retired before it
    // returns; the result callback ignores whatever the editor hands back.
    ImageEditor* editor = ImageEditor::open(capture_picture(), &config, [](std::optional<EditedImage>) {});
    // Nothing is drawn or saved if the editor never becomes visible and active.
    if (!wait_until([editor] { return editor->isVisible() && editor->isActiveWindow(); }))
        return false;
    Canvas* canvas = editor->canvas;
    const QColor red(QStringLiteral("#ff3b30"));
    // Marks are added directly in image coordinates instead of being drawn with the tools, so each
    // kind appears exactly once.
    canvas->add(Stroke{{QPointF(240, 780), QPointF(420, 840), QPointF(600, 800)}, red, 6, {}});
    canvas->add(Redaction{QRect(230, 196, 840, 44), QStringLiteral("pixelate"), 16});
    canvas->add(Highlight{{{236, 290}, {520, 292}}, QColor(QStringLiteral("#ffcc00")), 30});
    canvas->add(Shape{Shape::Kind::Arrow, {1360, 520}, {1120, 380}, red, 8, false});
    canvas->add(
        Shape{Shape::Kind::Line, {1200, 860}, {1500, 900}, QColor(QStringLiteral("#34c759")), 6, false});
    // The rectangle spans x 230 to 1080 and y 360 to 450; the click below at (230, 405) lands on
    // its left edge halfway down.
    canvas->add(
        Shape{Shape::Kind::Rectangle, {230, 360}, {1080, 450}, QColor(QStringLiteral("#0a84ff")), 6, true});
    canvas->add(
        Shape{Shape::Kind::Ellipse, {1180, 120}, {1500, 300}, QColor(QStringLiteral("#ff9500")), 6, false});
    canvas->add(StepMarker{{1120, 360}, 1, red, 8});
    canvas->add(StepMarker{{1120, 480}, 2, red, 8});
    QFont font;
    font.setPixelSize(40);
    font.setBold(true);
    canvas->add(TextMark{QPointF(700, 780), QStringLiteral("Zahlung prüfen!"), font, Qt::white, true});

    bool ok = true;
    const struct {
        Tool tool;
        const char* name;
    } pages[] = {
        {Tool::Pen, "editor-marks"}, {Tool::Rectangle, "editor-rectangle"}, {Tool::Number, "editor-number"}};
    for (const auto& page : pages) {
        editor->panel->select_tool(page.tool);
        // save is evaluated before ok, so a failed page does not stop the later pages from being
        // saved.
        ok = save(context, editor, QString::fromLatin1(page.name)) && ok;
    }
    // The rectangle chosen by a click on its edge: dashed frame and handles.
    editor->panel->select_tool(Tool::Move);
    click(canvas, {230, 405});
    // The scene fails if the click selected nothing, but the picture is still saved.
    ok = canvas->selected().has_value() && ok;
    ok = save(context, editor, QStringLiteral("editor-selected")) && ok;
    // The dialog is rejected and retired, then a wait whose condition never holds serves as a
    // pause before the next scene starts.
    editor->done(QDialog::Rejected);
    ImageEditor::retire(editor);
    wait_until([] { return false; }, 300);
    return ok;
}

} // namespace

std::vector<Scene> editor_scenes()
{
    // The name "editor" is the one main compares against the scene names given on the command
    // line.
    return {{"editor", scene_editor}};
}

} // namespace lumora::screenshots
