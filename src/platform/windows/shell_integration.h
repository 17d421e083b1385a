// Qt-free: kept compiling with the mingw-w64 cross compiler.
// The commands that autostart and Explorer's verb start, and the "Senden an" shortcut (a .lnk written and
// read through the shell's IShellLink).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumora::platform::shell_integration {

// The command line that starts program with args (UTF-8), quoted so that CreateProcess and the C runtime
// give the program back exactly these arguments: the Run value.
std::string start_command(const std::string& program, const std::vector<std::string>& args);
// The verb's command: the start command with "upload" and the quoted "%1" that Explorer fills in.
std::string upload_command(const std::string& program, const std::vector<std::string>& args);

// A shell shortcut's contents (UTF-8).
struct Shortcut {
    std::string target;
    std::string arguments;
    std::string icon;
    int icon_index = 0;
    std::string description;
};
// "<SendTo folder>\<APP_TITLE>.lnk" of this user; empty when the shell knows no such folder.
std::string sendto_shortcut_path();
// Writes (replaces) the shortcut at path. False with the cause (German) in error.
bool write_shortcut(const std::string& path, const Shortcut& shortcut, std::string& error);
// Reads the shortcut at path; none with the cause in error when it is missing or unreadable.
std::optional<Shortcut> read_shortcut(const std::string& path, std::string& error);

} // namespace lumora::platform::shell_integration
