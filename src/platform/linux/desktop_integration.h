#pragma once

#include <QString>
#include <utility>

// The Linux variant's autostart entry and Dolphin service menu, on given facts so tests can choose them.
namespace lumora::platform::linux_integration {

// What the entries depend on, read from the environment at every call of the public operations.
struct Context {
    QString home;        // the user's home folder
    QString config_home; // XDG_CONFIG_HOME; empty: {home}/.config
    QString data_home;   // XDG_DATA_HOME; empty: {home}/.local/share
    QString flatpak_id;  // FLATPAK_ID; empty outside a Flatpak
    QString appimage;    // APPIMAGE; empty when unset
    QString executable;  // the running executable
    QString icon;        // the program icon file (it may be missing)
};
Context current_context();
// The user's configuration and data folders of the context.
QString config_home(const Context& context);
QString data_home(const Context& context);

// One argument of a desktop entry's Exec key: unchanged when it needs no quoting, else in double quotes with
// the characters the desktop entry format reserves escaped; always quoted when quote is true.
QString exec_argument(const QString& argument, bool quote = false);

// Autostart: {config_home}/autostart/lumora-desktop.desktop, and the predecessor's entry beside it.
inline constexpr char AUTOSTART_FILE[] = "lumora-desktop.desktop";
inline constexpr char LEGACY_AUTOSTART_FILE[] = "vistrel-framewell.desktop";
// Creates the autostart folder when it is missing.
QString autostart_path(const Context& context);
// The entry's command line; for an AppImage the copy in ~/.local/bin is installed first. Empty with the cause
// in error when that copy cannot be made.
QString autostart_command(const Context& context, QString& error);
QString autostart_entry(const QString& command);
bool is_autostart_enabled(const Context& context);
bool enable_autostart(const Context& context);
bool disable_autostart(const Context& context);

// Service menu: ~/.local/share/kio/servicemenus/lumora-upload.desktop.
inline constexpr char DESKTOP_FILE_NAME[] = "lumora-upload.desktop";
inline constexpr char LEGACY_FILE_NAME[] = "vistrel-upload.desktop";
QString service_menu_dir(const Context& context);
// The command the menu starts, before " upload".
QString executable_command(const Context& context);
// The icon file the action names; empty for the theme icon.
QString menu_icon(const Context& context);
QString service_menu_entry(const Context& context);
bool is_installed(const Context& context);
std::pair<bool, QString> install(const Context& context);
std::pair<bool, QString> uninstall(const Context& context);

} // namespace lumora::platform::linux_integration
