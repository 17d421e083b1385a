// The recorder behind the settings dialog's "Festlegen" buttons.
#include "app/settings_dialog.h"

namespace lumora {

KeyRecorder default_key_recorder()
{
    // Not wired yet: HotkeyRecorderDialog (single-key and combination mode) belongs to the hotkeys
    // subsystem and is connected here once it is part of the program. Until then "Festlegen" records nothing.
    return {};
}

} // namespace lumora
