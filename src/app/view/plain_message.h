#pragma once

#include <QMessageBox>
#include <QString>

namespace lumora {

// A modal message box whose text is shown as plain text: texts from the service, file names, account names
// and the settings file reach these boxes, and Qt would otherwise draw a text that looks like markup as
// markup (links, pictures read from disk). Returns the button pressed.
QMessageBox::StandardButton plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                          const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                          QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// The same without waiting: window-modal over parent, deleted once closed; the answer comes through the
// box's finished signal.
QMessageBox* open_plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                QMessageBox::StandardButton default_button = QMessageBox::NoButton);

} // namespace lumora
