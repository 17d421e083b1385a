// Names of the layer whose values are the same on every system.
#include "core/constants.h"
#include "platform/platform.h"

namespace lumora::platform {

const char* const APP_TITLE = "Lumora Desktop";

std::string KWIN_ENTRY()
{
    return std::string(APP_ID) + "-screenshot.desktop";
}

std::string kwin_desktop_entry(const std::string& executable, const std::string& icon)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(APP_NAME) + "\nExec=\"" + executable + "\"\nIcon=" + (icon.empty() ? APP_ID : icon) +
           "\nNoDisplay=true\nTerminal=false\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
}

} // namespace lumora::platform
