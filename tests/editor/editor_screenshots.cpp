// Writes a picture of the editor window with each tool page open, and of the compact panel, for looking at:
//   editor_screenshots OUTPUT_FOLDER   (on an X server, e.g. under scripts/headless-session)
#include <QApplication>
#include <QDir>
#include <QTest>

#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/tool_panel.h"
#include "editor_fixture.h"

using namespace lumora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without an output folder the program returns 2 before any window is made; a window that
    // never gets exposed returns 1.
    if (argc < 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath of "." creates the output folder itself and any missing parents, so the later saves
    // have somewhere to write.
    out.mkpath(QStringLiteral("."));
    ImageEditor editor(test::sample_image(900, 560));
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        return 1;
    // Marks are added straight to the canvas instead of being drawn with mouse events, so every
    // picture shows the same fixed set whichever tool is open.
    editor.canvas->add(
        Stroke{{QPointF(60, 60), QPointF(300, 120), QPointF(420, 80)}, QColor("#ff3b30"), 6, {}});
    editor.canvas->add(Redaction{QRect(80, 320, 220, 160), QStringLiteral("pixelate"), 16});
    QFont font;
    font.setPixelSize(32);
    font.setBold(true);
    editor.canvas->add(TextMark{QPointF(480, 200), QStringLiteral("Grüße 😀"), font, Qt::white, true});
    // One mark of each drawing tool.
    editor.canvas->add(Shape{Shape::Kind::Arrow, {620, 420}, {520, 320}, QColor("#ff3b30"), 6, false});
    editor.canvas->add(Shape{Shape::Kind::Line, {640, 80}, {860, 140}, QColor("#34c759"), 4, false});
    editor.canvas->add(Shape{Shape::Kind::Rectangle, {340, 300}, {480, 400}, QColor("#0a84ff"), 6, true});
    editor.canvas->add(Shape{Shape::Kind::Ellipse, {660, 420}, {860, 520}, QColor("#ff9500"), 6, false});
    editor.canvas->add(Highlight{{{460, 250}, {600, 252}, {700, 248}}, QColor("#ffcc00"), 24});
    editor.canvas->add(StepMarker{{720, 330}, 1, QColor("#ff3b30"), 6});
    editor.canvas->add(StepMarker{{780, 360}, 2, QColor("#ffcc00"), 6});
    // Each entry of tools::TOOLS is selected in turn and the whole window is saved as
    // editor-<id>.png; for the move tool a click first lands on the stroke's middle point (300,
    // 120), scaled from image to widget pixels by the canvas scale.
    for (const auto& tool : tools::TOOLS) {
        editor.panel->select_tool(tool.tool);
        if (tool.tool == Tool::Move)
            QTest::mouseClick(editor.canvas, Qt::LeftButton, {},
                              (QPointF(300, 120) * editor.canvas->scale()).toPoint());
        // The wait lets pending layout and paint events run, so the grab shows the newly opened
        // tool page.
        QTest::qWait(100);
        editor.grab().save(out.filePath(QStringLiteral("editor-%1.png").arg(QLatin1String(tool.id))));
    }
    // A selected rectangle with its handles.
    editor.panel->select_tool(Tool::Move);
    // (340, 350) lies on the left edge of the filled blue rectangle drawn from (340, 300) to (480,
    // 400).
    QTest::mouseClick(editor.canvas, Qt::LeftButton, {},
                      (QPointF(340, 350) * editor.canvas->scale()).toPoint());
    QTest::qWait(100);
    editor.grab().save(out.filePath(QStringLiteral("editor-selected.png")));
    editor.panel->select_tool(Tool::Text);
    // The draft text is shown unfinished for its own picture, and cancel_text closes it before the
    // compact panel is made.
    editor.canvas->start_text({500, 400}, QStringLiteral("Entwurf"));
    QTest::qWait(100);
    editor.grab().save(out.filePath(QStringLiteral("editor-text-draft.png")));
    editor.canvas->cancel_text();

    // The panel gets no config and no parent, so it is shown as its own top-level window for
    // panel-compact.png.
    ToolPanel compact(nullptr, nullptr, true);
    compact.show();
    if (!QTest::qWaitForWindowExposed(&compact))
        return 1;
    QTest::qWait(100);
    compact.grab().save(out.filePath(QStringLiteral("panel-compact.png")));
    return 0;
}
