// Qt-free: kept compiling with the mingw-w64 cross compiler.
// The registry entries of this user (HKEY_CURRENT_USER) that autostart and Explorer's context menu use.
#pragma once

#include <optional>
#include <string>

namespace lumora::platform::user_registry {

// Autostart: the value APP_TITLE under RUN_KEY.
inline constexpr char RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The value's command; none when it is absent or cannot be read.
std::optional<std::string> run_value();
// True when the value can be read; any system error counts as absent.
bool run_value_present();
// Creates or opens the key and sets the value (REG_SZ). False with the system's cause in error.
bool set_run_value(const std::string& command, std::string& error);
// A missing key or value counts as success.
bool delete_run_value(std::string& error);

// Explorer's verb on images.
inline constexpr char MENU_KEY[] = "Software\\Classes\\SystemFileAssociations\\image\\shell\\Lumora.Upload";
// True when MENU_KEY\command can be opened.
bool menu_present();
// MENU_KEY with MUIVerb, Icon and MultiSelectModel "Player", and its "command" subkey's default value.
bool set_menu(const std::string& verb, const std::string& icon, const std::string& command,
              std::string& error);
// Deletes the "command" subkey, then MENU_KEY; errors are ignored.
void delete_menu();

// The system's text for an error code (UTF-8).
std::string error_text(long code);

} // namespace lumora::platform::user_registry
