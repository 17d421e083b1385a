#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "capture/capture.h"
#include "capture/selection_editor.h"
#include "editor/canvas.h"
#include "editor/keymap.h"
#include "editor/tool_panel.h"

class QScreen;

namespace lumora {
class Config;
}

namespace lumora::capture {

// One screen's part of a region selection: a frameless top-level window over the whole screen that shows
// the screen's still image (frozen), nothing yet (deferred, until freeze), or the live desktop through a
// translucent veil (live). The user drags a selection on it; the result is at the screen's device
// resolution.
class ScreenOverlay : public QWidget {
    Q_OBJECT
public:
    // pixmap: the screen's still image with its device-pixel ratio; a null pixmap when `freeze` brings it
    // before the overlay is shown; without one (and neither live nor deferred) the screen is grabbed here.
    ScreenOverlay(QScreen* screen, bool annotate = false, Config* config = nullptr,
                  std::optional<QPixmap> pixmap = std::nullopt, bool live = false, const Source& source = {},
                  bool deferred = false);

    // Loads the font of the overlay's texts and draws their glyphs once, so that the first frame does not
    // wait for the font database; for idle time, such as while the screens are read.
    static void prepare_fonts();
    // Makes the native window and its back buffer before the overlay is shown, with the buffer's memory
    // in place: fresh memory is slow to touch the first time, and this can happen while the screens are
    // read instead of in the first frame.
    void prepare_window();
    // Fixes the widget to its screen's size and geometry and puts the native window on that screen.
    void sync_to_screen();
    // Device pixels per logical pixel of the selection: the still image's ratio, else the screen's.
    double dpr() const;
    // Gives the overlay its still image and paints it at once if shown.
    void freeze(const QPixmap& pixmap);
    QRect selection() const { return editor_.rect(); }
    // Annotation only: saves the tool settings and finishes with the marked selection.
    void confirm();
    // Ends the selection with nothing selected.
    void cancel();
    // Annotation only: the marked selection onto the clipboard or, through the save dialog, into a PNG
    // file; then the overlay ends like a cancel, with the status text in `kept`. Nothing is uploaded.
    // Without marking tools the copy and save keys do the same with the selection being dragged.
    void copy_picture();
    void save_picture();
    bool annotating() const { return !canvas_.isNull(); }
    Canvas* canvas() const { return canvas_; }
    QFrame* toolbar() const { return toolbar_; }
    ToolPanel* panel() const { return panel_; }
    const QString& hint() const { return hint_; }
    void set_group(const QList<QPointer<ScreenOverlay>>& group) { group_ = group; }
    // The selection in the desktop's logical coordinates; it may reach onto other screens.
    QRect global_selection() const;

    QScreen* screen_ref() const { return screen_ref_; }
    bool waiting() const { return waiting_; }
    bool live() const { return live_; }
    const Source& source() const { return source_; }

Q_SIGNALS:
    // Once, with the result in device pixels, or with a null image for a cancel.
    void finished(const QImage& image);
    // Once instead of finished, when the picture was copied or saved: the status text for the user.
    void kept(const QString& status);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(const region::SelectionEditor::Step& step);
    void finish(const QImage& image);
    // Annotation: finishes with the selection and its marks.
    void finish_marked();
    void keep(bool save);
    // Without marking tools: the selection being dragged, copied or saved as it is, instead of uploaded.
    void keep_selection(bool save);
    // Copies the picture, or saves it through the save dialog, and ends the overlay; not_kept comes instead
    // when the dialog was cancelled or the export failed (after its box was dismissed).
    void keep_picture(bool save, const QImage& picture, std::function<void()> not_kept);
    void end_kept(const QString& status);
    // The overlays back after a live read whose picture was not kept, to go on over the live desktop.
    void reappear();
    // Makes this overlay the active window again after a dialog or box of its own has closed.
    void take_keyboard_back();
    // The selection's pixels: copied from the still image, or a transparent image of its size when live.
    QImage region_image(const QRect& selection) const;
    // A selection across screens from every screen's still image, at the largest ratio among the screens it
    // touches (the rule of the full-screen composition); black where no screen is.
    QImage composed_image(const QRect& global) const;
    // The part of another overlay's selection (global) that lies on this screen is painted here too.
    void show_foreign(const QRect& global);
    // Hides every overlay of the group and, after a moment for the desktop to repaint, reads this screen
    // once; then gets none when the read fails. Nothing comes when the overlay has finished meanwhile.
    void capture_live(const QRect& selection, std::function<void(std::optional<QImage>)> then);
    void read_after_hiding(const QRect& selection, std::function<void(std::optional<QImage>)> then);
    // The selection read from the screen; clock, when running, has timed the read from its start.
    std::optional<QImage> read_live(const QRect& selection, const Source& source, QElapsedTimer clock = {});

    // screen_overlay_annotation.cpp: marking in place.
    void start_annotating(const QRect& selection, const QImage& image);
    // Applies a changed selection while annotating: resizing keeps marks where they are on the screen,
    // moving carries them along.
    void set_selection(const QRect& rect, bool keep_marks = true);
    void place_toolbar();
    // The canvas's drag with its move modifier; pos is global.
    void move_selection(const QString& phase, const QPoint& global);
    void paint_handles(QPainter& painter, const QRect& selection);
    void paint_hint(QPainter& painter);

    void paint_selection(QPainter& painter, const QRect& selection);
    void paint_size_label(QPainter& painter, const QRect& selection);
    void paint_instruction(QPainter& painter);
    // A text on the overlay's dark rounded box.
    static void paint_text_box(QPainter& painter, const QRect& box, const QFont& font, int flags,
                               const QString& text);

    QScreen* screen_ref_;
    bool live_;
    Source source_;
    bool annotate_;
    Config* config_;
    keymap::Values keys_;
    QList<QPointer<ScreenOverlay>> group_;
    bool vanishing_ = false;
    bool waiting_;
    bool done_ = false;
    std::optional<QPixmap> pixmap_;
    region::SelectionEditor editor_;
    QRect foreign_; // global; see show_foreign
    QPointer<Canvas> canvas_;
    // The save dialog while it is open.
    QPointer<QWidget> save_dialog_;
    QPointer<QFrame> toolbar_;
    QPointer<ToolPanel> panel_;
    QString hint_;
    bool shortcuts_installed_ = false;
};

} // namespace lumora::capture
