#include "app/view/elided_label.h"

#include <QEvent>
#include <algorithm>

namespace lumora {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::set_full_text(const QString& text)
{
    full_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The width is the layout's to give: any width shows the text, shortened.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A style sheet's font or padding arrives with a polish.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void ElidedLabel::elide()
{
    if (!isVisible()) {
        if (text() != full_)
            QLabel::setText(full_);
        return;
    }
    const int width = contentsRect().width() - 2 * margin() - (indent() > 0 ? indent() : 0);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width, 0));
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace lumora
