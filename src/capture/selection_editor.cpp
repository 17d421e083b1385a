/*
 * Turns pointer events into Step answers. A plain press and drag collects two corners in
 * selection_. A press in the resize band stores the edges, the press point and the rectangle in
 * resizing_, and a move drag stores its start point and rectangle in moving_. Each resize or move
 * answer is recomputed from those stored values and the total delta, so rounding never
 * accumulates. widget_ must be set first for the clamps. Rectangles in apply are not written into
 * selection_; the overlay applies them.
 */
#include "capture/selection_editor.h"

namespace lumora::capture::region {

SelectionEditor::Step SelectionEditor::press(const QPoint& pos, bool annotating)
{
    Step step;
    if (!annotating) {
        selection_.origin = pos;
        selection_.current = pos;
        dragging_ = true;
        step.repaint = true;
        return step;
    }
    const QString edges = edges_at(rect(), pos);
    if (!edges.isEmpty())
        resizing_ = Resize{edges, pos, rect()};
    return step;
}

SelectionEditor::Step SelectionEditor::move(const QPoint& pos)
{
    Step step;
    if (resizing_) {
        step.apply = resized(resizing_->at_press, resizing_->edges, pos - resizing_->press, widget_);
    } else if (dragging_) {
        selection_.current = pos;
        step.repaint = true;
    }
    return step;
}

SelectionEditor::Step SelectionEditor::release(const QPoint& pos, bool annotating)
{
    Step step;
    if (resizing_) {
        step.apply = resized(resizing_->at_press, resizing_->edges, pos - resizing_->press, widget_);
        resizing_.reset();
        return step;
    }
    // A release without a drag, or while annotating, changes nothing.
    if (!dragging_ || annotating)
        return step;
    dragging_ = false;
    selection_.current = pos;
    step.repaint = true;
    const QRect r = rect();
    // For example, a 2×40 drag is cleared and reports no selection.
    if (r.width() < MIN_DRAG || r.height() < MIN_DRAG)
        selection_.clear();
    else
        step.selected = true;
    return step;
}

SelectionEditor::Step SelectionEditor::move_selection(const QString& phase, const QPoint& pos)
{
    Step step;
    // "start" only records the press point and rectangle. Any other phase applies the total delta,
    // and "end" applies it once more before forgetting the move.
    if (phase == QLatin1String("start")) {
        moving_ = Move{pos, rect()};
        return step;
    }
    if (!moving_)
        return step;
    step.apply = moved(moving_->at_start, pos - moving_->press, widget_);
    step.keep_marks = false;
    if (phase == QLatin1String("end"))
        moving_.reset();
    return step;
}

} // namespace lumora::capture::region
