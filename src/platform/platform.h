#pragma once

// The platform layer: one set of names, a Linux and a Windows variant chosen by the build. Questions about
// the desktop (Wayland, Flatpak, KDE, programs, services) are asked here and nowhere else; facts about the
// running process and its operating system are core/os.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::platform {

// The program's title in Windows places (Run value, "Senden an" shortcut, the temporary application).
extern const char* const APP_TITLE;
// Image sources the settings offer for Wayland; their first entry is the default.
std::vector<std::string> SCREENSHOT_TOOLS_UI();
// Ends the detail text of the warning about missing programs (UTF-8; empty on Windows).
extern const char* const DEPENDENCY_HELP;
// Hint under the hotkey settings (UTF-8; empty where there is nothing to say).
extern const char* const PRINT_KEY_HINT;

// External programs the dependency check looks for (empty tables on Windows). The Wayland image sources are
// capture's to know.
struct ProgramEntry {
    const char* command;
    const char* package;
    const char* display_name;
};
const std::vector<ProgramEntry>& REQUIRED_COMMANDS();
const std::vector<ProgramEntry>& OPTIONAL_COMMANDS();

// File name of KWin's permission entry: APP_ID followed by "-screenshot.desktop".
std::string KWIN_ENTRY();

// A Wayland session: XDG_SESSION_TYPE is "wayland" (any case) or WAYLAND_DISPLAY is set and not empty;
// always false on Windows.
bool is_wayland();

// Qt settings that must be made before the Qt application object exists.
void configure_qt();

// Writes the desktop entries this start needs (Linux; nothing on Windows): KWin's permission entry for a
// packaged run on KDE, and for an AppImage the icon and the application's own entry. Best effort: failures
// are logged as warnings.
void ensure_desktop_entry();
// KWin's permission entry in data/applications (data: the XDG data folder, UTF-8), written when it is
// missing or its content differs; callable on its own. True when the entry is in place afterwards, false
// when none is due (not packaged, not on KDE, no executable) or it could not be written.
bool ensure_kwin_entry(const std::string& data);
// The folder desktop entries go into the "applications" folder of: XDG_DATA_HOME, or ~/.local/share when
// that is unset or empty (UTF-8).
std::string desktop_data_dir();
// The text of KWin's permission entry for executable, with icon (or APP_ID when empty) (UTF-8).
std::string kwin_desktop_entry(const std::string& executable, const std::string& icon = {});
// The resolved real path of the running process, as KWin sees the caller; none when it cannot be resolved.
std::optional<std::string> running_executable();

// Missing and available system programs, as display texts (UTF-8).
struct Dependencies {
    std::vector<std::string> missing;
    std::vector<std::string> available;
};
Dependencies check_dependencies();

// Puts text (UTF-8) on the system clipboard without the main window; true when it got there.
bool clipboard_fallback(const std::string& text);
// Hands a PNG file's bytes to the clipboard as image/png through a program that keeps serving it after this
// process has ended (wl-copy under Wayland, else xclip; Qt's clipboard on Windows); true when one took it.
bool clipboard_png(const std::string& png);
// Shows a desktop notification (UTF-8 texts); true when it was handed to the desktop.
bool notify_system(const std::string& title, const std::string& message, int timeout_ms);

// Opening an address: the platform's opener programs, started detached (false on systems without them or
// when none started), and the system's own way without Qt (false where there is none beyond the openers).
bool open_url_with_openers(const std::string& url);
bool open_url_with_system(const std::string& url);
// For a caller that must know whether a browser came up: the openers are tried in the same order, each
// waited for up to wait_ms. Opened when one ended with status 0 or still runs then; Failed when every one
// found failed to start or ended otherwise (xdg-open's 3: no method available); NoOpener when none is
// installed. Blocks: call it off the user-interface thread.
enum class OpenerOutcome { Opened, Failed, NoOpener };
OpenerOutcome open_url_with_openers_checked(const std::string& url, int wait_ms);

// Updates. Whether a process with this id exists: the probe is signal 0 on POSIX systems, so a process this
// user may not signal counts as gone.
bool process_exists(std::int64_t pid);
// Creates the named mutex (not initially owned) and keeps its handle until the process ends, so other
// processes (the installer) can see that the program runs. Windows only; elsewhere true without doing
// anything. False with the cause in error.
bool hold_named_mutex(const std::string& name, std::string& error);
// Starts program (UTF-8 path) with args and the environment given as "NAME=value" entries, detached, in a
// new process group, inheriting no handles. Windows only (the update installer); elsewhere false.
bool start_installer(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, std::string& error);

// The operating system's credential store (Secret Service on Linux, Credential Manager on Windows): one
// secret per service and user name, found by other tools under the attributes "service" and "username".
// Each returns false with a description in error (never the secret) when the store cannot be used.
bool credential_store(const std::string& service, const std::string& user, const std::string& secret,
                      std::string& error);
// True with an empty secret when the store has no such entry.
bool credential_lookup(const std::string& service, const std::string& user, std::string& secret,
                       std::string& error);
bool credential_delete(const std::string& service, const std::string& user, std::string& error);

// A window's bounds in physical screen pixels; right and bottom lie just outside it.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
// The foreground window without its invisible resize border and shadow (Windows); none where there is no
// such window, and always none on Linux.
std::optional<WindowRect> foreground_window_rect();
// The top-left corner of an X11 window in root coordinates, as the X server of DISPLAY gives it (Linux);
// none without an X server or when the window is gone, and always none on Windows.
std::optional<std::pair<int, int>> x11_window_origin(unsigned long window);

// Starting the program with the desktop session, for this user only: a desktop entry in the autostart folder
// (Linux) or the "Run" value of the registry (Windows). No operation throws; failures are logged and give
// false, and a state that cannot be read counts as off.
class AutostartManager {
public:
    static bool is_autostart_enabled();
    static bool enable_autostart();
    // True also when nothing was enabled.
    static bool disable_autostart();
    static bool toggle_autostart(bool enable);
};

// Uploading images from the file manager's context menu: Dolphin's service menu (Linux), Explorer's verb on
// images and a "Senden an" shortcut (Windows), for this user only. Messages are German (UTF-8).
class FileManagerIntegration {
public:
    struct Result {
        bool ok = false;
        std::string message;
    };
    // The file manager's name in the settings dialog, and a hint shown after a change (may be empty).
    static const char* const LABEL;
    static const char* const RESTART_HINT;

    static bool is_available();
    // Installed for the way this copy of the program starts; a read error gives false.
    static bool is_installed();
    static Result install();
    static Result uninstall();
};

} // namespace lumora::platform
