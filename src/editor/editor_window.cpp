/*
 * Runs the screenshot editor dialog: a tool panel above a scroll area holding the canvas, and a
 * bottom row with zoom, hint and exit buttons. The dialog ends in one of three ways: accepted for
 * upload, rejected when the capture is discarded, or done with KEPT after a copy or save, with the
 * status text in kept_. edit and edit_unrendered block in exec, while open returns at once and
 * reports through its finished handler, after which retire tears the dialog down in pieces. Zoom
 * figures are in screen pixels and are divided by the device pixel ratio before they reach the
 * canvas.
 */
#include "editor/editor_window.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/palette.h"
#include "editor/canvas.h"
#include "editor/editing.h"
#include "editor/picture_export.h"
#include "editor/tool_panel.h"

namespace lumora {

namespace {

// Both default flags are off, so none of these buttons becomes the dialog's default and a plain
// Enter does not press one of them.
QPushButton* plain_button(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

namespace {

// The dialog's result when the picture was copied or saved instead of uploaded.
constexpr int KEPT = 2;

} // namespace

ImageEditor::ImageEditor(const QImage& image, Config* config, QWidget* parent)
    : QDialog(parent), config_(config)
{
    setWindowTitle(QStringLiteral("Lumora bearbeiten"));
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMaximizeButtonHint) &
                   ~Qt::WindowContextHelpButtonHint);

    panel = new ToolPanel(config, this);
    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editorScroll"));
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#editorScroll, QScrollArea#editorScroll > QWidget > QWidget "
                       "{ background: %1; }")
            .arg(QLatin1String(palette::FIELD)));
    // The canvas is created without a parent and goes to the scroll area through setWidget; its
    // pan callback lets a drag inside the picture move the scroll bars.
    canvas = new Canvas(image, nullptr,
                        [this](const QString& phase, const QPoint& global) { pan(phase, global); });
    // From here on the canvas has the panel's keys and options, and both stay in step.
    editing::attach(*panel, *canvas);
    scroll->setWidget(canvas);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(panel);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout();
    zoom_label = new QLabel(this);
    zoom_label->setObjectName(QStringLiteral("hint"));
    bottom->addWidget(zoom_label);
    auto* fit_button = plain_button(QStringLiteral("Einpassen"), this);
    connect(fit_button, &QPushButton::clicked, this, &ImageEditor::fit);
    bottom->addWidget(fit_button);
    auto* actual = plain_button(QStringLiteral("100 %"), this);
    connect(actual, &QPushButton::clicked, this, [this] { set_zoom(1.0); });
    bottom->addWidget(actual);
    // The hint follows the panel's current tool through hintChanged; resizeEvent reserves the
    // height of the longest hint.
    hint = new QLabel(panel->hint_text(), this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    connect(panel, &ToolPanel::hintChanged, hint, &QLabel::setText);
    bottom->addWidget(hint, 1);
    auto* copy = plain_button(QStringLiteral("Kopieren"), this);
    copy->setToolTip(panel->key_label(QStringLiteral("copy")));
    connect(copy, &QPushButton::clicked, this, &ImageEditor::copy_picture);
    bottom->addWidget(copy);
    auto* save = plain_button(QStringLiteral("Speichern …"), this);
    save->setToolTip(panel->key_label(QStringLiteral("save")));
    connect(save, &QPushButton::clicked, this, &ImageEditor::save_picture);
    bottom->addWidget(save);
    auto* discard = plain_button(QStringLiteral("Verwerfen"), this);
    discard->setToolTip(panel->key_label(QStringLiteral("cancel")));
    connect(discard, &QPushButton::clicked, this, &ImageEditor::reject);
    bottom->addWidget(discard);
    auto* upload = plain_button(QStringLiteral("Hochladen"), this);
    upload->setObjectName(QStringLiteral("primaryButton"));
    upload->setToolTip(panel->key_label(QStringLiteral("upload")));
    connect(upload, &QPushButton::clicked, this, &ImageEditor::accept);
    bottom->addWidget(upload);
    layout->addLayout(bottom);

    // These are the same actions as the buttons, under the user's rebindable keys; zooming in and
    // out are inverse steps, since 1.25 × 0.8 = 1.
    panel->install_shortcuts(this, {
                                       {QStringLiteral("upload"), [this] { accept(); }},
                                       {QStringLiteral("cancel"), [this] { reject(); }},
                                       {QStringLiteral("zoom_in"), [this] { zoom(1.25); }},
                                       {QStringLiteral("zoom_out"), [this] { zoom(0.8); }},
                                       {QStringLiteral("zoom_fit"), [this] { fit(); }},
                                       {QStringLiteral("copy"), [this] { copy_picture(); }},
                                       {QStringLiteral("save"), [this] { save_picture(); }},
                                   });

    // The window is sized against the primary screen's free area.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The picture's pixels are the screen's: at a ratio of 2 it takes half as many of the window's.
    const qreal ratio = devicePixelRatioF();
    // Room for the picture at screen size, plus space for the panel and buttons, at least 760 ×
    // 520 and at most 85 % of the screen. For example, a 1600-pixel-wide capture at ratio 2 gives
    // max(760, 800 + 60) = 860, under the 1632 cap of a 1920-wide screen.
    const int width =
        std::min(int(std::floor(0.85 * available.width())), std::max(760, int(image.width() / ratio) + 60));
    const int height = std::min(int(std::floor(0.85 * available.height())),
                                std::max(520, int(image.height() / ratio) + 140));
    resize(width, height);
    // The picture starts at 100 %; showEvent fits it once the layout has its real size.
    set_zoom(1.0);
    // Keys go to the picture first: otherwise the panel's first field (the font) takes what the user types.
    canvas->setFocus(Qt::OtherFocusReason);
}

