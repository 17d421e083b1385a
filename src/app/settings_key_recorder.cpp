// The recorder behind the settings dialog's "Festlegen" buttons: the hotkey recorder dialog, in single-key
// mode for the capture hotkeys and in combination mode for the editor shortcuts.
#include "app/settings_dialog.h"
#include "hotkeys/recorder_dialog.h"

namespace lumora {

KeyRecorder default_key_recorder()
{
    return [](QWidget* parent, bool combination) {
        HotkeyRecorderDialog dialog(parent, combination);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.get_recorded_key();
    };
}

} // namespace lumora
