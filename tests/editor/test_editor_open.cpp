// How the editor window opens on a screen of device-pixel ratio 2 (this test runs with QT_SCALE_FACTOR=2):
// the keyboard focus is on the picture, and "100 %" shows one captured pixel on one pixel of the screen.
#include <QApplication>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "editor/editor_window.h"
#include "editor_fixture.h"
#include "support/desktop.h"
#include "support/process.h"

namespace lumora::test {
namespace {

// Columns of one pixel in two colours, so a picture drawn at 2 × 2 screen pixels per pixel shows pairs.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(250, 250, 250) : qRgb(20, 40, 200));
    return image;
}

bool xdotool(const QStringList& args)
{
    return run_program(QStringLiteral("xdotool"), args).exit_code == 0;
}

QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* candidate : root->findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// The editor as the window's capture road opens it, active on the screen.
struct OpenEditor {
    explicit OpenEditor(const QImage& image)
    {
        editor = ImageEditor::open(image, nullptr, [](std::optional<EditedImage>) {});
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor));
    }
    ~OpenEditor()
    {
        if (editor)
            editor->done(QDialog::Rejected);
        ImageEditor::retire(editor);
        QTest::qWait(50);
    }
    QPointer<ImageEditor> editor;
};

} // namespace

TEST(EditorOpening, RunsAtRatioTwo)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
}

// A key typed right after the editor came up goes to the picture, with the text tool too: the font field
// keeps its family.
TEST(EditorOpening, TheKeyboardFocusStartsOnThePicture)
{
    OpenEditor open(sample_image());
    ImageEditor* editor = open.editor;
    ASSERT_TRUE(editor);
    editor->panel->select_tool(Tool::Text);
    const QString family = editor->panel->font_combo->currentText();
    EXPECT_EQ(QApplication::focusWidget(), editor->canvas);
    ASSERT_TRUE(xdotool({"key", "--delay", "20", "x", "y"}));
    QTest::qWait(200);
    EXPECT_EQ(editor->panel->font_combo->currentText(), family);
    EXPECT_EQ(editor->panel->font_combo->lineEdit()->text(), family);
    EXPECT_EQ(QApplication::focusWidget(), editor->canvas);
}

// "100 %" (a real click) shows every captured pixel on exactly one screen pixel; the figure and "Einpassen"
// count screen pixels too.
TEST(EditorOpening, HundredPercentIsOnePicturePixelPerScreenPixel)
{
    const QImage image = stripes(400, 300);
    OpenEditor open(image);
    ImageEditor* editor = open.editor;
    ASSERT_TRUE(editor);
    QPushButton* actual = button(editor, QStringLiteral("100 %"));
    ASSERT_TRUE(actual);
    const QPoint centre = actual->mapToGlobal(actual->rect().center()) * 2;
    ASSERT_TRUE(xdotool(
        {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
    ASSERT_TRUE(wait_until([&] { return editor->zoom_label->text() == QStringLiteral("100 %"); }));
    EXPECT_EQ(editor->canvas->width(), 200);

    const QImage shown = editor->canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), image.size());
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 7), QPoint(3, 7), QPoint(201, 150)})
        EXPECT_EQ(shown.pixel(p), image.pixel(p)) << p.x() << "," << p.y();

    // Half: a screen pixel per two picture pixels.
    editor->zoom(0.5);
    EXPECT_EQ(editor->zoom_label->text(), QStringLiteral("50 %"));
    EXPECT_EQ(editor->canvas->width(), 100);
    // "Einpassen" never goes beyond one picture pixel per screen pixel.
    editor->fit();
    EXPECT_EQ(editor->zoom_label->text(), QStringLiteral("100 %"));
}

} // namespace lumora::test
