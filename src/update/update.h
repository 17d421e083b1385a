#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "update/manifest.h"

// Updates from the update server: the channel manifest and its signature, the verified download, and the
// hand-over to the new version (the Windows installer, or the AppImage replaced in place and restarted).
namespace lumora::update {

inline constexpr qint64 CHECK_INTERVAL_MS = 43200000; // 12 hours
inline constexpr const char* WINDOWS_MUTEX = "LumoraDesktop.Running";
// Seconds a GET of the manifest or its signature may wait, and a download.
inline constexpr int TIMEOUT_S = 20;
inline constexpr int DOWNLOAD_TIMEOUT_S = 60;
// Largest block written, hashed and reported at a time.
inline constexpr qint64 BLOCK_SIZE = 65536;

// LUMORA_UPDATE_URL when set, else the build's base address; without a trailing "/".
QString UPDATE_BASE();

// Builds inside a Flatpak sandbox are updated from outside.
bool managed_externally();
// "windows", "flatpak" (inside a Flatpak sandbox) or "linux".
QString platform_key();

// Whether this copy can replace itself: a packaged run that is an AppImage, or on Windows one installed
// under %LOCALAPPDATA%\Programs.
bool can_install();
// The same rule on given facts; env reads an environment variable.
bool can_install_for(bool packaged, bool windows, const QString& executable,
                     const std::function<QString(const char*)>& env);

// The AppImage this process runs from (APPIMAGE, or the executable when it ends in ".AppImage"); empty
// when it runs from none.
QString appimage_path();

// "{UPDATE_BASE}/{channel}/latest.json"; an unknown channel is asked for as "stable".
QString manifest_url(const QString& channel);

// The newest release of channel when it is newer than this program; nothing when there is none or the
// server has no manifest or signature (404). url overrides the manifest address; keys are the trusted
// signing keys. Throws UpdateError.
std::optional<Release> fetch_latest(const QString& channel = QString::fromLatin1(DEFAULT_CHANNEL),
                                    const QString& url = {}, const QStringList& keys = PUBLIC_KEYS());

using Progress = std::function<void(qint64 done, qint64 total)>;

// Downloads the release's file into the AppImage's folder (a Linux AppImage) or the temporary folder, as
// "{name}.part" while it runs, checks its size and SHA-256 digest, and gives it its name. progress is called
// after every block; a set cancelled stops before the next one. Throws UpdateError; no ".part" file is left
// behind on any path. Returns the path of the verified file.
QString download(const Release& release, const Progress& progress = {},
                 const std::atomic<bool>* cancelled = nullptr);

// A failure to hand over to the downloaded version; the text is the cause (the window puts it into
// "Update konnte nicht gestartet werden: {text}").
class InstallError : public std::runtime_error {
public:
    explicit InstallError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The environment the new version starts with: the cleaned child environment, without the variables the
// AppImage runtime set for the running copy.
QProcessEnvironment launch_env();
// Variables the AppImage runtime sets for the process it starts; the new copy's runtime sets its own.
QStringList RUNTIME_VARIABLES();

// The Windows installer's log file ("Lumora-Update.log" in the temporary folder), in native separators.
QString installer_log();
// The installer's command line: the downloaded file and the switches of a silent update.
QStringList installer_command(const QString& path);

// Starts the downloaded version: on Windows the installer, silently and detached; elsewhere the AppImage
// replaced by the download and restarted with LUMORA_WAIT_PID set. The caller quits right after. Throws
// InstallError.
void install(const QString& path);

// Windows: holds the mutex WINDOWS_MUTEX for the rest of the process (once per process). Nothing elsewhere.
void hold_running_mutex();

using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;
using Pause = std::function<void(std::chrono::milliseconds)>;
void pause_thread(std::chrono::milliseconds duration);

// After a self-update on Linux: waits (at most timeout_s by `now`, checking after every `pause`) for the
// process named by LUMORA_WAIT_PID to end, and logs how the wait ended. The variable is removed from this
// process's environment on every platform.
void wait_for_previous(double timeout_s = 15.0, const Now& now = Clock::now,
                       const Pause& pause = pause_thread);

} // namespace lumora::update
