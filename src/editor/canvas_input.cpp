// The canvas's pointer input: hit tests, drawing, pressing and moving marks, the wheel and tool changes.
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

#include "editor/canvas.h"
#include "editor/tool_panel.h"

namespace lumora {

namespace {

bool is_tool(const QString& tool, const char* id)
{
    return tool == QLatin1String(id);
}

// The rectangle between two corners, each rounded to whole pixels; its size is their difference.
QRect rounded_rect(const QPointF& a, const QPointF& b)
{
    const QPoint p = a.toPoint();
    const QPoint q = b.toPoint();
    return QRect(QPoint(std::min(p.x(), q.x()), std::min(p.y(), q.y())),
                 QSize(std::abs(q.x() - p.x()), std::abs(q.y() - p.y())));
}

} // namespace

// ---- hit tests
// ---------------------------------------------------------------------------------------------

std::optional<int> Canvas::item_at(const QPointF& pos) const
{
    const qreal tolerance = 4.0 / scale_;
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        const Mark& mark = marks_[i];
        if (const auto* stroke = std::get_if<Stroke>(&mark)) {
            if (marks::near_stroke(*stroke, pos, tolerance))
                return i;
        } else if (marks::bounds(mark).contains(pos)) {
            return i;
        }
    }
    return std::nullopt;
}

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

void Canvas::tool_changed(const QString& tool)
{
    if (!is_tool(tool, marks::TEXT))
        commit_text();
    if (!is_tool(tool, marks::MOVE))
        selected_.reset();
    hover_item_.reset();
    if (is_tool(tool, marks::TEXT))
        setCursor(Qt::IBeamCursor);
    else if (is_tool(tool, marks::MOVE))
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::CrossCursor);
    update();
}

void Canvas::options_changed()
{
    if (draft_ && panel_) {
        draft_ = panel_->text_mark(draft_->pos, draft_->text);
        update();
    }
    if (current_ && panel_) {
        if (auto* redaction = std::get_if<Redaction>(&*current_)) {
            redaction->mode = panel_->redact_mode();
            redaction->strength = panel_->redact_strength->value();
        }
    }
    update();
}

void Canvas::resize_tool(int steps)
{
    if (!panel_)
        return;
    if (SizeControl* control = panel_->size_control()) {
        control->step(steps);
        update();
    }
}

// ---- pointer
// -----------------------------------------------------------------------------------------------

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore(); // the overlay treats a right click as cancel
        return;
    }
    if (alt_drag_ && panel_ && (event->modifiers() & keymap::modifier(panel_->keys, keymap::DRAG_MODIFIER))) {
        dragging_view_ = true;
        setCursor(Qt::ClosedHandCursor);
        alt_drag_(QStringLiteral("start"), event->globalPos());
        return;
    }
    if (item_press_ || current_) // a second button's press during a gesture changes nothing
        return;
    press_at(to_image(event->localPos()));
}

void Canvas::press_at(const QPointF& pos)
{
    if (!panel_)
        return;
    const QString& tool = panel_->tool;
    if (is_tool(tool, marks::MOVE)) {
        commit_text();
        selected_ = item_at(pos);
        if (selected_) {
            item_press_ = Press{*selected_, pos};
            setCursor(Qt::ClosedHandCursor);
        }
        panel_->selection_changed(selected_.has_value());
        update();
    } else if (is_tool(tool, marks::TEXT)) {
        if (draft_ && draft_frame().contains(pos))
            return;
        commit_text();
        if (const auto hit = text_at(pos))
            item_press_ = Press{*hit, pos};
        else
            start_text(pos);
    } else if (is_tool(tool, marks::PEN)) {
        commit_text();
        Stroke stroke;
        stroke.points = {pos};
        stroke.color = panel_->pen_color->color();
        stroke.width = panel_->pen_width->value();
        stroke.widths = QVector<int>{stroke.width};
        current_ = stroke;
        last_current_ = QRectF();
        update_image_rect(current_area());
    } else if (is_tool(tool, marks::REDACT)) {
        commit_text();
        if (const auto hit = redaction_at(pos)) {
            item_press_ = Press{*hit, pos};
            return;
        }
        drag_origin_ = pos;
        current_ = Redaction{QRect(pos.toPoint(), QSize(1, 1)), panel_->redact_mode(),
                             panel_->redact_strength->value()};
        last_current_ = QRectF();
        update_image_rect(current_area());
    }
}

// The image area of the mark being drawn that the next repaint must cover.
QRectF Canvas::current_area() const
{
    if (!current_)
        return {};
    if (const auto* stroke = std::get_if<Stroke>(&*current_)) {
        const int n = stroke->points.size();
        const QPointF a = stroke->points[std::max(0, n - 2)];
        const QPointF b = stroke->points[n - 1];
        const int width =
            stroke->widths && !stroke->widths->isEmpty() ? stroke->widths->back() : stroke->width;
        const qreal half = std::max(width, stroke->width) / 2.0 + 2.0;
        return QRectF(a, b).normalized().adjusted(-half, -half, half, half);
    }
    const QRect rect = std::get<Redaction>(*current_).rect.normalized();
    return QRectF(rect).adjusted(-2, -2, 2, 2);
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_view_) {
        alt_drag_(QStringLiteral("move"), event->globalPos());
        return;
    }
    move_to(to_image(event->localPos()));
}

