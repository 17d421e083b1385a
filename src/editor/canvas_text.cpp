// Typing on the canvas: the text draft, its caret, keys, input methods and the shortcut override.
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "editor/canvas.h"
#include "editor/text_caret.h"

namespace lumora {

namespace {

// Empty text is not printable.
bool is_printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Working on UCS-4 treats a surrogate pair as one character; a plain space is allowed, but any
    // control, format, private-use, unassigned or separator character rejects the whole string, so
    // "a" followed by a tab is not printable.
    for (uint code : text.toUcs4()) {
        if (code == ' ')
            continue;
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return false;
        default: break;
        }
    }
    return true;
}

// Keys the draft handles even though they produce no printable text.
bool is_editing_key(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
    }
}

} // namespace

void Canvas::start_text(const QPointF& pos, const QString& text, std::optional<int> editing)
{
    // Any open draft is committed before a new one starts.
    commit_text();
    editing_ = editing;
    draft_ = tool_options::text_mark(options_.text, pos, text);
    // The caret starts at the end of the given text.
    caret_ = caret::length(text);
    caret_visible_ = true;
    blink_->start();
    // Focus is taken so keys and input method events reach the draft.
    setFocus(Qt::OtherFocusReason);
    rerender();
    update();
}

void Canvas::close_draft()
{
    draft_.reset();
    editing_.reset();
    blink_->stop();
}

void Canvas::commit_text()
{
    if (!draft_)
        return;
    // The draft and index are copied because close_draft clears them.
    const TextMark draft = *draft_;
    const std::optional<int> editing = editing_;
    close_draft();
    // Text of only whitespace counts as blank.
    const bool blank = draft.text.trimmed().isEmpty();
    // When editing an existing mark, a blank result erases it and anything else replaces it.
    if (editing && *editing >= 0 && *editing < int(marks_.size())) {
        MarkList next = marks_;
        if (blank)
            next.erase(next.begin() + *editing);
        else
            next[*editing] = draft;
        change(std::move(next)); // one undo step even when nothing differs
    } else if (!blank) {
        add(draft);
    } else {
        // A new blank draft is dropped and only the canvas is repainted.
        rerender();
        update();
    }
}

void Canvas::cancel_text()
{
    if (!draft_)
        return;
    // Cancelling leaves marks_ untouched, so an edited mark keeps its old text.
    close_draft();
    rerender();
    update();
}

void Canvas::set_text(const QString& text, int caret)
{
    if (!draft_)
        return;
    // The old frame is kept so shrinking text also clears what it covered.
    const QRectF before = draft_frame();
    draft_ = tool_options::text_mark(options_.text, draft_->pos, text);
    // The caret is clamped, so Left at 0 asks for -1 and stays at 0, and Right at the end stays
    // there.
    caret_ = std::clamp(caret, 0, caret::length(text));
    caret_visible_ = true;
    // Restarting the timer keeps the caret visible while typing.
    blink_->start();
    update_image_rect(before.united(draft_frame()).adjusted(-4, -4, 4, 4));
}

void Canvas::insert_text(const QString& text)
{
    if (!draft_)
        return;
    // The caret moves past the inserted text.
    set_text(caret::inserted(draft_->text, caret_, text), caret_ + caret::length(text));
}

void Canvas::blink_caret()
{
    caret_visible_ = !caret_visible_;
    if (draft_)
        update_image_rect(draft_frame().adjusted(-4, -4, 4, 4));
}

// Whether a key event belongs to the draft rather than to a window shortcut.
bool Canvas::claims_key(QKeyEvent* event) const
{
    // Undo and redo always stay window shortcuts.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    // Keys that produce no text and are not editing keys stay with the window.
    if (event->text().isEmpty() && !is_editing_key(event->key()))
        return false;
    // Control combinations go to shortcuts except paste, so Ctrl+S reaches the window while Ctrl+V
    // reaches the draft.
    return !(event->modifiers() & Qt::ControlModifier) || event->matches(QKeySequence::Paste);
}

bool Canvas::event(QEvent* event)
{
    // Accepting the override makes Qt deliver the key as a normal key press instead of firing the
    // shortcut.
    if (event->type() == QEvent::ShortcutOverride && draft_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (claims_key(key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    if (draft_ && handle_text_key(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Canvas::handle_text_key(QKeyEvent* event)
{
    const QString text = draft_->text;
    const int length = caret::length(text);
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift+Enter adds a line break; plain Enter commits.
        if (mods & Qt::ShiftModifier)
            insert_text(QStringLiteral("\n"));
        else
            commit_text();
        return true;
    case Qt::Key_Escape: cancel_text(); return true;
    case Qt::Key_Backspace:
        if (caret_ > 0)
            set_text(caret::removed(text, caret_ - 1), caret_ - 1);
        return true;
    case Qt::Key_Delete:
        if (caret_ < length)
            set_text(caret::removed(text, caret_), caret_);
        return true;
    // Left and Right rely on set_text's clamp at both ends.
    case Qt::Key_Left: set_text(text, caret_ - 1); return true;
    case Qt::Key_Right: set_text(text, caret_ + 1); return true;
    case Qt::Key_Home: set_text(text, caret::line_start(text, caret_)); return true;
    case Qt::Key_End: set_text(text, caret::line_end(text, caret_)); return true;
    default: break;
    }
    if (event->matches(QKeySequence::Paste)) {
        insert_text(QApplication::clipboard()->text());
        return true;
    }
    // Control without Alt never types; Control together with Alt can still insert text.
    const bool control_only = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    if (!control_only && is_printable(event->text())) {
        insert_text(event->text());
        return true;
    }
    // Unhandled keys go on to QWidget.
    return false;
}

void Canvas::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed input method text is inserted; the event is accepted even without a draft.
    if (draft_ && !event->commitString().isEmpty())
        insert_text(event->commitString());
    event->accept();
}

QVariant Canvas::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (!draft_)
        return QWidget::inputMethodQuery(query);
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
        // The caret position is worked out in image units from the line and the text before the
        // caret on it, then scaled into widget pixels as a one pixel wide rectangle.
        const QFontMetricsF metrics(draft_->font);
        const caret::Place place = caret::place(draft_->text, caret_);
        const QPointF top(draft_->pos.x() + metrics.horizontalAdvance(place.line_before),
                          draft_->pos.y() + place.line * metrics.lineSpacing());
        return QRectF(top * scale_, QSizeF(1, metrics.height() * scale_)).toAlignedRect();
    }
    case Qt::ImFont: return draft_->font;
    case Qt::ImCursorPosition: return caret::offset(draft_->text, caret_);
    case Qt::ImSurroundingText: return draft_->text;
    default: return QWidget::inputMethodQuery(query);
    }
}

void Canvas::focusOutEvent(QFocusEvent* event)
{
    if (draft_) {
        caret_visible_ = false; // the timer goes on, so the caret comes back with the focus
        update();
    }
    QWidget::focusOutEvent(event);
}

} // namespace lumora
