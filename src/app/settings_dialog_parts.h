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

} // namespace lumora::settings_dialog_parts
