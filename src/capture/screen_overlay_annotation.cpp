// Marking in place on the region overlay: the editor's canvas laid over the selection, a floating compact
// tool bar beside it, resizing and moving the selection with the marks, and confirming.
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "capture/region_selector.h"
#include "capture/screen_overlay.h"
#include "core/palette.h"
#include "editor/canvas.h"
#include "editor/editing.h"
#include "editor/picture_export.h"
#include "editor/tool_panel.h"

namespace lumora::capture {

// Turns the selected area into a marking surface. It builds a tool bar child holding the tool
// panel and the cancel and upload buttons, lays a canvas over the selection with the selection's
// pixels, and hooks up placement, shortcuts and the hint text.
void ScreenOverlay::start_annotating(const QRect& selection, const QImage& image)
{
    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(QStringLiteral("captureToolbar"));
    toolbar_->setStyleSheet(QStringLiteral("QFrame#captureToolbar { background: %1; border: 1px solid %2; "
                                           "border-radius: %3; }")
                                .arg(QLatin1String(palette::BLACK), QLatin1String(palette::LINE),
                                     QLatin1String(palette::RADIUS)));
    auto* layout = new QHBoxLayout(toolbar_);
    layout->setContentsMargins(8, 6, 8, 6);
    // With a fixed size constraint, the bar's size follows its content. The resulting resize
    // events reach `eventFilter`, which moves the bar again.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    panel_ = new ToolPanel(config_, toolbar_, true);
    layout->addWidget(panel_);
    auto* cancel_button = new QPushButton(QStringLiteral("Abbrechen"), panel_);
    // The buttons take no focus, so the keyboard stays with the canvas and its shortcuts.
    cancel_button->setFocusPolicy(Qt::NoFocus);
    cancel_button->setToolTip(panel_->key_label(QStringLiteral("cancel")) +
                              QStringLiteral(" oder Rechtsklick"));
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
    auto* upload_button = new QPushButton(QStringLiteral("Hochladen"), panel_);
    upload_button->setObjectName(QStringLiteral("primaryButton"));
    upload_button->setFocusPolicy(Qt::NoFocus);
    upload_button->setToolTip(panel_->key_label(QStringLiteral("upload")));
    connect(upload_button, &QPushButton::clicked, this, [this] { confirm(); });
    panel_->top_row->addWidget(cancel_button);
    panel_->top_row->addWidget(upload_button);

    // The callback lets a drag on the canvas with its move modifier move the whole selection,
    // through `move_selection`.
    canvas_ = new Canvas(
        image, this, [this](const QString& phase, const QPoint& global) { move_selection(phase, global); });
    editing::attach(*panel_, *canvas_);
    canvas_->set_live(live_);
    // The canvas works in device pixels; a scale of 1 / `dpr` shows them at the widget's logical
    // size.
    canvas_->set_scale(1.0 / dpr());
    canvas_->move(selection.topLeft());
    canvas_->show();

    connect(panel_, &ToolPanel::toolSelected, this, [this] { place_toolbar(); });
    toolbar_->installEventFilter(this);
    place_toolbar();
    // The bar may lie over the selection (one that fills the screen): above the canvas, made after it.
    toolbar_->raise();
    toolbar_->show();

    // The flag makes sure the shortcuts are added to this overlay only once.
    if (!shortcuts_installed_) {
        shortcuts_installed_ = true;
        panel_->install_shortcuts(this, {{QStringLiteral("upload"), [this] { confirm(); }},
                                         {QStringLiteral("cancel"), [this] { cancel(); }},
                                         {QStringLiteral("copy"), [this] { copy_picture(); }},
                                         {QStringLiteral("save"), [this] { save_picture(); }}});
    }
    hint_ = panel_->hint_text();
    connect(panel_, &ToolPanel::hintChanged, this, [this](const QString& text) {
        hint_ = text;
        update();
    });
    setCursor(Qt::ArrowCursor);
    canvas_->setFocus();
    update();
}

bool ScreenOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The bar changes size when, for example, another tool shows different controls, so it is
    // placed again to stay beside the selection.
    if (watched == toolbar_ && event->type() == QEvent::Resize)
        place_toolbar();
    return QWidget::eventFilter(watched, event);
}

void ScreenOverlay::place_toolbar()
{
    if (toolbar_)
        toolbar_->move(region::toolbar_position(editor_.rect(), toolbar_->size(), size()));
}

void ScreenOverlay::set_selection(const QRect& rect, bool keep_marks)
{
    const QRect old = editor_.rect();
    if (rect == old)
        return;
    // The offset is in device pixels, old position minus new. Example: moving the left edge from x
    // 100 to 80 at `dpr` 2 gives (40, 0), which shifts the marks inside the new image so they stay
    // in the same place on screen. Without `keep_marks` the offset is zero, so the marks travel
    // with the selection.
    const QPointF offset =
        keep_marks ? QPointF((old.x() - rect.x()) * dpr(), (old.y() - rect.y()) * dpr()) : QPointF(0, 0);
    editor_.selection().set(rect);
    if (canvas_) {
        // The canvas gets the new background from `region_image`, which is transparent when live.
        canvas_->rebase(region_image(rect), offset);
        canvas_->move(rect.topLeft());
        place_toolbar();
    }
    update();
}

void ScreenOverlay::move_selection(const QString& phase, const QPoint& global)
{
    apply(editor_.move_selection(phase, mapFromGlobal(global)));
}

