#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "editor/keymap.h"
#include "editor/marks.h"
#include "editor/tool_options.h"

namespace lumora {

// The widget on which a screenshot is marked up. Shows the image at a display scale, owns the mark list with
// its unlimited undo and redo history and hands out the finished picture. The base image never changes by
// editing; only rebase replaces it. It knows nothing of the controls around it: it draws with the ToolOptions
// value it is given and reports changes through its signals (editor/attach.h wires it to a tool panel).
class Canvas : public QWidget {
    Q_OBJECT

public:
    // Receives view drags: phase "start", "move" or "end" and the pointer's global position.
    using ViewDrag = std::function<void(const QString& phase, const QPoint& global)>;
    using MarkList = std::vector<Mark>;

    explicit Canvas(const QImage& image, QWidget* parent = nullptr, ViewDrag alt_drag = {});
    ~Canvas() override;

    // Clamped to 0.05 … 8.0; the widget takes the scaled image size.
    void set_scale(qreal scale);
    qreal scale() const { return scale_; }
    QPointF to_image(const QPointF& pos) const { return pos / scale_; }

    // List changes; each is one undo step.
    void add(const Mark& mark);
    void delete_selected();
    // Ends a selection: the options show the tool's own colour and width again.
    void deselect() { select(std::nullopt); }
    void undo();
    void redo();

    // Hit tests from the topmost mark down.
    std::optional<int> item_at(const QPointF& pos) const;
    std::optional<int> text_at(const QPointF& pos) const;
    std::optional<int> redaction_at(const QPointF& pos) const;

    // Text editing.
    void start_text(const QPointF& pos, const QString& text = {}, std::optional<int> editing = {});
    void commit_text();
    void cancel_text();
    // The open draft, or none: tells callers whether text is being typed.
    const std::optional<TextMark>& text_input() const { return draft_; }

    // The tool and its options; a changed tool commits or ends what the old one had open.
    void set_options(const ToolOptions& options);
    const ToolOptions& options() const { return options_; }
    // The key map's values, for the wheel and drag modifiers.
    void set_keys(const keymap::Values& keys) { keys_ = keys; }
    // Steps the active tool's size; nothing for the move tool and for blackout. Reported by optionsEdited.
    void resize_tool(int steps);

    // Commits an open draft, then the base with all marks at full image resolution.
    QImage result();
    // Lets go of the pictures on a worker thread, for a closed editor: giving back a 4K picture's memory
    // takes longer than a frame.
    void release_pictures();
    // A new base for a changed overlay selection; every mark in every state moves by offset (image pixels).
    void rebase(const QImage& image, const QPointF& offset);

    // Live overlay mode: the pixels under redactions are not available, placeholders stand in for them.
    bool live() const { return live_; }
    void set_live(bool live);

    const QImage& base() const { return base_; }
    const MarkList& marks() const { return marks_; }
    const std::vector<MarkList>& history() const { return history_; }
    const std::vector<MarkList>& undone() const { return undone_; }
    const QImage& rendered() const { return rendered_; }
    const std::optional<TextMark>& draft() const { return draft_; }
    int caret() const { return caret_; }
    bool caret_visible() const { return caret_visible_; }
    std::optional<int> editing() const { return editing_; }
    std::optional<int> selected() const { return selected_; }
    std::optional<int> hover_item() const { return hover_item_; }
    bool dragging_view() const { return dragging_view_; }

Q_SIGNALS:
    // At the end of every re-render.
    void changed();
    // Whether a mark is selected (move tool).
    void selectionChanged(bool selected);
    // The canvas changed its options itself (wheel, a text opened for editing, a double click's tool change).
    void optionsEdited(const ToolOptions& options);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Press {
        int index;
        QPointF origin;                      // image pixels
        std::optional<marks::Handle> handle; // a handle of the selected mark, else the whole mark
    };

    // canvas.cpp: the list, rendering, painting.
    void change(MarkList marks);
    void rerender();
    void end_gestures();
    // Renders the list without the hidden marks into rendered_.
    void render_visible(const std::vector<int>& hidden);
    void update_image_rect(const QRectF& image_rect);
    void paint_overlays(QPainter& painter);
    void paint_draft(QPainter& painter);
    void paint_frame(QPainter& painter, int index, int alpha);
    QRectF draft_frame() const;

    // canvas_input.cpp: the pointer.
    void tool_changed(Tool tool);
    void edit_options(const ToolOptions& options);
    void press_at(const QPointF& pos);
    void move_to(const QPointF& pos);
    void release_press(const QPointF& pos);
    void release_current(const QPointF& pos);
    void update_current(const QPointF& pos);
    void set_hover_cursor();
    void open_text_for_edit(int index);
    QRectF current_area() const;
    // The number the next step marker gets: the start number, or one above the highest marker from there.
    int next_number() const;
    void restyle_selected();
    // Selects a mark, or none. While a mark is selected the options show its colour and width (a change
    // restyles it); the tool's own come back with the selection's end.
    void select(std::optional<int> index);
    void show_pen(const QColor& color, int width);
    std::optional<marks::Handle> handle_at(const QPointF& pos) const;
    void paint_handles(QPainter& painter);

    // canvas_text.cpp: the draft.
    bool handle_text_key(QKeyEvent* event);
    bool claims_key(QKeyEvent* event) const;
    void set_text(const QString& text, int caret);
    void insert_text(const QString& text);
    void close_draft();
    void blink_caret();

    QImage base_;
    ToolOptions options_;
    keymap::Values keys_;
    ViewDrag alt_drag_;
    bool dragging_view_ = false;
    MarkList marks_;
    std::vector<MarkList> history_;
    std::vector<MarkList> undone_;
    QImage rendered_;
    bool live_ = false;
    qreal scale_ = 1.0;
    std::optional<Mark> current_;  // the new mark being drawn (any kind but a text)
    bool constrain_ = false;       // Shift held while drawing a shape: snapped angle, square, circle
    std::optional<int> restyling_; // the mark the last list change restyled: further restyles join that step
    std::optional<QPointF> drag_origin_;
    std::optional<QPointF> hover_;
    std::optional<TextMark> draft_;
    int caret_ = 0; // in code points
    bool caret_visible_ = true;
    std::optional<int> editing_;
    std::optional<Press> item_press_;
    std::optional<Mark> moved_item_;
    std::optional<int> selected_;
    // The tool's colour and width while a selected mark's are shown.
    std::optional<std::pair<QColor, int>> tool_pen_;
    std::optional<int> hover_item_;
    QTimer* blink_ = nullptr;

    // What rendered_ was made from: re-rendering the same list with the same hidden marks is skipped, so a
    // dragged mark costs one render when the drag starts and only repaints after that.
    quint64 generation_ = 0;
    quint64 rendered_generation_ = ~quint64(0);
    std::vector<int> rendered_hidden_;
    bool rendered_live_ = false;
    // rendered_ scaled to the widget for scales below 1, made on demand.
    mutable QImage scaled_;
    // Whether base_ has no translucent pixel; found out when first needed.
    std::optional<bool> opaque_;
    QRectF last_brush_;   // widget area of the last painted brush outline
    QRectF last_current_; // widget area of the mark being drawn at the last repaint
};

} // namespace lumora
