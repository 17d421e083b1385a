// The tool panel and the editor window: stored tool values, sizes, shortcuts from the key map, zoom,
// window size, discarding and confirming.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <future>

#include "core/config.h"
#include "editor/editor_window.h"
#include "editor/picture_export.h"
#include "editor_fixture.h"
#include "service/prefsync.h"
#include "support/desktop.h"
#include "support/process.h"

namespace lumora::test {
namespace {

// A settings store of its own in an INI file.
struct Store {
    Store() : config(std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat)) {}
    QTemporaryDir dir;
    Config config;
};

// Runs action on the next modal widget of type T once it shows (a message box, the editor itself).
template <typename T> void when_modal(std::function<void(T*)> action)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget)
            return;
        timer->stop(); // no second run while this one waits
        if (!QTest::qWaitForWindowActive(widget)) {
            timer->start();
            return;
        }
        timer->deleteLater();
        QPointer<T> guard(widget);
        action(widget);
        // A failed action must not leave a modal window open.
        QTimer::singleShot(10000, [guard] {
            if (guard && guard->isVisible())
                static_cast<QDialog*>(guard.data())->done(QDialog::Rejected);
        });
    });
    timer->start();
}

void answer_question(QMessageBox::StandardButton button, QString* text = nullptr)
{
    when_modal<QMessageBox>([button, text](QMessageBox* box) {
        if (text)
            *text = box->windowTitle() + QStringLiteral("|") + box->text();
        box->button(button)->click();
    });
}

struct Window {
    explicit Window(Config* config = nullptr, const QImage& image = sample_image()) : editor(image, config)
    {
        editor.show();
        editor.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.canvas->setFocus();
    }
    ImageEditor editor;
    Canvas* canvas() { return editor.canvas; }
    ToolPanel* panel() { return editor.panel; }
};