void Canvas::move_to(const QPointF& pos)
{
    const std::optional<QPointF> previous_hover = hover_;
    hover_ = pos;
    if (item_press_) {
        const QPointF delta = pos - item_press_->origin;
        if (moved_item_ || std::abs(delta.x()) + std::abs(delta.y()) > 3.0 / scale_) {
            const QRectF before = moved_item_ ? marks::bounds(*moved_item_) : QRectF();
            moved_item_ = marks::translated(marks_[item_press_->index], delta);
            setCursor(Qt::ClosedHandCursor);
            rerender();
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
    if (panel_ && is_tool(panel_->tool, marks::PEN) && panel_->pen_width) {
        // Only the brush outline moved.
        const qreal radius = std::max(0.5, panel_->pen_width->value() / 2.0) + 3.0 / scale_;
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
    if (auto* stroke = std::get_if<Stroke>(&*current_)) {
        stroke->points.append(pos);
        if (!stroke->widths)
            stroke->widths = QVector<int>(stroke->points.size() - 1, stroke->width);
        stroke->widths->append(panel_ ? panel_->pen_width->value() : stroke->width);
        update_image_rect(current_area());
    } else {
        auto& redaction = std::get<Redaction>(*current_);
        const QRectF before = current_area();
        redaction.rect = rounded_rect(*drag_origin_, pos);
        update_image_rect(before);
        update_image_rect(current_area());
    }
    if (hover_ && panel_ && is_tool(panel_->tool, marks::PEN)) {
        const qreal radius = std::max(0.5, panel_->pen_width->value() / 2.0) + 3.0 / scale_;
        update_image_rect(QRectF(*hover_ - QPointF(radius, radius), *hover_ + QPointF(radius, radius)));
        update_image_rect(last_brush_);
        last_brush_ = QRectF(*hover_ - QPointF(radius, radius), *hover_ + QPointF(radius, radius));
    }
}

void Canvas::set_hover_cursor()
{
    if (!panel_ || !hover_)
        return;
    const QString& tool = panel_->tool;
    if (is_tool(tool, marks::TEXT)) {
        setCursor(!draft_ && text_at(*hover_) ? Qt::OpenHandCursor : Qt::IBeamCursor);
    } else if (is_tool(tool, marks::REDACT)) {
        setCursor(redaction_at(*hover_) ? Qt::OpenHandCursor : Qt::CrossCursor);
    } else if (is_tool(tool, marks::MOVE)) {
        const std::optional<int> hit = item_at(*hover_);
        if (hit != hover_item_) {
            hover_item_ = hit;
            update();
        }
        setCursor(hover_item_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
}

void Canvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (dragging_view_) {
        dragging_view_ = false;
        alt_drag_(QStringLiteral("end"), event->globalPos());
        if (panel_)
            tool_changed(panel_->tool);
        return;
    }
    const QPointF pos = to_image(event->localPos());
    if (item_press_)
        release_press(pos);
    else if (current_)
        release_current(pos);
}

void Canvas::release_press(const QPointF& pos)
{
    move_to(pos);
    const Press press = *item_press_;
    const std::optional<Mark> moved = std::move(moved_item_);
    item_press_.reset();
    moved_item_.reset();
    if (panel_)
        tool_changed(panel_->tool);
    if (press.index < 0 || press.index >= int(marks_.size()))
        return rerender();
    if (moved) {
        MarkList next = marks_;
        next[press.index] = *moved;
        const bool keep_selection = panel_ && is_tool(panel_->tool, marks::MOVE);
        change(std::move(next));
        if (keep_selection) {
            selected_ = press.index;
            panel_->selection_changed(true);
            update();
        }
    } else if (std::holds_alternative<Redaction>(marks_[press.index]) ||
               (panel_ && is_tool(panel_->tool, marks::MOVE))) {
        rerender();
        update();
    } else {
        open_text_for_edit(press.index);
    }
}

void Canvas::open_text_for_edit(int index)
{
    const auto* text = std::get_if<TextMark>(&marks_[index]);
    if (!text || !panel_)
        return;
    const TextMark mark = *text;
    panel_->load_text_style(mark);
    start_text(mark.pos, mark.text, index);
}

void Canvas::release_current(const QPointF& pos)
{
    update_current(pos);
    Mark mark = std::move(*current_);
    current_.reset();
    drag_origin_.reset();
    if (const auto* redaction = std::get_if<Redaction>(&mark)) {
        const QRect rect = redaction->rect.normalized();
        if (rect.width() < 2 || rect.height() < 2) {
            update();
            return;
        }
    }
    add(mark);
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && panel_ && is_tool(panel_->tool, marks::MOVE) && !item_press_) {
        if (const auto hit = item_at(to_image(event->localPos()));
            hit && std::holds_alternative<TextMark>(marks_[*hit])) {
            panel_->select_tool(QString::fromLatin1(marks::TEXT));
            open_text_for_edit(*hit);
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

void Canvas::leaveEvent(QEvent* event)
{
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
    const int direction = delta.y() != 0 ? delta.y() : delta.x();
    if (direction != 0 && panel_ &&
        (event->modifiers() & keymap::modifier(panel_->keys, keymap::WHEEL_MODIFIER))) {
        resize_tool(direction > 0 ? 1 : -1);
        event->accept();
        return;
    }
    event->ignore();
}

} // namespace lumora
