/*
 * Runs one screen's part of a region selection. The constructor chooses one of three modes: frozen
 * on a still image, deferred until `freeze` delivers that image, or live over the desktop. Mouse
 * events go to the selection editor, and `apply` turns each editor step into a repaint, a notice
 * to the group's other overlays and, once a selection is made, a result. In frozen mode the result
 * is cut from the still image, and a selection that reaches past the screen is composed from every
 * overlay in `group_`. In live mode the whole group is cleared and hidden, then the screen is read
 * directly or through the portal. `finish` and `end_kept` both set `done_`, so each overlay
 * reports once, and late callbacks check `done_` before they act.
 */
#include "capture/screen_overlay.h"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "capture/portal.h"
#include "capture/screen_geometry.h"
#include "core/logger.h"
#include "core/palette.h"
#include "editor/canvas.h"
#include "platform/platform.h"

namespace lumora::capture {
namespace {

Logger log()
{
    return get_logger("overlay");
}

const QColor LABEL_BOX(8, 10, 12, 220);
const QColor INFO_BOX(8, 10, 12, 225);
const QColor TEXT(0xe6, 0xee, 0xf2);

// Shared by `prepare_fonts` and `paint_instruction`, so the glyphs drawn ahead of time are the
// ones painted later.
QString instruction()
{
    return QStringLiteral("Bereich aufziehen. Esc oder Rechtsklick bricht ab.");
}

} // namespace

// `waiting_` is set only for a deferred overlay that is not live. Until `freeze` clears it, the
// window paints fully transparent and ignores the mouse.
ScreenOverlay::ScreenOverlay(QScreen* screen, bool annotate, Config* config, std::optional<QPixmap> pixmap,
                             bool live, const Source& source, bool deferred)
    : screen_ref_(screen), live_(live), source_(source), annotate_(annotate), config_(config),
      keys_(keymap::load(config)), waiting_(deferred && !live)
{
    // On Wayland this is a plain frameless window that may take the full-screen geometry.
    // Elsewhere it is a frameless tool window that stays on top.
    if (platform::is_wayland())
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                       Qt::MaximizeUsingFullscreenGeometryHint);
    else
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    if (live_ || waiting_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Uses the pixmap passed in or, failing that, grabs the screen now with `screen_pixmap`.
        pixmap_ = pixmap ? std::move(pixmap) : std::optional<QPixmap>(screen_pixmap(screen));
        // Every pixel is painted from the still image: Qt need not clear the window first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Qt deletes the overlay when it closes. The group's `QPointer` entries then turn null, which
    // is why every group loop skips null overlays.
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setGeometry(screen->geometry());
    // The editor needs the widget size as well as the widget, and `sync_to_screen` keeps the two
    // in step.
    editor_.set_widget_size(screen->geometry().size());
}

// The drawn images are thrown away; only the act of rasterising matters. The 10 and 9 point sizes
// match `paint_instruction` and `paint_size_label`.
void ScreenOverlay::prepare_fonts()
{
    const QString family = QApplication::font().family();
    // A sample label, the size text of a 1920x1080 selection, so the characters a size label uses
    // are drawn.
    const QString label = region::size_text(QRect(0, 0, 1920, 1080), 1);
    for (const auto& [points, text] : {std::pair(10, instruction()), std::pair(9, label)}) {
        const QFont font(family, points);
        const QRect box = QFontMetrics(font).boundingRect(text);
        // `expandedTo` keeps the image at least 1x1, so an empty bounding box still gives a
        // paintable image.
        QImage image(box.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(-box.topLeft(), text);
    }
}

void ScreenOverlay::prepare_window()
{
    // Creating the native window here is what makes `backingStore` return a store that can be
    // sized now.
    winId();
    sync_to_screen();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    store->resize(size());
#ifdef Q_OS_LINUX
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    // Asking the kernel for all pages at once costs a fraction of faulting them in one by one during the
    // first paint. Kernels before 5.14 do not know the advice and leave the pages to the paint.
    const auto* image = static_cast<const QImage*>(device);
    // `begin` rounds up and `end` rounds down to whole pages, because `madvise` needs a
    // page-aligned start and must stay inside the buffer. Example: with 4096-byte pages, bits at
    // 0x10000010 and 0x5000 bytes give begin 0x10001000 and end 0x10005000, so four pages are
    // advised.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(image->constBits()) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(image->constBits()) + uintptr_t(image->sizeInBytes())) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

void ScreenOverlay::sync_to_screen()
{
    const QRect geometry = screen_ref_->geometry();
    // Setting the minimum and maximum to the same size pins the window to exactly the screen's
    // size.
    setMinimumSize(geometry.size());
    setMaximumSize(geometry.size());
    setGeometry(geometry);
    editor_.set_widget_size(geometry.size());
    // Under Wayland a window cannot be placed by position, only assigned to an output.
    if (QWindow* window = windowHandle(); window && window->screen() != screen_ref_)
        window->setScreen(screen_ref_);
}

// A deferred overlay has no still image yet, and a live overlay ignores any it has, so both fall
// back to the screen's ratio.
double ScreenOverlay::dpr() const
{
    if (live_ || !pixmap_)
        return screen_ref_->devicePixelRatio();
    return pixmap_->devicePixelRatio();
}

void ScreenOverlay::freeze(const QPixmap& pixmap)
{
    // Clearing `waiting_` lets the mouse handlers act again. `repaint` paints at once rather than
    // on a later `update`.
    pixmap_ = pixmap;
    waiting_ = false;
    repaint();
}

QImage ScreenOverlay::region_image(const QRect& selection) const
{
    const QRect source = region::source_rect(selection, dpr());
    // When live, there are no pixels to copy: the canvas marks on a transparent image whose size
    // in device pixels matches what a later live read will be scaled to.
    if (live_ || !pixmap_) {
        QImage image(source.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }
    QImage image = pixmap_->copy(source).toImage();
    // The copy is reset to ratio 1, so callers get plain device pixels.
    image.setDevicePixelRatio(1);
    return image;
}

QRect ScreenOverlay::global_selection() const
{
    return editor_.rect().translated(screen_ref_->geometry().topLeft());
}

QImage ScreenOverlay::composed_image(const QRect& global) const
{
    // `ratio` is the largest `dpr` among the overlays whose screen meets `global`. Example: a
    // selection over a 1.0 and a 2.0 screen is composed at 2.0, and the 1.0 screen's piece is
    // scaled up to its target.
    double ratio = 0;
    for (const QPointer<ScreenOverlay>& overlay : group_) {
        if (overlay && overlay->screen_ref_->geometry().intersects(global))
            ratio = std::max(ratio, overlay->dpr());
    }
    // The canvas is black and opaque, so any part of `global` that no overlay in the group covers
    // stays black.
    QImage image(region::source_rect(QRect(QPoint(), global.size()), ratio).size(), QImage::Format_RGB32);
    image.fill(QColor(0, 0, 0));
    QPainter painter(&image);
    for (const QPointer<ScreenOverlay>& overlay : group_) {
        if (!overlay)
            continue;
        const QRect screen = overlay->screen_ref_->geometry();
        const QRect part = screen.intersected(global);
        if (part.isEmpty())
            continue;
        // Each overlay cuts its own piece in its own screen-local coordinates and at its own
        // ratio.
        QImage piece = overlay->region_image(part.translated(-screen.topLeft()));
        const QRect target = compose_target(part, global, ratio);
        // Sizes differ when that overlay's ratio is not the composition ratio, so the piece is
        // resampled to fill its target exactly.
        if (piece.size() != target.size())
            piece = piece.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(target.topLeft(), piece);
    }
    log().info(
        QStringLiteral("Auswahl über mehrere Bildschirme, zusammengesetzt bei Verhältnis %1").arg(ratio));
    return image;
}

void ScreenOverlay::show_foreign(const QRect& global)
{
    // `apply` calls this on every repainting step, so an unchanged rectangle is skipped rather
    // than repainted.
    if (foreign_ == global)
        return;
    foreign_ = global;
    update();
}

void ScreenOverlay::capture_live(const QRect& selection, std::function<void(std::optional<QImage>)> then)
{
    // Setting `vanishing_` makes `paintEvent` clear each overlay to full transparency. `repaint`
    // does this synchronously, before any hide.
    for (const QPointer<ScreenOverlay>& overlay : group_) {
        if (!overlay)
            continue;
        overlay->vanishing_ = true;
        if (overlay->toolbar_)
            overlay->toolbar_->hide();
        if (overlay->canvas_)
            overlay->canvas_->hide();
        overlay->repaint();
    }
    // Hidden on the next turn of the event loop, once the cleared frames have gone out to the display.
    QTimer::singleShot(0, this, [this, selection, then = std::move(then)]() mutable {
        for (const QPointer<ScreenOverlay>& overlay : group_) {
            if (overlay)
                overlay->hide();
        }
        // The extra `LIVE_HIDE_MS` wait gives the desktop time to repaint under the hidden
        // windows. Both timers use `this` as their context, so they do not fire after the overlay
        // is gone.
        QTimer::singleShot(region::LIVE_HIDE_MS, this, [this, selection, then = std::move(then)]() mutable {
            read_after_hiding(selection, std::move(then));
        });
    });
}

void ScreenOverlay::read_after_hiding(const QRect& selection, std::function<void(std::optional<QImage>)> then)
{
    // The overlay may have finished while it waited, for example through a cancel; then nothing is
    // read and `then` is not called.
    if (done_)
        return;
    // A copy of the source, so a refusal can be recorded in `answered` without changing `source_`.
    Source answered = source_;
    if (!reads_through_portal(source_)) {
        try {
            then(read_live(selection, source_));
            return;
        } catch (const PortalWanted&) {
            answered.kwin = false; // it refused (logged)
        }
    }
    // The portal's picture comes through the event loop; the overlays stay hidden meanwhile.
    QElapsedTimer clock;
    // Started before the portal request, so the time `read_live` logs includes the portal's round
    // trip.
    clock.start();
    portal::request_screenshot(this, [this, selection, then = std::move(then), clock,
                                      answered](std::optional<QImage> image, const QString& error) mutable {
        // The portal answers later through the event loop, so `done_` is checked again here.
        if (done_)
            return;
        if (!image) {
            log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: ") + error);
            then(std::nullopt);
            return;
        }
        answered.portal_image = std::move(image);
        then(read_live(selection, answered, clock));
    });
}

std::optional<QImage> ScreenOverlay::read_live(const QRect& selection, const Source& source,
                                               QElapsedTimer clock)
{
    // A direct read arrives with a clock that is not valid and times only itself.
    if (!clock.isValid())
        clock.start();
    QPixmap pixmap;
    try {
        // A `CaptureError` from building the desktop or reading the pixmap gives `nullopt`. The
        // caller then finishes with a null image.
        Desktop desktop(source, true);
        pixmap = desktop.pixmap(screen_ref_);
    } catch (const CaptureError& e) {
        log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: ") + e.text());
        return std::nullopt;
    }
    log().info(QStringLiteral("Bereich live gelesen in %1 ms").arg(clock.elapsed()));
    // The piece is cut at the read pixmap's own ratio, which can differ from the screen ratio
    // returned by `dpr()`.
    QImage image = pixmap.copy(region::source_rect(selection, pixmap.devicePixelRatio())).toImage();
    image.setDevicePixelRatio(1);
    // The result has the size of the transparent image the marks were made on, so they line up.
    const QSize wanted = region::source_rect(selection, dpr()).size();
    // Example: a read at ratio 2 against a screen ratio of 1.5 gives a larger piece, which is
    // scaled down to the size of the image that was marked.
    if (image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ScreenOverlay::finish(const QImage& image)
{
    // Guards against a second emission, whatever path reaches `finish` after a result or a cancel.
    if (done_)
        return;
    done_ = true;
    Q_EMIT finished(image);
}

void ScreenOverlay::cancel()
{
    finish(QImage());
}

// Handles one editor step: apply its selection, repaint, tell the other overlays where the
// selection now is, and, when the step completes a selection, produce the result for the current
// mode.
void ScreenOverlay::apply(const region::SelectionEditor::Step& step)
{
    if (step.apply)
        set_selection(*step.apply, step.keep_marks);
    if (step.repaint)
        update();
    const QRect global = global_selection();
    // The other overlays are told only when something changed, so each can paint its share of the
    // selection.
    if (step.repaint || step.apply) {
        for (const QPointer<ScreenOverlay>& overlay : group_) {
            if (overlay && overlay != this)
                overlay->show_foreign(global);
        }
    }
    if (!step.selected)
        return;
    // A drag held on one output goes on past its edge (the pointer stays with the surface it pressed on).
    if (!screen_ref_->geometry().contains(global)) {
        // A frozen, plain selection across screens is composed from the whole group and ends the
        // overlay here.
        if (!annotate_ && !live_) {
            finish(composed_image(global));
            return;
        }
        // Marking and live reads work on one screen: the selection keeps to this one.
        editor_.selection().set(editor_.rect().intersected(rect()));
        // The other overlays drop their foreign display, since the selection no longer reaches
        // them.
        for (const QPointer<ScreenOverlay>& overlay : group_) {
            if (overlay && overlay != this)
                overlay->show_foreign({});
        }
    }
    // Read again after any clipping above.
    const QRect selection = editor_.rect();
    if (annotate_) {
        start_annotating(selection, region_image(selection));
    } else if (live_) {
        capture_live(selection, [this](std::optional<QImage> image) { finish(image ? *image : QImage()); });
    } else {
        finish(region_image(selection));
    }
}

void ScreenOverlay::mousePressEvent(QMouseEvent* event)
{
    if (waiting_ || done_)
        return;
    // A right click cancels even in the middle of a drag.
    if (event->button() == Qt::RightButton) {
        cancel();
        return;
    }
    if (event->button() == Qt::LeftButton)
        apply(editor_.press(event->pos(), annotating()));
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (waiting_ || done_)
        return;
    // While annotating and not resizing, the cursor shows which edge or corner lies under the
    // pointer.
    if (annotating() && !editor_.resizing())
        setCursor(region::cursor_for(region::edges_at(editor_.rect(), event->pos())));
    apply(editor_.move(event->pos()));
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release ends a drag; releases of other buttons are ignored.
    if (waiting_ || done_ || event->button() != Qt::LeftButton)
        return;
    apply(editor_.release(event->pos(), annotating()));
}

void ScreenOverlay::keyPressEvent(QKeyEvent* event)
{
    // While annotating the panel's shortcuts on this window have the keys.
    if (annotating()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape cancels even when "cancel" is mapped to another key.
    if (event->key() == Qt::Key_Escape || keymap::matches(keys_, QStringLiteral("cancel"), *event)) {
        cancel();
        return;
    }
    // `keep_selection` takes a save flag, so a copy key passes false and a save key passes true.
    const bool copy = keymap::matches(keys_, QStringLiteral("copy"), *event);
    if (copy || keymap::matches(keys_, QStringLiteral("save"), *event)) {
        keep_selection(!copy);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScreenOverlay::keep_selection(bool save)
{
    // Works only during a drag, outside a wait, and while no save dialog is open; the open dialog
    // check stops a second save from starting.
    if (waiting_ || done_ || (save_dialog_ && save_dialog_->isVisible()) || !editor_.dragging())
        return;
    const QRect selection = editor_.rect();
    // A drag smaller than `MIN_DRAG` on either side is ignored, and the drag goes on.
    if (selection.width() < region::MIN_DRAG || selection.height() < region::MIN_DRAG)
        return;
    const auto not_kept = [this] {
        // The dialog took the pointer with the drag: the user starts a new one.
        editor_.drop();
        update();
    };
    // A live read covers only this screen, so the selection is clipped to the widget before
    // reading.
    if (live_) {
        capture_live(selection.intersected(rect()), [this, save, not_kept](std::optional<QImage> image) {
            if (!image) {
                finish(QImage());
                return;
            }
            // The whole group was hidden for the read, so when nothing is kept it must come back
            // as well as drop the drag.
            keep_picture(save, *image, [this, not_kept] {
                not_kept();
                reappear();
            });
        });
        return;
    }
    // In frozen mode a selection across screens is composed, just as an upload would be.
    const QRect global = global_selection();
    const QImage image =
        screen_ref_->geometry().contains(global) ? region_image(selection) : composed_image(global);
    keep_picture(save, image, not_kept);
}

void ScreenOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // `CompositionMode_Source` writes the transparent fill as it is, rather than blending it over
    // what was there.
    if (vanishing_ || waiting_) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        return;
    }
    // The still image covers every pixel, which `WA_OpaquePaintEvent` in the constructor relies
    // on.
    if (!live_ && pixmap_)
        painter.drawPixmap(QPoint(0, 0), *pixmap_);
    QRect selection = editor_.rect();
    // With no selection of its own, the overlay shows the part of another overlay's selection that
    // lies on this screen, moved into local coordinates.
    if (selection.isEmpty() && !foreign_.isEmpty())
        selection = foreign_.translated(-screen_ref_->geometry().topLeft()).intersected(rect());
    if (!selection.isEmpty()) {
        // The whole screen is dimmed first; `paint_selection` then restores the selected area
        // undimmed.
        painter.fillRect(rect(), QColor(0, 0, 0, region::DIM));
        paint_selection(painter, selection);
    } else {
        // Alpha 0 would let the clicks fall through to the desktop on some compositors.
        if (live_)
            painter.fillRect(rect(), QColor(0, 0, 0, 1));
        if (!annotating())
            paint_instruction(painter);
    }
}

void ScreenOverlay::paint_selection(QPainter& painter, const QRect& selection)
{
    // When live, clearing makes a hole through the veil, so the desktop shows undimmed. In frozen
    // mode the still image is drawn again over the dim.
    if (live_ || !pixmap_) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(selection, Qt::transparent);
        painter.restore();
    } else {
        painter.drawPixmap(selection, *pixmap_, region::source_rect(selection, dpr()));
    }
    painter.setPen(QPen(QColor(palette::SAFELIGHT), 1));
    painter.setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the one-pixel border inside the selection.
    painter.drawRect(selection.adjusted(0, 0, -1, -1));
    paint_size_label(painter, selection);
    if (annotating()) {
        paint_handles(painter, selection);
        paint_hint(painter);
    }
}

void ScreenOverlay::paint_size_label(QPainter& painter, const QRect& selection)
{
    QFont label_font(font().family(), 9);
    const QString text = region::size_text(selection, dpr());
    const QFontMetrics metrics(label_font);
    QRect box = metrics.boundingRect(text).adjusted(-6, -3, 6, 3);
    // The label sits above the selection, and higher still by `HANDLE` while handles are drawn.
    // Example: a 20 px box with no handles lifts by 24 px.
    const int lift = box.height() + 4 + (annotating() ? region::HANDLE : 0);
    // Near the top edge the y position clamps to 0, so the label overlaps the selection instead of
    // leaving the screen.
    box.moveTopLeft(QPoint(selection.x(), std::max(0, selection.y() - lift)));
    // While the tool bar is visible, `label_clear_of` may move the label so the bar does not cover
    // it.
    if (toolbar_ && toolbar_->isVisible())
        box = region::label_clear_of(box, toolbar_->geometry(), size());
    painter.fillRect(box, LABEL_BOX);
    painter.setFont(label_font);
    painter.setPen(TEXT);
    painter.drawText(box, Qt::AlignCenter, text);
}

void ScreenOverlay::paint_instruction(QPainter& painter)
{
    QFont info_font(font().family(), 10);
    const QString text = instruction();
    const QFontMetrics metrics(info_font);
    QRect box = metrics.boundingRect(text).adjusted(-12, -6, 12, 6);
    // Centred horizontally, with its top 24 px below the screen's top edge.
    box.moveCenter(QPoint(width() / 2, 24 + box.height() / 2));
    paint_text_box(painter, box, info_font, Qt::AlignCenter, text);
}

void ScreenOverlay::paint_text_box(QPainter& painter, const QRect& box, const QFont& font, int flags,
                                   const QString& text)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(INFO_BOX);
    painter.drawRoundedRect(box, 3, 3);
    // Only the box's antialiasing, pen and brush are undone by `restore`. The font and text pen
    // set after it stay on the caller's painter.
    painter.restore();
    painter.setFont(font);
    painter.setPen(TEXT);
    painter.drawText(box, flags, text);
}

} // namespace lumora::capture
