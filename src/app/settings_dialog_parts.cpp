/*
 * Builds the small widgets and layouts that the settings sections share, each tagged with an
 * object name the theme's style sheet matches. It also keeps wheel scrolling from changing values
 * in passing. The builders create parentless widgets and layouts, which get their owner once they
 * are added to a layout. wheel_only_with_focus creates one WheelGuard, parented to root, and
 * installs it on every spin box, combo box and slider found under root at the time of the call.
 */
#include "app/settings_dialog_parts.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace lumora::settings_dialog_parts {

namespace {

// An ignored wheel event travels on to the parent, in the end to the scroll area.
class WheelGuard : public QObject {
public:
    using QObject::QObject;
    // Only wheel events are filtered, and a focused control keeps its normal wheel behaviour.
    // Otherwise the filter marks the event ignored and returns true, so the control never sees it
    // and its value stays as it is.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->hasFocus())
            return false;
        event->ignore();
        return true;
    }
};

} // namespace

QVBoxLayout* add_section(QVBoxLayout* content, const QString& title, int spacing)
{
    auto* box = new QVBoxLayout();
    box->setSpacing(spacing);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("section"));
    box->addWidget(label);
    content->addLayout(box);
    return box;
}

QHBoxLayout* row(QLabel* label, QWidget* control)
{
    auto* line = new QHBoxLayout();
    line->addWidget(label);
    line->addWidget(control, 1);
    return line;
}

QHBoxLayout* row(const QString& label, QWidget* control)
{
    return row(new QLabel(label), control);
}

QHBoxLayout* row(const QString& label, QLayout* control)
{
    auto* line = new QHBoxLayout();
    line->addWidget(new QLabel(label));
    line->addLayout(control, 1);
    return line;
}

QLabel* hint(const QString& text, bool wrap)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(wrap);
    return label;
}

QLineEdit* key_field()
{
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("hotkeyDisplay"));
    field->setReadOnly(true);
    field->setPlaceholderText(QStringLiteral("---"));
    return field;
}

QPushButton* clear_button()
{
    auto* button = new QPushButton(QStringLiteral("×"));
    button->setObjectName(QStringLiteral("clearButton"));
    button->setFixedSize(26, 26);
    return button;
}

// Unpolishing and then polishing makes the style re-read selectors on object names and properties
// such as state, which a plain property change does not trigger. update then repaints the widget.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Only children that exist at the time of the call are covered; controls added later get no
// filter.
void wheel_only_with_focus(QWidget* root)
{
    auto* guard = new WheelGuard(root);
    QList<QWidget*> fields;
    for (auto* w : root->findChildren<QAbstractSpinBox*>())
        fields << w;
    for (auto* w : root->findChildren<QComboBox*>())
        fields << w;
    for (auto* w : root->findChildren<QAbstractSlider*>())
        fields << w;
    for (QWidget* field : fields) {
        // With WheelFocus, a wheel event would give the control focus, and the guard would then
        // let later wheels through. StrongFocus still allows focus by click and Tab.
        if (field->focusPolicy() == Qt::WheelFocus)
            field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(guard);
    }
}

} // namespace lumora::settings_dialog_parts
