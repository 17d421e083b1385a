/*
 * Shows a message box whose text is always plain text, so a message containing markup characters
 * appears as written. plain_message blocks in the box's own loop and returns the button that was
 * clicked. open_plain_message opens the box window-modal and returns at once; the box deletes
 * itself once closed, so the returned pointer is valid only until then.
 */
#include "app/view/plain_message.h"

namespace lumora {

QMessageBox::StandardButton plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                          const QString& text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    // For standard buttons, exec returns the value of the clicked button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox* open_plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    // Owned by no caller: closing the box frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (default_button != QMessageBox::NoButton)
        box->setDefaultButton(default_button);
    box->open();
    return box;
}

} // namespace lumora