TEST(ToolPanel, StoredValuesAreReadByTheirDefaultsType)
{
    struct Case {
        const char* key;
        const char* stored;
        std::function<void(ToolPanel&)> check;
    };
    const std::vector<Case> cases{
        {"tool", "eraser", [](ToolPanel& p) { EXPECT_EQ(p.tool, Tool::Pen); }},
        {"tool", "redact", [](ToolPanel& p) { EXPECT_EQ(p.tool, Tool::Redact); }},
        {"redact_mode", "smear", [](ToolPanel& p) { EXPECT_EQ(p.redact_combo->currentText(), "Verpixeln"); }},
        {"redact_mode", "blackout", [](ToolPanel& p) { EXPECT_FALSE(p.redact_strength->isVisibleTo(&p)); }},
        {"pen_width", "dick", [](ToolPanel& p) { EXPECT_EQ(p.pen_width->value(), 6); }},
        {"pen_width", "500", [](ToolPanel& p) { EXPECT_EQ(p.pen_width->value(), 120); }},
        {"bold", "TrUe", [](ToolPanel& p) { EXPECT_TRUE(p.bold->isChecked()); }},
        {"bold", "1", [](ToolPanel& p) { EXPECT_FALSE(p.bold->isChecked()); }},
        {"text_box", "yes", [](ToolPanel& p) { EXPECT_FALSE(p.text_box->isChecked()); }},
        {"pen_color", "#0a84ff", [](ToolPanel& p) { EXPECT_EQ(p.pen_color->color(), QColor("#0a84ff")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        Store store;
        store.config.set(QStringLiteral("editor/") + QLatin1String(c.key), QString::fromLatin1(c.stored));
        ToolPanel panel(&store.config);
        c.check(panel);
    }
}

TEST(ToolPanel, SavingWritesAllElevenValuesWithAnExplicitFamily)
{
    Store store;
    ToolPanel panel(&store.config);
    panel.save_settings();
    QSettings& raw = store.config.store();
    raw.beginGroup(QStringLiteral("editor"));
    EXPECT_EQ(raw.childKeys().size(), 11);
    raw.endGroup();
    EXPECT_FALSE(store.config.text(QStringLiteral("editor/font_family")).isEmpty());
    EXPECT_EQ(store.config.text(QStringLiteral("editor/pen_color")), QStringLiteral("#ff3b30"));
    EXPECT_EQ(store.config.get(QStringLiteral("editor/pen_width")).toInt(), 6);
}

TEST(ToolPanel, SizeStepsAreTwelvePercentAtLeastOne)
{
    struct Case {
        int min, max, value, steps, expected;
    };
    for (const Case& c : {Case{1, 120, 6, 1, 7}, Case{8, 300, 32, 1, 36}, Case{8, 300, 32, -1, 28},
                          Case{4, 64, 16, 1, 18}, Case{1, 120, 1, -1, 1}, Case{8, 300, 8, -1, 8},
                          Case{1, 120, 120, 1, 120}, Case{1, 120, 50, 3, 68}}) {
        SizeControl control(c.min, c.max, c.value);
        control.step(c.steps);
        EXPECT_EQ(control.value(), c.expected) << c.value << " by " << c.steps;
        EXPECT_EQ(control.slider->value(), c.expected);
    }
}

TEST(ToolPanel, TooltipsAndHintsNameTheKeys)
{
    Store store;
    store.config.set(QStringLiteral("keys/undo"), QString());
    ToolPanel panel(&store.config);
    EXPECT_EQ(panel.undo_button->toolTip(), QStringLiteral("Rückgängig"));
    EXPECT_EQ(panel.redo_button->toolTip(), QStringLiteral("Wiederholen (Strg+Y)"));
    EXPECT_EQ(panel.tool_buttons.at(Tool::Pen)->toolTip(), QStringLiteral("Stift (S)"));
    EXPECT_EQ(panel.hint_text(Tool::Pen),
              QStringLiteral("Klicken und ziehen zum Zeichnen. Strg+Mausrad ändert die Größe. Alt+Ziehen "
                             "verschiebt die Ansicht."));
    EXPECT_TRUE(panel.hint_text(Tool::Move).contains(QStringLiteral("Entf löscht")));
}

TEST(ToolPanel, BlackoutHasNoSizeControl)
{
    CanvasHost host;
    host.panel->select_tool(Tool::Redact);
    host.panel->redact_combo->setCurrentIndex(2);
    EXPECT_FALSE(host.panel->redact_strength->isVisible());
    EXPECT_EQ(host.panel->size_control(), nullptr);
    host.canvas->resize_tool(1);
    EXPECT_EQ(host.panel->redact_strength->value(), 16);
    host.panel->redact_combo->setCurrentIndex(0);
    EXPECT_TRUE(host.panel->redact_strength->isVisible());
    host.canvas->resize_tool(1);
    EXPECT_EQ(host.panel->redact_strength->value(), 18);
}

TEST(ToolPanel, CompactLayoutHasTwoRowsAndATopRowForTheOverlay)
{
    ToolPanel compact(nullptr, nullptr, true);
    ToolPanel full;
    EXPECT_EQ(compact.tool_buttons.at(Tool::Pen)->minimumWidth(), 0);
    EXPECT_EQ(full.tool_buttons.at(Tool::Pen)->minimumWidth(), 116);
    compact.top_row->addWidget(new QPushButton(QStringLiteral("Abbrechen")));
    compact.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compact));
    EXPECT_LT(compact.tool_buttons.at(Tool::Pen)->geometry().bottom(), compact.options->geometry().top());
    EXPECT_LT(compact.width(), full.sizeHint().width());
}

TEST(ImageEditor, WindowSizeFollowsTheImageAndTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (QSize image : {QSize(200, 100), QSize(800, 600), QSize(3000, 2000)}) {
        ImageEditor editor(sample_image(image.width(), image.height()));
        const int width = std::min(int(0.85 * available.width()), std::max(760, image.width() + 60));
        const int height = std::min(int(0.85 * available.height()), std::max(520, image.height() + 140));
        EXPECT_EQ(editor.size(), QSize(width, height)) << image.width();
    }
    Window big(nullptr, sample_image(3000, 2000));
    EXPECT_LT(big.canvas()->scale(), 1.0);
    EXPECT_LE(big.canvas()->width(), big.editor.scroll->viewport()->width());
    Window small(nullptr, sample_image(200, 100));
    EXPECT_EQ(small.canvas()->scale(), 1.0); // fitting never enlarges
}

// Each tool shows its own options; going through them all leaves the window's size and the picture's place
// alone (a page shown before the last one was hidden once counted both, and the window grew past the screen).
TEST(ImageEditor, SwitchingToolsKeepsTheWindowAndThePictureInPlace)
{
    Window window(nullptr, sample_image(480, 320));
    const auto settled = [&] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settled();
    const QSize size = window.editor.size();
    const QPoint picture = window.canvas()->mapTo(&window.editor, QPoint(0, 0));
    for (int round = 0; round < 2; ++round) {
        for (const tools::Entry& info : tools::TOOLS) {
            window.panel()->select_tool(info.tool);
            settled();
            EXPECT_EQ(window.editor.size(), size) << tools::id(info.tool).toStdString();
            EXPECT_EQ(window.canvas()->mapTo(&window.editor, QPoint(0, 0)), picture)
                << tools::id(info.tool).toStdString();
        }
    }
}

// In a wide window the options stay packed beside their labels: the size control's slider and number keep
// together at its left (the spare width once spread them apart, differently on every page).
TEST(ImageEditor, SizeControlsStayPackedInAWideWindow)
{
    Window window(nullptr, sample_image(1400, 500));
    for (const tools::Entry& info : tools::TOOLS) {
        window.panel()->select_tool(info.tool);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        SizeControl* control = window.panel()->size_control();
        if (!control || !control->isVisible())
            continue;
        SCOPED_TRACE(tools::id(info.tool).toStdString());
        EXPECT_EQ(control->slider->x(), 0);
        EXPECT_EQ(control->spin->x(), control->slider->geometry().right() + 1 + 6);
        EXPECT_EQ(control->width(), control->spin->geometry().right() + 1);
    }
}

TEST(ImageEditor, ZoomStepsAndLimits)
{
    Window window;
    QStringList shown;
    for (int i = 0; i < 11; ++i) {
        window.editor.zoom(1.25);
        shown << window.editor.zoom_label->text();
    }
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"125 %", "156 %", "195 %"}));
    EXPECT_EQ(shown[8], QStringLiteral("745 %"));
    EXPECT_EQ(shown[9], QStringLiteral("800 %"));
    window.editor.set_zoom(1.0);
    shown.clear();
    std::vector<qreal> scales;
    for (int i = 0; i < 15; ++i) {
        window.editor.zoom(0.8);
        shown << window.editor.zoom_label->text();
        scales.push_back(window.canvas()->scale());
    }
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"80 %", "64 %", "51 %"}));
    EXPECT_GT(scales[12], 0.05);
    EXPECT_EQ(scales[13], 0.05);
    EXPECT_EQ(shown[13], QStringLiteral("5 %"));
    EXPECT_EQ(scales[14], 0.05);
    // The key map's zoom shortcuts.
    window.editor.set_zoom(1.0);
    QTest::keyClick(window.canvas(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(window.editor.zoom_label->text(), QStringLiteral("125 %"));
    QTest::keyClick(window.canvas(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(window.editor.zoom_label->text(), QStringLiteral("100 %"));
}

TEST(ImageEditor, ShortcutsFollowAChangedKeyMap)
{
    Store store;
    store.config.set(QStringLiteral("keys/tool_redact"), QStringLiteral("R"));
    store.config.set(QStringLiteral("keys/size_up"), QStringLiteral("Ctrl+U"));
    Window window(&store.config);
    EXPECT_EQ(window.panel()->tool, Tool::Pen);
    QTest::keyClick(window.canvas(), Qt::Key_U);
    EXPECT_EQ(window.panel()->tool, Tool::Pen);
    QTest::keyClick(window.canvas(), Qt::Key_R);
    EXPECT_EQ(window.panel()->tool, Tool::Redact);
    QTest::keyClick(window.canvas(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(window.panel()->redact_strength->value(), 18);
    QTest::keyClick(window.canvas(), Qt::Key_V);
    EXPECT_EQ(window.panel()->tool, Tool::Move);
    // "R" was the user's before the rectangle came: the rectangle's default stays unbound.
    EXPECT_EQ(window.panel()->key_label(QStringLiteral("tool_rectangle")), QString());
    EXPECT_TRUE(keymap::conflicts(window.panel()->keys).isEmpty());
    QTest::keyClick(window.canvas(), Qt::Key_A);
    EXPECT_EQ(window.panel()->tool, Tool::Arrow);
}

TEST(ImageEditor, SingleKeysTypeWhileADraftIsOpen)
{
    Window window;
    Canvas* canvas = window.canvas();
    canvas->add(Stroke{{QPointF(10, 10), QPointF(50, 10)}, Qt::red, 4, std::nullopt});
    QTest::keyClick(canvas, Qt::Key_T);
    ASSERT_EQ(window.panel()->tool, Tool::Text);
    click(canvas, {60, 60});
    QTest::keyClick(canvas, Qt::Key_V, Qt::NoModifier);
    QTest::keyClick(canvas, Qt::Key_Plus);
    QTest::keyClick(canvas, Qt::Key_Minus);
    EXPECT_EQ(canvas->draft()->text, QStringLiteral("v+-"));
    QTest::keyClick(canvas, Qt::Key_Left);
    QTest::keyClick(canvas, Qt::Key_Delete);
    EXPECT_EQ(canvas->draft()->text, QStringLiteral("v+"));
    EXPECT_EQ(window.panel()->tool, Tool::Text);
    EXPECT_EQ(window.panel()->font_size->value(), 32);
    EXPECT_EQ(canvas->marks().size(), 1u);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier); // undo cancels the draft
    EXPECT_FALSE(canvas->text_input());
    EXPECT_EQ(canvas->marks().size(), 1u);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(canvas->marks().empty());
    EXPECT_TRUE(window.editor.isVisible());
}

TEST(ImageEditor, WheelScrollsTheViewOrResizesWithTheModifier)
{
    Window window(nullptr, sample_image(2400, 1800));
    window.editor.set_zoom(1.0);
    QScrollBar* bar = window.editor.scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Real wheel turns through the X server: plain ones scroll, with the modifier they resize.
    const QPoint p = window.canvas()->mapToGlobal(QPoint(50, 50));
    ASSERT_EQ(run_program("xdotool", {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())})
                  .exit_code,
              0);
    const int before = bar->value();
    run_program("xdotool", {"click", "5"});
    EXPECT_TRUE(wait_until([&] { return bar->value() > before; }));
    EXPECT_EQ(window.panel()->pen_width->value(), 6);
    const int scrolled = bar->value();
    run_program("xdotool", {"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
    EXPECT_TRUE(wait_until([&] { return window.panel()->pen_width->value() == 7; }));
    EXPECT_EQ(bar->value(), scrolled);

    // Alt+drag pans the view.
    const int h = window.editor.scroll->horizontalScrollBar()->value();
    const int v = bar->value();
    drag_on_screen(window.canvas(), {400, 400}, {-20, -30}, 4, Qt::AltModifier);
    EXPECT_EQ(window.editor.scroll->horizontalScrollBar()->value(), h + 20);
    EXPECT_EQ(bar->value(), v + 30);
    EXPECT_TRUE(window.canvas()->marks().empty());
}

TEST(ImageEditor, RejectCancelsTheDraftFirstAndAsksWhenMarksExist)
{
    Window window;
    Canvas* canvas = window.canvas();
    canvas->add(Stroke{{QPointF(10, 10), QPointF(50, 10)}, Qt::red, 4, std::nullopt});
    canvas->add(Stroke{{QPointF(10, 30), QPointF(50, 30)}, Qt::red, 4, std::nullopt});
    canvas->undo();
    canvas->start_text({60, 60}, QStringLiteral("x"));
    window.editor.reject();
    EXPECT_FALSE(canvas->text_input());
    EXPECT_TRUE(window.editor.isVisible());

    // The question does not hold reject in a loop of its own: its answer comes later, through the editor's.
    QString asked;
    bool kept_after_no = false;
    when_modal<QMessageBox>([&](QMessageBox* box) {
        asked = box->windowTitle() + QStringLiteral("|") + box->text();
        box->button(QMessageBox::No)->click();
        kept_after_no =
            window.editor.isVisible() && canvas->marks().size() == 1 && canvas->undone().size() == 1;
        // Answered, the question is over although Qt deletes its box only later: a cancel now asks anew.
        answer_question(QMessageBox::Yes);
        window.editor.reject();
    });
    window.editor.reject();
    window.editor.reject(); // asked again while the question is up: still one question
    ASSERT_TRUE(wait_until([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral(
                         "Verwerfen|Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen."));
    EXPECT_TRUE(kept_after_no);
    ASSERT_TRUE(wait_until([&] { return !window.editor.isVisible(); }));
    EXPECT_EQ(window.editor.result(), QDialog::Rejected);
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST(ImageEditor, EditReturnsThePictureOrNothingAndKeepsToolValues)
{
    Store store;
    when_modal<ImageEditor>([](ImageEditor* editor) {
        editor->panel->pen_width->setValue(20);
        editor->panel->pen_color->set_color(QColor("#34c759"));
        editor->panel->select_tool(Tool::Text);
        editor->canvas->start_text({10, 10}, QStringLiteral("offen"));
        QTest::keyClick(editor->canvas, Qt::Key_Return, Qt::ControlModifier);
    });
    const std::optional<QImage> picture = ImageEditor::edit(sample_image(), &store.config);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(240, 180));
    EXPECT_NE(picture->copy(0, 0, 100, 60), sample_image().copy(0, 0, 100, 60)); // the open text went in

    // A second window starts with what the first one used.
    when_modal<ImageEditor>([](ImageEditor* editor) {
        EXPECT_EQ(editor->panel->pen_width->value(), 20);
        EXPECT_EQ(editor->panel->pen_color->color(), QColor("#34c759"));
        EXPECT_EQ(editor->panel->tool, Tool::Text);
        QTest::keyClick(editor->canvas, Qt::Key_Escape);
    });
    EXPECT_FALSE(ImageEditor::edit(sample_image(), &store.config));
}

// Ctrl+C and Ctrl+S end the editor like "Verwerfen" (nothing to upload) with their status text, and keep the
// finished picture: on the clipboard, served on after the editor is gone, or in the file the dialog chose
// (proposed from the local folder and the file-name pattern). A cancelled dialog goes back to editing.
TEST(ImageEditor, CopyAndSaveKeepThePictureAndEndTheEditor)
{
    Store store;
    QTemporaryDir folder;
    store.config.set(QStringLiteral("local_save_path"), folder.path());
    store.config.set(QStringLiteral("filename_pattern"), QStringLiteral("Bild_<title>.png"));
    const Shape frame{Shape::Kind::Rectangle, {20, 20}, {200, 150}, QColor("#0a84ff"), 8, true};
    const QImage expected = marks::render(sample_image(), {frame});

    when_modal<ImageEditor>([&frame](ImageEditor* editor) {
        editor->canvas->add(frame);
        QTest::keyClick(editor->canvas, Qt::Key_C, Qt::ControlModifier);
    });
    std::optional<EditedImage> edited = ImageEditor::edit_unrendered(sample_image(), &store.config);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->kept, QStringLiteral("Bild kopiert."));
    EXPECT_TRUE(edited->marks.empty());
    EXPECT_TRUE(clipboard_png() == expected.convertToFormat(QImage::Format_ARGB32));

    const QString proposed = folder.filePath("Bild_Screenshot.png");
    const QString chosen = folder.filePath("gewählt");
    when_modal<ImageEditor>([&frame, chosen, proposed](ImageEditor* editor) {
        editor->canvas->add(frame);
        // First cancelled: the editor stays; then a name without extension gets ".png".
        when_modal<QFileDialog>([editor, chosen, proposed](QFileDialog* dialog) {
            EXPECT_EQ(dialog->selectedFiles().value(0), proposed);
            dialog->reject();
            QTimer::singleShot(50, editor, [editor, chosen] {
                EXPECT_TRUE(editor->isVisible());
                when_modal<QFileDialog>([chosen](QFileDialog* second) {
                    // Into the name box as typed: selectFile leaves that box alone while it has the focus.
                    auto* name = second->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    ASSERT_TRUE(name);
                    name->setText(chosen);
                    static_cast<QDialog*>(second)->accept();
                });
                editor->save_picture(); // the button's way this time
            });
        });
        QTest::keyClick(editor->canvas, Qt::Key_S, Qt::ControlModifier);
    });
    edited = ImageEditor::edit_unrendered(sample_image(), &store.config);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->kept, QStringLiteral("Gespeichert: ") + chosen + QStringLiteral(".png"));
    EXPECT_TRUE(QImage(chosen + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32) ==
                expected.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(picture_export::proposed_path(&store.config), proposed);
}

// A file that cannot be written: the box says why without waiting in a loop of its own, and the editor
// stays open with its marks, so the user can save elsewhere; nothing is left in the folder.
TEST(ImageEditor, ASaveThatFailsLeavesTheEditorOpen)
{
    Store store;
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("fehlt/bild.png"));
    QString told;
    int loop_level = -1;
    bool open_after = false;
    when_modal<ImageEditor>([&](ImageEditor* editor) {
        editor->canvas->add(Shape{Shape::Kind::Line, {10, 10}, {90, 60}, QColor("#ff3b30"), 4, false});
        const int editor_level = QThread::currentThread()->loopLevel();
        when_modal<QFileDialog>([&, editor, editor_level](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setText(chosen);
            when_modal<QMessageBox>([&, editor, editor_level](QMessageBox* box) {
                told = box->text();
                loop_level = QThread::currentThread()->loopLevel() - editor_level;
                box->button(QMessageBox::Ok)->click();
                QTimer::singleShot(50, editor, [&, editor] {
                    open_after = editor->isVisible() && editor->canvas->marks().size() == 1;
                    editor->done(QDialog::Rejected);
                });
            });
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::keyClick(editor->canvas, Qt::Key_S, Qt::ControlModifier);
    });
    EXPECT_FALSE(ImageEditor::edit_unrendered(sample_image(), &store.config));
    EXPECT_TRUE(told.startsWith(QStringLiteral("Speichern fehlgeschlagen: ") + chosen)) << told.toStdString();
    EXPECT_EQ(loop_level, 0); // the editor's own loop: neither the dialog nor the box waited in another
    EXPECT_TRUE(open_after);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The drawing tools' values and keys stay on this device: using every one of them, with every option
// they have, leaves the payload of the preference sync and its fingerprint exactly as they were, while
// the values themselves are kept for the next editor.
TEST(ToolPanel, TheDrawingToolsLeaveTheSyncedPreferencesUnchanged)
{
    Store store;
    {
        Window first(&store.config);
        first.panel()->select_tool(Tool::Redact);
        first.editor.accept(); // writes the eleven synced values once
    }
    const prefsync::PrefMap before = prefsync::collect(store.config);
    ASSERT_EQ(before.size(), 11u);
    const QString fingerprint = prefsync::fingerprint(before);
    {
        Window window(&store.config);
        struct Use {
            Qt::Key key;
            Tool tool;
        };
        int y = 20;
        for (const Use& use :
             {Use{Qt::Key_A, Tool::Arrow}, Use{Qt::Key_L, Tool::Line}, Use{Qt::Key_R, Tool::Rectangle},
              Use{Qt::Key_E, Tool::Ellipse}, Use{Qt::Key_M, Tool::Marker}, Use{Qt::Key_N, Tool::Number}}) {
            QTest::keyClick(window.canvas(), use.key);
            ASSERT_EQ(window.panel()->tool, use.tool);
            drag(window.canvas(), {20, qreal(y)}, {120, qreal(y + 15)});
            y += 25;
        }
        window.panel()->fills.front()->setChecked(true);
        window.panel()->marker_color->set_color(QColor("#34c759"));
        window.panel()->marker_width->setValue(40);
        window.panel()->number_start->setValue(5);
        EXPECT_EQ(window.canvas()->marks().size(), 6u);
        window.editor.accept();
    }
    EXPECT_EQ(prefsync::collect(store.config), before);
    EXPECT_EQ(prefsync::fingerprint(prefsync::collect(store.config)), fingerprint);
    EXPECT_EQ(store.config.get(QStringLiteral("editor/tool")).toString(), QStringLiteral("redact"));
    Window again(&store.config);
    EXPECT_EQ(again.panel()->tool, Tool::Number);
    EXPECT_TRUE(again.panel()->fills.back()->isChecked());
    EXPECT_EQ(again.panel()->marker_color->color(), QColor("#34c759"));
    EXPECT_EQ(again.panel()->marker_width->value(), 40);
    EXPECT_EQ(again.panel()->number_start->value(), 5);
}

TEST(PictureExport, AFileThatCannotBeWrittenLeavesNothingAndSaysWhy)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("kein_ordner"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath("kein_ordner/bild.png");
    try {
        picture_export::write_png(sample_image(), path);
        FAIL() << "written";
    } catch (const picture_export::ExportError& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("Speichern fehlgeschlagen: ") + path))
            << e.what();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"kein_ordner"});
    // No folder stored, or one that is gone: the Pictures folder, else the home folder.
    Store store;
    store.config.set(QStringLiteral("local_save_path"), dir.filePath("weg"));
    store.config.set(QStringLiteral("filename_pattern"), QStringLiteral("  "));
    const QString proposed =
        picture_export::proposed_path(&store.config, QDateTime(QDate(2026, 1, 31), QTime(9, 5, 7)));
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/Lumora_20260131_090507.png"))) << proposed.toStdString();
    EXPECT_FALSE(proposed.startsWith(dir.path()));
}

// The window hands the accepted picture over unrendered so that the upload thread renders it; that rendering
// must match the user-interface thread's to the pixel, text included, and take in a text still being typed.
TEST(ImageEditor, UnrenderedEditRendersOnAnotherThreadAsOnThisOne)
{
    Store store;
    const QImage base = sample_image(480, 320);
    when_modal<ImageEditor>([](ImageEditor* editor) {
        editor->canvas->add(Stroke{{{20, 30}, {200, 90}, {300, 40}}, QColor("#ff3b30"), 6, std::nullopt});
        editor->canvas->add(Redaction{QRect(40, 170, 200, 120), QStringLiteral("blur"), 12});
        QFont font = editor->panel->current_options().text.font;
        font.setPixelSize(30);
        editor->canvas->add(TextMark{{250, 200}, QStringLiteral("Grüße ✓"), font, Qt::white, true});
        editor->panel->select_tool(Tool::Text);
        editor->canvas->start_text({260, 100}, QStringLiteral("noch offen"));
        editor->accept();
    });
    const std::optional<EditedImage> edited = ImageEditor::edit_unrendered(base, &store.config);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->base, base);
    ASSERT_EQ(edited->marks.size(), 4u);
    EXPECT_EQ(std::get<TextMark>(edited->marks.back()).text, QStringLiteral("noch offen"));

    const QImage here = marks::render(edited->base, edited->marks);
    const QImage there = std::async(std::launch::async, [&edited] { return edited->render(); }).get();
    EXPECT_EQ(there.size(), base.size());
    EXPECT_NE(there.copy(250, 90, 150, 40), base.copy(250, 90, 150, 40)); // the open text went in
    EXPECT_TRUE(there == here);
}

} // namespace
} // namespace lumora::test