std::optional<QImage> ImageEditor::edit(const QImage& image, Config* config, QWidget* parent)
{
    std::optional<EditedImage> edited = edit_unrendered(image, config, parent);
    // A copy or save also yields no picture here: only an upload returns one, rendered on the
    // calling thread.
    if (!edited || !edited->kept.isEmpty())
        return std::nullopt;
    return edited->render();
}

std::optional<EditedImage> ImageEditor::edit_unrendered(const QImage& image, Config* config, QWidget* parent)
{
    // The editor lives on this stack frame, so its canvas can be read after exec returns and
    // before the editor is destroyed.
    ImageEditor editor(image, config, parent);
    // Modal before the first show: a window shown before exec() would otherwise stay modeless.
    editor.setWindowModality(Qt::ApplicationModal);
    editor.show();
    editor.raise();
    editor.activateWindow();
    const int result = editor.exec();
    // KEPT carries only the status text, with no picture and no marks.
    if (result == KEPT)
        return EditedImage{{}, {}, editor.kept()};
    if (result != QDialog::Accepted)
        return std::nullopt;
    // Any text still being typed becomes a mark before the marks are read.
    editor.canvas->commit_text();
    return EditedImage{editor.canvas->base(), editor.canvas->marks(), {}};
}

ImageEditor* ImageEditor::open(const QImage& image, Config* config,
                               std::function<void(std::optional<EditedImage>)> done)
{
    // The editor has no parent, and nothing here deletes it when it finishes; the caller hands it
    // to retire.
    auto* editor = new ImageEditor(image, config);
    editor->setWindowModality(Qt::ApplicationModal);
    // finished fires for accept, reject and done(KEPT) alike. KEPT and Accepted map as in
    // edit_unrendered, and any other result gives none.
    connect(editor, &QDialog::finished, editor, [editor, done = std::move(done)](int result) {
        std::optional<EditedImage> picture;
        if (result == KEPT)
            picture = EditedImage{{}, {}, editor->kept()};
        else if (result == QDialog::Accepted)
            picture = EditedImage{editor->canvas->base(), editor->canvas->marks(), {}};
        done(std::move(picture));
    });
    editor->show();
    editor->raise();
    editor->activateWindow();
    return editor;
}

