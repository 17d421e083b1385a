// The canvas's pointer input: hit tests, drawing, pressing and moving marks, the wheel and tool changes.
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

#include "editor/canvas.h"
#include "editor/render.h"

namespace lumora {

namespace {

// The rectangle between two corners, each rounded to whole pixels; its size is their difference.
QRect rounded_rect(const QPointF& a, const QPointF& b)
{
    // Each corner is rounded to the nearest whole pixel before the extent is taken, so a drag from
    // (1.4, 2.6) to (5.6, 0.2) becomes the corners (1, 3) and (6, 0), giving a rectangle at (1, 0)
    // of size 5 by 3.
    const QPoint p = a.toPoint();
    const QPoint q = b.toPoint();
    return QRect(QPoint(std::min(p.x(), q.x()), std::min(p.y(), q.y())),
                 QSize(std::abs(q.x() - p.x()), std::abs(q.y() - p.y())));
}

// Maps the arrow, rectangle and ellipse tools to their shape kinds; every other tool that reaches
// here is drawn as a line.
Shape::Kind shape_kind(Tool tool)
{
    switch (tool) {
    case Tool::Arrow: return Shape::Kind::Arrow;
    case Tool::Rectangle: return Shape::Kind::Rectangle;
    case Tool::Ellipse: return Shape::Kind::Ellipse;
    default: return Shape::Kind::Line;
    }
}

} // namespace

// ---- hit tests
// ---------------------------------------------------------------------------------------------

std::optional<int> Canvas::item_at(const QPointF& pos) const
{
    // The tolerance is four widget pixels turned into image units, so at scale_ 2 a mark counts as
    // hit within 2 image units. The search runs from the end of marks_, so the highest index that
    // hits wins.
    const qreal tolerance = 4.0 / scale_;
    for (int i = int(marks_.size()) - 1; i >= 0; --i)
        if (marks::hits(marks_[i], pos, tolerance))
            return i;
    return std::nullopt;
}

// Only text marks are considered, each over its text rectangle grown by that mark's own padding;
// the highest matching index wins.
std::optional<int> Canvas::text_at(const QPointF& pos) const
{
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        if (const auto* text = std::get_if<TextMark>(&marks_[i])) {
            const qreal pad = marks::text_padding(*text);
            if (marks::text_rect(*text).adjusted(-pad, -pad, pad, pad).contains(pos))
                return i;
        }
    }
    return std::nullopt;
}

// The rectangle is normalized first, so a redaction dragged up or left still contains the points
// inside it.
std::optional<int> Canvas::redaction_at(const QPointF& pos) const
{
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        if (const auto* redaction = std::get_if<Redaction>(&marks_[i]))
            if (QRectF(redaction->rect.normalized()).contains(pos))
                return i;
    }
    return std::nullopt;
}

// ---- tools and options
// -------------------------------------------------------------------------------------

void Canvas::tool_changed(Tool tool)
{
    // Leaving the text tool commits any open draft, and leaving the move tool drops the selection.
    if (tool != Tool::Text)
        commit_text();
    if (tool != Tool::Move)
        select(std::nullopt);
    hover_item_.reset();
    if (tool == Tool::Text)
        setCursor(Qt::IBeamCursor);
    else if (tool == Tool::Move)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::CrossCursor);
    update();
}

void Canvas::set_options(const ToolOptions& options)
{
    // std::exchange keeps the previous options so each branch below can compare old with new.
    const ToolOptions old = std::exchange(options_, options);
    // A tool change takes precedence; the selected mark is restyled only when the move tool stays
    // active and the pen colour or width changed.
    if (old.tool != options.tool)
        tool_changed(options.tool);
    else if (options.tool == Tool::Move &&
             (old.pen_color != options.pen_color || old.pen_width != options.pen_width))
        restyle_selected();
    // An open draft is rebuilt with the new text style while keeping its position and typed text.
    if (draft_ && old.text != options.text)
        draft_ = tool_options::text_mark(options.text, draft_->pos, draft_->text);
    // A redaction being dragged takes the new mode and strength at once rather than on release.
    if (current_) {
        if (auto* redaction = std::get_if<Redaction>(&*current_)) {
            redaction->mode = options.redact_mode;
            redaction->strength = options.redact_strength;
        }
    }
    // A changed pen width only repaints: the stroke being drawn takes it with its next point.
    update();
}

