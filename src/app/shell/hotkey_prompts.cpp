/*
 * Connects the hotkey controller's requests to dialogs: recording_requested opens a new key
 * recorder whose result goes back through take_recorded, and message opens a plain message box.
 * The parent is held through a QPointer, so a parent that is already gone leaves it null.
 */
#include "app/shell/hotkey_prompts.h"

#include <QPointer>
#include <QWidget>

#include "app/shell/hotkey_controller.h"
#include "app/view/plain_message.h"
#include "hotkeys/recorder_dialog.h"

namespace lumora {

void show_hotkey_prompts(HotkeyController& hotkeys, QWidget* parent)
{
    QPointer<QWidget> over(parent);
    QObject::connect(&hotkeys, &HotkeyController::recording_requested, &hotkeys, [&hotkeys, over] {
        auto* recorder = new HotkeyRecorderDialog(over);
        // Each request makes a new recorder, and each recorder deletes itself when closed.
        recorder->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(recorder, &QDialog::finished, &hotkeys, [&hotkeys, recorder](int result) {
            // Any result other than Accepted gives an empty key, which take_recorded treats as a
            // cancelled recording.
            hotkeys.take_recorded(result == QDialog::Accepted ? recorder->get_recorded_key() : QString());
        });
        // open() shows the dialog window-modally and returns at once.
        recorder->open();
    });
    QObject::connect(&hotkeys, &HotkeyController::message, &hotkeys,
                     [over](const QString& text, bool warning) {
                         // The warning flag picks the icon only; title and text are the same
                         // either way.
                         open_plain_message(over, warning ? QMessageBox::Warning : QMessageBox::Information,
                                            QStringLiteral("Tastenkürzel"), text);
                     });
}

} // namespace lumora