void ScreenOverlay::confirm()
{
    // The upload button and its shortcut both come here, so a confirm after the end is ignored.
    if (!canvas_ || done_)
        return;
    canvas_->deselect(); // the tool's own colour is stored, not a selected mark's
    panel_->save_settings();
    if (live_) {
        // Text still being typed is committed before the overlays vanish for the read.
        canvas_->commit_text();
        capture_live(editor_.rect(), [this](std::optional<QImage> image) {
            if (!image) {
                finish(QImage());
                return;
            }
            // After the read, the marks are laid on the picture read at offset 0, because it
            // covers exactly the marked selection.
            canvas_->set_live(false);
            canvas_->rebase(*image, QPointF(0, 0));
            finish_marked();
        });
        return;
    }
    finish_marked();
}

void ScreenOverlay::finish_marked()
{
    QImage result = canvas_->result();
    // Ratio 1 makes the result plain device pixels, as the `finished` signal promises.
    result.setDevicePixelRatio(1);
    finish(result);
}

void ScreenOverlay::copy_picture()
{
    keep(false);
}

void ScreenOverlay::save_picture()
{
    keep(true);
}

void ScreenOverlay::keep(bool save)
{
    if (!canvas_ || done_ || (save_dialog_ && save_dialog_->isVisible()))
        return;
    if (!live_) {
        // In frozen mode the canvas already holds the still image. If nothing is kept, the empty
        // callback leaves marking as it was.
        keep_picture(save, canvas_->result(), [] {}); // not kept: marking goes on
        return;
    }
    // Live: the screen is read first, as for an upload; the marks then lie on the still image.
    canvas_->commit_text();
    capture_live(editor_.rect(), [this, save](std::optional<QImage> image) {
        if (!image) {
            finish(QImage());
            return;
        }
        canvas_->set_live(false);
        canvas_->rebase(*image, QPointF(0, 0));
        keep_picture(save, canvas_->result(), [this] {
            // Nothing kept: marking goes on over the live desktop (the picture read would soon be stale).
            canvas_->rebase(region_image(editor_.rect()), QPointF(0, 0));
            canvas_->set_live(true);
            reappear();
        });
    });
}

void ScreenOverlay::reappear()
{
    for (const QPointer<ScreenOverlay>& overlay : group_) {
        if (!overlay)
            continue;
        // Undoes `capture_live`'s `vanishing_`, so `paintEvent` draws the veil and selection
        // again.
        overlay->vanishing_ = false;
        region_selector::show_on_screen(overlay);
        if (overlay->canvas_)
            overlay->canvas_->show();
        if (overlay->toolbar_)
            overlay->toolbar_->show();
        overlay->update();
    }
    take_keyboard_back();
}

void ScreenOverlay::take_keyboard_back()
{
    // Once it is on the screen again: not every desktop gives the keyboard back when a dialog closes.
    QTimer::singleShot(0, this, [this] {
        // The overlay may have finished before the queued call runs.
        if (done_)
            return;
        activateWindow();
        raise();
        if (canvas_)
            canvas_->setFocus();
    });
}

void ScreenOverlay::keep_picture(bool save, const QImage& rendered, std::function<void()> not_kept)
{
    QImage picture = rendered;
    picture.setDevicePixelRatio(1);
    // The dialog or the box had the keyboard.
    const auto back = [this, not_kept] {
        if (done_)
            return;
        not_kept();
        take_keyboard_back();
    };
    const auto failed = [this, back](const picture_export::ExportError& e) {
        picture_export::show_failure(this, e, back);
    };
    // Copying ends the overlay at once unless the copy throws. Then the failure box appears and
    // `back` follows it.
    if (!save) {
        try {
            picture_export::copy(picture);
        } catch (const picture_export::ExportError& e) {
            return failed(e);
        }
        end_kept(picture_export::copied_text());
        return;
    }
    // The returned dialog is kept in `save_dialog_`, which blocks a second copy or save while it
    // is visible. The path arrives later through the callback.
    save_dialog_ = picture_export::choose_path(this, config_,
                                               [this, picture, back, failed](std::optional<QString> path) {
                                                   if (done_)
                                                       return;
                                                   // A missing path means the save dialog was
                                                   // cancelled, which is treated like a picture not
                                                   // kept.
                                                   if (!path)
                                                       return back(); // the save dialog was cancelled
                                                   try {
                                                       picture_export::write_png(picture, *path);
                                                   } catch (const picture_export::ExportError& e) {
                                                       return failed(e);
                                                   }
                                                   end_kept(picture_export::saved_text(*path));
                                               });
}

// Sets `done_` directly instead of going through `finish`, so `kept` is emitted in place of
// `finished`. Settings are saved here as they are on confirm.
void ScreenOverlay::end_kept(const QString& status)
{
    if (canvas_)
        canvas_->deselect();
    if (panel_)
        panel_->save_settings();
    done_ = true;
    Q_EMIT kept(status);
}

void ScreenOverlay::paint_handles(QPainter& painter, const QRect& selection)
{
    // Each handle's second member is the rectangle to fill.
    for (const auto& handle : region::handles(selection))
        painter.fillRect(handle.second, QColor(palette::SAFELIGHT));
}

void ScreenOverlay::paint_hint(QPainter& painter)
{
    if (hint_.isEmpty())
        return;
    const QFont hint_font(font().family(), 9);
    const QFontMetrics metrics(hint_font);
    const int flags = Qt::TextWordWrap | Qt::AlignCenter;
    // The wrap width is 900 or the widget width less 40, whichever is smaller. Example: 1920 gives
    // 900 and 800 gives 760, then the 12 and 6 px padding is added.
    QRect box = metrics.boundingRect(QRect(0, 0, std::min(900, width() - 40), 200), flags, hint_)
                    .adjusted(-12, -6, 12, 6);
    // Centred horizontally, with its top 16 px below the screen's top edge.
    box.moveTopLeft(QPoint(width() / 2 - box.width() / 2, 16));
    paint_text_box(painter, box, hint_font, flags, hint_);
}

} // namespace lumora::capture