// An option the canvas changes itself; the controls around it follow through optionsEdited.
void Canvas::edit_options(const ToolOptions& options)
{
    set_options(options);
    // The signal carries options_ after set_options, which can differ from the argument when a
    // tool change or selection adjusted the pen.
    Q_EMIT optionsEdited(options_);
}

void Canvas::select(std::optional<int> index)
{
    // An index outside marks_ is treated as no selection.
    if (index && (*index < 0 || *index >= int(marks_.size())))
        index.reset();
    // changed is true whenever the index differs, including a move from one mark to another, so
    // listeners may get the same boolean twice.
    const bool changed = selected_ != index;
    selected_ = index;
    // A selected mark that has a pen shows that pen in the tool options; a mark without one falls
    // through to restoring the tool's own pen.
    const std::optional<marks::Pen> pen = index ? marks::pen_of(marks_[*index]) : std::nullopt;
    if (pen) {
        // The tool's pen is saved only on the first selection, so moving between styled marks
        // keeps the original pen to restore later.
        if (!tool_pen_)
            tool_pen_ = std::make_pair(options_.pen_color, options_.pen_width);
        // A mark without its own width shows the current tool width.
        show_pen(pen->color, pen->width.value_or(options_.pen_width));
    } else if (tool_pen_) {
        // The saved pen is taken out and cleared in one step, so it is restored only once.
        const auto [color, width] = *std::exchange(tool_pen_, std::nullopt);
        show_pen(color, width);
    }
    if (changed)
        Q_EMIT selectionChanged(selected_.has_value());
}

// Shown, not applied: the mark already has them.
void Canvas::show_pen(const QColor& color, int width)
{
    // Nothing is emitted when the shown pen already matches, so selecting a mark in the current
    // style sends no signal.
    if (options_.pen_color == color && options_.pen_width == width)
        return;
    options_.pen_color = color;
    options_.pen_width = width;
    Q_EMIT optionsEdited(options_);
}

// A colour or width chosen while a mark is selected applies to that mark; a run of such changes (a slider
// dragged) is one undo step.
void Canvas::restyle_selected()
{
    // Skipped while a press is in progress, so a drag never mixes with a restyle.
    if (!selected_ || *selected_ < 0 || *selected_ >= int(marks_.size()) || item_press_)
        return;
    const int index = *selected_;
    if (!marks::styleable(marks_[index]))
        return;
    MarkList next = marks_;
    next[index] = marks::restyled(marks_[index], options_.pen_color, options_.pen_width);
    // The first change of a run goes through change(); later ones on the same index overwrite
    // marks_ directly, bump generation_ and rerender, so they fold into that step. press_at clears
    // restyling_, which ends the run.
    if (restyling_ == index && !history_.empty()) {
        marks_ = std::move(next);
        ++generation_;
        rerender();
    } else {
        change(std::move(next));
    }
    restyling_ = index;
}

int Canvas::next_number() const
{
    // The next number is one past the highest marker at or above number_start. With start 1 and
    // markers 1 and 3 it is 4; with start 10 and a marker 5 it stays 10.
    int next = options_.number_start;
    for (const Mark& mark : marks_)
        if (const auto* marker = std::get_if<StepMarker>(&mark);
            marker && marker->number >= options_.number_start)
            next = std::max(next, marker->number + 1);
    return next;
}

