#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

#include "capture/selection.h"

// Turns the left button's press, moves and release on an overlay, and the move drags the canvas reports,
// into selection changes. Holds no window: the overlay applies what it answers.
namespace lumora::capture::region {

class SelectionEditor {
public:
    struct Step {
        bool repaint = false;
        // A selection rectangle to apply: keep_marks says whether marks stay where they are on the screen
        // (resizing) or travel with the selection (moving).
        std::optional<QRect> apply;
        bool keep_marks = true;
        bool selected = false; // a new selection was released and is large enough
    };

    const Selection& selection() const { return selection_; }
    Selection& selection() { return selection_; }
    QRect rect() const { return selection_.rect(); }
    void set_widget_size(const QSize& size) { widget_ = size; }
    bool resizing() const { return resizing_.has_value(); }
    bool dragging() const { return dragging_; }
    // Ends a drag with nothing selected.
    void drop()
    {
        dragging_ = false;
        resizing_.reset();
        selection_.clear();
    }

    // Left button. Before annotation a press starts a new selection; while annotating a press in the resize
    // band starts resizing.
    Step press(const QPoint& pos, bool annotating);
    Step move(const QPoint& pos);
    Step release(const QPoint& pos, bool annotating);
    // The canvas's drag with the move modifier: phase "start", "move" or "end", pos in overlay coordinates.
    Step move_selection(const QString& phase, const QPoint& pos);

private:
    struct Resize {
        QString edges;
        QPoint press;
        QRect at_press;
    };
    struct Move {
        QPoint press;
        QRect at_start;
    };
    Selection selection_;
    QSize widget_;
    bool dragging_ = false;
    std::optional<Resize> resizing_;
    std::optional<Move> moving_;
};

} // namespace lumora::capture::region
