#pragma once

#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Building blocks of the settings dialog's sections, styled by the theme's object names.
namespace lumora::settings_dialog_parts {

// A section: its "section" title label in content, and the layout (with spacing) its controls go into.
QVBoxLayout* add_section(QVBoxLayout* content, const QString& title, int spacing);
// A label and a control (or layout) side by side; the control takes the remaining width.
QHBoxLayout* row(const QString& label, QWidget* control);
QHBoxLayout* row(QLabel* label, QWidget* control);
QHBoxLayout* row(const QString& label, QLayout* control);
QLabel* hint(const QString& text, bool wrap = false);
// A read-only key field ("hotkeyDisplay", placeholder "---").
QLineEdit* key_field();
// The "×" button ("clearButton", 26 × 26).
QPushButton* clear_button();
// Makes the style sheet follow a changed object name or property.
void repolish(QWidget* widget);
// Spin boxes, combo boxes and sliders under root take the mouse wheel only while they have the focus, and
// a wheel does not give it to them: otherwise scrolling the page changes whichever value passes the pointer.
void wheel_only_with_focus(QWidget* root);

} // namespace lumora::settings_dialog_parts