std::optional<marks::Handle> Canvas::handle_at(const QPointF& pos) const
{
    if (!selected_ || *selected_ < 0 || *selected_ >= int(marks_.size()))
        return std::nullopt;
    // Handles are reachable within six widget pixels on each axis, a square box, and the first one
    // in handles() order wins.
    const qreal reach = 6.0 / scale_;
    for (const marks::HandleAt& handle : marks::handles(marks_[*selected_]))
        if (std::abs(pos.x() - handle.pos.x()) <= reach && std::abs(pos.y() - handle.pos.y()) <= reach)
            return handle.handle;
    return std::nullopt;
}

void Canvas::resize_tool(int steps)
{
    // resized may give no options, in which case nothing changes and no signal is sent.
    if (const std::optional<ToolOptions> next = tool_options::resized(options_, steps))
        edit_options(*next);
}

// ---- pointer
// -----------------------------------------------------------------------------------------------

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore(); // the overlay treats a right click as cancel
        return;
    }
    // With a drag callback set and the configured modifier held, the press starts moving the view
    // instead of drawing; the callback gets global positions.
    if (alt_drag_ && (event->modifiers() & keymap::modifier(keys_, keymap::DRAG_MODIFIER))) {
        dragging_view_ = true;
        setCursor(Qt::ClosedHandCursor);
        alt_drag_(QStringLiteral("start"), event->globalPos());
        return;
    }
    if (item_press_ || current_) // a second button's press during a gesture changes nothing
        return;
    // Shift constrains the gesture; it is read again on every move and on release.
    constrain_ = event->modifiers() & Qt::ShiftModifier;
    press_at(to_image(event->localPos()));
}

void Canvas::press_at(const QPointF& pos)
{
    const Tool tool = options_.tool;
    // Any new press ends a restyle run, so the next pen change becomes its own undo step.
    restyling_.reset();
    if (tool == Tool::Move) {
        commit_text();
        // Handles of the selected mark are tried before hit testing, so a handle that lies over
        // another mark still grabs the selected one.
        if (const std::optional<marks::Handle> handle = handle_at(pos)) {
            item_press_ = Press{*selected_, pos, handle};
            return;
        }
        // item_at returning nothing clears the selection, so a press on empty canvas deselects.
        select(item_at(pos));
        if (selected_) {
            item_press_ = Press{*selected_, pos, std::nullopt};
            setCursor(Qt::ClosedHandCursor);
        }
        update();
    } else if (tool == Tool::Text) {
        // A press inside the open draft's frame keeps editing it.
        if (draft_ && draft_frame().contains(pos))
            return;
        commit_text();
        // A press on existing text is recorded; release_press decides later whether it was a move
        // or a click that opens it for editing.
        if (const auto hit = text_at(pos))
            item_press_ = Press{*hit, pos, std::nullopt};
        else
            start_text(pos);
    } else if (tool == Tool::Pen) {
        commit_text();
        Stroke stroke;
        stroke.points = {pos};
        stroke.color = options_.pen_color;
        stroke.width = options_.pen_width;
        // A stroke keeps one width per point, starting with the width of its first point.
        stroke.widths = QVector<int>{stroke.width};
        current_ = stroke;
        last_current_ = QRectF();
        update_image_rect(current_area());
    } else if (tool == Tool::Redact) {
        commit_text();
        if (const auto hit = redaction_at(pos)) {
            item_press_ = Press{*hit, pos, std::nullopt};
            return;
        }
        drag_origin_ = pos;
        // A redaction starts as a 1 by 1 rectangle at the press point; release drops it if the
        // drag never grew it to 2 by 2.
        current_ =
            Redaction{QRect(pos.toPoint(), QSize(1, 1)), options_.redact_mode, options_.redact_strength};
        last_current_ = QRectF();
        update_image_rect(current_area());
    } else {
        commit_text();
        // Fill is honoured only for rectangles and ellipses.
        if (tools::draws_shape(tool))
            current_ = Shape{shape_kind(tool),
                             pos,
                             pos,
                             options_.pen_color,
                             options_.pen_width,
                             options_.fill && (tool == Tool::Rectangle || tool == Tool::Ellipse)};
        else if (tool == Tool::Marker)
            current_ = Highlight{{pos}, options_.marker_color, options_.marker_width};
        else
            current_ = StepMarker{pos, next_number(), options_.pen_color, options_.pen_width};
        last_current_ = QRectF();
        update_image_rect(current_area());
    }
}