namespace {

// A few widgets per turn of the event loop, the last-made and innermost first, then the root: the tool
// panel alone has hundreds.
void delete_in_pieces(QPointer<QWidget> root)
{
    // Stops once the root is gone, whether it was deleted elsewhere or with its parent.
    if (!root)
        return;
    // findChildren lists every descendant. Up to WIDGETS_PER_TURN of them are deleted explicitly
    // per turn, so a tree of 300 widgets takes at most 25 turns, and the root goes in the turn
    // that finds none left.
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    if (widgets.isEmpty()) {
        delete root.data();
        return;
    }
    constexpr int WIDGETS_PER_TURN = 12;
    // Guarded: a widget's destructor may take others with it.
    std::vector<QPointer<QWidget>> last(widgets.end() - std::min<int>(WIDGETS_PER_TURN, widgets.size()),
                                        widgets.end());
    // Walks the tail from its end. A pointer already nulled by an earlier deletion in this pass
    // yields null, and deleting null does nothing.
    for (auto widget = last.rbegin(); widget != last.rend(); ++widget)
        delete widget->data();
    // The call is scheduled with root as its context, so it is dropped if the root dies first.
    QTimer::singleShot(0, root, [root] { delete_in_pieces(root); });
}

} // namespace

void ImageEditor::retire(ImageEditor* editor)
{
    if (!editor)
        return;
    // The pictures are let go first. destroy() then gives up the native window while the QWidget
    // object stays, and the widgets follow from the next turn on.
    editor->canvas->release_pictures();
    editor->destroy();
    // Both the QPointer and the editor as context keep this from running on an editor that was
    // deleted meanwhile.
    QTimer::singleShot(0, editor, [root = QPointer<QWidget>(editor)] { delete_in_pieces(root); });
}

void ImageEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fits only on the first show. Activating the layout first gives the viewport its real size,
    // which fit measures.
    if (!fitted_) {
        fitted_ = true;
        layout()->activate();
        fit();
    }
}

void ImageEditor::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The hint wraps; room for the longest tool's keeps the picture still when the tool changes.
    const int width = hint->contentsRect().width();
    if (width <= 0)
        return;
    int height = 0;
    for (const tools::Entry& entry : tools::TOOLS)
        height = std::max(height, hint->fontMetrics()
                                      .boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                    panel->hint_text(entry.tool))
                                      .height());
    hint->setMinimumHeight(height);
}

void ImageEditor::fit()
{
    const QImage& image = canvas->base();
    // An empty picture returns early, since it would divide by zero below.
    if (image.width() == 0 || image.height() == 0)
        return;
    const QSize view = scroll->viewport()->size();
    const qreal ratio = devicePixelRatioF();
    // Never zooms above 100 %, and keeps a 4-pixel margin. For example, a 3840 × 2160 capture at
    // ratio 1 in a 1204 × 704 viewport gives min(1, 1200/3840, 700/2160) = min(1, 0.3125, 0.324) =
    // 0.3125.
    set_zoom(std::min(
        {1.0, (view.width() - 4.0) * ratio / image.width(), (view.height() - 4.0) * ratio / image.height()}));
}

void ImageEditor::zoom(qreal factor)
{
    // The canvas scale times the ratio is the shown figure again, and the factor is applied to
    // that.
    set_zoom(canvas->scale() * devicePixelRatioF() * factor);
}

void ImageEditor::set_zoom(qreal scale)
{
    // The figures count screen pixels: "100 %" is one captured pixel on one pixel of the screen.
    const qreal ratio = devicePixelRatioF();
    // At ratio 2, "100 %" sets a canvas scale of 0.5: each captured pixel covers half a logical
    // pixel, which is one physical pixel.
    canvas->set_scale(scale / ratio);
    // The label rounds the figure, so 0.3125 shows as "31 %".
    zoom_label->setText(QStringLiteral("%1 %").arg(std::lround(canvas->scale() * ratio * 100)));
}

