#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <utility>

// Where the program keeps its data, finds its resources and how it starts itself again.
namespace lumora::paths {

// The per-user data folder (account file, token fallback file, log); created with its parents on every call.
// Creation failures are not reported here: writers of files in it report their own failure.
QString data_dir();
QString log_path();

// The folder a data folder lives in, chosen from the environment of the given system: APPDATA (Windows) or
// XDG_CONFIG_HOME (elsewhere), each falling back to a folder under the home folder when unset or empty.
QString data_dir_for(bool windows, const std::function<QString(const char*)>& env, const QString& home);

// Removes the program's own capture files ("lumora-XXXXXX.png", "lumora_XXXXXX.png") older than `age` from
// folder, when they belong to this user: left behind by a process that was killed. Returns how many went.
int remove_stale_captures(const QString& folder, std::chrono::seconds age);
// The same for the temporary folder and a day.
int remove_stale_captures();

// Whether this is an installed build (install tree, AppImage or Flatpak) rather than a run from the build
// tree.
bool is_packaged();
// Folder with the "icons" and "fonts" subfolders.
QString resource_dir();
QString icon_path(const QString& name = QStringLiteral("lumora.ico"));
// How the program starts itself again: the executable and its arguments (none).
std::pair<QString, QStringList> launch_command();
// Path of the running executable.
QString executable_path();

} // namespace lumora::paths