// The image area of the mark being drawn that the next repaint must cover.
QRectF Canvas::current_area() const
{
    // Empty when nothing is being drawn.
    if (!current_)
        return {};
    if (const auto* stroke = std::get_if<Stroke>(&*current_)) {
        const int n = stroke->points.size();
        // For a stroke only the newest segment is repainted; with a single point both ends are
        // that point.
        const QPointF a = stroke->points[std::max(0, n - 2)];
        const QPointF b = stroke->points[n - 1];
        const int width =
            stroke->widths && !stroke->widths->isEmpty() ? stroke->widths->back() : stroke->width;
        // The margin uses the larger of the last point's width and the stroke width, plus 2: width
        // 6 with a last width of 10 gives a margin of 7.
        const qreal half = std::max(width, stroke->width) / 2.0 + 2.0;
        return QRectF(a, b).normalized().adjusted(-half, -half, half, half);
    }
    if (const auto* highlight = std::get_if<Highlight>(&*current_)) {
        // The last two segments: the newest one and the join it changed.
        const int n = highlight->points.size();
        // The area starts at the oldest of the last three points, or the first point when there
        // are fewer, and grows over each of them.
        QRectF area(highlight->points[std::max(0, n - 3)], QSizeF(0, 0));
        for (int i = std::max(0, n - 3); i < n; ++i)
            area |= QRectF(highlight->points[i], QSizeF(0, 0));
        const qreal half = highlight->width / 2.0 + 2.0;
        return area.normalized().adjusted(-half, -half, half, half);
    }
    // Other marks are repainted over their whole bounds plus 2.
    return marks::bounds(*current_).adjusted(-2, -2, 2, 2);
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    // During a view drag every move goes to the callback and nothing else happens.
    if (dragging_view_) {
        alt_drag_(QStringLiteral("move"), event->globalPos());
        return;
    }
    constrain_ = event->modifiers() & Qt::ShiftModifier;
    move_to(to_image(event->localPos()));
}

void Canvas::move_to(const QPointF& pos)
{
    // The previous hover position lets the old brush outline be erased.
    const std::optional<QPointF> previous_hover = hover_;
    hover_ = pos;
    if (item_press_) {
        const QPointF delta = pos - item_press_->origin;
        // A press becomes a drag once the sum of the axis distances exceeds three widget pixels;
        // at scale_ 1 a move of (2, 2) sums to 4 and starts it, and once started every move
        // updates.
        if (moved_item_ || std::abs(delta.x()) + std::abs(delta.y()) > 3.0 / scale_) {
            const QRectF before = moved_item_ ? marks::bounds(*moved_item_) : QRectF();
            const Mark& pressed = marks_[item_press_->index];
            // The moved copy is always rebuilt from the stored mark, with a handle set to the
            // pointer or the whole mark offset from the press point, so offsets never accumulate.
            moved_item_ = item_press_->handle ? marks::with_handle(pressed, *item_press_->handle, pos)
                                              : marks::translated(pressed, delta);
            setCursor(Qt::ClosedHandCursor);
            rerender();
            // Both the old and the new bounds are repainted, with a 4 unit margin, to erase the
            // old position.
            update_image_rect(before.adjusted(-4, -4, 4, 4));
            update_image_rect(marks::bounds(*moved_item_).adjusted(-4, -4, 4, 4));
        }
        return;
    }
    if (current_) {
        update_current(pos);
        return;
    }
    set_hover_cursor();
    if (options_.tool == Tool::Pen) {
        // Only the brush outline moved.
        const qreal radius = std::max(0.5, options_.pen_width / 2.0) + 3.0 / scale_;
        const auto ring = [&](const QPointF& at) {
            return QRectF(at - QPointF(radius, radius), at + QPointF(radius, radius));
        };
        if (previous_hover)
            update_image_rect(ring(*previous_hover));
        update_image_rect(ring(pos));
        return;
    }
    update();
}