void ImageEditor::pan(const QString& phase, const QPoint& global)
{
    if (phase == QLatin1String("start")) {
        // The scroll positions and the pointer are recorded at "start"; every later event measures
        // from there, not from the previous event.
        pan_start_ =
            PanStart{global, scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value()};
        return;
    }
    // Moves without a recorded start are ignored.
    if (!pan_start_)
        return;
    const QPoint moved = global - pan_start_->global;
    // The bars move against the pointer, so the picture follows it. For example, dragging 40
    // pixels right from value 200 scrolls to 160.
    scroll->horizontalScrollBar()->setValue(pan_start_->horizontal - moved.x());
    scroll->verticalScrollBar()->setValue(pan_start_->vertical - moved.y());
    // "end" applies its final move before clearing the start.
    if (phase == QLatin1String("end"))
        pan_start_.reset();
}

void ImageEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // leaving by keyboard goes through the "cancel" shortcut alone
        return;
    }
    QDialog::keyPressEvent(event);
}

void ImageEditor::accept()
{
    // Pending text is committed first, so the caller reads it among the marks once the dialog has
    // ended.
    canvas->commit_text();
    canvas->deselect(); // the tool's own colour is stored, not a selected mark's
    panel->save_settings();
    QDialog::accept();
}

void ImageEditor::reject()
{
    // Cancel works in steps: first it only ends text input, then with no marks it leaves at once,
    // and otherwise it asks.
    if (canvas->text_input()) {
        canvas->cancel_text();
        return;
    }
    if (canvas->marks().empty()) {
        discard();
        return;
    }
    // The question waits in the editor's own event loop, not one of its own: a cancel meanwhile (the
    // program ends, the capture is called off) still reaches the editor. Asked again, it comes forward.
    if (question_) {
        question_->raise();
        question_->activateWindow();
        return;
    }
    // The box defaults to No and deletes itself when closed; open() shows it window-modal and
    // returns at once, and the answer arrives through finished.
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Verwerfen"),
        QStringLiteral("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen."),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    question_ = box;
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        question_.clear(); // answered: a cancel from now on asks anew, even before the box is deleted
        if (answer == QMessageBox::Yes)
            discard();
    });
    box->open();
}

void ImageEditor::discard()
{
    // Settings are saved on this path too, so option changes survive a discarded capture.
    canvas->deselect();
    panel->save_settings();
    QDialog::reject();
}

void ImageEditor::copy_picture()
{
    keep(false);
}

void ImageEditor::save_picture()
{
    keep(true);
}

void ImageEditor::keep(bool save)
{
    // Ignored while hidden, once the picture has already been kept, or while a save dialog is
    // open, so a repeated key press cannot copy or save twice.
    if (!isVisible() || !kept_.isEmpty() || (save_dialog_ && save_dialog_->isVisible()))
        return;
    canvas->commit_text();
    if (!save) {
        try {
            picture_export::copy(canvas->result());
        } catch (const picture_export::ExportError& e) {
            picture_export::show_failure(this, e);
            return;
        }
        close_kept(picture_export::copied_text());
        return;
    }
    // save_dialog_ tracks the returned dialog. The callback checks visibility again, since the
    // editor may have closed while the dialog was open.
    save_dialog_ = picture_export::choose_path(this, config_, [this](std::optional<QString> path) {
        if (!path || !isVisible())
            return; // cancelled: editing goes on
        try {
            picture_export::write_png(canvas->result(), *path);
        } catch (const picture_export::ExportError& e) {
            picture_export::show_failure(this, e);
            return;
        }
        close_kept(picture_export::saved_text(*path));
    });
}

void ImageEditor::close_kept(const QString& status)
{
    kept_ = status;
    canvas->deselect();
    panel->save_settings();
    // done(KEPT) ends exec or fires finished with result 2, which both edit_unrendered and open
    // turn into an EditedImage with only kept set.
    QDialog::done(KEPT);
}

} // namespace lumora
