#pragma once

#include <QString>

namespace lumora {
class Config;
}

// What the program finds on this desktop and what it will use: the session, every image source tried once,
// the portals, KWin's permission entry, the hotkeys, the tray, the notification server, the Secret Service,
// the clipboard tools and the screens. The text carries no token and no account secret.
namespace lumora::diagnose {

// Every probe gives up after this long and says so.
inline constexpr int PROBE_LIMIT_MS = 3000;

struct Report {
    QString text;
    bool capture_works = false; // the source the program will use delivered an image
};

// Runs every probe on the user-interface thread; needs the Qt application object.
Report collect(const Config& config);

// The command "diagnose": prints the report; 0 when a capture works, else 1.
int run_command();

} // namespace lumora::diagnose