void Canvas::update_current(const QPointF& pos)
{
    // Callers reach this only with a mark being drawn.
    if (auto* stroke = std::get_if<Stroke>(&*current_)) {
        stroke->points.append(pos);
        // Widths are created lazily with the stroke width for the earlier points, so after the
        // next append there is one width per point.
        if (!stroke->widths)
            stroke->widths = QVector<int>(stroke->points.size() - 1, stroke->width);
        // Each new point takes the current pen width, which is how a width changed mid-stroke
        // shows up.
        stroke->widths->append(options_.pen_width);
        update_image_rect(current_area());
    } else if (auto* redaction = std::get_if<Redaction>(&*current_)) {
        const QRectF before = current_area();
        // The redaction always spans from the press point to the pointer, rounded to whole pixels.
        redaction->rect = rounded_rect(*drag_origin_, pos);
        update_image_rect(before);
        update_image_rect(current_area());
    } else {
        const QRectF before = current_area();
        if (auto* shape = std::get_if<Shape>(&*current_))
            shape->to = constrain_ ? marks::constrained(shape->kind, shape->from, pos) : pos;
        else if (auto* highlight = std::get_if<Highlight>(&*current_))
            highlight->points.append(pos);
        else
            std::get<StepMarker>(*current_).center = pos; // the marker follows until the release
        update_image_rect(before);
        update_image_rect(current_area());
    }
    // While drawing with the pen, the brush outline at the pointer is repainted along with the one
    // recorded last time.
    if (hover_ && options_.tool == Tool::Pen) {
        const qreal radius = std::max(0.5, options_.pen_width / 2.0) + 3.0 / scale_;
        update_image_rect(QRectF(*hover_ - QPointF(radius, radius), *hover_ + QPointF(radius, radius)));
        update_image_rect(last_brush_);
        last_brush_ = QRectF(*hover_ - QPointF(radius, radius), *hover_ + QPointF(radius, radius));
    }
}

void Canvas::set_hover_cursor()
{
    if (!hover_)
        return;
    const Tool tool = options_.tool;
    if (tool == Tool::Text) {
        // The open hand shows over existing text only when no draft is open.
        setCursor(!draft_ && text_at(*hover_) ? Qt::OpenHandCursor : Qt::IBeamCursor);
    } else if (tool == Tool::Redact) {
        setCursor(redaction_at(*hover_) ? Qt::OpenHandCursor : Qt::CrossCursor);
    } else if (tool == Tool::Move) {
        const std::optional<int> hit = item_at(*hover_);
        // A change of the hovered mark repaints the whole canvas.
        if (hit != hover_item_) {
            hover_item_ = hit;
            update();
        }
        // A handle takes priority over the hovered mark, which takes priority over the plain
        // arrow.
        setCursor(handle_at(*hover_) ? Qt::SizeAllCursor
                  : hover_item_      ? Qt::OpenHandCursor
                                     : Qt::ArrowCursor);
    }
}

void Canvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Ending a view drag calls tool_changed with the unchanged tool to restore that tool's cursor.
    if (dragging_view_) {
        dragging_view_ = false;
        alt_drag_(QStringLiteral("end"), event->globalPos());
        tool_changed(options_.tool);
        return;
    }
    const QPointF pos = to_image(event->localPos());
    constrain_ = event->modifiers() & Qt::ShiftModifier;
    // A release with neither a press nor a mark being drawn does nothing.
    if (item_press_)
        release_press(pos);
    else if (current_)
        release_current(pos);
}

