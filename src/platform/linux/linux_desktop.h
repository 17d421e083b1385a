#pragma once

#include <QString>
#include <optional>

// Parts of the Linux variant that tests and other Linux code call directly.
namespace lumora::platform::linux_desktop {

// What the desktop entries depend on, read from the environment once per call of ensure_desktop_entry.
struct DesktopContext {
    QString data;            // XDG data folder
    bool packaged = false;   // running as the packaged executable
    QString appimage;        // the AppImage's path; empty outside one
    bool flatpak = false;    // inside a Flatpak sandbox
    QString current_desktop; // XDG_CURRENT_DESKTOP
    QString executable;      // resolved path of the running process; empty when unknown
    QString resource_dir;    // folder with icons/lumora.svg
};
DesktopContext desktop_context();

void ensure_desktop_entry(const DesktopContext& context);
bool ensure_kwin_entry(const DesktopContext& context);
// Copies the program icon into the icon theme folder of context.data; the installed icon's path, or none.
std::optional<QString> install_icon(const DesktopContext& context);
// The application's own desktop entry for an AppImage.
QString app_desktop_entry(const QString& appimage, const QString& icon);
// Starts kbuildsycoca6 or kbuildsycoca5 detached so KDE sees changed entries; true when one started.
bool rebuild_app_cache();

} // namespace lumora::platform::linux_desktop
