// The recorder behind the settings dialog's "Festlegen" buttons: the hotkey recorder dialog, in single-key
// mode for the capture hotkeys and in combination mode for the editor shortcuts.
#include "app/settings_dialog.h"
#include "hotkeys/recorder_dialog.h"

namespace lumora {

KeyRecorder default_key_recorder()
{
    return [](QWidget* parent, bool combination, std::function<void(const QString& key)> done) {
        auto* dialog = new HotkeyRecorderDialog(parent, combination);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            done(result == QDialog::Accepted ? dialog->get_recorded_key() : QString());
        });
        dialog->open();
    };
}

} // namespace lumora