void Canvas::release_press(const QPointF& pos)
{
    // The release point is applied as a final move before the result is read.
    move_to(pos);
    // The press and the moved copy are taken out before the state is cleared, since tool_changed
    // and change() come next.
    const Press press = *item_press_;
    const std::optional<Mark> moved = std::move(moved_item_);
    item_press_.reset();
    moved_item_.reset();
    // With any tool but Move this also clears the selection.
    tool_changed(options_.tool);
    // An index that no longer fits marks_ only rerenders.
    if (press.index < 0 || press.index >= int(marks_.size()))
        return rerender();
    if (moved) {
        MarkList next = marks_;
        next[press.index] = *moved;
        // The tool is read before change() so the pressed index can be selected again after the
        // edit.
        const bool keep_selection = options_.tool == Tool::Move;
        change(std::move(next));
        if (keep_selection) {
            select(press.index);
            update();
        }
    } else if (std::holds_alternative<Redaction>(marks_[press.index]) || options_.tool == Tool::Move) {
        rerender();
        update();
    } else {
        open_text_for_edit(press.index);
    }
}

void Canvas::open_text_for_edit(int index)
{
    // Indices that are not text marks are ignored.
    const auto* text = std::get_if<TextMark>(&marks_[index]);
    if (!text)
        return;
    // The mark is copied because edit_options and start_text can change marks_.
    const TextMark mark = *text;
    ToolOptions options = options_;
    // The editing style is taken from the mark so the draft looks like the text it replaces.
    options.text = tool_options::style_of(mark);
    edit_options(options);
    // Passing the index makes commit_text replace that entry rather than add a new one.
    start_text(mark.pos, mark.text, index);
}

void Canvas::release_current(const QPointF& pos)
{
    // The release point is added as the last point.
    update_current(pos);
    Mark mark = std::move(*current_);
    current_.reset();
    drag_origin_.reset();
    bool keep = true;
    if (const auto* redaction = std::get_if<Redaction>(&mark)) {
        // A redaction smaller than 2 by 2 is dropped, so a click without a drag leaves nothing.
        const QRect rect = redaction->rect.normalized();
        keep = rect.width() >= 2 && rect.height() >= 2;
    } else if (const auto* shape = std::get_if<Shape>(&mark)) {
        keep = !marks::degenerate(*shape);
    } else if (const auto* highlight = std::get_if<Highlight>(&mark)) {
        // A highlight is kept only if some point differs from the first; strokes and step markers
        // are always kept.
        keep = std::any_of(highlight->points.begin(), highlight->points.end(),
                           [&](const QPointF& point) { return point != highlight->points.front(); });
    }
    if (!keep) {
        // A dropped mark's area is still repainted so its preview disappears.
        update_image_rect(marks::bounds(mark).adjusted(-4, -4, 4, 4));
        return;
    }
    add(mark);
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // With the move tool, a double click on text switches to the text tool and opens that text for
    // editing.
    if (event->button() == Qt::LeftButton && options_.tool == Tool::Move && !item_press_) {
        if (const auto hit = item_at(to_image(event->localPos()));
            hit && std::holds_alternative<TextMark>(marks_[*hit])) {
            ToolOptions options = options_;
            options.tool = Tool::Text;
            edit_options(options);
            open_text_for_edit(*hit);
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

void Canvas::leaveEvent(QEvent* event)
{
    // Repaints only when there was something hovered to clear.
    if (hover_ || hover_item_) {
        hover_.reset();
        hover_item_.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

void Canvas::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // Vertical scrolling is used when present, otherwise horizontal.
    const int direction = delta.y() != 0 ? delta.y() : delta.x();
    if (direction != 0 && (event->modifiers() & keymap::modifier(keys_, keymap::WHEEL_MODIFIER))) {
        // Each event changes the size by one step whatever the size of the delta.
        resize_tool(direction > 0 ? 1 : -1);
        event->accept();
        return;
    }
    // Ignored events go on to the parent.
    event->ignore();
}

} // namespace lumora
