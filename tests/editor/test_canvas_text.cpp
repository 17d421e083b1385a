// Typing texts on the canvas: caret in code points, line keys, editing existing texts, input methods.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>

#include "editor/marks.h"
#include "editor_fixture.h"

namespace lumora::test {
namespace {

// A CanvasHost with the text tool selected, its window made active and the canvas focused before
// any test types, so the key and input-method events below reach the canvas.
struct TextHost : CanvasHost {
    TextHost()
    {
        panel->select_tool(Tool::Text);
        QApplication::setActiveWindow(window.get());
        canvas->setFocus();
    }
    QString text() const { return canvas->draft() ? canvas->draft()->text : QStringLiteral("<none>"); }
    void key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(canvas, key, mods); }
};

TEST(CanvasText, CaretCountsCodePointsAndKeysEditAroundIt)
{
    TextHost host;
    click(host.canvas, {20, 20});
    ASSERT_TRUE(host.canvas->text_input());
    type(host.canvas, QStringLiteral("Grüße 😀x"));
    EXPECT_EQ(host.text(), QStringLiteral("Grüße 😀x"));
    // The caret counts code points: G, r, ü, ß, e, the space, the emoji and x make 8, although the
    // emoji takes two UTF-16 units.
    EXPECT_EQ(host.canvas->caret(), 8);
    host.key(Qt::Key_Left);
    EXPECT_EQ(host.canvas->caret(), 7);
    host.key(Qt::Key_Backspace); // the whole emoji, not half of it
    EXPECT_EQ(host.text(), QStringLiteral("Grüße x"));
    EXPECT_EQ(host.canvas->caret(), 6);
    // Shift+Return puts a line feed at caret 6, so the "zwei" typed next lands between "Grüße "
    // and "x".
    host.key(Qt::Key_Return, Qt::ShiftModifier);
    type(host.canvas, QStringLiteral("zwei"));
    EXPECT_EQ(host.text(), QStringLiteral("Grüße \nzweix"));
    host.key(Qt::Key_Home);
    // Home goes to the start of the current line: "Grüße " plus the line feed is 7 code points.
    // End then adds "zweix", giving 12.
    EXPECT_EQ(host.canvas->caret(), 7);
    host.key(Qt::Key_End);
    EXPECT_EQ(host.canvas->caret(), 12);
    host.key(Qt::Key_Delete); // at the end: nothing
    host.key(Qt::Key_Right);
    EXPECT_EQ(host.canvas->caret(), 12);
    host.key(Qt::Key_Home);
    // Home then Left puts the caret at 6, just before the line feed, so the Delete below joins the
    // two lines.
    host.key(Qt::Key_Left);
    host.key(Qt::Key_Delete); // the line feed
    EXPECT_EQ(host.text(), QStringLiteral("Grüße zweix"));

    QInputMethodEvent im(QString(), {});
    // A committed input-method string is inserted at the caret like typed text, so "日本" lands
    // after "Grüße " and the caret moves past it.
    im.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(host.canvas, &im);
    EXPECT_TRUE(im.isAccepted());
    EXPECT_EQ(host.text(), QStringLiteral("Grüße 日本zweix"));

    // Ctrl+V inserts the clipboard text at the caret, right after the committed "日本".
    QApplication::clipboard()->setText(QStringLiteral("Ä"));
    QTest::keyClick(host.canvas, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(host.text(), QStringLiteral("Grüße 日本Äzweix"));
    QTest::keyClick(host.canvas, Qt::Key_B, Qt::ControlModifier); // Control alone types nothing
    EXPECT_EQ(host.text(), QStringLiteral("Grüße 日本Äzweix"));

    host.key(Qt::Key_Return);
    EXPECT_FALSE(host.canvas->text_input());
    ASSERT_EQ(host.canvas->marks().size(), 1u);
    EXPECT_EQ(std::get<TextMark>(host.canvas->marks()[0]).text, QStringLiteral("Grüße 日本Äzweix"));
    // The committed text is painted into result() but not into base(), so the pixels of this area
    // differ between them.
    EXPECT_NE(host.canvas->result().copy(10, 10, 60, 30), host.canvas->base().copy(10, 10, 60, 30));
}

TEST(CanvasText, ClicksInsideTheDraftKeepTypingOutsideCommit)
{
    TextHost host;
    click(host.canvas, {20, 20});
    type(host.canvas, QStringLiteral("ab"));
    // This point lies inside the frame of the draft that started at (20, 20), so the draft and its
    // caret stay as they were.
    click(host.canvas, {22, 30}); // inside the frame
    EXPECT_EQ(host.text(), QStringLiteral("ab"));
    EXPECT_EQ(host.canvas->caret(), 2);
    // A click outside commits "ab" as the first mark and opens a new, empty draft at the clicked
    // point.
    click(host.canvas, {150, 140});
    EXPECT_EQ(host.canvas->marks().size(), 1u);
    ASSERT_TRUE(host.canvas->text_input());
    EXPECT_EQ(host.canvas->draft()->pos, QPointF(150, 140));
    host.key(Qt::Key_Escape); // an empty draft leaves nothing
    EXPECT_FALSE(host.canvas->text_input());
    EXPECT_EQ(host.canvas->marks().size(), 1u);
    // The only history step is the commit of "ab". Cancelling the empty draft adds neither a mark
    // nor a step.
    EXPECT_EQ(host.canvas->history().size(), 1u);
}

TEST(CanvasText, ExistingTextsAreEditedWithTheirOwnStyle)
{
    TextHost host;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setBold(false);
    host.canvas->add(
        TextMark{QPointF(30, 30), QStringLiteral("alt"), font, QColor(QStringLiteral("#34c759")), false});
    // A click on an existing text opens a draft on mark 0 and loads that mark's size, weight,
    // colour and box setting into the panel.
    click(host.canvas, {35, 38});
    ASSERT_TRUE(host.canvas->text_input());
    EXPECT_EQ(host.canvas->editing(), 0);
    EXPECT_EQ(host.panel->font_size->value(), 20);
    EXPECT_FALSE(host.panel->bold->isChecked());
    EXPECT_EQ(host.panel->text_color->color(), QColor(QStringLiteral("#34c759")));
    EXPECT_FALSE(host.panel->text_box->isChecked());
    // The edited text is hidden while its draft shows.
    EXPECT_EQ(host.canvas->rendered(), host.canvas->base());

    host.key(Qt::Key_Return); // unchanged, still one undo step
    EXPECT_EQ(host.canvas->history().size(), 2u);

    click(host.canvas, {35, 38});
    // Three Backspaces empty "alt", so the commit below removes the mark. Undo brings it back with
    // its text.
    for (int i = 0; i < 3; ++i)
        host.key(Qt::Key_Backspace);
    host.key(Qt::Key_Return);
    EXPECT_TRUE(host.canvas->marks().empty());
    host.canvas->undo();
    ASSERT_EQ(host.canvas->marks().size(), 1u);
    EXPECT_EQ(std::get<TextMark>(host.canvas->marks()[0]).text, QStringLiteral("alt"));

    // Dragged more than 3 screen pixels it moves instead.
    drag(host.canvas, {35, 38}, {55, 48}, 4);
    EXPECT_FALSE(host.canvas->text_input());
    EXPECT_EQ(std::get<TextMark>(host.canvas->marks()[0]).pos, QPointF(50, 40));
}

TEST(CanvasText, DoubleClickInTheMoveToolEditsAText)
{
    TextHost host;
    host.canvas->add(TextMark{QPointF(30, 30), QStringLiteral("Hallo"), QFont(), Qt::white, true});
    host.panel->select_tool(Tool::Move);
    // A double-click on a text in the Move tool switches to the text tool and opens a draft
    // holding that mark's text.
    QTest::mouseDClick(host.canvas, Qt::LeftButton, Qt::NoModifier, at(host.canvas, {40, 40}));
    EXPECT_EQ(host.panel->tool, Tool::Text);
    ASSERT_TRUE(host.canvas->text_input());
    EXPECT_EQ(host.canvas->editing(), 0);
    EXPECT_EQ(host.text(), QStringLiteral("Hallo"));
}

TEST(CanvasText, UndoCancelsTheDraftAndToolChangesCommitIt)
{
    TextHost host;
    click(host.canvas, {20, 20});
    type(host.canvas, QStringLiteral("eins"));
    // Undo while a draft is open cancels the draft. As no mark was ever committed, the list stays
    // empty.
    host.canvas->undo();
    EXPECT_FALSE(host.canvas->text_input());
    EXPECT_TRUE(host.canvas->marks().empty());

    click(host.canvas, {20, 20});
    type(host.canvas, QStringLiteral("zwei"));
    // Choosing another tool commits the open draft as a mark.
    host.panel->select_tool(Tool::Pen);
    EXPECT_FALSE(host.canvas->text_input());
    ASSERT_EQ(host.canvas->marks().size(), 1u);

    // A style change rebuilds the open draft.
    host.panel->select_tool(Tool::Text);
    click(host.canvas, {20, 100});
    type(host.canvas, QStringLiteral("drei"));
    host.panel->font_size->setValue(50);
    EXPECT_EQ(host.canvas->draft()->font.pixelSize(), 50);
    // Asking for result() keeps the base image's size and commits the draft, so the list then
    // holds two marks.
    EXPECT_EQ(host.canvas->result().size(), QSize(240, 180)); // commits the draft
    EXPECT_EQ(host.canvas->marks().size(), 2u);
}

// Redo while an existing text is edited must never let the draft replace another mark.
TEST(CanvasText, RedoWhileEditingLeavesOtherMarksAlone)
{
    TextHost host;
    host.canvas->add(TextMark{QPointF(30, 30), QStringLiteral("a"), QFont(), Qt::white, false});
    host.canvas->add(Stroke{{QPointF(10, 150), QPointF(100, 150)}, Qt::red, 4, std::nullopt});
    // Undoing the stroke leaves it for the redo below, while the text stays mark 0 and is opened
    // for editing by the click.
    host.canvas->undo();
    click(host.canvas, {32, 36});
    ASSERT_EQ(host.canvas->editing(), 0);
    // Redo first closes the draft. Then the stroke returns at index 1, and the text "a" stays at
    // index 0 unchanged.
    host.canvas->redo();
    EXPECT_FALSE(host.canvas->text_input());
    ASSERT_EQ(host.canvas->marks().size(), 2u);
    EXPECT_EQ(std::get<TextMark>(host.canvas->marks()[0]).text, QStringLiteral("a"));
    EXPECT_TRUE(std::holds_alternative<Stroke>(host.canvas->marks()[1]));
}

} // namespace
} // namespace lumora::test
